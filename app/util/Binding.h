#pragma once

#include <functional>
#include <utility>

namespace lv {

// A two-way connection to a value someone else owns: read it, write it.
template <typename T> class Binding {
public:
    Binding(std::function<T()> get, std::function<void(const T&)> set)
        : get_(std::move(get)), set_(std::move(set)) {}

    // Always reads `value`; writes go nowhere.
    static Binding constant(T value) {
        return Binding([value] { return value; }, [](const T&) {});
    }

    T get() const { return get_(); }
    void set(const T& value) const { set_(value); }

private:
    std::function<T()> get_;
    std::function<void(const T&)> set_;
};

} // namespace lv

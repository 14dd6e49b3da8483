#pragma once

#include "lib/util/PThreadMutex.h"

#include <memory>
#include <utility>

namespace lv {

// One value guarded by a mutex. Every read, write and mutate() is one hold of the
// mutex; a read-modify-write goes through mutate() so no change can be lost.
// Copies share the mutex but each keeps its own value.
template <class T> class Atomic {
public:
    explicit Atomic(T wrappedValue = T())
        : value_(std::move(wrappedValue)), mutex_(std::make_shared<PThreadMutex>()) {}
    Atomic(const Atomic& other) : value_(other.wrappedValue()), mutex_(other.mutex_) {}
    Atomic& operator=(const Atomic& other) {
        if (this != &other)
            setWrappedValue(other.wrappedValue());
        return *this;
    }

    T wrappedValue() const {
        return mutex_->sync([&] { return value_; });
    }
    void setWrappedValue(T value) {
        mutex_->sync([&] { value_ = std::move(value); });
    }
    // Runs the callable on the value under one hold of the mutex and returns its result.
    template <class F> decltype(auto) mutate(F&& body) {
        return mutex_->sync([&]() -> decltype(auto) { return std::forward<F>(body)(value_); });
    }

private:
    T value_;
    std::shared_ptr<PThreadMutex> mutex_;
};

} // namespace lv

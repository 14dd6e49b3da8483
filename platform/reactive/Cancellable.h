#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lv::reactive {

class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

// Owns one subscription and cancels it when its last copy goes (or on cancel()).
// Copies share the subscription; equality is identity.
class AnyCancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancel);
    explicit AnyCancellable(std::shared_ptr<Cancellable> cancellable);

    // Cancels once; later calls do nothing. Safe from any thread.
    void cancel() const;
    // Keeps this subscription in a collection that owns it.
    void store(std::vector<AnyCancellable>& in) const { in.push_back(*this); }
    explicit operator bool() const { return state_ != nullptr; }
    bool operator==(const AnyCancellable& other) const { return state_ == other.state_; }

    struct Hash {
        std::size_t operator()(const AnyCancellable& c) const {
            return std::hash<const void*>()(c.state_.get());
        }
    };

private:
    struct State {
        std::mutex mutex;
        std::function<void()> cancel;
        ~State();
        void run();
    };
    std::shared_ptr<State> state_;
};

} // namespace lv::reactive

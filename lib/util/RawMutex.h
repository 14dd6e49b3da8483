#pragma once

#include <concepts>
#include <optional>
#include <type_traits>

namespace lv {

// A lock driven by three unbalanced calls; sync() and trySync() are built on them
// and never leave the lock held when the callable throws.
class RawMutex {
public:
    virtual ~RawMutex() = default;
    virtual void unbalancedLock() = 0;
    virtual bool unbalancedTryLock() = 0;
    virtual void unbalancedUnlock() = 0;

    // Runs the callable with the lock held and returns its result.
    template <class F> decltype(auto) sync(F&& execute) {
        unbalancedLock();
        Unlocker unlock{this};
        return std::forward<F>(execute)();
    }

    // Runs the callable only if the lock is free right now. Returns its result, or
    // nothing when the lock was busy; a callable without result gives true when run.
    template <class F> auto trySync(F&& execute) {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            if (!unbalancedTryLock())
                return false;
            Unlocker unlock{this};
            std::forward<F>(execute)();
            return true;
        } else {
            if (!unbalancedTryLock())
                return std::optional<R>();
            Unlocker unlock{this};
            return std::optional<R>(std::forward<F>(execute)());
        }
    }

private:
    struct Unlocker {
        RawMutex* mutex;
        ~Unlocker() { mutex->unbalancedUnlock(); }
    };
};

// What callers that only need scoped locking ask of a lock.
template <class M>
concept ScopedMutex = requires(M& m) {
    m.sync([] {});
    m.trySync([] {});
};

} // namespace lv

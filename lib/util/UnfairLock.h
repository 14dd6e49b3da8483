#pragma once

#include "lib/util/RawMutex.h"

#include <pthread.h>

namespace lv {

// A lock that does not queue its waiters in order. glibc's default mutex behaves
// that way, so it stands in for the platform's unfair lock. Must be unlocked by
// the thread that locked it.
class UnfairLock final : public RawMutex {
public:
    using MutexPrimitive = pthread_mutex_t;

    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    MutexPrimitive& underlyingMutex() { return mutex_; }

    void unbalancedLock() override { pthread_mutex_lock(&mutex_); }
    bool unbalancedTryLock() override { return pthread_mutex_trylock(&mutex_) == 0; }
    void unbalancedUnlock() override { pthread_mutex_unlock(&mutex_); }

private:
    MutexPrimitive mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

} // namespace lv

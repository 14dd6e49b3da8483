/*
 * Puts a pthread mutex behind the RawMutex interface, with the kind chosen at construction.
 */
#pragma once

#include "lib/util/RawMutex.h"

#include <pthread.h>

namespace lv {

// A POSIX mutex held inside the object; share it by reference (std::shared_ptr).
class PThreadMutex final : public RawMutex {
public:
    using MutexPrimitive = pthread_mutex_t;
    enum class PThreadMutexType { normal = 0, recursive = 1 };

    explicit PThreadMutex(PThreadMutexType type = PThreadMutexType::normal);
    ~PThreadMutex() override;
    // A pthread mutex is valid only at the address where it was initialised, so it cannot be
    // copied.
    PThreadMutex(const PThreadMutex&) = delete;
    PThreadMutex& operator=(const PThreadMutex&) = delete;

    PThreadMutexType type() const { return type_; }
    MutexPrimitive& underlyingMutex() { return mutex_; }

    // A thread that already holds a normal mutex blocks for good here; a recursive one counts and
    // needs as many unlocks as locks.
    void unbalancedLock() override { pthread_mutex_lock(&mutex_); }
    bool unbalancedTryLock() override { return pthread_mutex_trylock(&mutex_) == 0; }
    void unbalancedUnlock() override { pthread_mutex_unlock(&mutex_); }

private:
    MutexPrimitive mutex_{};
    PThreadMutexType type_;
};

} // namespace lv

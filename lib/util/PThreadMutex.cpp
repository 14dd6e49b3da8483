/*
 * Sets up and destroys the pthread mutex behind PThreadMutex; a failure during setup ends the
 * process through qFatal, so a constructed object holds an initialised mutex.
 */
#include "lib/util/PThreadMutex.h"

#include <QtGlobal>

namespace lv {

PThreadMutex::PThreadMutex(PThreadMutexType type) : type_(type) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        qFatal("PThreadMutex: cannot initialise the mutex attribute");
    const int kind = type == PThreadMutexType::recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL;
    if (pthread_mutexattr_settype(&attr, kind) != 0 || pthread_mutex_init(&mutex_, &attr) != 0)
        qFatal("PThreadMutex: cannot initialise the mutex");
    // The attribute serves only the initialisation; destroying it does not affect the mutex.
    pthread_mutexattr_destroy(&attr);
}

PThreadMutex::~PThreadMutex() {
    pthread_mutex_destroy(&mutex_);
}

} // namespace lv

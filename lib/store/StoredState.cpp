/*
 * Hands errors to one process-wide presenter callback, guarded by a mutex, and writes them to the
 * log while none is installed.
 */
#include "lib/store/StoredState.h"

#include "lib/util/LvLibLogger.h"

#include <cstdio>
#include <mutex>

namespace lv::storedstate {

namespace {
std::mutex presenterMutex;
std::function<void(const Error&)>& presenter() {
    static std::function<void(const Error&)> p;
    return p;
}
} // namespace

void setAlertPresenter(std::function<void(const Error&)> p) {
    std::lock_guard lock(presenterMutex);
    presenter() = std::move(p);
}

void presentAlert(const Error& error) {
    // The callback is copied under the lock and run after its release, so a presenter that itself
    // calls setAlertPresenter or presentAlert does not deadlock.
    std::function<void(const Error&)> p;
    {
        std::lock_guard lock(presenterMutex);
        p = presenter();
    }
    if (p)
        p(error);
    else
        logError(QStringLiteral("[StoredState] ") + error.localizedDescription());
}

void printLine(const QString& line) {
    logDebug(line);
}

bool isUserCancel(const Error& error) {
    const auto* code = error.as<FailableError>();
    return code && *code == FailableError::cancelledByUser;
}

} // namespace lv::storedstate

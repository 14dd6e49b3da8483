#include "app/app/QuitCoordinator.h"

#include "app/util/AppLog.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QPointer>

namespace lv {

QuitCoordinator::QuitCoordinator(Hooks hooks, std::chrono::milliseconds cap)
    : hooks_(std::move(hooks)), cap_(cap), flags_(std::make_shared<Flags>()) {}

QuitCoordinator::~QuitCoordinator() {
    if (timeout_)
        timeout_->cancel();
}

void QuitCoordinator::requestQuit(const QString& reason) {
    if (canSafelyTerminateNow_) {
        if (hooks_.exit)
            hooks_.exit();
        return;
    }
    if (quitting_) {
        AppLog::info(QStringLiteral("[AppDelegate] Quit already under way; joined: ") + reason);
        return;
    }
    quitting_ = true;
    AppLog::info(QStringLiteral("[AppDelegate] Quit: ") + reason);
    if (hooks_.closeLibraryWindows)
        hooks_.closeLibraryWindows();
    if (hooks_.stopIntegrationServers)
        hooks_.stopIntegrationServers();

    QPointer<QuitCoordinator> weak(this);
    timeout_ = dispatch::DispatchWorkItem([weak] {
        if (weak)
            weak->onTimeout();
    });
    const auto flags = flags_;
    const auto timeout = *timeout_;
    sinkUntilCompletion(LvDbCoordinator::closeAllDatabases(),
                        [flags, timeout, weak](const std::optional<AnyError>& failure) {
                            if (failure)
                                AppLog::error(QStringLiteral("[AppDelegate] Closing the libraries failed: ") +
                                              failure->description());
                            bool deferred = false;
                            {
                                std::lock_guard lock(flags->lock);
                                flags->closed = true;
                                deferred = flags->deferred;
                            }
                            if (deferred) {
                                timeout.cancel();
                                dispatch::DispatchQueue::main().async([weak] {
                                    if (weak)
                                        weak->safeExit();
                                });
                            }
                        });
    bool closed = false;
    {
        std::lock_guard lock(flags->lock);
        flags->deferred = !flags->closed;
        closed = flags->closed;
    }
    if (closed) {
        AppLog::flush();
        canSafelyTerminateNow_ = true;
        exitStarted_ = true;
        emit exiting();
        if (hooks_.exit)
            hooks_.exit();
        return;
    }
    dispatch::DispatchQueue::main().asyncAfter(cap_, *timeout_);
}

void QuitCoordinator::onTimeout() {
    if (exitStarted_)
        return;
    // Ending now would cut a copy-back short: its changes would wait in the
    // working copy until the library is opened here again.
    if (hooks_.anyLibrarySaving && hooks_.anyLibrarySaving()) {
        AppLog::info(QStringLiteral("[AppDelegate] Waiting for a library that is saving"));
        QPointer<QuitCoordinator> weak(this);
        dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(50), [weak] {
            if (weak)
                weak->onTimeout();
        });
        return;
    }
    AppLog::warn(QStringLiteral("[AppDelegate] Libraries still closing at the quit's time limit"));
    endedAtTimeLimit_ = true;
    safeExit();
}

void QuitCoordinator::safeExit() {
    if (exitStarted_)
        return;
    exitStarted_ = true;
    AppLog::flush();
    QPointer<QuitCoordinator> weak(this);
    dispatch::DispatchQueue::main().async([weak] {
        if (!weak)
            return;
        weak->canSafelyTerminateNow_ = true;
        emit weak->exiting();
        weak->requestQuit(QStringLiteral("safe exit"));
    });
}

} // namespace lv

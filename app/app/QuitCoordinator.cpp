/*
 * Takes a quit through its stages: editors commit, windows and servers are told to stop, databases
 * close, pending writes drain, and the exit hook runs. Callbacks race against timers, and one-way
 * flags (quitting_, closingLibraries_, exitStarted_) let the first arrival through and turn the
 * others away. The database completion may run off the main thread, so it shares only the locked
 * Flags and posts to the main queue before touching the coordinator. Delayed work holds a QPointer
 * and does nothing once the coordinator is gone.
 */
#include "app/app/QuitCoordinator.h"

#include "app/util/AppLog.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QPointer>

namespace lv {

QuitCoordinator::QuitCoordinator(Hooks hooks, std::chrono::milliseconds cap,
                                 std::chrono::milliseconds writeCap, std::chrono::milliseconds editorCap)
    : hooks_(std::move(hooks)), cap_(cap), writeCap_(writeCap), editorCap_(editorCap),
      flags_(std::make_shared<Flags>()) {}

QuitCoordinator::~QuitCoordinator() {
    if (timeout_)
        timeout_->cancel();
    if (editorTimeout_)
        editorTimeout_->cancel();
}

void QuitCoordinator::requestQuit(const QString& reason) {
    // safeExit sets this flag and then calls requestQuit again, so its exit hook runs here rather
    // than being taken for a joined request.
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
    // The write cap counts from this moment, not from when the waiting for writes begins: with the
    // default 10 s, a close that took 8 s leaves the writes 2 s.
    started_ = std::chrono::steady_clock::now();
    AppLog::info(QStringLiteral("[AppDelegate] Quit: ") + reason);
    if (!hooks_.commitEditors) {
        closeLibraries();
        return;
    }
    QPointer<QuitCoordinator> weak(this);
    editorTimeout_ = dispatch::DispatchWorkItem([weak] {
        if (!weak || weak->closingLibraries_)
            return;
        AppLog::warn(QStringLiteral("[AppDelegate] Note editors still committing at the quit's time limit"));
        weak->closeLibraries();
    });
    // The timer is queued before the hook runs, so that a hook answering at once cancels a timer
    // that is already waiting.
    dispatch::DispatchQueue::main().asyncAfter(editorCap_, *editorTimeout_);
    hooks_.commitEditors([weak] {
        if (!weak)
            return;
        if (weak->editorTimeout_)
            weak->editorTimeout_->cancel();
        weak->closeLibraries();
    });
}

void QuitCoordinator::closeLibraries() {
    if (closingLibraries_)
        return;
    closingLibraries_ = true;
    if (hooks_.closeLibraryWindows)
        hooks_.closeLibraryWindows();
    if (hooks_.stopIntegrationServers)
        hooks_.stopIntegrationServers();

    QPointer<QuitCoordinator> weak(this);
    timeout_ = dispatch::DispatchWorkItem([weak] {
        if (weak)
            weak->onTimeout();
    });
    // The completion holds the flags and a copy of the work item, so it can still run after the
    // coordinator is destroyed without reading its members.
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
                                        weak->librariesClosed();
                                });
                            }
                        });
    bool closed = false;
    {
        // This settles who finishes the close. If the completion has already run, it saw deferred
        // as false and did nothing more; closed is true here, and librariesClosed runs directly
        // below. If it comes later, it sees deferred as true and posts librariesClosed itself.
        // Both sides read and write under the one lock, so exactly one of them goes on.
        std::lock_guard lock(flags->lock);
        flags->deferred = !flags->closed;
        closed = flags->closed;
    }
    if (closed) {
        librariesClosed();
        return;
    }
    dispatch::DispatchQueue::main().asyncAfter(cap_, *timeout_);
}

void QuitCoordinator::librariesClosed() {
    if (exitStarted_)
        return;
    if (hooks_.writesPending && hooks_.writesPending()) {
        QPointer<QuitCoordinator> weak(this);
        afterWrites([weak] {
            if (weak)
                weak->safeExit();
        });
        return;
    }
    // Nothing left to wait for: the end comes at once.
    AppLog::flush();
    // Both flags are set before the signal, so a slot that asks for the state or requests a quit
    // again finds the quit finished.
    canSafelyTerminateNow_ = true;
    exitStarted_ = true;
    emit exiting();
    if (hooks_.exit)
        hooks_.exit();
}

void QuitCoordinator::afterWrites(std::function<void()> then) {
    if (exitStarted_)
        return;
    // Asked afresh on each poll; a missing hook counts as nothing pending.
    if (!hooks_.writesPending || !hooks_.writesPending()) {
        then();
        return;
    }
    if (std::chrono::steady_clock::now() - started_ >= writeCap_) {
        AppLog::warn(QStringLiteral("[AppDelegate] A file was still being written at the quit's time limit"));
        // Its worker still runs: the program ends without tearing it down.
        endedAtTimeLimit_ = true;
        then();
        return;
    }
    if (!waitingForWrites_) {
        waitingForWrites_ = true;
        AppLog::info(QStringLiteral("[AppDelegate] Waiting for files being written"));
    }
    // Polled from the main loop, never a loop of its own: the writes' ends reach the main thread meanwhile.
    QPointer<QuitCoordinator> weak(this);
    dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(20), [weak, then = std::move(then)] {
        if (weak)
            weak->afterWrites(then);
    });
}

void QuitCoordinator::onTimeout() {
    if (exitStarted_)
        return;
    // Ending now would cut a copy-back short: its changes would wait in the
    // working copy until the library is opened here again.
    if (hooks_.anyLibrarySaving && hooks_.anyLibrarySaving()) {
        AppLog::info(QStringLiteral("[AppDelegate] Waiting for a library that is saving"));
        QPointer<QuitCoordinator> weak(this);
        // The cap does not cut off a library that is saving: the question is asked again every 50
        // ms. If librariesClosed starts the exit meanwhile, the next round returns at the check on
        // top.
        dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(50), [weak] {
            if (weak)
                weak->onTimeout();
        });
        return;
    }
    AppLog::warn(QStringLiteral("[AppDelegate] Libraries still closing at the quit's time limit"));
    endedAtTimeLimit_ = true;
    QPointer<QuitCoordinator> weak(this);
    afterWrites([weak] {
        if (weak)
            weak->safeExit();
    });
}

void QuitCoordinator::safeExit() {
    if (exitStarted_)
        return;
    // A timeout and a late close can both have a safeExit waiting behind the same writes; the
    // first one sets the flag and the second returns.
    exitStarted_ = true;
    AppLog::flush();
    QPointer<QuitCoordinator> weak(this);
    // Posted, so that the exit runs in its own turn of the main queue and not inside the poll or
    // timer that led here.
    dispatch::DispatchQueue::main().async([weak] {
        if (!weak)
            return;
        weak->canSafelyTerminateNow_ = true;
        emit weak->exiting();
        weak->requestQuit(QStringLiteral("safe exit"));
    });
}

} // namespace lv

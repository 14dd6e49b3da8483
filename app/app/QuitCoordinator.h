#pragma once

#include "lib/util/Result.h"
#include "platform/dispatch/DispatchWorkItem.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace lv {

// The one road out of the program: Quit, the last window closing and the
// termination signals all request it, and later requests join the first. It
// has the note editors commit first (up to the editor cap), then asks every
// library window to close, closes every library database, and ends
// the program once they have closed, or after the cap at the latest; at the
// cap it still waits for a library that is copying its changes back. Before
// the end it waits for files still being written (a reader's edits, written
// as the windows closed), up to the write cap from the quit's start.
class QuitCoordinator : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> closeLibraryWindows;
        // True while a library is in the saving step of its close.
        std::function<bool()> anyLibrarySaving;
        // Runs last, on the main thread; ends the event loop.
        std::function<void()> exit;
        // The integration servers stop after the windows were asked to close.
        std::function<void()> stopIntegrationServers;
        // True while a file's write started before or during the quit runs on a worker.
        std::function<bool()> writesPending;
        // Runs first: the note editors commit their text finally and call the
        // argument once all have answered. No library closes before that, or
        // before the editor cap.
        std::function<void(std::function<void()>)> commitEditors;
    };

    QuitCoordinator(Hooks hooks, std::chrono::milliseconds cap,
                    std::chrono::milliseconds writeCap = std::chrono::seconds(10),
                    std::chrono::milliseconds editorCap = std::chrono::seconds(5));
    ~QuitCoordinator() override;

    void requestQuit(const QString& reason);
    bool isQuitting() const { return quitting_; }
    bool canSafelyTerminateNow() const { return canSafelyTerminateNow_; }
    // True once a cap ended the quit while a library was still closing or a
    // file still being written: their threads still run, so the program must
    // end without tearing them down.
    bool endedAtTimeLimit() const { return endedAtTimeLimit_; }

signals:
    void exiting();

private:
    void closeLibraries();
    void onTimeout();
    void librariesClosed();
    // Runs `then` once no write is pending, or at the write cap.
    void afterWrites(std::function<void()> then);
    void safeExit();

    Hooks hooks_;
    std::chrono::milliseconds cap_;
    std::chrono::milliseconds writeCap_;
    std::chrono::milliseconds editorCap_;
    bool closingLibraries_ = false;
    std::optional<dispatch::DispatchWorkItem> editorTimeout_;
    std::chrono::steady_clock::time_point started_;
    bool waitingForWrites_ = false;
    bool quitting_ = false;
    bool canSafelyTerminateNow_ = false;
    bool exitStarted_ = false;
    bool endedAtTimeLimit_ = false;
    struct Flags {
        std::mutex lock;
        bool closed = false;
        bool deferred = false;
    };
    std::shared_ptr<Flags> flags_;
    std::optional<dispatch::DispatchWorkItem> timeout_;
};

} // namespace lv

#pragma once

#include <QObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>

class QWidget;

namespace lv {

class QuitCoordinator;

// Prepares the application before its first window, finishes the launch
// (reopening the only recent library or showing the launch window), answers
// reopen requests, and quits through one coordinator.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds quitCap{10000};
        std::chrono::milliseconds launchWindowDelay{150};
        // Ends the event loop; tests count the exits instead.
        std::function<void()> exit;
    };

    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    // Folders, logs, the framework, the updater. Stops the process when the
    // data folder cannot be made.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // A reopen request (a start without paths while running): true when a
    // library or the launch window is there.
    bool applicationShouldHandleReopen();
    bool applicationOpenUntitledFile();
    // Paths given to the program: open-document requests.
    void openFiles(const QStringList& paths);
    void handleInstanceRequest(const QStringList& paths);

    void requestQuit(const QString& reason);
    QuitCoordinator& quitCoordinator() const { return *quit_; }

    bool ignoreOpenUntitledFile() const { return ignoreOpenUntitledFile_; }
    // Library windows and the launch window that are shown.
    QList<QWidget*> mainWindows() const;
    // Whether the style catalogue has finished its first load.
    static bool isStyleCatalogueReady();
    // Waits (at most the limit) for the catalogue's first load, so that the
    // process never ends under it.
    static void waitForStyleCatalogue(std::chrono::milliseconds limit);

private:
    void reopenLibraryOrShowLaunchWindow(bool* answer);
    void showLaunchWindowIfIdle();
    void finishReopeningOnlyLibrary(bool failed);
    void onMainWindowClosed();
    void spotlightCheckOnMainWindow();

    Options options_;
    QMetaObject::Connection spotlightCheckSubscription_;
    std::unique_ptr<QuitCoordinator> quit_;
    bool ignoreOpenUntitledFile_ = true;
};

} // namespace lv

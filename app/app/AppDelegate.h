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
        // The style catalogue's first load starts once the launch window is main
        // or a library's table has painted its first rows, or after this at the
        // latest: not beside the opening.
        std::chrono::milliseconds styleCatalogueDelay{10000};
        // Ends the event loop; tests count the exits instead.
        std::function<void()> exit;
        // Starts the catalogue's first load; tests count the starts instead.
        std::function<void()> loadStyleCatalogue;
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
    // Starts the style catalogue's first load off the main thread, once.
    static void loadStyleCatalogue();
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
    void startStyleCatalogue();

    Options options_;
    QMetaObject::Connection spotlightCheckSubscription_;
    std::unique_ptr<QuitCoordinator> quit_;
    bool ignoreOpenUntitledFile_ = true;
    bool styleCatalogueStarted_ = false;
};

} // namespace lv

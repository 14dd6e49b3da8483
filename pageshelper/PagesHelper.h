#pragma once

#include "ipc/LvLog.h"
#include "ipc/SharedDefaults.h"
#include "platform/launch/RunningApplications.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

// LorvanePagesHelper: wakes the application when Pages calls on EndNote's
// integration, if the shared setting "pagesWakeMainApp" allows it, and ends once
// no instance of the application runs after some program ended. It has no
// windows, so hiding is nothing.
class PagesHelper {
public:
    struct Workspace {
        // The running instances of a bundle identifier.
        std::function<std::vector<pid_t>(const QString& identifier)> running;
        // Brings a running instance forward.
        std::function<void(pid_t pid)> activate;
        // Starts the application of a desktop entry; false when it cannot.
        std::function<bool(const QString& desktopEntry)> open;
        // The desktop entry of a bundle identifier, empty when none is installed.
        std::function<QString(const QString& identifier)> urlForApplication;
    };

    static const QStringList mainAppBundleIds;
    static const QString bundleIdentifier;

    PagesHelper(Workspace workspace, std::shared_ptr<LvLog> log);

    // The launch: reads and observes the setting, wakes the application.
    void applicationDidFinishLaunching(const std::shared_ptr<SharedDefaults>& defaults);
    void applicationDidBecomeActive();
    bool applicationShouldHandleReopen();
    bool applicationOpenUntitledFile();

    void startMainApp();
    bool isMainAppRunning() const;
    // A program ended: true when the helper should end now.
    bool applicationTerminated();

    bool shouldStartMainApp() const { return shouldStartMainApp_; }

    // The real workspace: the launch registry and the desktop entries that
    // "<identifier>.desktop" names in the XDG data folders.
    static Workspace systemWorkspace();
    // "Exec" of a desktop entry, split, without its field codes.
    static QStringList execOfDesktopEntry(const QString& path);
    static QString desktopEntryFor(const QString& identifier);

private:
    void debug(const QString& message) const;

    Workspace workspace_;
    std::shared_ptr<LvLog> log_;
    std::atomic<bool> shouldStartMainApp_{true};
    std::shared_ptr<void> observation_;
};

} // namespace lv

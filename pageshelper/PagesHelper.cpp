/*
 * Brings the main application forward, or starts it when no instance runs, each time the helper is
 * launched, activated or reopened. These events all end in startMainApp, which obeys one atomic
 * flag filled from the shared setting and kept current by an observer. Processes and desktop
 * entries are reached through the Workspace callbacks, so the rules can run against a substitute;
 * systemWorkspace supplies the real ones.
 */
#include "pageshelper/PagesHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace lv {

// The order matters: startMainApp takes the first identifier that matches.
const QStringList PagesHelper::mainAppBundleIds = {QStringLiteral("app.lorvane.desktop"),
                                                   QStringLiteral("app.lorvane.desktop.osx")};
const QString PagesHelper::bundleIdentifier = QStringLiteral("com.ThomsonResearchSoft.EndNote");

PagesHelper::PagesHelper(Workspace workspace, std::shared_ptr<LvLog> log)
    : workspace_(std::move(workspace)), log_(std::move(log)) {}

void PagesHelper::debug(const QString& message) const {
    if (log_)
        log_->debug([message] { return message; });
}

void PagesHelper::applicationDidFinishLaunching(const std::shared_ptr<SharedDefaults>& defaults) {
    debug(QStringLiteral("Did finish launching"));
    // Without shared settings the flag keeps its initial true, so the application is still woken.
    // With them, the stored value replaces it before startMainApp reads it.
    if (defaults) {
        shouldStartMainApp_ = defaults->boolValue(UserDefaultsSharedConfig::pagesWakeMainApp);
        // The observer only stores the value; it may run on any thread.
        observation_ = defaults->observe(UserDefaultsSharedConfig::pagesWakeMainApp,
                                         dispatch::DispatchQueue::global(), [this](const QVariant& value) {
                                             shouldStartMainApp_ = value.toBool();
                                         });
    }
    startMainApp();
}

void PagesHelper::applicationDidBecomeActive() {
    debug(QStringLiteral("Did become active"));
    startMainApp();
}

bool PagesHelper::applicationShouldHandleReopen() {
    debug(QStringLiteral("Should handle reopen"));
    startMainApp();
    return false;
}

bool PagesHelper::applicationOpenUntitledFile() {
    debug(QStringLiteral("Open untitled file"));
    return false;
}

void PagesHelper::startMainApp() {
    if (!shouldStartMainApp_)
        return;
    // Both identifiers are tried for a running instance before any installed one is considered. If
    // the second is running and the first is merely installed, the running one is activated and
    // nothing new is started.
    for (const QString& identifier : mainAppBundleIds) {
        const auto pids = workspace_.running(identifier);
        if (!pids.empty()) {
            workspace_.activate(pids.front());
            return;
        }
    }
    for (const QString& identifier : mainAppBundleIds) {
        const QString entry = workspace_.urlForApplication(identifier);
        if (!entry.isEmpty()) {
            workspace_.open(entry);
            return;
        }
    }
}

bool PagesHelper::isMainAppRunning() const {
    for (const QString& identifier : mainAppBundleIds)
        if (!workspace_.running(identifier).empty())
            return true;
    return false;
}

bool PagesHelper::applicationTerminated() {
    return !isMainAppRunning();
}

// Searches the user's data folder before the system ones and returns the first existing file. With
// XDG_DATA_HOME=/h, "app.lorvane.desktop" is looked for first at
// /h/applications/app.lorvane.desktop.desktop.
QString PagesHelper::desktopEntryFor(const QString& identifier) {
    const QString name = QStringLiteral("applications/") + identifier + QStringLiteral(".desktop");
    QStringList folders;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    folders << (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    // Empty parts are skipped: in "/a::/b" the middle one would otherwise become a search in
    // /applications at the root.
    folders << dirs.split(u':', Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        const QString path = folder + u'/' + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QStringList PagesHelper::execOfDesktopEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Each section header switches the flag, so an Exec line belonging to an action
            // section is not taken.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QStringLiteral("Exec=")))
            continue;
        // 5 is the length of "Exec=". Splitting respects double quotes, so a program path with
        // spaces stays one part.
        QStringList parts = QProcess::splitCommand(line.mid(5));
        // Field codes stand for files or links the launcher would fill in, and there are none
        // here. Only parts that begin with '%' go: "%f" is dropped, "--file=%f" stays.
        parts.removeIf([](const QString& part) { return part.startsWith(u'%'); });
        return parts;
    }
    return {};
}

PagesHelper::Workspace PagesHelper::systemWorkspace() {
    Workspace workspace;
    workspace.running = [](const QString& identifier) { return launch::runningApplications(identifier); };
    // A start of the same program without paths asks the running one to come
    // forward (its single-instance hand-off).
    workspace.activate = [](pid_t pid) {
        // The link gives the path of the program the process runs. It is empty when the process is
        // gone or cannot be read, and then nothing is started.
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (!exe.isEmpty())
            QProcess::startDetached(exe, {});
    };
    workspace.open = [](const QString& entry) {
        const QStringList exec = execOfDesktopEntry(entry);
        // The emptiness check must come first, because front() needs at least one part.
        return !exec.isEmpty() && QProcess::startDetached(exec.front(), exec.mid(1));
    };
    workspace.urlForApplication = [](const QString& identifier) { return desktopEntryFor(identifier); };
    return workspace;
}

} // namespace lv

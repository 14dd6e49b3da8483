#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace lv {

// An application that can open files, as the desktop's registry knows it.
struct LaunchApplication {
    QString id;       // the desktop-file id ("org.gnome.Evince.desktop"); empty when it has none
    QString name;     // its display name; may be empty
    QString path;     // the desktop file or program it comes from
    QString iconName; // a themed icon name or an icon file; may be empty
};

// Opening and revealing files through GIO and the desktop's file manager.
class FileLaunching {
public:
    // The content type of a file, from its contents and name.
    static QString contentType(const QString& filePath);
    // The default application for the file, if the desktop has one.
    static std::optional<LaunchApplication> defaultApplication(const QString& filePath);
    // Every application registered for the file's content type, in the
    // registry's order (the default among them).
    static QList<LaunchApplication> applications(const QString& filePath);
    // Opens the file with the application of that desktop-file id; returns
    // whether the application started.
    static bool openWith(const QString& filePath, const QString& applicationID);
    // Shows the files selected in the file manager (FileManager1's ShowItems
    // on the session bus), else opens the folder of the first. Runs off the
    // calling thread; `done` gets whether the file manager took them (false:
    // the folder was opened instead) on that background thread.
    static void reveal(const QStringList& filePaths, std::function<void(bool shownByFileManager)> done = {});
    // The same, waiting for the answer; for background callers.
    static bool revealNow(const QStringList& filePaths);
    enum class RevealOutcome { shownByFileManager, folderOpened, nothingOpened };
    // revealNow's whole answer: also whether anything could open the folder.
    static RevealOutcome revealOutcome(const QStringList& filePaths);
    // Opens the address with the program the desktop's registry has for its
    // scheme (for a file, for its type); false when none took it.
    static bool openURL(const QUrl& url);
};

} // namespace lv

#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace lv {

// The desktop's side of the commands: opening web pages and files, showing
// files in the file manager. Tests replace it to see what would have opened.
struct Workspace {
    std::function<void(const QUrl&)> openURL;
    // Opens the file with its default application; whether one took it.
    std::function<bool(const QString&)> openFile;
    std::function<void(const QStringList&)> revealFiles;
    // Asks where to save (a sheet on the window, the name proposed, the one
    // extension allowed); the answer comes later, none when cancelled.
    std::function<void(QWidget* window, const QString& name, const QString& extension,
                       std::function<void(const std::optional<QString>&)> done)>
        chooseSaveFile;

    static Workspace& shared();
    // Puts back the desktop's own behaviour.
    static void reset();
};

} // namespace lv

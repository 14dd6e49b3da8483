#pragma once

#include "platform/launch/FileLaunching.h"

#include <QAction>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QMenu;

namespace lv {

// The Open With submenu of a file and the item that reveals files. The
// applications come from the desktop's registry; entries act on the file with
// the application of their desktop-file id, resolved again when chosen.
class OpenWithMenu {
public:
    struct Entry {
        QString applicationID;
        QString title;
        QString iconName;
        QString key; // "`", "1" ... "0"; empty once the 11 keys are used
    };
    struct Plan {
        QList<Entry> entries;
        bool separatorAfterFirst = false;
    };
    static inline const QStringList shortcutKeys{
        QStringLiteral("`"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
        QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
        QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("0")};

    // The entries for a file: the default application first, then the others
    // in the registry's order, one entry per id. An application without an
    // id is left out and takes no key. No default: no entries.
    static Plan plan(const std::optional<LaunchApplication>& defaultApp, const QList<LaunchApplication>& all);

    // "Open With" with its submenu for the file; its keys act while it is open.
    static QAction* openWithMenuItem(const QString& filePath, QObject* parent);
    static QAction* revealMenuItem(const QStringList& filePaths, QObject* parent);
    // The icon of an application, read once per id.
    static QIcon icon(const QString& applicationID, const QString& iconName);
};

} // namespace lv

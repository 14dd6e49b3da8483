/*
 * Builds two actions for files: one with a submenu of applications, one that reveals the files.
 * plan orders and filters the applications without touching any widget, openWithMenuItem turns the
 * result into menu entries, and an event filter on the submenu makes their keys act. Choosing an
 * entry passes the captured path and application id to FileLaunching. The icon cache is static and
 * has no lock, so it belongs to the interface thread.
 */
#include "app/component/cocoa/OpenWithMenu.h"

#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"

#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QSet>

namespace lv {

namespace {

// The entries' keys act only while their menu is open: the open menu takes
// the keys, and a key without modifiers chooses the entry that shows it.
class EntryKeys : public QObject {
public:
    using QObject::QObject;

protected:
    // One key can pass here twice: Qt first sends ShortcutOverride, and accepting that makes it
    // deliver the key as an ordinary KeyPress, which then triggers the entry.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* menu = qobject_cast<QMenu*>(watched);
        // The keypad flag is masked out, so 1 on the keypad works like 1 in the top row, while
        // Ctrl+1 is left to the menu's own handling.
        if (!menu || key->text().isEmpty() || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        for (QAction* entry : menu->actions()) {
            // An entry without a key has an empty shortcut text, which can't match because empty
            // key text was turned away above.
            if (entry->isSeparator() || !entry->isEnabled() || entry->shortcut().toString() != key->text())
                continue;
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept(); // the key is the menu's, not a shortcut elsewhere
                return true;
            }
            // The popup is closed before the entry's handler runs, and returning true keeps QMenu
            // from handling the same press.
            menu->close();
            entry->trigger();
            return true;
        }
        return false;
    }
};

} // namespace

OpenWithMenu::Plan OpenWithMenu::plan(const std::optional<LaunchApplication>& defaultApp,
                                      const QList<LaunchApplication>& all) {
    Plan out;
    if (!defaultApp)
        return out;
    QList<LaunchApplication> ordered{*defaultApp};
    // Applications with an empty id pass through here and are dropped by the loop below, which
    // also drops an empty default.
    for (const LaunchApplication& app : all)
        if (app.id.isEmpty() || app.id != defaultApp->id)
            ordered.append(app);
    QSet<QString> seen;
    for (const LaunchApplication& app : ordered) {
        if (app.id.isEmpty() || seen.contains(app.id))
            continue;
        seen.insert(app.id);
        Entry entry;
        entry.applicationID = app.id;
        entry.title = app.name;
        // completeBaseName cuts at the last dot only: an id of "org.app.desktop" gives the title
        // "org.app".
        if (entry.title.isEmpty())
            entry.title = QFileInfo(app.path.isEmpty() ? app.id : app.path).completeBaseName();
        entry.iconName = app.iconName;
        // The size before appending is the new entry's index: the first entry takes "`", the
        // eleventh takes "0", and the twelfth gets no key.
        if (out.entries.size() < shortcutKeys.size())
            entry.key = shortcutKeys.at(out.entries.size());
        out.entries.append(entry);
    }
    out.separatorAfterFirst = out.entries.size() > 1;
    return out;
}

QIcon OpenWithMenu::icon(const QString& applicationID, const QString& iconName) {
    static QHash<QString, QIcon> cache;
    // The id alone is the cache key, so the icon name of the first call wins. A null icon is
    // cached too and isn't looked up again.
    if (auto it = cache.find(applicationID); it != cache.end())
        return it.value();
    QIcon icon;
    if (!iconName.isEmpty())
        icon = iconName.startsWith(QLatin1Char('/')) ? QIcon(iconName) : QIcon::fromTheme(iconName);
    cache.insert(applicationID, icon);
    return icon;
}

QAction* OpenWithMenu::openWithMenuItem(const QString& filePath, QObject* parent) {
    auto* item = new QAction(localizedString(QStringLiteral("workspace.openWith")), parent);
    auto* menu = new QMenu;
    // QAction::setMenu takes no ownership, so the parentless menu has to be freed together with
    // its item.
    QObject::connect(item, &QObject::destroyed, menu, &QObject::deleteLater);
    menu->installEventFilter(new EntryKeys(menu));
    const Plan made =
        plan(FileLaunching::defaultApplication(filePath), FileLaunching::applications(filePath));
    for (int i = 0; i < made.entries.size(); ++i) {
        const Entry& entry = made.entries.at(i);
        if (i == 1 && made.separatorAfterFirst)
            menu->addSeparator();
        auto* app = menu->addAction(icon(entry.applicationID, entry.iconName), entry.title);
        app->setData(entry.applicationID);
        if (!entry.key.isEmpty()) {
            // Shown in the menu; EntryKeys makes it act, only while the menu is open.
            app->setShortcut(QKeySequence(entry.key));
            app->setShortcutContext(Qt::WidgetShortcut);
            app->setShortcutVisibleInContextMenu(true);
        }
        // entry refers into the local plan, which is gone when the action fires, so the lambda
        // needs its own copy of the id.
        const QString id = entry.applicationID;
        QObject::connect(app, &QAction::triggered, app,
                         [filePath, id] { FileLaunching::openWith(filePath, id); });
    }
    item->setMenu(menu);
    return item;
}

QAction* OpenWithMenu::revealMenuItem(const QStringList& filePaths, QObject* parent) {
    auto* item = new QAction(localizedString(QStringLiteral("workspace.reveal")), parent);
    // Whether a handler is set is tested on the click, so one set after the item was made still
    // gets the files.
    QObject::connect(item, &QAction::triggered, item, [filePaths] {
        // Through the workspace: nothing that can show the files is said.
        if (Workspace::shared().revealFiles)
            Workspace::shared().revealFiles(filePaths);
    });
    return item;
}

} // namespace lv

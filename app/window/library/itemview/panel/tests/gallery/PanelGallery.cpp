// The item panel's views over a real library on disk, for driving with xdotool:
// the author (or source, with --sources) list, the detail panel and the
// attachment list of one item, and a drop target. What the library and the
// views do is printed one line each (SELECT, VALUES, ASSETS, OPEN, TYPE,
// READONLY, DROP), and the places to click once shown (ROW, ASSET, TYPEAREA,
// READMODE, DROPZONE, and MENU for each entry of a menu that opens).
#include "app/component/declarative/CustomList.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/itemview/panel/AssetList.h"
#include "app/window/library/itemview/panel/AttributeFilterList.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "app/window/library/itemview/panel/DetailToolbar.h"
#include "app/window/library/itemview/panel/tests/DropTargetLabel.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/AssetModule.h"
#include "lib/ops/tests/OpsTestSupport.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/records/DbItem.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"
#include "platform/container/AppGroupContainer.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

using namespace lv;

// Flushing after each line lets a script that reads through a pipe see it at once; stdout to a
// pipe is otherwise held back until its buffer fills.
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Turns a point in w's own coordinates into "x y" on the screen, the form a pointer tool takes: a
// widget whose corner is at 100,50 gives "110 55" for the local point 10,5.
QString place(QWidget* w, QPoint local) {
    const QPoint at = w->mapToGlobal(local);
    return QString("%1 %2").arg(at.x()).arg(at.y());
}

// Works on its own copy of the list. The sort keeps the output the same from run to run, whatever
// order a set hands its values out in: {Wu, Lee} prints as "Lee,Wu".
QString sorted(QStringList values) {
    values.sort();
    return values.join(",");
}

// Prints the entries of every menu once it shows.
class MenuWatch final : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Show arrives before the menu can be relied on to have its final place and layout, so the
        // entries are read 150 ms later. The timer has the menu as its context object: if the menu
        // is destroyed first, the lambda never runs on a dead pointer.
        if (e->type() == QEvent::Show)
            if (auto* menu = qobject_cast<QMenu*>(o))
                QTimer::singleShot(150, menu, [menu] {
                    // Entries that can't be clicked, separators and disabled ones, are left out.
                    // The "&" that marks a shortcut letter is removed, so "&Open" prints as
                    // "Open".
                    for (QAction* a : menu->actions())
                        if (!a->isSeparator() && a->isEnabled())
                            say("MENU " + QString(a->text()).remove('&') + " | " +
                                place(menu, menu->actionGeometry(a).center()));
                    // Closes the list of MENU lines, so a reader knows that no more entries of
                    // this menu follow.
                    say("MENUSHOWN");
                });
        // The filter only watches; returning true would swallow events meant for the widgets.
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool dark = app.arguments().contains("--dark");
    const bool sources = app.arguments().contains("--sources");
    setupInterfaceThemes(nullptr);
    UIThemeManager::shared().setAppearance(dark ? UIThemeManager::Appearance::dark
                                                : UIThemeManager::Appearance::light);

    // A new library with three items and three attached files.
    QTemporaryDir dir(QDir::homePath() + "/gallery-XXXXXX");
    // The library and the working directory both lie inside dir, which is removed with all its
    // contents when main returns. dir is declared before lib and window and so outlives them.
    AppGroupContainer::setWorkingDir(dir.filePath("AppSupport"));
    const QString package = dir.filePath("Gallery.lvlib");
    LvDbLibrary::createLibrary(package);
    // Starts from the hooks in force and replaces just the two for making and stopping a store,
    // leaving the others as they are. This comes before open(), since the rest of main needs a
    // library that has a store.
    LvDbHooks hooks = LvDbLibrary::hooks();
    hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
    hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
    LvDbLibrary::setHooks(hooks);
    ops::installAssetModule();
    const auto lib = LvDbLibrary::open(package);
    if (!lib || !lib->store()) {
        say("FAIL the library did not open");
        return 1;
    }
    const auto store = lib->store();
    // Writes one file into the library's assets folder. mkpath also succeeds when the folder is
    // already there, so each call can make sure of it without a check.
    const auto file = [&](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(lib->userDbUrl() + "/assets");
        QFile f(lib->userDbUrl() + "/assets/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    };
    file("paper.pdf", "%PDF-1.4\n");
    file("figure.png", "png");
    file("data.csv", "a,b\n1,2\n");
    {
        // The braces limit the lease to the writing: it is given up before the store computes
        // statistics and before the next lease is taken.
        auto lease = lib->safeAccess();
        auto db = lease.db();
        // All six records, three items and three attachments, go in as one batch.
        db.inBatch([&] {
            using testing::strings;
            // Lee is an author of i1 and i2, and "Cell" is the container of i1 alone, so the
            // author filter set below matches two items and the source filter one. i1 matches
            // both, which is why the startup code can wait for it in either mode.
            testing::saveRecord(db, "i1", "I",
                                {{"title", "Cell Atlas"},
                                 {"doctype", "jour"},
                                 {"au0", strings({"Lee", "Wu"})},
                                 {"container", "Cell"},
                                 {"issue", "4"},
                                 {"_mtime", qint64(1000)}});
            testing::saveRecord(db, "i2", "I",
                                {{"title", "Maps"},
                                 {"doctype", "jour"},
                                 {"au0", strings({"Smith", "Lee"})},
                                 {"container", "Nature"},
                                 {"_mtime", qint64(1000)}});
            // Neither filter matches this item: its only author is Wu and it has "distr" instead
            // of "container".
            testing::saveRecord(db, "i3", "I",
                                {{"title", "Field Notes"},
                                 {"doctype", "bk"},
                                 {"au0", strings({"Wu"})},
                                 {"distr", "Penguin"},
                                 {"_mtime", qint64(1000)}});
            // The index gives both the record id and the "index" field: a0 with 0, a1 with 1, a2
            // with 2. It is raised after the comma, once saveRecord has returned, so both uses in
            // one call see the same number. All three records point to i1.
            int index = 0;
            for (const char* name : {"paper.pdf", "figure.png", "data.csv"})
                testing::saveRecord(db, QString("a%1").arg(index), "AST",
                                    {{"item", "i1"},
                                     {"path", QString("assets/") + name},
                                     {"pathname", name},
                                     {"index", qint64(index)}}),
                    ++index;
        });
    }
    // A set, so a key that is among both the authors and the sources is asked for once.
    QSet<DbDocKeyConst> keys;
    for (const auto& k : DbItemAttributes::authors())
        keys.insert(k);
    for (const auto& k : DbItemAttributes::sources())
        keys.insert(k);
    store->updateStatisticsValues(keys, true);
    // Puts the items into the view by hand. itemCache gets a shared copy of each document and
    // items gets its id; the startup timer below looks for "i1" in items.
    store->documentView().update([&](DocumentView& view) {
        auto lease = lib->safeAccess();
        for (const char* id : {"i1", "i2", "i3"}) {
            view.itemCache.insert(id, std::make_shared<const DbItem>(*lease.db().document(id)));
            view.items.insert(id);
        }
    });
    // Lee's items (or Cell's) show; the first of them is selected once they do.
    store->setDocumentViewSelect(
        sources ? DocumentView::Select::source({{DbDocKeyConst::itemContainer, {"Cell"}}})
                : DocumentView::Select::author({{DbDocKeyConst::itemAuthor0, {"Lee"}}}));
    // Set before the DetailPanel is built, so the panel starts out editable whatever value was
    // stored.
    DevicePreference::shared().setBool(false, &DevicePreference::Payload::readOnlyDetailPanel);
    // A double click or menu entry that opens a file then prints its name instead of starting
    // another program.
    AssetListCoordinator::setFileOpener([](const QUrl& url) { say("OPEN " + url.fileName()); });

    QWidget window;
    window.setWindowTitle("Panel Gallery");
    window.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto* filters = new AttributeFilterList(store);
    filters->setFixedWidth(220);
    row->addWidget(filters);
    auto* panelColumn = new QVBoxLayout;
    auto* detail = new DetailPanel(store, nullptr);
    panelColumn->addWidget(detail, 1);
    // Reads the attachments of i1 from the store anew at each call; the list is first built from
    // it, and every refresh calls it again.
    const auto provider = [&] {
        AssetListDataProvider p;
        p.data = ops::assets(*store, {"i1"});
        p.store = store;
        return p;
    };
    auto* assets = new CustomList<AssetListDataProvider>(provider(), [] { return new QLabel("No files"); });
    // Tall enough for the three files attached to i1, with 8 pixels to spare.
    assets->setFixedHeight(AssetListDataProvider::listHeight(3) + 8);
    panelColumn->addWidget(assets);
    row->addLayout(panelColumn, 1);
    auto* drop = new lv::test::DropTargetLabel(say);
    row->addWidget(drop);
    window.resize(760, 420);

    // What changed, as the host of each view would hear it.
    const auto refreshAssets = [&] {
        // The list and the printed line use the same p, so ASSETS names exactly what the list was
        // just given.
        const auto p = provider();
        assets->update(p);
        QStringList names;
        for (const DbAsset& a : p.data)
            names << a.name;
        say("ASSETS " + names.join(","));
    };
    // The sink gets no data with the signal, so the refresh reads the store itself 100 ms later.
    // The window is the timer's context: a refresh still pending when it is destroyed is dropped.
    auto assetSub = store->invalidateContext()
                        .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedAssets; })
                        .sink([&](const Void&) { QTimer::singleShot(100, &window, refreshAssets); });
    // A changed item refreshes the attachments first and then prints TYPE. The type is read from
    // the database, not from the view's cache, and is empty if i1 has no doctype.
    auto itemSub =
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
            .sink([&](const Void&) {
                QTimer::singleShot(100, &window, [&] {
                    refreshAssets();
                    auto lease = lib->safeAccess();
                    say("TYPE " +
                        lease.db().document("i1")->string(QStringLiteral("doctype")).value_or(QString()));
                });
            });
    // VALUES lists authors only, also when --sources makes the other list show.
    auto statsSub = store->statistics()
                        .publisher([](const ItemStatistics& s) { return s.values; })
                        .sink([&](const Void&) {
                            const auto v = store->statistics().snapshot()->values;
                            say("VALUES " + sorted(QStringList(v.value(DbDocKeyConst::itemAuthor0).begin(),
                                                               v.value(DbDocKeyConst::itemAuthor0).end())));
                        });
    // Keys with an empty set of values are left out, so a cleared filter prints "SELECT " with
    // nothing after it. Values are sorted within a key and the keys among themselves.
    auto selectSub =
        store->documentView()
            .publisher([](const DocumentView& v) { return v.select; })
            .sink([&](const Void&) {
                const auto filter = store->documentView().snapshot()->select.filter;
                QStringList parts;
                for (auto it = filter.cbegin(); it != filter.cend(); ++it)
                    if (!it->isEmpty())
                        parts << it.key().rawValue + "=" + sorted(QStringList(it->begin(), it->end()));
                say("SELECT " + sorted(parts));
            });
    auto deviceSub = DevicePreference::shared().didChange().sink([](const Void&) {
        say(QString("READONLY ") +
            (DevicePreference::shared().payload().readOnlyDetailPanel ? "true" : "false"));
    });
    MenuWatch menus;
    // Installed on the application, the filter sees the events of every widget, and so also menus
    // that don't exist yet.
    app.installEventFilter(&menus);

    window.show();
    QTimer ready;
    ready.setInterval(200);
    // Runs every 200 ms in three stages: wait until i1 is in the view, select it, then print the
    // places once. Each early return leaves the timer running for another try.
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!store->documentView().snapshot()->items.contains("i1"))
            return;
        // Selecting and printing fall on different ticks, which gives the views time to follow the
        // selection before their places are measured.
        if (store->transientUIState().snapshot()->selectedItems != QStringList{"i1"})
            return store->setSelectedItems(QStringList{"i1"});
        ready.stop();
        // visualRect is relative to the viewport, not to the view around it, so the viewport does
        // the mapping. A line reads section, item, x, y.
        auto& c = filters->list().coordinator();
        auto* view = c.collectionView();
        for (int s = 0; s < c.dataSource()->numberOfSections(); ++s)
            for (int i = 0; i < c.dataSource()->numberOfItems(s); ++i)
                say(QString("ROW %1 %2 ").arg(s).arg(i) +
                    place(view->viewport(), view->visualRect(c.dataSource()->indexFor({s, i})).center()));
        auto* list = assets->coordinator().collectionView();
        for (int i = 0; i < assets->coordinator().dataSource()->numberOfItems(0); ++i)
            say(QString("ASSET %1 ").arg(i) + place(list->viewport(), list->rowRect(i).center()));
        auto* toolbar = detail->toolbar();
        say("TYPEAREA " + place(toolbar->typeLabel(), toolbar->typeLabel()->rect().center()));
        say("READMODE " + place(toolbar->readModeButton(), toolbar->readModeButton()->rect().center()));
        say("DROPZONE " + place(drop, drop->rect().center()));
        // Printed last, so a script that waits for it has all the places.
        say("READY");
    });
    ready.start();
    // After the loop ends, locals go in reverse order: the subscriptions, declared later, are gone
    // before the window, the store and the library that their lambdas refer to.
    const int status = app.exec();
    return status;
}

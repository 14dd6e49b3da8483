// The item commands and the context menu over a generated library, with the
// import sheet, for the virtual-display test:
// item-commands-demo <item count> <state file> <files folder> [--dark].
// Its menus are built from the commands' selectors as a library window's are;
// the state file shows the selected items' marks after every change. Until the
// library's import lands, the sheet runs a stand-in that adds one item per file.
#include "app/themes/InterfaceThemes.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/import/ImportPanel.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "app/window/library/itemview/table/ItemTableContextMenu.h"
#include "app/window/library/itemview/table/tests/ItemCommandTestSupport.h"
#include "app/window/library/itemview/table/tests/LargeLibrary.h"
#include "lib/ops/ItemLookup.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/tests/TestLibrary.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Subjects.h"

#include <QApplication>
#include <QDir>
#include <QSaveFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTimer>

using namespace lv;

namespace {

// The menus of a window over the commands: validated as they open and when a
// shortcut fires.
void addEntry(QMenu* menu, LibraryActions* registry, const QString& title, const Selector& action,
              const QKeySequence& keys = {}, int tag = 0) {
    QAction* entry = menu->addAction(title);
    entry->setShortcut(keys);
    entry->setProperty("lvSelector", action);
    entry->setProperty("lvTag", tag);
    // The registry is the context object, so this connection ends with it. The check is repeated
    // here because a shortcut can fire without its menu having opened.
    QObject::connect(entry, &QAction::triggered, registry, [registry, entry, action, tag] {
        const UserInterfaceItem item{action, tag, entry->data(), entry, true};
        if (registry->validateAction(action) && registry->validateUserInterfaceItem(item))
            registry->handleAction(action, ActionSender(entry));
    });
    QObject::connect(menu, &QMenu::aboutToShow, entry, [registry, entry, action, tag] {
        const UserInterfaceItem item{action, tag, entry->data(), entry, true};
        // Evaluated on its own line so that the item check runs even when validateAction fails;
        // inside the && below it could be skipped.
        const bool ui = registry->validateUserInterfaceItem(item);
        entry->setEnabled(registry->validateAction(action) && ui);
    });
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name and three positional arguments are required, so --dark has to come after
    // them.
    if (args.size() < 4)
        return 2;
    const int count = args[1].toInt();
    const QString stateFile = args[2];
    const QString filesFolder = args[3];
    setupInterfaceThemes();
    UIThemeManager::shared().setAppearance(args.contains("--dark") ? UIThemeManager::Appearance::dark
                                                                   : UIThemeManager::Appearance::light);
    // Declared before the database, so the folder is deleted after the database object is gone.
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath("0123456789ab");
    test::seedLargeLibrary(folder, count);
    auto db = test::TestLvDb::open(folder, QStringLiteral("demo"));
    auto store = db->store();
    bool selected = false;
    auto sub = store->setDocumentViewSelect(DocumentView::Select::allItems())
                   .sink([&](const reactive::Completion<AnyError>&) { selected = true; }, [](const Void&) {});
    // app.exec() isn't running yet, so events are pumped by hand until the selection has ended and
    // all `count` items are in the view.
    while (!selected || store->documentView().snapshot()->items.size() != count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QMainWindow window;
    window.setWindowTitle("Item Commands");
    auto* view = new ItemTableView;
    window.setCentralWidget(view);
    ItemTableDataSource source;
    view->setDataSource(&source);
    for (const auto& [key, title] : QList<std::pair<QString, QString>>{
             {"marked", "Flag"}, {"title", "Title"}, {"au0", "Author"}, {"date", "Date"}, {"rating", "Rating"}})
        view->makeColumn(key, title);
    // The width is set by column index, which columnOf can look up only after the columns are
    // made.
    view->setColumnWidth(source.columnOf("title"), 380);
    view->setSortDescriptors({{"title", true}});

    // Built in order of use: the commands act through the host, the registry gets its actions from
    // the commands, and the context menu is made from the commands.
    test::BareTableHost host(view, &source);
    ItemTableCommands commands(&host);
    LibraryActions registry;
    commands.registerActions(&registry);
    ItemTableContextMenu contextMenu(&commands);
    view->setRowMenu(contextMenu.makeContextMenu(view));
    view->setPrepareContextMenu(
        [&](QMenu*, const QList<int>& rows, int clicked) { contextMenu.prepareContextMenu(rows, clicked); });

    QMenu* edit = window.menuBar()->addMenu("Edit");
    addEntry(edit, &registry, "Copy As", "copySelectedItems:", {}, 1003);
    addEntry(edit, &registry, "Copy As…", "showCopySelectedItemsMenu:", QKeySequence("Ctrl+Shift+C"));
    QMenu* item = window.menuBar()->addMenu("Item");
    addEntry(item, &registry, "Read", "toggleReadForSelectedItems:", QKeySequence("Ctrl+Shift+U"));
    addEntry(item, &registry, "Flagged", "toggleFlagForSelectedItems:", QKeySequence("Ctrl+Shift+L"));
    QMenu* rate = item->addMenu("Rating");
    // The number becomes part of the selector: n = 3 gives "rateSelectedItems3:" on Ctrl+3, and n
    // = 0 gives the entry for no stars.
    for (int n = 0; n <= 5; ++n)
        addEntry(rate, &registry, QStringLiteral("%1 stars").arg(n),
                 Selector("rateSelectedItems") + QByteArray::number(n) + ':', QKeySequence(QStringLiteral("Ctrl+%1").arg(n)));
    addEntry(item, &registry, "Archive…", "archiveSelectedItems:");

    // The stand-in import: one item per file, titled by its name.
    ImportPanelModel::importer() = [](const ops::StorePtr& s, const QList<QUrl>& urls, ops::ImportOperation, bool) {
        QStringList paths;
        for (const QUrl& url : urls)
            paths << url.toLocalFile();
        auto subject = std::make_shared<reactive::PassthroughSubject<ops::ImportProgress, AnyError>>();
        // Shared pointers, because the steps run from timers long after this function has returned
        // and must add to the same lists.
        auto titles = std::make_shared<QStringList>();
        auto ids = std::make_shared<QStringList>();
        // The function stored here captures this pointer and so keeps itself alive between timers.
        // Setting it to null at the end breaks that cycle.
        auto step = std::make_shared<std::function<void(int)>>();
        *step = [=](int i) {
            // Reached after the last file, or at once for an empty list, which then completes with
            // no titles and no ids.
            if (i >= paths.size()) {
                subject->send(ops::ImportProgress::makeCompletion(*titles, {}, *ids));
                subject->send(reactive::Completion<AnyError>::finished());
                *step = nullptr;
                // Clearing *step has destroyed the running lambda and its captures, so nothing
                // after that may use them.
                return;
            }
            const QString name = QFileInfo(paths[i]).fileName();
            // Sent before the item is added and counted from 1: the first of three files reports 1
            // of 3.
            subject->send(ops::ImportProgress::makeProcessing(name, i + 1, int(paths.size())));
            // The result is received on the main queue, so the lists and the next timer are used
            // on the thread that runs the event loop.
            oneshotSink(ops::addItem(s, name, false).receiveOn(dispatch::DispatchQueue::main()), [=](const std::optional<QString>& id, const std::optional<AnyError>&) {
                // A file that fails adds neither title nor id, so the two lists stay matched, and
                // the import goes on with the next one.
                if (id) {
                    *titles << name;
                    *ids << *id;
                }
                // Going through a timer lets the event loop redraw the sheet between files and
                // keeps the steps from nesting on the stack.
                QTimer::singleShot(10, [=] { if (*step) (*step)(i + 1); });
            });
        };
        // Starts from the event loop, after the publisher has been returned, so the caller can
        // subscribe before the first progress is sent.
        QTimer::singleShot(300, [=] { (*step)(0); });
        return subject->eraseToAnyPublisher();
    };
    QPointer<ImportPanel> panel;
    // Stands for a drop of the folder's files on the hint (Ctrl held: copy).
    auto dropFiles = [&] {
        // Plain files in the folder itself, sorted by name so that the import order is the same in
        // each run.
        QStringList files;
        for (const QFileInfo& f : QDir(filesFolder).entryInfoList(QDir::Files, QDir::Name))
            files << f.absoluteFilePath();
        if (panel)
            panel->model()->handleDroppedFiles(files, 1);
    };
    new QShortcut(QKeySequence("Ctrl+I"), &window, [&] {
        if (!panel) {
            panel = new ImportPanel(store, {}, 0, true, &window);
            panel->setAttribute(Qt::WA_DeleteOnClose);
            panel->setWindowModality(Qt::WindowModal);
            // Belongs to the sheet because a window-modal sheet blocks the main window and its
            // shortcuts; it is deleted along with the sheet.
            new QShortcut(QKeySequence("Ctrl+Shift+I"), panel, dropFiles);
            panel->open();
        }
    });

    // Marks are written as id:rating:flagged:read, so a flagged, unread item "x" with three stars
    // appears as x:3:1:0.
    auto writeState = [&] {
        QStringList marks;
        const auto cache = store->documentView().snapshot();
        for (const QString& id : host.selectedItemIDs()) {
            // Selected ids without a loaded item are left out, so `selected` can list fewer items
            // than the table has selected.
            const auto it = cache->itemCache.constFind(id);
            if (it != cache->itemCache.cend() && *it)
                marks << QStringLiteral("%1:%2:%3:%4").arg(id).arg((*it)->rating()).arg(int((*it)->marked())).arg(int((*it)->isRead()));
        }
        // Replaced in one rename: the script never finds the file missing.
        QSaveFile file(stateFile);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // Gives the script a point to click, in window coordinates: 60 pixels into the title
        // column and halfway down the first row. In an unscrolled table, row n is at row_y + n ·
        // row_h.
        const int title = source.columnOf("title");
        const QPoint rowAt = view->viewport()->mapTo(&window, QPoint(view->columnViewportPosition(title) + 60, view->rowHeight() / 2));
        file.write(QStringLiteral("rows=%1\nselected=%2\nrow_x=%3\nrow_y=%4\nrow_h=%5\npanel=%6\nface=%7\n")
                       .arg(source.rowCount())
                       .arg(marks.join(','))
                       .arg(rowAt.x())
                       .arg(rowAt.y())
                       .arg(view->rowHeight())
                       .arg(panel ? 1 : 0)
                       .arg(panel ? int(panel->model()->face()) : -1)
                       .toUtf8());
        file.commit();
    };
    QObject::connect(view, &ItemTableView::selectionDidChange, &source, [&] {
        source.writeSelectionToStore();
        writeState();
    });
    QObject::connect(&source, &ItemTableDataSource::rowsDidUpdate, writeState);
    QObject::connect(&source, &ItemTableDataSource::itemsDidUpdate, writeState);
    QTimer poll;
    // Opening or closing the sheet, or a change of its face, sends none of the signals above;
    // polling twice a second picks these up.
    QObject::connect(&poll, &QTimer::timeout, writeState);
    poll.start(500);
    // Bound after the connections are made, so the first rows update already reaches writeState.
    source.bind(store, view);
    new QShortcut(QKeySequence("Ctrl+Q"), &window, [&] { app.quit(); });
    window.resize(1100, 680);
    window.show();
    writeState();
    const int status = app.exec();
    // Closing is waited for while the temporary folder still exists, so the database isn't left
    // working on deleted files.
    db->close();
    db->waitClosed();
    return status;
}

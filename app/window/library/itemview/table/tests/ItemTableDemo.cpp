// A window with the item table over a generated library, for the virtual-display
// test: item-table-demo <item count> <state file> [--dark]. A line edit above
// the table sets the text filter; the state file is rewritten after every
// update and selection change ("rows=", "first=", "sort=", "selected=").
#include "app/themes/InterfaceThemes.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/tests/LargeLibrary.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/tests/TestLibrary.h"

#include <QApplication>
#include <QSaveFile>
#include <QLineEdit>
#include <QShortcut>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

using namespace lv;

// Seeds a throwaway library on disk, opens it as a database and spins the event loop by hand until
// the store's item list is loaded. It then builds a window around the table and ties view, source
// and store together with signals. Typing in the filter or selecting rows goes into the store, and
// row updates come back through the source. Both row updates and selection changes end in
// writeState, which dumps the table's state and click positions for an outside script. The
// database is closed only after the event loop ends.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    // Text that is not a number gives 0, and the wait loop below then expects an empty list.
    const int count = args[1].toInt();
    const QString stateFile = args[2];
    setupInterfaceThemes();
    UIThemeManager::shared().setAppearance(args.contains("--dark") ? UIThemeManager::Appearance::dark
                                                                   : UIThemeManager::Appearance::light);
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath("0123456789ab");
    test::seedLargeLibrary(folder, count);
    auto db = test::TestLvDb::open(folder, QStringLiteral("demo"));
    auto store = db->store();
    bool selected = false;
    // The handler ignores its argument, so the flag reports that the select has ended, not that it
    // succeeded.
    auto sub = store->setDocumentViewSelect(DocumentView::Select::allItems())
                   .sink([&](const reactive::Completion<AnyError>&) { selected = true; }, [](const Void&) {});
    // app.exec() has not started yet, so events are pumped here. Both conditions are needed: the
    // select must have ended and the snapshot must hold exactly count items.
    while (!selected || store->documentView().snapshot()->items.size() != count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QWidget window;
    window.setWindowTitle("Item Table");
    auto* layout = new QVBoxLayout(&window);
    auto* filter = new QLineEdit;
    filter->setPlaceholderText("Filter");
    auto* view = new ItemTableView;
    layout->addWidget(filter);
    layout->addWidget(view);
    ItemTableDataSource source;
    view->setDataSource(&source);
    const QList<std::pair<QString, QString>> columns{
        {"marked", "Flag"},   {"title", "Title"}, {"au0", "Author"},        {"date", "Date"},
        {"rating", "Rating"}, {"tags", "Tags"},   {"container", "Journal"}, {"assets", "Files"}};
    for (const auto& [key, title] : columns)
        view->makeColumn(key, title);
    view->setColumnWidth(source.columnOf("title"), 340);
    view->setGridLines(true, true);
    view->setSortDescriptors({{"title", true}});
    auto writeState = [&] {
        QStringList ids;
        for (int r : view->selectedRowList())
            ids.append(source.itemListDisplay().value(r));
        const SortDescriptors& sort = view->sortDescriptors();
        // Replaced in one rename: the script never finds the file missing.
        QSaveFile file(stateFile);
        // On failure the previous state file stays as it was.
        if (!file.open(QIODevice::WriteOnly))
            return;
        // Where the script clicks, in window coordinates.
        QHeaderView* header = view->horizontalHeader();
        const int title = source.columnOf("title");
        const QPoint headerAt =
            header->mapTo(&window, QPoint(header->sectionViewportPosition(title) + 60, header->height() / 2));
        // The y is relative to the viewport, so this hits the topmost row position whatever the
        // scroll offset: a row height of 24 gives y = 12 before mapping to the window.
        const QPoint rowAt = view->viewport()->mapTo(
            &window, QPoint(view->columnViewportPosition(title) + 60, view->rowHeight() / 2));
        const QPoint filterAt = filter->mapTo(&window, filter->rect().center());
        // With 500 rows sorted by title this starts "rows=500", and the third line is
        // "sort=title:asc".
        file.write(QStringLiteral("rows=%1\nfirst=%2\nsort=%3:%4\nselected=%5\n")
                       .arg(source.rowCount())
                       .arg(source.itemListDisplay().value(0))
                       .arg(sort.value(0).key, sort.value(0).ascending ? "asc" : "desc")
                       .arg(ids.join(','))
                       .toUtf8());
        file.write(QStringLiteral(
                       "header_x=%1\nheader_y=%2\nrow_x=%3\nrow_y=%4\nrow_h=%5\nfilter_x=%6\nfilter_y=%7\n")
                       .arg(headerAt.x())
                       .arg(headerAt.y())
                       .arg(rowAt.x())
                       .arg(rowAt.y())
                       .arg(view->rowHeight())
                       .arg(filterAt.x())
                       .arg(filterAt.y())
                       .toUtf8());
        // Without the commit, QSaveFile discards what was written when it goes out of scope.
        file.commit();
    };
    QObject::connect(view, &ItemTableView::selectionDidChange, &source, [&] {
        // The store gets the selection before the file does, so a script that sees the new
        // "selected=" line can't run ahead of this call.
        source.writeSelectionToStore();
        writeState();
    });
    QObject::connect(&source, &ItemTableDataSource::rowsDidUpdate, writeState);
    QObject::connect(filter, &QLineEdit::textChanged, [&](const QString& text) {
        store->transientUIState().update([&](TransientUIState& s) { s.tableTextFilter = text; });
    });
    // Bound after the connections above, so row updates emitted during the bind already reach
    // writeState.
    source.bind(store, view);
    new QShortcut(QKeySequence("Ctrl+Q"), &window, [&] { app.quit(); });
    window.resize(1180, 720);
    window.show();
    // Written once more after show(), when the layout has placed the widgets, so the click
    // positions match the visible window even if no signal follows.
    writeState();
    const int status = app.exec();
    // Closing is waited for here, while the temporary folder still exists; dir is destroyed only
    // when main returns.
    db->close();
    db->waitClosed();
    return status;
}

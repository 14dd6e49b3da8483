/*
 * Exercises the coordinator that ties the item table to the file display below it, the device
 * preferences and the library store. Most tests open a library, set preferences and then call
 * makeCoordinator: what is stored before that call has to show in the first layout, and what
 * changes later has to reach the panes by itself. A selection goes from the table to the display
 * at once and to the store on a later turn, while the column layout is held back until the library
 * closes. Tests therefore poll for a result, or spin the event loop briefly before checking that
 * nothing further happened.
 */
#include "app/window/library/itemview/table/tests/CoordinatorTestSupport.h"

#include "app/component/cocoa/SplitViews.h"
#include "app/window/library/LibraryDocument.h"
#include "lib/ops/ItemArchiving.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"

#include <QHeaderView>
#include <QScrollBar>

namespace lv::test {
namespace {

using Payload = DevicePreference::Payload;

class ItemTableCoordinatorTest : public CoordinatorFixture {};

TEST_F(ItemTableCoordinatorTest, TheDividerFollowsTheStoredHeightWhenInstalledAndWhenShown) {
    openLibrary();
    // Set before the coordinator is made, because the divider gets its first place from the stored
    // height when the panes are installed.
    setPreference([](Payload& p) {
        p.showTableFileDisplay = true;
        p.tableFilePreviewHeight = 300;
    });
    makeCoordinator();
    ASSERT_EQ(coordinator->splitView()->height(), 800);
    // In a height of 800 with 300 stored, the first layout puts the divider at 499, one less than
    // the 500 that a later show gives below.
    EXPECT_EQ(coordinator->dividerPosition(), 499);
    EXPECT_FALSE(display()->view()->isHidden());

    // Hiding stores the pane's own height; showing puts the divider at 800 - h.
    const int paneHeight = display()->view()->height();
    // The pane's height had to be read before this call, which hides the pane and writes that
    // height to the preference.
    coordinator->setFileDisplayVisible(false);
    EXPECT_TRUE(display()->view()->isHidden());
    EXPECT_EQ(prefs->payload().tableFilePreviewHeight, paneHeight);
    EXPECT_FALSE(prefs->payload().showTableFileDisplay);
    // Replaces the height that hiding has just stored, so the expected place is 800 - 300 = 500.
    setPreference([](Payload& p) { p.tableFilePreviewHeight = 300; });
    coordinator->setFileDisplayVisible(true);
    EXPECT_EQ(coordinator->dividerPosition(), 500);
    EXPECT_TRUE(prefs->payload().showTableFileDisplay);

    // A stored height under 200 shows 200 high; the preference drives the pane.
    coordinator->setFileDisplayVisible(false);
    setPreference([](Payload& p) { p.tableFilePreviewHeight = 120; });
    prefs->setBool(true, &Payload::showTableFileDisplay);
    // Gives the coordinator time to hear of the changed preference; its own setter is not called
    // here.
    spin(20);
    EXPECT_FALSE(display()->view()->isHidden());
    // 200 above the bottom: the pane is 200 high below the divider's own thickness.
    EXPECT_EQ(coordinator->dividerPosition(), 600 - coordinator->splitView()->handleWidth());
    prefs->setBool(false, &Payload::showTableFileDisplay);
    spin(20);
    EXPECT_TRUE(display()->view()->isHidden());
}

TEST_F(ItemTableCoordinatorTest, PanesAreInstalledOnceAtTheFirstShowInAWindow) {
    openLibrary();
    // The window is made but not shown, so the panes are not installed and the split view is still
    // empty.
    makeCoordinator(false);
    EXPECT_FALSE(coordinator->panesInstalled());
    EXPECT_EQ(coordinator->splitView()->count(), 0);
    coordinator->setFileDisplayVisible(true); // no effect before installation
    EXPECT_TRUE(display()->view()->isHidden());
    // Showing the window sets off the installation, which may land on a later turn.
    window->show();
    ASSERT_TRUE(waitUntil([&] { return coordinator->panesInstalled(); }));
    // A further change of the window must not install the panes again: the count stays at 2.
    window->resize(900, 700);
    spin(30);
    EXPECT_EQ(coordinator->splitView()->count(), 2);
    // The earlier request to show the display was dropped, not kept for the time after
    // installation.
    EXPECT_TRUE(display()->view()->isHidden());
}

TEST_F(ItemTableCoordinatorTest, DraggingTheDividerDownHidesTheDisplayAndStoresIt) {
    openLibrary();
    setPreference([](Payload& p) { p.showTableFileDisplay = true; });
    makeCoordinator();
    ASSERT_TRUE(prefs->payload().showTableFileDisplay);
    // The divider between the two panes: in a QSplitter, handle 0 lies before the first pane and
    // is always hidden.
    QSplitterHandle* handle = coordinator->splitView()->handle(1);
    const QPoint from = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    // The event names the left button as held down, without which the splitter handle would not
    // take the move as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(from.x(), from.y() + 700),
                     handle->mapToGlobal(QPointF(from.x(), from.y() + 700)), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(0, 700));
    spin(30);
    EXPECT_TRUE(display()->view()->isHidden());
    EXPECT_FALSE(prefs->payload().showTableFileDisplay);
}

// The first row the table selects by itself reaches the store and the file
// display like any other selection, and a click on it keeps it selected.
TEST_F(ItemTableCoordinatorTest, TheSelectionTheTableStartsWithReachesTheStore) {
    openLibrary();
    // The store starts without a selection, so whatever it holds later came from the table.
    ASSERT_TRUE(store->transientUIState().snapshot()->selectedItems.isEmpty());
    setPreference([](Payload& p) { p.showTableFileDisplay = true; });
    makeCoordinator();
    // Compared as sets, since the order of the ids does not matter here.
    const auto stored = [&] {
        const QStringList ids = store->transientUIState().snapshot()->selectedItems;
        return QSet<QString>(ids.cbegin(), ids.cend());
    };
    QSet<QString> shown;
    for (int r : table()->selectedRowList())
        shown.insert(rows()[r]);
    // How many rows the table selects by itself is left open; the store only has to hold the same
    // ones.
    EXPECT_EQ(stored(), shown);
    clickRow(0);
    EXPECT_EQ(stored(), QSet<QString>{rows()[0]});
    EXPECT_EQ(table()->selectedRowList(), QList<int>{0});
    EXPECT_EQ(display()->displayingItem(), std::optional<QString>(rows()[0]));
}

// A click shows its preview at once and the store hears on the next turn:
// the write still lands when the window or the library closes first, and a
// selection another writer gives the store meanwhile wins.
TEST_F(ItemTableCoordinatorTest, AClicksSelectionReachesTheStoreAfterItsPreview) {
    openLibrary();
    setPreference([](Payload& p) { p.showTableFileDisplay = true; });
    const auto stored = [&] { return store->transientUIState().snapshot()->selectedItems; };
    enum class Then { settle, closeWindow, closeLibrary, otherWriter };
    for (const Then then : {Then::settle, Then::closeWindow, Then::closeLibrary, Then::otherWriter}) {
        makeCoordinator();
        // The three passes that expect the clicked row use rows 1, 2 and 3, so an id left in the
        // store by the pass before cannot satisfy the check.
        const int row = then == Then::settle ? 1 : then == Then::closeWindow ? 2 : 3;
        const QString id = rows()[row];
        const QString other = rows()[4];
        table()->selectRows({row});
        // Nothing spins in between: the preview has to be there when selectRows returns.
        EXPECT_EQ(display()->displayingItem(), std::optional<QString>(id));
        switch (then) {
        case Then::settle:
            EXPECT_TRUE(waitUntil([&] { return stored() == QStringList{id}; }));
            break;
        case Then::closeWindow:
            // No turn of the event loop follows before the check, so the coordinator has to write
            // the pending selection while it is being destroyed.
            coordinator.reset();
            EXPECT_EQ(stored(), QStringList{id});
            break;
        case Then::closeLibrary:
            // Sent by hand, so the coordinator has to write before the emit returns, while the
            // library itself stays open for the next pass.
            emit DocumentCenter::shared().documentWillClose(nullptr);
            EXPECT_EQ(stored(), QStringList{id});
            break;
        case Then::otherWriter:
            // The store gets row 4 while the click on row 3 is still waiting to be written. That
            // write has to be dropped, or it would replace the newer selection.
            store->setSelectedItems(QStringList{other});
            EXPECT_TRUE(waitUntil([&] { return table()->selectedRowList() == QList<int>{4}; }));
            // Gives a late write from the click the time to show up, if there were one.
            spin(30);
            EXPECT_EQ(stored(), QStringList{other});
            EXPECT_EQ(display()->displayingItem(), std::optional<QString>(other));
            break;
        }
        // Both go before the next pass makes new ones. After closeWindow the coordinator is
        // already gone and its second reset does nothing.
        window.reset();
        coordinator.reset();
        spin(20);
    }
}

TEST_F(ItemTableCoordinatorTest, TheDisplayLetsGoOfADeletedItem) {
    openLibrary();
    setPreference([](Payload& p) { p.showTableFileDisplay = true; });
    makeCoordinator();
    const QString id = rows()[1];
    table()->selectRows({1});
    ASSERT_EQ(display()->displayingItem(), std::optional<QString>(id));
    // Waits for the selection to reach the store, so that the deletion does not run into a write
    // that is still pending.
    ASSERT_TRUE(
        waitUntil([&] { return store->transientUIState().snapshot()->selectedItems == QStringList{id}; }));
    ops::deleteItems(store, {id});
    ASSERT_TRUE(waitUntil([&] { return !rows().contains(id); }));
    // Either another item or none will do, since the table may move on to a different row after
    // the deletion.
    EXPECT_TRUE(waitUntil([&] { return display()->displayingItem() != std::optional<QString>(id); }));
}

TEST_F(ItemTableCoordinatorTest, SelectedIdsComeInRowOrder) {
    std::vector<docdb::MutableDocument> records;
    // The padding to two digits makes the order of the titles the order of the numbers: T02 comes
    // before T10, while T2 would come after it.
    for (int i = 0; i < 12; ++i)
        records.push_back(itemRecord(QStringLiteral("i%1").arg(i, 2, 10, QChar(u'0')),
                                     {{"title", QStringLiteral("T%1").arg(i, 2, 10, QChar(u'0'))}}));
    openWith(records);
    selectAll();
    makeCoordinator();
    table()->selectRows({});
    EXPECT_TRUE(coordinator->selectedItemIDs().isEmpty());
    table()->selectRows({5, 2, 9});
    // The rows were passed as 5, 2, 9 and the ids come back for 2, 5, 9.
    EXPECT_EQ(coordinator->selectedItemIDs(), (QStringList{rows()[2], rows()[5], rows()[9]}));
    // selectItemRow selects exactly that row; an id not shown changes nothing.
    coordinator->selectItemRow(rows()[7]);
    EXPECT_EQ(coordinator->selectedItemIDs(), QStringList{rows()[7]});
    coordinator->selectItemRow(QStringLiteral("nope"));
    EXPECT_EQ(coordinator->selectedItemIDs(), QStringList{rows()[7]});
}

TEST_F(ItemTableCoordinatorTest, ColumnsAndSortComeFromTheStoredLayoutAndGoBackAtClose) {
    openLibrary();
    makeCoordinator();
    // Nothing stored: the nine default columns, sorted by title. No column is
    // narrower than 33, the icon columns' 32 included.
    struct Column {
        const char* key;
        int width;
    };
    const std::vector<Column> defaults{{"assets", 32}, {"marked", 32}, {"notes", 32},
                                       {"tags", 60},   {"date", 60},   {"title", 300},
                                       {"au0", 160},   {"rating", 86}, {"doctype", 100}};
    // Compared first, because the loop below takes the keys by position.
    ASSERT_EQ(table()->visualColumnKeys().size(), int(defaults.size()));
    for (int i = 0; i < int(defaults.size()); ++i) {
        EXPECT_EQ(table()->visualColumnKeys()[i], QString::fromLatin1(defaults[i].key));
        EXPECT_EQ(table()->horizontalHeader()->sectionSize(i), std::max(33, defaults[i].width))
            << defaults[i].key;
    }
    EXPECT_EQ(table()->sortDescriptors(), (SortDescriptors{{"title", true}}));

    // Hide one, add "doi", sort by date descending then title: stored at close.
    coordinator->toggleColumn(QStringLiteral("rating"));
    EXPECT_EQ(table()->columnOfKey(QStringLiteral("rating")), -1);
    coordinator->toggleColumn(QStringLiteral("doi"));
    // A hidden column is gone at once, but a new one is waited for. It is added behind the others.
    ASSERT_TRUE(waitUntil([&] { return table()->columnOfKey(QStringLiteral("doi")) >= 0; }));
    EXPECT_EQ(table()->visualColumnKeys().last(), QStringLiteral("doi"));
    EXPECT_EQ(table()->horizontalHeader()->sectionSize(table()->columnOfKey(QStringLiteral("doi"))), 100);
    table()->setSortDescriptors({{"date", false}, {"title", true}});
    table()->horizontalHeader()->resizeSection(table()->columnOfKey(QStringLiteral("title")), 20);
    // A shared pointer to the preferences, not a copy of them: the close below writes into the
    // same object, which is read again afterwards.
    const auto preference = *store->userPreference().snapshot();
    EXPECT_EQ(preference->unifiedTableHeader().size(), 9); // nothing stored yet
    emit DocumentCenter::shared().documentWillClose(nullptr);
    const auto columns = preference->unifiedTableHeader();
    QStringList keys;
    for (const auto& c : columns)
        keys << c.id;
    // Nine columns without "rating" and with "doi" are nine again, so the keys have to be
    // compared; the count would show no change.
    EXPECT_EQ(keys,
              (QStringList{"assets", "marked", "notes", "tags", "date", "title", "au0", "doctype", "doi"}));
    const auto sort = preference->unifiedTableHeaderSort();
    ASSERT_EQ(sort.size(), 2);
    EXPECT_EQ(sort[0].id, QStringLiteral("date"));
    // The stored flag is the reverse of the table's: {"date", false} means not ascending and is
    // stored as descent true.
    EXPECT_TRUE(sort[0].descent);
    EXPECT_FALSE(sort[1].descent);

    // A new coordinator reads them back; a stored 20 gives the default width,
    // a stored 33 stays 33.
    auto stored = columns;
    // Index 5 is "title" and index 6 is "au0" in the list checked above. 20 is below the limit and
    // gives way to the default 300, not to 33; 33 is the smallest width that is kept.
    stored[5].width = 20;
    stored[6].width = 33;
    store->userPreference().update(
        [&](std::shared_ptr<UserPreference>& p) { p->setUnifiedTableHeader(stored); });
    // The old window and coordinator go before new ones are made, so the layout checked below can
    // only come from the store.
    window.reset();
    coordinator.reset();
    makeCoordinator();
    EXPECT_EQ(table()->visualColumnKeys().last(), QStringLiteral("doi"));
    EXPECT_EQ(table()->horizontalHeader()->sectionSize(table()->columnOfKey(QStringLiteral("title"))), 300);
    EXPECT_EQ(table()->horizontalHeader()->sectionSize(table()->columnOfKey(QStringLiteral("au0"))), 33);
    EXPECT_EQ(table()->sortDescriptors(), (SortDescriptors{{"date", false}, {"title", true}}));
}

TEST_F(ItemTableCoordinatorTest, AppearancePreferencesReachTheTable) {
    openLibrary();
    makeCoordinator();
    struct Case {
        const char* name;
        std::function<void(Payload&)> change;
        std::function<bool()> holds;
    };
    // The order matters: the unparsable colour follows the red one, so the table has to drop a
    // colour it already had.
    const std::vector<Case> cases{
        {"both borders",
         [](Payload& p) {
             p.tableRowBorder = true;
             p.tableColumnBorder = true;
         },
         [&] { return table()->gridMask() == 3; }},
        {"red border", [](Payload& p) { p.tableBorderColor = QStringLiteral("#FF0000"); },
         [&] { return table()->gridColor() == QColor(Qt::red); }},
        {"unparsable border", [](Payload& p) { p.tableBorderColor = QStringLiteral("nope"); },
         [&] { return !table()->borderColor().has_value(); }},
        {"row height", [](Payload& p) { p.tableRowHeight = 26; }, [&] { return table()->rowHeight() == 26; }},
        {"no alternate rows", [](Payload& p) { p.tableAlternateRow = false; },
         [&] { return !table()->alternatingRowColors(); }},
    };
    for (const Case& c : cases) {
        // Changes are not taken back between the cases, so each one adds to those before it.
        setPreference(c.change);
        spin(10);
        EXPECT_TRUE(c.holds()) << c.name;
    }
}

TEST_F(ItemTableCoordinatorTest, TheFirstRowsShowTheLibrarysYearDisplayAndRowHeight) {
    // Dates sort otherwise by year alone than in full: the first rows come in
    // the order of the library's setting, and a later change re-sorts them.
    openWith({itemRecord("late", {{"title", "late"}, {"date", "2020-11-02"}}),
              itemRecord("early", {{"title", "early"}, {"date", "2020-01-15"}}),
              itemRecord("old", {{"title", "old"}, {"date", "1999-06-30"}})});
    selectAll();
    store->userPreference().update([](std::shared_ptr<UserPreference>& p) {
        // Both settings are stored before the coordinator exists, so the first rows have to be
        // built with them.
        p->setTableShowYearOnly(true);
        // The second value is descent, as in the stored sort order above, so the newest year comes
        // first.
        p->setUnifiedTableHeaderSort({{QStringLiteral("date"), true}});
    });
    setPreference([](Payload& p) { p.tableRowHeight = 31; });
    makeCoordinator();
    const auto dates = [&] {
        QStringList shown;
        // Looked up by key, since the position of the column depends on the layout. The text is
        // what the cell shows, not the stored date.
        const int column = table()->columnOfKey(QStringLiteral("date"));
        for (int row = 0; row < int(rows().size()); ++row)
            shown << coordinator->dataSource()->index(row, column).data().toString();
        return shown;
    };
    EXPECT_TRUE(coordinator->dataSource()->showYearOnly());
    EXPECT_EQ(dates(), (QStringList{"2020", "2020", "1999"}));
    // Two items share the year 2020 and their order between them is not checked; only the one from
    // 1999 has a certain place.
    EXPECT_EQ(rows().last(), QStringLiteral("old"));
    EXPECT_EQ(table()->rowHeight(), 31);

    store->userPreference().update([](std::shared_ptr<UserPreference>& p) { p->setTableShowYearOnly(false); });
    ASSERT_TRUE(waitUntil([&] { return !coordinator->dataSource()->showYearOnly(); }));
    // With full dates in descending order, November 2020 comes before January 2020, so "late" is
    // now certain to precede "early".
    EXPECT_EQ(rows(), (QStringList{"late", "early", "old"}));
    EXPECT_EQ(dates(), (QStringList{"2020-11-02", "2020-01-15", "1999-06-30"}));
}

TEST_F(ItemTableCoordinatorTest, AssetFilesAreThoseThatExistInStoreOrder) {
    openLibrary();
    makeCoordinator();
    QStringList names;
    for (const QUrl& url : coordinator->assetFileURLs({"A", "C"}))
        names << QFileInfo(url.toLocalFile()).fileName();
    // A also has a b.pdf, but that file does not exist, so A gives a.pdf alone and C adds its
    // c.pdf.
    EXPECT_EQ(names, (QStringList{"a.pdf", "c.pdf"}));
    // A row outside the table gives no info, before the first row as well as after the last.
    EXPECT_FALSE(coordinator->previewInfo(-1));
    EXPECT_FALSE(coordinator->previewInfo(5));
    const auto info = coordinator->previewInfo(int(rows().indexOf("A")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, QStringLiteral("A title"));
    // The preview counts both of A's assets, the one whose file is missing included.
    EXPECT_EQ(info->assets.size(), 2);
}

TEST_F(ItemTableCoordinatorTest, OpeningTriesTheExistingFilesInTurnAndStampsTheItem) {
    openLibrary();
    makeCoordinator();
    // A missing document, a missing field and a value that is no number all give nullopt, so
    // has_value means that the item was stamped.
    const auto openAt = [&](const QString& id) -> std::optional<double> {
        const auto doc = document(id);
        if (!doc)
            return std::nullopt;
        const auto value = doc->number(u"openat");
        return value ? value->asDouble() : std::nullopt;
    };
    const auto openRow = [&](int row) {
        bool finished = false;
        // Connected before the opening starts, so an early signal is not missed, and cut again
        // below because the slot writes to a local variable of this call.
        auto c = QObject::connect(coordinator.get(), &ItemTableCoordinator::openFinished,
                                  [&] { finished = true; });
        coordinator->openDefaultAsset(row);
        // The result is not asserted: if no signal comes, the wait ends after 3000 ms and the
        // checks after openRow decide.
        waitUntil([&] { return finished; }, 3000);
        QObject::disconnect(c);
        spin(30);
    };
    // Outside the rows: nothing, no stamp.
    openRow(-1);
    EXPECT_TRUE(attempts.isEmpty());
    // E's e.png is tried first; no application takes it, so "e" is tried next.
    opensFiles = {"e"};
    // attempts takes down each file name that is tried, whether it opens or not; opensFiles holds
    // the names that do open.
    openRow(int(rows().indexOf("E")));
    EXPECT_EQ(attempts, (QStringList{"e.png", "e"}));
    EXPECT_TRUE(waitUntil([&] { return openAt("E").has_value(); }));
    // A's b.pdf is missing: only a.pdf is tried, and once it opens nothing else is.
    attempts.clear();
    opensFiles = {"a.pdf"};
    openRow(int(rows().indexOf("A")));
    EXPECT_EQ(attempts, QStringList{"a.pdf"});
    // An item without files is stamped, and nothing opens.
    attempts.clear();
    coordinator->openDefaultAsset(int(rows().indexOf("B")));
    EXPECT_TRUE(waitUntil([&] { return openAt("B").has_value(); }));
    const double stamp = *openAt("B");
    // The stamp is a whole number, though it is stored as a double.
    EXPECT_EQ(stamp, std::floor(stamp));
    EXPECT_TRUE(attempts.isEmpty());
    // D was not opened by any of the calls, so a stamp here would have gone to the wrong item.
    EXPECT_FALSE(openAt("D").has_value());
}

TEST_F(ItemTableCoordinatorTest, DoubleClicksOpenOnRowsOnly) {
    openLibrary();
    makeCoordinator();
    opensFiles = {"c.pdf"};
    const int rowC = int(rows().indexOf("C"));
    struct Case {
        const char* name;
        QWidget* target;
        QPoint at;
        QStringList attempted;
    };
    // The last row's rectangle gives a point with no row under it, 60 below its bottom edge.
    const QRect last = table()->visualRect(coordinator->dataSource()->index(rows().size() - 1, 0));
    const std::vector<Case> cases{
        {"header", table()->horizontalHeader(), QPoint(40, 10), {}},
        {"below the rows", table()->viewport(), QPoint(40, last.bottom() + 60), {}},
        {"row",
         table()->viewport(),
         table()->visualRect(coordinator->dataSource()->index(rowC, 5)).center(),
         {"c.pdf"}},
    };
    for (const Case& c : cases) {
        attempts.clear();
        QTest::mouseDClick(c.target, Qt::LeftButton, {}, c.at);
        // For the header and the empty area nothing is tried, so the wait runs its full 1500 ms,
        // long enough for a late opening to show up.
        waitUntil([&] { return !coordinator->isOpening() && !attempts.isEmpty(); }, 1500);
        spin(30);
        EXPECT_EQ(attempts, c.attempted) << c.name;
    }
}

TEST_F(ItemTableCoordinatorTest, ARowClickKeepsTheHorizontalPosition) {
    openLibrary();
    makeCoordinator();
    // A window narrower than the columns: the table scrolls sideways.
    window->resize(360, 800);
    spin(50);
    QScrollBar* bar = table()->horizontalScrollBar();
    // Without room to scroll, every case would start and end at 0 and show nothing.
    ASSERT_GT(bar->maximum(), 0);
    QHeaderView* header = table()->horizontalHeader();
    struct Case {
        const char* name;
        int startAt;
        bool rightEdge; // click the column cut by the right edge, else the left
        int row;
    };
    const std::vector<Case> cases{
        {"left end, column cut on the right", 0, true, 1},
        {"right end, column cut on the left", bar->maximum(), false, 3},
        {"middle, column cut on the right", bar->maximum() / 2, true, 2},
    };
    for (const Case& c : cases) {
        bar->setValue(c.startAt);
        spin(10);
        const int width = table()->viewport()->width();
        // Three pixels inside the edge, which lands in the column that the edge cuts.
        const int x = c.rightEdge ? width - 3 : 3;
        // Takes a position in the visible part of the header and allows for the scroll offset.
        const int column = header->logicalIndexAt(x);
        ASSERT_GE(column, 0) << c.name;
        const QRect cell = table()->visualRect(coordinator->dataSource()->index(c.row, column));
        // A cell that is fully visible gives no reason to scroll, so the test first makes sure
        // that this one sticks out of the viewport.
        ASSERT_TRUE(c.rightEdge ? cell.right() > width : cell.left() < 0) << c.name;
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, QPoint(x, cell.center().y()));
        spin(30);
        EXPECT_EQ(table()->selectedRow(), c.row) << c.name;
        EXPECT_EQ(bar->value(), c.startAt) << c.name;
    }
    // The keys walk rows without moving sideways either.
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    QTest::keyClick(table(), Qt::Key_Down);
    spin(20);
    // The last case clicked row 2, so the Down key leads to row 3.
    EXPECT_EQ(table()->selectedRow(), 3);
    EXPECT_EQ(bar->value(), before);
}

} // namespace
} // namespace lv::test

/*
 * Checks how the preview walks from file to file and row to row, and when the table's commands are
 * enabled. beginAt() selects a row and makes the coordinator's quick look the controller of the
 * shared preview panel; step() then moves by one file, forward or back, and at() tells where the
 * walk stands. The panel and the command hooks are shared by the whole process, so TearDown resets
 * them before the coordinator goes. One test changes asset records between steps to show that the
 * walk reads the current files.
 */
#include "app/window/library/itemview/table/ItemTableQuickLook.h"
#include "app/window/library/itemview/table/tests/CoordinatorTestSupport.h"

namespace lv::test {
namespace {

class ItemTableQuickLookTest : public CoordinatorFixture {
protected:
    void TearDown() override {
        PreviewPanel::shared()->closePanel();
        // A test's hook captures its locals by reference, so it must not outlive that test.
        ItemTableCoordinator::commandHooks() = {};
        CoordinatorFixture::TearDown();
    }
    // Gives the position as row id and file name, such as "A:b.pdf", or an empty string when
    // nothing is previewed. itemIndex counts in the current rows.
    QString at() const {
        const auto& item = coordinator->quickLook()->quickLookingItem();
        if (!item)
            return {};
        return rows()[item->itemIndex] + u':' + QFileInfo(item->previewItemURL().toLocalFile()).fileName();
    }
    // Starts at the first file of the row. The assertion matters because the panel is shared and
    // could still belong to another controller.
    void beginAt(const QString& id) {
        table()->selectRows({int(rows().indexOf(id))});
        coordinator->quickLook()->quickLookPreviewItems();
        ASSERT_EQ(PreviewPanel::shared()->currentController(), coordinator->quickLook());
    }
};

TEST_F(ItemTableQuickLookTest, TitlesNumberTheFilesOfItemsWithSeveral) {
    // The number is the file index plus one and appears only with several files: index 1 of three
    // gives "Notes [2]", while one file or none gives the bare title.
    const std::vector<std::pair<ItemTableQLItem, QString>> cases{
        {{0, 0, {QUrl(QStringLiteral("file:///a"))}, "Notes"}, "Notes"},
        {{0,
          1,
          {QUrl(QStringLiteral("file:///a")), QUrl(QStringLiteral("file:///b")),
           QUrl(QStringLiteral("file:///c"))},
          "Notes"},
         "Notes [2]"},
        {{0, 0, {}, "Empty"}, "Empty"},
    };
    for (const auto& [item, title] : cases)
        EXPECT_EQ(item.previewItemTitle(), title);
    // Index 3 with a single file is out of range and gives an empty URL.
    EXPECT_TRUE(ItemTableQLItem({0, 3, {QUrl(QStringLiteral("file:///a"))}, "x"}).previewItemURL().isEmpty());
}

TEST_F(ItemTableQuickLookTest, ArrowsWalkTheFilesAndTheRowsWithFilesAndWrap) {
    openLibrary();
    makeCoordinator();
    beginAt(QStringLiteral("A"));
    EXPECT_EQ(PreviewPanel::shared()->shownTitle(), QStringLiteral("A title [1]"));
    struct Step {
        int step;
        QString at;
    };
    // The walk goes through a row's files before it moves on, and skips B and D, which have none.
    // After E's last file it wraps to A's first; a step back from there lands on E's last file,
    // not its first.
    const std::vector<Step> steps{{1, "A:b.pdf"},  {1, "C:c.pdf"}, {1, "E:e.png"},   {1, "E:e"},
                                  {1, "E:e.zzqx"}, {1, "A:a.pdf"}, {-1, "E:e.zzqx"}, {-1, "E:e"},
                                  {-1, "E:e.png"}, {-1, "C:c.pdf"}};
    for (const Step& s : steps) {
        EXPECT_TRUE(coordinator->quickLook()->step(s.step));
        EXPECT_EQ(at(), s.at);
    }
    // The walk selected the row it reached.
    EXPECT_EQ(coordinator->selectedItemIDs(), QStringList{"C"});
    // Keys reach the controller first through the panel.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // The walk stands on C:c.pdf, so Right has to reach E's first file. The key goes to the panel
    // and not to the table.
    QApplication::sendEvent(PreviewPanel::shared(), &right);
    EXPECT_EQ(at(), QStringLiteral("E:e.png"));
    EXPECT_EQ(PreviewPanel::shared()->shownTitle(), QStringLiteral("E title [1]"));
    // Escape closes the panel, and control ends.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(PreviewPanel::shared(), &escape);
    EXPECT_FALSE(coordinator->quickLook()->quickLookingItem());
}

TEST_F(ItemTableQuickLookTest, AWalkWithoutOtherFilesIsNotHandledAndEndsWhenRowsShrank) {
    openWith({itemRecord(QStringLiteral("A"), {{"title", "A title"}}),
              itemRecord(QStringLiteral("B"), {{"title", "B"}}), asset("a1", "A", "a.pdf", 0)});
    selectAll();
    makeCoordinator();
    beginAt(QStringLiteral("A"));
    // False means there was no other file to go to. The wrap from A back to A does not count as a
    // step, and the preview stays where it was.
    EXPECT_FALSE(coordinator->quickLook()->step(1));
    EXPECT_FALSE(coordinator->quickLook()->step(-1));
    EXPECT_EQ(at(), QStringLiteral("A:a.pdf"));
    // B has no files either: from B the walk finds A.
    table()->selectRows({int(rows().indexOf("B"))});
    // Selecting B is not enough while the panel is open; closing and starting again puts the walk
    // on B.
    PreviewPanel::shared()->closePanel();
    coordinator->quickLook()->quickLookPreviewItems();
    EXPECT_TRUE(coordinator->quickLook()->step(1));
    EXPECT_EQ(at(), QStringLiteral("A:a.pdf"));
}

// Past the first batch of rows only items with files are read: what a step
// finds follows the files as they are at that step.
TEST_F(ItemTableQuickLookTest, AWalkAcrossManyRowsWithoutFilesFindsTheFilesOfTheMoment) {
    QStringList ids;
    openWith(numberedItems(600, ids));
    selectAll();
    makeCoordinator();
    const QStringList r = rows();
    ASSERT_EQ(r.size(), 600);
    // Puts the one usable file in the last row, so the first step has to pass 598 rows without
    // files.
    changeAssets(r[599], [&](docdb::Database& d) { d.save(asset("last", r[599], "last.pdf", 0)); });
    // An asset record without its id is not listed: its item has no files.
    changeAssets(
        r[400], [&](docdb::Database& d) { d.save(asset("noid", r[400], "noid.pdf", 0).removeValue(u"id")); });
    beginAt(r[0]);
    EXPECT_TRUE(coordinator->quickLook()->step(1));
    EXPECT_EQ(at(), r[599] + QStringLiteral(":last.pdf"));
    // Added after the walk already passed row 300. The next step wraps from row 599 to the top and
    // must find it, which a list of files made at the start would miss.
    changeAssets(r[300], [&](docdb::Database& d) { d.save(asset("mid", r[300], "mid.pdf", 0)); });
    EXPECT_TRUE(coordinator->quickLook()->step(1)); // round the end
    EXPECT_EQ(at(), r[300] + QStringLiteral(":mid.pdf"));
    EXPECT_EQ(coordinator->selectedItemIDs(), QStringList{r[300]});
    EXPECT_TRUE(coordinator->quickLook()->step(1));
    EXPECT_EQ(at(), r[599] + QStringLiteral(":last.pdf"));
    // With this file gone, row 599 is again the one row with files, so neither direction finds
    // another.
    changeAssets(r[300], [](docdb::Database& d) { d.deleteDocument(QStringLiteral("mid")); });
    EXPECT_FALSE(coordinator->quickLook()->step(1));
    EXPECT_FALSE(coordinator->quickLook()->step(-1));
    EXPECT_EQ(at(), r[599] + QStringLiteral(":last.pdf"));
}

TEST_F(ItemTableQuickLookTest, SpacePreviewsOnlyWhenAllowed) {
    openLibrary();
    makeCoordinator();
    table()->selectRows({int(rows().indexOf("A"))});
    // Turned off first, so the closed panel is due to the preference; the same key on the same row
    // opens it once the preference is on.
    setPreference([](DevicePreference::Payload& p) { p.allowQLPreview = false; });
    QTest::keyClick(table(), Qt::Key_Space);
    EXPECT_FALSE(PreviewPanel::shared()->isVisible());
    setPreference([](DevicePreference::Payload& p) { p.allowQLPreview = true; });
    QTest::keyClick(table(), Qt::Key_Space);
    EXPECT_TRUE(PreviewPanel::shared()->isVisible());
    EXPECT_EQ(PreviewPanel::shared()->shownURL().fileName(), QStringLiteral("a.pdf"));
}

TEST_F(ItemTableQuickLookTest, TheTablesCommandsNeedARowAndTheirImplementation) {
    openLibrary();
    makeCoordinator();
    ItemTableController* wrapper = coordinator->tableViewWrapper();
    table()->selectRows({});
    for (const Selector& action : ItemTableController::tableActions())
        EXPECT_FALSE(wrapper->validateAction(action)) << action.constData();
    // Rows are selected now, so what still disables the commands is the empty hooks.
    table()->selectRows({0, 2});
    // Not installed yet: disabled, not faked.
    for (const Selector& action : ItemTableController::tableActions())
        EXPECT_FALSE(wrapper->validateAction(action)) << action.constData();
    QStringList copied;
    ItemTableCoordinator::commandHooks().copySelectedItems = [&](ItemTableCoordinator&,
                                                                 const QStringList& ids) { copied = ids; };
    EXPECT_TRUE(wrapper->validateAction("copy:"));
    // Each command depends on its own hook: installing copy does not enable delete.
    EXPECT_FALSE(wrapper->validateAction("delete:"));
    wrapper->performAction("copy:", {});
    // The hook receives ids, not row numbers, in the order of the rows, and row 1 between them is
    // left out.
    EXPECT_EQ(copied, (QStringList{rows()[0], rows()[2]}));
    // Edit > Select All while the table has the focus: every row.
    table()->selectRows({});
    EXPECT_TRUE(wrapper->respondsToAction("selectAll:"));
    // Enabled with no row selected and no hook for it, unlike the commands above.
    ASSERT_TRUE(wrapper->validateAction("selectAll:"));
    wrapper->performAction("selectAll:", {});
    EXPECT_EQ(table()->selectedRowList().size(), rows().size());
}

} // namespace
} // namespace lv::test

// The notes list's table on the offscreen platform, over a real library: clicks
// select, Delete asks and Escape keeps, the menu only over notes, typing
// lifts the note's row, and thumbnails load once through the image pipeline.
#include "app/window/library/noteview/NoteViewListTable.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/window/library/noteview/tests/NoteListTestSupport.h"

#include <QImage>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

namespace lv {
namespace {

using namespace testing;

// Sets up one header and three notes in a shown table, then drives it with real key and mouse
// events and checks three places: the view, the list controller's rows and selection, and the
// editor. Row 0 is the header, and the notes follow newest first, so "note 3" is row 1 and "note
// 1" is row 3; the row numbers in the tests rest on that order. Loading, alerts and thumbnails
// arrive later than the call that starts them, so these are waited for, while selection and typing
// are checked at once.
class NoteViewListTableTest : public NoteListTest {
protected:
    void SetUp() override {
        NoteListTest::SetUp();
        // The minute gives each note its own time, which fixes the order of the rows.
        for (int minute = 1; minute <= 3; ++minute)
            addStored("i2", QStringLiteral("note %1").arg(minute), minute);
        list = NoteViewListController::instantiate(store, actions.get(), editor);
        table = std::make_unique<NoteViewListTable>(list.get());
        table->resize(320, 500);
        table->show();
        // The table is already attached when the list loads, so it sees the rows arrive.
        list->viewDidLoad();
        // Four rows are the header and three notes. If this wait fails, the test body is skipped.
        ASSERT_TRUE(test::waitUntil([&] { return list->loaded() && list->rows().size() == 4; }));
    }
    void TearDown() override {
        // The table holds a bare pointer to the list, and in one test its model holds one to the
        // pipeline, so it must go before either of them.
        table.reset();
        NoteListTest::TearDown();
    }
    // visualRect gives viewport coordinates, so these points fit events sent to
    // view()->viewport(), not to the view itself.
    QPoint centreOf(int row) const { return view()->visualRect(view()->model()->index(row, 0)).center(); }
    QListView* view() const { return table->tableView(); }
    std::unique_ptr<NoteViewListTable> table;
    // Memory only: nothing of a test reaches the user's cache folder.
    std::unique_ptr<NoteImagePipeline> pipeline = std::make_unique<NoteImagePipeline>(
        NoteImagePipeline::Configuration{std::make_shared<NoteDefaultDataLoader>(), nullptr});
};

TEST_F(NoteViewListTableTest, ClicksSelectNotesNotHeadersAndRowsHaveTheirHeights) {
    EXPECT_EQ(view()->visualRect(view()->model()->index(0, 0)).height(), 24);
    EXPECT_EQ(view()->visualRect(view()->model()->index(1, 0)).height(), 80);
    // Nothing was clicked yet: loading alone selects the first note, which is the row below the
    // header.
    EXPECT_EQ(list->selectedRows(), QList<int>{1});
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(3));
    EXPECT_EQ(list->selectedRows(), QList<int>{3});
    EXPECT_EQ(editing(), "note 1");
    // Shift extends the selection from the row clicked before, 3, up to 2.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ShiftModifier, centreOf(2));
    EXPECT_EQ(list->selectedRows(), (QList<int>{2, 3}));
    EXPECT_EQ(editing(), "note 1"); // two notes: the editor keeps its note
    // Only the header's absence from the selection is checked, not what becomes of the two
    // selected notes.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(0));
    EXPECT_FALSE(list->selectedRows().contains(0));
}

TEST_F(NoteViewListTableTest, DeleteAsksAndEscapeKeepsTheNote) {
    view()->setFocus();
    // No row was clicked, so Delete applies to the note selected on loading, row 1, "note 3".
    QTest::keyClick(view(), Qt::Key_Delete);
    QMessageBox* alert = nullptr;
    // The alert does not block the key event. The lambda keeps the pointer it found for the lines
    // below.
    ASSERT_TRUE(test::waitUntil([&] { return (alert = confirmAlertOf(table->window())) != nullptr; }));
    EXPECT_EQ(alert->text(), "Delete the note “note 3”?");
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(table->window()) == nullptr; }));
    // A deletion that came late would slip past counts taken at once, so events run for a while
    // first.
    pump(100ms);
    // The list counts its header as a row and the store does not, hence 4 here and 3 below.
    EXPECT_EQ(list->rows().size(), 4);
    EXPECT_EQ(store->notesOfItems({"i2"}).first().notes.size(), 3);
}

TEST_F(NoteViewListTableTest, TheMenuComesOverNotesOnlyAndActsOnTheClickedRow) {
    QTest::mouseClick(view()->viewport(), Qt::RightButton, {}, centreOf(0));
    // The signal is raised by hand, with the viewport position it would carry.
    emit view()->customContextMenuRequested(centreOf(0));
    EXPECT_EQ(table->lastMenu(), nullptr);
    emit view()->customContextMenuRequested(centreOf(3));
    QMenu* menu = table->lastMenu();
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            titles << action->text();
    EXPECT_EQ(titles, (QStringList{"New Note", "New Note for Item", "Export…", "Delete"}));
    // Row 3 is not selected: the menu acts on it alone.
    EXPECT_EQ(list->clickedRows(3), QList<int>{3});
    EXPECT_EQ(list->clickedRows(1), QList<int>{1});
    // The menu is still open at this point, since showing it did not hold up the test.
    menu->close();
}

TEST_F(NoteViewListTableTest, TypingInANoteLiftsItsRowToTheTopOfItsGroup) {
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(3));
    ASSERT_EQ(editing(), "note 1");
    // The change goes straight to the editor model. The row is checked without a wait, so the list
    // must follow within this call.
    editor->textDidChange("note 1 typed");
    EXPECT_EQ(view()->model()->index(1, 0).data().toString(), "note 1 typed");
    // The selection moves with the note from row 3 to row 1 and must not leave the old row
    // selected as well.
    EXPECT_EQ(view()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view()->selectionModel()->selectedRows().first().row(), 1);
}

TEST_F(NoteViewListTableTest, ThumbnailsShowTheMiddleOfTheFirstImageAndAFailedOneIsNotAskedAgain) {
    table->model()->setImagePipeline(pipeline.get());
    // Blue bands left and right of a red middle: only the middle square shows.
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The stripes cover x 0–9, 30–39, 260–269 and 290–299. The middle square of a 300 × 200
    // picture is x 50–249, so it holds no blue.
    for (int y = 0; y < 200; ++y)
        for (int x : {0, 30, 260, 290})
            for (int dx = 0; dx < 10 && x + dx < 300; ++dx)
                picture.setPixel(x + dx, y, qRgb(0, 0, 255));
    const QString path = support.filePath(QStringLiteral("pic.png"));
    ASSERT_TRUE(picture.save(path));
    const QUrl url = QUrl::fromLocalFile(path);
    const QUrl missing = QUrl::fromLocalFile(support.filePath(QStringLiteral("gone.png")));
    addStored("i2", "Broken\n\n![a](" + missing.toString() + ")", 11);
    addStored("i2", "Pictured\n\n![a](" + url.toString() + ")", 12);
    // The header, the three first notes and the two new ones.
    ASSERT_TRUE(test::waitUntil([&] { return list->rows().size() == 6; }));
    // Rows are found by title because each newer note pushes the others down.
    const auto row = [&](const QString& title) {
        for (int r = 0; r < list->rows().size(); ++r)
            if (view()->model()->index(r, 0).data().toString() == title)
                return r;
        return -1;
    };
    const auto thumbnailOf = [&](const QString& title) {
        return view()->model()->index(row(title), 0).data(NoteViewListModel::ThumbnailRole).value<QPixmap>();
    };

    // Asked for both, whether or not the view has painted them yet.
    thumbnailOf("Broken");
    // Reading the role is what asks for the picture, and it gives a null pixmap until the load is
    // done.
    ASSERT_TRUE(test::waitUntil([&] { return !thumbnailOf("Pictured").isNull(); }));
    const QPixmap shown = thumbnailOf("Pictured");
    EXPECT_EQ(shown.size(), QSize(54, 54));
    // The request is the 108 × 108 one the attachment watcher evicts.
    const auto cached = pipeline->cachedImage(NoteImageRequest::thumbnail(url));
    ASSERT_TRUE(cached);
    // The cache keeps the whole picture, scaled until its shorter side is 108: 200 × 0.54 = 108
    // and 300 × 0.54 = 162. The cut to a square comes after.
    EXPECT_EQ(cached->image.size(), QSize(162, 108));
    const QImage pixels = shown.toImage();
    // The corners tell a cut from a squeeze: with the full width pressed into the square, the left
    // edge would be blue.
    for (const QPoint p : {QPoint(0, 0), QPoint(53, 0), QPoint(27, 27), QPoint(0, 53), QPoint(53, 53)})
        EXPECT_EQ(QColor(pixels.pixel(p)), QColor(Qt::red)) << p.x() << "," << p.y();
    // Painted at the row's right edge.
    view()->viewport()->repaint();
    const QRect rect = view()->visualRect(view()->model()->index(row("Pictured"), 0));
    const QImage grabbed = view()->viewport()->grab().toImage();
    // 16 in from the right edge, then 27, half of the 54 pixel thumbnail, lands on its centre.
    EXPECT_EQ(QColor(grabbed.pixel(rect.right() - 16 - 27, rect.center().y())), QColor(Qt::red));

    // The missing file: no thumbnail, and no second load.
    ASSERT_TRUE(test::waitUntil([&] { return table->model()->pendingThumbnails() == 0; }));
    EXPECT_TRUE(thumbnailOf("Broken").isNull());
    // The read just above would have raised this count if the failure had not been remembered.
    EXPECT_EQ(table->model()->pendingThumbnails(), 0);
    // A note without an image asks for nothing.
    EXPECT_TRUE(thumbnailOf("note 1").isNull());
    EXPECT_EQ(table->model()->pendingThumbnails(), 0);
}

} // namespace
} // namespace lv

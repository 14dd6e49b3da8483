/*
 * Drives the item table with synthetic mouse and key events and checks what comes out in the view,
 * the data source and the store. The tests on the fixture write records first, then build the
 * table on them, show it and let it settle, because rows, hit points and widths only exist once
 * the view is laid out. Gestures go to the viewport in its own coordinates, and a shared counter
 * of selection reports tells how often the view announced a change. The remaining checks call the
 * cell delegate directly for sizes, text layouts and tag colours.
 */
#include "app/window/library/itemview/table/ItemTableCellDelegate.h"
#include "app/window/library/itemview/table/tests/ItemTableTestSupport.h"

#include "lib/store/LvDbStore.h"

#include <QMenu>
#include <QMimeData>
#include <QTest>

namespace lv::test {
namespace {

class ItemTableViewTest : public ItemTableFixture {
protected:
    // Row n holds item "in" after this: the titles differ in one digit, so the ascending title
    // sort matches the creation order. Ratings run 0, 1, 2, 0, 1, 2 and so on, which gives the
    // sort test ties to break.
    void openTen() {
        std::vector<docdb::MutableDocument> records;
        for (int i = 0; i < 10; ++i)
            records.push_back(itemRecord(QStringLiteral("i%1").arg(i),
                                         {{"title", QStringLiteral("Title %1").arg(i)}, {"rating", i % 3}}));
        openWith(records);
        makeTable({"title", "rating", "marked"}, {{"title", true}});
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        // Building and showing the table may report selections too, so the count starts again from
        // zero for the test body.
        selectionReports = 0;
    }
    // The point is in viewport coordinates, so it fits events sent to the viewport, not to the
    // view itself.
    QPoint cellCenter(int row, int column = 0) const {
        return view->visualRect(source->index(row, column)).center();
    }
    // Reads the selection back from the store rather than from the view, so a match shows that the
    // write arrived. Sorting makes the comparison independent of the order in which rows were
    // selected.
    QStringList storedSelection() const {
        QStringList s = store->transientUIState().value().selectedItems;
        std::sort(s.begin(), s.end());
        return s;
    }
};

TEST_F(ItemTableViewTest, ClicksAndArrowsWriteTheSelectionOnceEach) {
    openTen();
    QWidget* vp = view->viewport();
    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList selected;
    };
    // The steps build on each other and cannot be reordered. Shift extends from row 2 to row 4,
    // Ctrl adds row 7 and makes it current, so Down lands on row 8 and drops the rest. Page Down
    // from row 7 ends on row 9, the last of ten.
    const std::vector<Step> steps{
        {"click", [&] { QTest::mouseClick(vp, Qt::LeftButton, {}, cellCenter(2)); }, {"i2"}},
        {"shift-click",
         [&] { QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, cellCenter(4)); },
         {"i2", "i3", "i4"}},
        {"ctrl-click",
         [&] { QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, cellCenter(7)); },
         {"i2", "i3", "i4", "i7"}},
        {"arrow down", [&] { QTest::keyClick(view.get(), Qt::Key_Down); }, {"i8"}},
        {"arrow up", [&] { QTest::keyClick(view.get(), Qt::Key_Up); }, {"i7"}},
        {"page down stops at the last row", [&] { QTest::keyClick(view.get(), Qt::Key_PageDown); }, {"i9"}},
    };
    for (const Step& step : steps) {
        // Cleared for each step, so the expected 1 means one report per gesture: a range of three
        // rows must not give three.
        selectionReports = 0;
        step.act();
        settle();
        EXPECT_EQ(selectionReports, 1) << step.name;
        EXPECT_EQ(storedSelection(), step.selected) << step.name;
    }
    // The highlighted item is stored beside the selection and has to follow the keyboard to the
    // last row reached.
    EXPECT_EQ(store->transientUIState().value().highlightedItem, std::optional<QString>("i9"));
}

TEST_F(ItemTableViewTest, RightClicksNeverSelect) {
    openTen();
    QMenu menu;
    QList<int> menuRows;
    // Starts at a value that is neither a row nor the usual -1, so a 5 later on can only come from
    // the callback.
    int clicked = -2;
    view->setRowMenu(&menu);
    view->setPrepareContextMenu([&](QMenu*, const QList<int>& rows, int row) {
        menuRows = rows;
        clicked = row;
    });
    view->selectRows({1, 2});
    settle();
    // Selecting rows in code reports as well; from here on the count covers the right clicks
    // alone.
    selectionReports = 0;
    // Below the last row: no menu.
    const QPoint below(20, view->viewport()->height() - 5);
    // Precondition for the next check: the view must be tall enough that ten rows leave empty
    // space at this point.
    ASSERT_LT(view->rowAt(below.y()), 0);
    EXPECT_EQ(view->menuForEvent(below), nullptr);
    // On an unselected row: a menu for that row; the selection stays.
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, cellCenter(5));
    QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, cellCenter(5));
    // The prepare callback runs inside this call, so the captured rows are current when it
    // returns. Row 5 lies outside the selection {1, 2}, hence the menu acts on {5} alone.
    EXPECT_EQ(view->menuForEvent(cellCenter(5)), &menu);
    EXPECT_EQ(menuRows, QList<int>{5});
    EXPECT_EQ(clicked, 5);
    EXPECT_EQ(view->selectedRowList(), (QList<int>{1, 2}));
    EXPECT_EQ(selectionReports, 0);
    // On a selected row: the whole selection.
    EXPECT_EQ(view->menuForEvent(cellCenter(2)), &menu);
    EXPECT_EQ(menuRows, (QList<int>{1, 2}));
}

TEST_F(ItemTableViewTest, HeaderClicksSortAndTurn) {
    openTen();
    auto clickHeader = [&](int column) {
        QHeaderView* header = view->horizontalHeader();
        // Aims at the middle of the section, because a press near its edge would start a resize
        // instead of a sort.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        settle();
    };
    clickHeader(0); // title is first already: it turns
    EXPECT_EQ(view->sortDescriptors(), (SortDescriptors{{"title", false}}));
    EXPECT_EQ(rows().first(), "i9");
    // The four items with rating 0 are i0, i3, i6 and i9. The title order left by the first click
    // is descending and now breaks the tie, giving i9, i6, i3.
    clickHeader(1); // rating goes first, title follows
    EXPECT_EQ(view->sortDescriptors(), (SortDescriptors{{"rating", true}, {"title", false}}));
    EXPECT_EQ(rows().mid(0, 3), (QStringList{"i9", "i6", "i3"}));
    // A key that moves back to the front starts ascending again: title was descending in second
    // place and does not keep that direction.
    clickHeader(0);
    EXPECT_EQ(view->sortDescriptors(), (SortDescriptors{{"title", true}, {"rating", true}}));
    EXPECT_EQ(rows().first(), "i0");
}

TEST_F(ItemTableViewTest, DraggedRowsGiveOneDictionaryEach) {
    openTen();
    // The indexes are out of order and name row 1 twice, through two columns. The decoded list
    // must hold that row once and run in row order. The caller owns the returned object, hence the
    // unique_ptr.
    std::unique_ptr<QMimeData> mime(source->mimeData(
        {source->index(4, 0), source->index(1, 1), source->index(7, 0), source->index(1, 0)}));
    ASSERT_TRUE(mime->hasFormat(ItemTableDataSource::internalNodeDragType()));
    const auto rows =
        ItemTableDataSource::decodeDraggedRows(mime->data(ItemTableDataSource::internalNodeDragType()));
    EXPECT_EQ(rows, (QList<std::pair<int, QString>>{{1, "i1"}, {4, "i4"}, {7, "i7"}}));
    // The image: the title cells where they are, as wide as the title column,
    // whichever column was grabbed.
    const QRect frame = view->dragImageRect({1, 4}, cellCenter(1, 2));
    EXPECT_EQ(frame.left(), view->columnViewportPosition(0));
    EXPECT_EQ(frame.width(), view->columnWidth(0));
    EXPECT_EQ(frame.top(), view->rowViewportPosition(1));
    EXPECT_FALSE(view->dragPixmap({1, 4}).isNull());
}

TEST_F(ItemTableViewTest, ColumnsAndCellSizes) {
    openTen();
    struct Case {
        const char* key;
        double requested;
        int width;
    };
    // A requested width of 0 gives the key's own default, 100 for "doi" and 160 for "au1". The
    // last two cases pin the limit: 32.9 is too narrow and falls back to 100, while 33 is taken as
    // it is.
    for (const Case& c :
         std::vector<Case>{{"doi", 0, 100}, {"au1", 0, 160}, {"url", 32.9, 100}, {"issn", 33, 33}}) {
        view->makeColumn(c.key, c.key, c.requested);
        EXPECT_EQ(view->columnWidth(source->columnOf(c.key)), c.width) << c.key;
    }
    EXPECT_EQ(view->columnWidth(source->columnOf("title")), 300);
    // The "marked" column has no header text, so its name is offered as a tooltip instead.
    EXPECT_EQ(source->headerData(source->columnOf("marked"), Qt::Horizontal, Qt::DisplayRole).toString(), "");
    EXPECT_EQ(source->headerData(source->columnOf("marked"), Qt::Horizontal, Qt::ToolTipRole).toString(),
              "marked");
    EXPECT_FALSE(ItemTableView::sortableColumnKeys().contains("keywords"));
    EXPECT_FALSE(ItemTableView::sortableColumnKeys().contains("url"));
    EXPECT_EQ(view->horizontalHeader()->height(), 31);
    EXPECT_EQ(ItemTableCellDelegate::imageSize(18), 24);
    EXPECT_EQ(ItemTableCellDelegate::starSize(18), 21);
    EXPECT_EQ(ItemTableCellDelegate::tagHeight(18), 19);
    // Dots 13 high at steps of 8 overlap by 5 pixels; the step is 26 / 3, cut down to a whole
    // number.
    const QList<QRect> dots = ItemTableCellDelegate::tagDotRects(QRect(0, 0, 60, 24), 3, 12);
    EXPECT_EQ(dots[1].left() - dots[0].left(), 8); // every 2h/3 with h = 13
    EXPECT_EQ(dots[0].height(), 13);
}

TEST_F(ItemTableViewTest, ToolTipsAndRatingAnimation) {
    std::vector<docdb::MutableDocument> records;
    // Sixty rows overflow the 300 pixel view, which the rating check needs. The ids are padded to
    // two digits, "i00" to "i59", and only the first title gets 80 extra letters, so it alone is
    // sure to be elided.
    for (int i = 0; i < 60; ++i)
        records.push_back(
            itemRecord(QStringLiteral("i%1").arg(i, 2, 10, QChar(u'0')),
                       {{"title", QStringLiteral("Title %1 ").arg(i) + QString(i == 0 ? 80 : 0, u'x')},
                        {"tags", docdb::Array{"t1", "t2"}}}));
    records.push_back(record("t1", "T", {{"name", "Red"}, {"index", 1}, {"color", "#ff0000"}}));
    records.push_back(record("t2", "T", {{"name", "Blue"}, {"index", 2}, {"color", "#0000ff"}}));
    openWith(records);
    makeTable({"title", "tags", "rating"}, {{"title", true}});
    view->resize(700, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    settle();
    // An elided title shows itself; a short one shows nothing.
    EXPECT_TRUE(view->toolTipAt(cellCenter(0)).startsWith("Title 0 xxx"));
    EXPECT_EQ(view->toolTipAt(cellCenter(1)), "");
    // Each dot names its tag; the later dot lies on top.
    const QRect tags = view->visualRect(source->index(1, 1));
    EXPECT_EQ(view->toolTipAt(QPoint(tags.left() + 2, tags.center().y())), "Red");
    EXPECT_EQ(view->toolTipAt(QPoint(tags.left() + 18, tags.center().y())), "Blue");
    // A rating changed on screen animates; one changed below the fold does not.
    view->setRatingAnimationDuration(600000); // no timing assumption on a loaded machine
    // Row 1 is on screen, so its progress must still be under way. Item i59 sorts far below the
    // visible rows and must read 1.0, the finished state, at once.
    writeItem("i01", {{"rating", 4}}, {DbDocKeyConst::itemRating});
    writeItem("i59", {{"rating", 4}}, {DbDocKeyConst::itemRating});
    EXPECT_LT(view->ratingProgress("i01"), 1.0);
    EXPECT_EQ(view->ratingProgress("i59"), 1.0);
}

// A cell's text is laid out once for its width and font, and again when either changes.
TEST_F(ItemTableViewTest, CellTextsAreLaidOutForTheirWidthAndFont) {
    openTen();
    const auto* delegate = qobject_cast<const ItemTableCellDelegate*>(view->itemDelegate());
    ASSERT_TRUE(delegate);
    const QString title = QStringLiteral("A Rather Long Title About Orchards and Their Keepers");
    // Looks the font up on each call, so the measure follows the row font size set in the loop
    // below.
    const auto fits = [&](const QStaticText& text, bool bold, int width) {
        const QFontMetrics metrics(bold ? view->boldFont() : view->defaultFont());
        return metrics.horizontalAdvance(text.text()) <= width;
    };
    struct Case {
        const char* name;
        QString text;
        bool bold;
        int width;
        QString expected; // empty: elided
    };
    // Each line break character becomes one space, so "\r\n" leaves two. The three elided cases
    // use one title on purpose: a layout kept from another weight or width would be too wide for
    // the next case.
    const std::vector<Case> cases{
        {"fits", QStringLiteral("Short"), false, 300, QStringLiteral("Short")},
        {"line breaks become spaces", QStringLiteral("One\nTwo\r\nThree\u2028Four"), false, 600,
         QStringLiteral("One Two  Three Four")},
        {"markup stays text", QStringLiteral("<b>x</b>"), false, 300, QStringLiteral("<b>x</b>")},
        {"elided", title, false, 80, {}},
        {"elided, bold", title, true, 80, {}},
        {"elided, narrower", title, false, 50, {}},
    };
    // The second pass repeats the same texts and widths at double size, so a layout kept from the
    // first pass would fail the width check.
    for (const double size : {12.0, 24.0}) {
        view->setRowFontSize(size);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size));
            const QStaticText& text = delegate->laidOut(c.text, c.bold, c.width);
            EXPECT_EQ(text.textFormat(), Qt::PlainText);
            EXPECT_TRUE(fits(text, c.bold, c.width)) << text.text().toStdString();
            // Where the text is cut depends on the installed fonts, so an elided case only has to
            // end in an ellipsis and fit.
            if (c.expected.isEmpty())
                EXPECT_TRUE(text.text().endsWith(QChar(0x2026))) << text.text().toStdString();
            else
                EXPECT_EQ(text.text(), c.expected);
        }
    }
}

TEST(ItemTableCells, TagBordersFollowTheTheme) {
    const QColor darkRed = QColor::fromRgbF(0.5f, 0, 0);
    const QColor yellow = QColor::fromRgbF(1, 1, 0);
    // With false, a dark colour gets a lighter border (red 0.5 becomes 0.75) and a bright one a
    // darker border (1 becomes 0.6, while a zero channel stays zero). With true the colour comes
    // back unchanged.
    EXPECT_NEAR(ItemTableCellDelegate::tagBorderColor(darkRed, false).redF(), 0.75, 0.01);
    const QColor yellowBorder = ItemTableCellDelegate::tagBorderColor(yellow, false);
    EXPECT_NEAR(yellowBorder.redF(), 0.6, 0.01);
    EXPECT_NEAR(yellowBorder.greenF(), 0.6, 0.01);
    EXPECT_NEAR(yellowBorder.blueF(), 0.0, 0.01);
    EXPECT_EQ(ItemTableCellDelegate::tagBorderColor(darkRed, true), darkRed);
}

TEST_F(ItemTableViewTest, BorderColourAndGridFollowTheirSetters) {
    openTen();
    // Taken before any override, since passing nullopt must bring back exactly this colour.
    const QColor theme = view->gridColor();
    view->setBorderColor(QColor(Qt::red));
    EXPECT_EQ(view->gridColor(), QColor(Qt::red));
    view->setBorderColor(std::nullopt);
    EXPECT_EQ(view->gridColor(), theme);
    // The two flags map to separate bits: the first alone gives 2, the second alone gives 1.
    view->setGridLines(true, false);
    EXPECT_EQ(view->gridMask(), 2);
    view->setGridLines(false, true);
    EXPECT_EQ(view->gridMask(), 1);
    view->setAlternateRowColor(QColor(Qt::blue));
    EXPECT_EQ(view->rowBackgroundColors().value(1), QColor(Qt::blue));
}

} // namespace
} // namespace lv::test

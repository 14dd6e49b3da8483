// The overview tab over a real library: what each row shows for a selection,
// what its controls write, the cite-key row and its failure; the tag chips'
// flow layout and colours; clicks that open the group and tag menus.
#include "app/window/library/itemview/panel/OverviewPanel.h"
#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/component/cocoa/TrackingRatingView.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/panel/StaticAttributeTextView.h"
#include "lib/ops/CiteKeyOperations.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/util/gui/ColorHelpers.h"
#include "platform/dispatch/MainLoop.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace lv {
namespace {

using namespace testing;
using K = DbDocKeyConst;
using Flag = OverviewPanel::FlagState;

// Pins the wrapping arithmetic of layoutTags as plain numbers: sizes and a width go in, frames and
// a total size come out, with no widget shown.
TEST(TagCloudLayout, ChipsFlowIntoLinesInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<QSizeF> sizes;
        double width;
        std::vector<QRectF> frames;
        QSizeF size;
    };
    // The gap is 3 points both ways. At width 100 a 30-point chip leaves the next one starting at
    // 33: 67 more ends exactly at 100 and stays, 68 would end at 101 and wraps to y = 20 + 3 = 23.
    // One line reports its used width (33 + 40 = 73), while a wrap reports the full 100. A chip of
    // 150 is cut to 100 and wraps even from an empty line of height 0, hence y = 3 and a total
    // height of 23.
    const std::vector<Case> cases{
        {"none", {}, 100, {}, {0, 0}},
        {"one line: the line's width",
         {{30, 20}, {40, 20}},
         100,
         {{0, 0, 30, 20}, {33, 0, 40, 20}},
         {73, 20}},
        {"exactly the remaining width stays",
         {{30, 20}, {67, 20}},
         100,
         {{0, 0, 30, 20}, {33, 0, 67, 20}},
         {100, 20}},
        {"a wrap takes the whole width",
         {{30, 20}, {68, 20}, {10, 20}},
         100,
         {{0, 0, 30, 20}, {0, 23, 68, 20}, {71, 23, 10, 20}},
         {100, 43}},
        {"too wide alone: clamped, 3 down", {{150, 20}}, 100, {{0, 3, 100, 20}}, {100, 23}},
        {"too wide later: its own line",
         {{30, 20}, {150, 20}},
         100,
         {{0, 0, 30, 20}, {0, 23, 100, 20}},
         {100, 43}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TagView::Layout layout = TagView::layoutTags(c.sizes, c.width);
        EXPECT_EQ(layout.frames, c.frames);
        EXPECT_EQ(layout.size, c.size);
    }
    // Name width plus 10, text height plus 4, whole points.
    const QSizeF chip = TagView::chipSize(QStringLiteral("biology"));
    // A width equal to its own ceiling has no fraction. The next check only proves that the name
    // adds something to the fixed 10 points, so it does not depend on the font.
    EXPECT_EQ(chip.width(), std::ceil(chip.width()));
    EXPECT_GT(chip.width(), 10);
}

// A chip cut to the cloud's width tells its whole name; a whole one does not.
TEST(TagCloudLayout, ACutChipTellsItsWholeName) {
    TagView view;
    const DbTag cut(QStringLiteral("t1"),
                    docdb::Dictionary{{"name", "typography and the history of printed letterforms"}}, {});
    const DbTag whole(QStringLiteral("t2"), docdb::Dictionary{{"name", "maps"}}, {});
    // The width is set before the tags so that the chips are laid out for 120 points. The height
    // then follows from heightForWidth, which gives the view room for every line the chips need.
    view.resize(120, 60);
    view.setTags({cut, whole});
    view.resize(120, view.heightForWidth(120));
    const auto& frames = view.cloudView()->frames;
    ASSERT_EQ(frames.size(), 2u);
    // Frames are in the cloud's coordinates while cutNameAt takes a point of the outer view, so
    // each centre is mapped before the lookup.
    const auto centre = [&](size_t i) {
        return view.cloudView()->mapTo(&view, frames[i].center().toPoint());
    };
    EXPECT_EQ(view.cutNameAt(centre(0)), cut.name);
    EXPECT_EQ(view.cutNameAt(centre(1)), QString());
}

// A cite key cut at the panel's width tells the whole key in its tool tip,
// above what a click does.
TEST(CitationLabelWidget, ACutKeyTellsTheWholeKey) {
    const QString hint = localizedString(QStringLiteral("panel.overview.tooltip.citeLabel"));
    const QString key = QStringLiteral("Smith_stanford_encyclopedia_of_philosophy_2019");
    CitationLabel label;
    label.setValues({key});
    // Ten points more than the size hint leave the whole key room, so the tool tip starts as the
    // hint alone. Narrowing to 80 then makes the cut the only difference.
    label.resize(label.sizeHint().width() + 10, label.sizeHint().height());
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    EXPECT_EQ(label.toolTip(), hint);
    label.resize(80, label.height());
    EXPECT_EQ(label.toolTip(), key + QLatin1Char('\n') + hint);
    // The width stays at 80 here: the short key fits, so the tool tip must be worked out again
    // when the values change and not only on a resize.
    label.setValues({QStringLiteral("Doe_2001")});
    EXPECT_EQ(label.toolTip(), hint);
}

// The first colour of chipColors is the outline, the second the text. With true, a dark fill gets
// an outline lightened by half and a bright fill is its own outline; with false, both fills get an
// outline darkened by half.
TEST(TagCloudLayout, OutlinesFollowTheThemeAndTheFill) {
    const QColor dark(20, 20, 60), bright(250, 220, 80);
    // The expectations below hold only if this colour really counts as dark, so the test stops
    // here if brightness ever measures it differently.
    ASSERT_LT(brightness(dark), 0.3);
    EXPECT_EQ(TagView::chipColors(dark, true).first, lighten(dark, 0.5));
    EXPECT_EQ(TagView::chipColors(bright, true).first, bright);
    EXPECT_EQ(TagView::chipColors(bright, false).first, darken(bright, 0.5));
    EXPECT_EQ(TagView::chipColors(dark, false).first, darken(dark, 0.5));
    EXPECT_EQ(TagView::chipColors(bright, false).second, suitableTextColor(bright));
}

// Four items, three named groups under a root and three tags, chosen so that selections of them
// agree or differ row by row. A test calls open() first, then selectItems(), and then waits for
// the rows it reads, because the panel follows the store with a delay.
class OverviewPanelTest : public ItemOpsTest {
protected:
    void SetUp() override {
        // The base fixture comes first: the item, cacheItems and store used below belong to it.
        ItemOpsTest::SetUp();
        // open dates 100 and 300, import dates 50 and 20 (seconds since 1970).
        item("a", {{"doctype", "jour"},
                   {"title", "Alpha"},
                   {"subtitle", "Sub A"},
                   {"au0", docdb::Array::fromStrings({"Doe, John"})},
                   {"date", "2001"},
                   {K::itemMarked.rawValue, true},
                   {K::itemRating.rawValue, qint64(2)},
                   {K::itemGroup.rawValue, "G1"},
                   {K::itemTags.rawValue, strings({"t2"})},
                   {K::itemOpenAt.rawValue, 100.0},
                   {K::itemImportAt.rawValue, 50.0},
                   {"keywords", docdb::Array::fromStrings({"cells"})}});
        // Shares the group of "a" but differs in flag, rating, tags and both dates, so that
        // selecting the two shows how each row merges its values: one group path, a mixed flag,
        // the higher rating 4.
        item("b", {{"doctype", "jour"},
                   {"title", "Beta"},
                   {"au0", docdb::Array::fromStrings({"Roe, Jane"})},
                   {"date", "2002"},
                   {K::itemMarked.rawValue, false},
                   {K::itemRating.rawValue, qint64(4)},
                   {K::itemGroup.rawValue, "G1"},
                   {K::itemTags.rawValue, strings({"t1", "t3"})},
                   {K::itemOpenAt.rawValue, 300.0},
                   {K::itemImportAt.rawValue, 20.0}});
        // Has another group and an import date, but no flag, rating, tags or open date; it stands
        // for missing fields in a mixed selection.
        item("c", {{"doctype", "bk"},
                   {"title", "Gamma"},
                   {K::itemGroup.rawValue, "G2"},
                   {K::itemImportAt.rawValue, 10.0}});
        // Nothing but a type and a title: the source of the "none" texts and the "-" dates.
        item("d", {{"doctype", "bk"}, {"title", "Delta"}});
        cacheItems({"a", "b", "c", "d"});
        const QString root = DbDocIdConst::rootGroup.rawValue;
        // The tree is root > T > G1 and root > G2. The group row joins the names below the root,
        // so G1 reads "Work➤Papers"; the root's own name is empty and does not appear.
        DbGroup g1 = group("G1", "Papers", {}), g2 = group("G2", "Books", {}),
                top = group("T", "Work", {"G1"});
        g1.items = {"a", "b"};
        g2.items = {"c"};
        store->group().setValue({{{root, group(root, "", {"T", "G2"})}, {"T", top}, {"G1", g1}, {"G2", g2}}});
        // Store order is by index: t2 first.
        DbTag t1("t1", {}, {"b"}), t2("t2", {}, {"a"}), t3("t3", {}, {"b"});
        t1.name = "one";
        t1.index = 2;
        t2.name = "two";
        t2.index = 1;
        t3.name = "three";
        t3.index = 3;
        // The indexes 1, 2, 3 belong to "two", "one", "three", and the tag row is expected in that
        // order whatever order the items or their tag lists come in.
        store->tag().setValue({{t2, t1, t3}});
    }
    void TearDown() override {
        // The panel was built on the store, so it goes before the base fixture is torn down. A
        // test that has already reset it is no problem, as resetting an empty pointer does
        // nothing.
        panel.reset();
        ItemOpsTest::TearDown();
    }
    static DbGroup group(const QString& id, const QString& name, const QStringList& children) {
        DbGroup g(id, {}, {});
        g.name = name;
        g.children = children;
        return g;
    }
    OverviewPanel& open() {
        panel = std::make_unique<OverviewPanel>(store);
        panel->resize(320, 600);
        panel->show();
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void and this one returns the panel.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        return *panel;
    }
    // Only the number of selected items is compared, since their order may change. Moving between
    // two selections of equal size can therefore pass at once with the old one still in place, so
    // callers must wait for the panel's own contents afterwards.
    void selectItems(const QStringList& ids) {
        store->setSelectedItems(ids);
        // The store keeps the selection in the library's order.
        ASSERT_TRUE(test::waitUntil(
            [&] { return store->transientUIState().snapshot()->selectedItems.size() == ids.size(); }, 10000));
        QCoreApplication::processEvents();
    }
    QStringList tagNames() const {
        QStringList names;
        for (const DbTag& tag : panel->tagView()->tags())
            names << tag.name;
        return names;
    }
    std::unique_ptr<OverviewPanel> panel;
};

// All cases run on one panel, one after the other, so each also proves that the values of the
// selection before it are gone.
TEST_F(OverviewPanelTest, RowsSummariseTheSelection) {
    open();
    const QString none = QStringLiteral("-");
    struct Case {
        QStringList ids;
        QString title;
        Flag flag;
        int rating;
        QString group;
        QStringList tags;
        bool dates;
    };
    // Rules behind the rows: the title is that of the first item in library order, so "a" even for
    // {b, a}; the flag is mixed when only some items carry it, and a missing one counts as
    // unflagged; the rating is the highest, max(2, 4) = 4; the tags are the union; items of
    // different groups show the "multiple" text, as does an empty selection.
    const std::vector<Case> cases{
        {{"a"}, "Alpha\nSub A", Flag::on, 2, QStringLiteral("Work➤Papers"), {"two"}, true},
        {{"b", "a"},
         "Alpha\nSub A",
         Flag::mixed,
         4,
         QStringLiteral("Work➤Papers"),
         {"two", "one", "three"},
         true},
        {{"a", "c"}, "Alpha\nSub A", Flag::mixed, 2, localizedString("panel.group.multiple"), {"two"}, true},
        {{"d"}, "Delta", Flag::off, 0, localizedString("panel.group.none"), {}, false},
        {{}, "", Flag::off, 0, localizedString("panel.group.multiple"), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.join(',').toStdString());
        selectItems(c.ids);
        // The wait is not fatal: if it times out, the separate checks below still run and name the
        // row that is wrong. The rating is not part of the wait.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return panel->titleView()->toPlainText() == c.title &&
                       panel->groupLabel()->text() == c.group && panel->currentFlagState() == c.flag &&
                       tagNames() == c.tags;
            },
            10000));
        EXPECT_EQ(panel->currentFlagState(), c.flag);
        EXPECT_EQ(panel->ratingView()->value(), c.rating);
        EXPECT_EQ(panel->groupLabel()->text(), c.group);
        EXPECT_EQ(tagNames(), c.tags);
        EXPECT_EQ(panel->tagView()->emptyLabel()->isVisible(), c.tags.isEmpty());
        if (c.dates) {
            EXPECT_NE(panel->lastOpenLabel()->text(), none);
            EXPECT_NE(panel->importAtLabel()->text(), none);
        } else {
            EXPECT_EQ(panel->lastOpenLabel()->text(), none);
            EXPECT_EQ(panel->importAtLabel()->text(), none);
        }
    }
    // No item: the cite key "-", the pin on (every key of none is fixed).
    EXPECT_EQ(panel->citationLabel()->front()->text(), none);
    EXPECT_TRUE(panel->citationButton()->isChecked());
    EXPECT_EQ(panel->tagView()->emptyLabel()->text(), localizedString("panel.tag.none"));
}

// The widths are the 320 points the fixture opens with and a narrow 200. Stars must keep their
// full size hint at both, while the cite key needs its full width only at 320.
TEST_F(OverviewPanelTest, AtTheNarrowestPanelNoStarOrKeyIsCut) {
    open();
    selectItems({"a"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->citationLabel()->values().size() == 1; }, 10000));
    for (const int width : {320, 200}) {
        SCOPED_TRACE(width);
        panel->resize(width, 600);
        test::runFor(50);
        // The rating view's position is mapped to the panel, because a control can have its full
        // width and still be pushed past the panel's edge.
        const QRect stars(panel->ratingView()->mapTo(panel.get(), QPoint(0, 0)), panel->ratingView()->size());
        EXPECT_GE(stars.width(), panel->ratingView()->sizeHint().width());
        EXPECT_TRUE(panel->rect().contains(stars));
        // A key longer than the room left at 200 is elided, the whole of it copied.
        const OverviewInfoLabel* key = panel->citationLabel()->front();
        if (width > 200) {
            EXPECT_GE(key->width(), key->sizeHint().width()) << key->text().toStdString();
        }
    }
    // The longest label wraps rather than pushes the values out.
    const auto labels = panel->findChildren<OverviewLabel*>();
    for (const OverviewLabel* label : labels)
        EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
}

// The date helpers are static and take a plain list, so no panel is opened. Of the open dates 100
// and 300 the later wins, of the import dates 50 and 20 the earlier.
TEST_F(OverviewPanelTest, DatesAreTheLatestOpenAndTheEarliestImport) {
    ItemList items;
    for (const char* id : {"a", "b"})
        items.push_back(store->documentView().snapshot()->itemCache.value(id));
    EXPECT_EQ(OverviewPanel::lastOpen(items)->toSecsSinceEpoch(), 300);
    EXPECT_EQ(OverviewPanel::importAt(items)->toSecsSinceEpoch(), 20);
    // Both sides go through dateText, so the check does not depend on the machine's locale or time
    // zone.
    EXPECT_EQ(OverviewPanel::dateText(OverviewPanel::lastOpen(items)),
              OverviewPanel::dateText(QDateTime::fromSecsSinceEpoch(300)));
    // Opened at the 1970 reference date counts as never opened.
    EXPECT_FALSE(OverviewPanel::lastOpen({store->documentView().snapshot()->itemCache.value("c")}));
}

TEST_F(OverviewPanelTest, FlagAndRatingWriteEverySelectedItem) {
    open();
    selectItems({"a", "b"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->currentFlagState() == Flag::mixed; }, 10000));
    QTest::mouseClick(panel->flagButton(), Qt::LeftButton); // mixed flags all
    ASSERT_TRUE(test::waitUntil([&] { return panel->currentFlagState() == Flag::on; }, 10000));
    // "b" began unflagged and "a" flagged, so each is the item whose stored value proves that its
    // click wrote something.
    EXPECT_TRUE(doc("b")->boolean(K::itemMarked.rawValue));
    QTest::mouseClick(panel->flagButton(), Qt::LeftButton); // all flagged: unflags
    ASSERT_TRUE(test::waitUntil([&] { return panel->currentFlagState() == Flag::off; }, 10000));
    EXPECT_FALSE(doc("a")->boolean(K::itemMarked.rawValue));

    // The third star of a 20-point control.
    TrackingRatingView* stars = panel->ratingView();
    // Stars are 20 points wide, so the third covers 40 to 60 and 2.5 * 20 = 50 hits its middle.
    QTest::mouseClick(stars, Qt::LeftButton, {}, QPoint(int(2.5 * 20), stars->height() / 2));
    ASSERT_TRUE(test::waitUntil([&] { return doc("a")->int64(K::itemRating.rawValue) == 3; }, 10000));
    EXPECT_EQ(doc("b")->int64(K::itemRating.rawValue), 3);
    // The row shows the highest rating, so it can fall to 3 only once the 4 of "b" is overwritten
    // too.
    EXPECT_TRUE(test::waitUntil([&] { return panel->ratingView()->value() == 3; }, 10000));
}

TEST_F(OverviewPanelTest, ChangesOfSelectedItemsRefreshTheirRows) {
    open();
    selectItems({"a"});
    ASSERT_TRUE(test::waitUntil([&] { return !panel->titleView()->toPlainText().isEmpty(); }, 10000));
    // The write goes straight to the store's operations and the selection stays as it is, so only
    // the change itself can make the panel read the item again.
    ASSERT_TRUE(await(ops::updateItems(store, QStringList{"a"}, {{K::itemTitle, docdb::Value("Renamed")}}))
                    .isSuccess());
    // Only the start is compared, because the title view also holds the subtitle on a second line.
    EXPECT_TRUE(
        test::waitUntil([&] { return panel->titleView()->toPlainText().startsWith("Renamed"); }, 10000));
    ASSERT_TRUE(
        await(ops::updateItems(store, QStringList{"a"}, {{K::itemTags, strings({"t1", "t2"})}})).isSuccess());
    // Stored as t1, t2 but shown as "two", "one": the row sorts by the tags' index.
    EXPECT_TRUE(test::waitUntil([&] { return tagNames() == QStringList({"two", "one"}); }, 10000));
}

TEST_F(OverviewPanelTest, TheCiteKeyRowCopiesAndPins) {
    open();
    selectItems({"a", "b"});
    CitationLabel* label = panel->citationLabel();
    ASSERT_TRUE(test::waitUntil([&] { return label->values().size() == 2; }, 10000));
    EXPECT_EQ(label->front()->text(), localizedString("panel.multipleValue"));
    EXPECT_FALSE(panel->citationButton()->isChecked());

    QApplication::clipboard()->clear();
    // Five points right of the key's rectangle is still inside the label but must not copy. The
    // "copied" text on the back staying hidden proves it.
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(label->keyRect().right() + 5, 2)); // beside the key
    EXPECT_TRUE(label->back()->isHidden());
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, label->height() / 2));
    // With several items the front shows only the "multiple" text, yet the click copies every key,
    // one to a line.
    EXPECT_EQ(QApplication::clipboard()->text(), label->values().join('\n'));
    EXPECT_FALSE(label->back()->isHidden());
    EXPECT_EQ(label->back()->text(), localizedString("panel.copied"));
    // The confirmation turns back to the key by itself; the time limit leaves room for its delay.
    EXPECT_TRUE(
        test::waitUntil([&] { return label->back()->isHidden() && label->front()->isVisible(); }, 6000));

    // One key fixed: the pin is off, and a click fixes both.
    ASSERT_TRUE(await(ops::setFixedCiteKey(store, {"a"}, true)).isSuccess());
    // The write changed the stored item, so "a" is cached again before it is selected, and the pin
    // is then judged by the new state.
    cacheItems({"a"});
    selectItems({"a"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->citationButton()->isChecked(); }, 10000));
    selectItems({"a", "b"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->citationLabel()->values().size() == 2; }, 10000));
    // The pin is on only when every selected key is fixed: "a" is, "b" is not, so it goes off
    // again and the click has something left to fix.
    ASSERT_FALSE(panel->citationButton()->isChecked());
    QTest::mouseClick(panel->citationButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil(
        [&] {
            // A fixed key is kept inside the item's extra text. An item without that text is read
            // as an empty string, so the wait simply goes on until the write arrives.
            return DbItemCiteKey::fixedKey(doc("b")->string(K::itemExtra.rawValue).value_or(QString()))
                .has_value();
        },
        10000));
}

// The selection never changes here, so hiding and showing the pin can only come from the
// preference. The button is checked with isHidden, which tells its own state and not that of its
// parents.
TEST_F(OverviewPanelTest, ThePinFollowsTheFixedKeyPreference) {
    open();
    selectItems({"a"});
    EXPECT_FALSE(panel->citationButton()->isHidden());
    store->userPreference().update([](std::shared_ptr<UserPreference>& p) { p->setCiteKeyFixed(false); });
    EXPECT_TRUE(test::waitUntil([&] { return panel->citationButton()->isHidden(); }, 5000));
    store->userPreference().update([](std::shared_ptr<UserPreference>& p) { p->setCiteKeyFixed(true); });
    EXPECT_TRUE(test::waitUntil([&] { return !panel->citationButton()->isHidden(); }, 5000));
}

TEST_F(OverviewPanelTest, AnUnreadableLibraryShowsNoCiteKey) {
    open();
    selectItems({"a"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->citationLabel()->values().size() == 1; }, 10000));
    // The items are taken while the library is still open, so that updateCitationKey has something
    // to look up after the close.
    const ItemList items{store->documentView().snapshot()->itemCache.value("a")};
    // Empties the log captured so far, so that the message found below can only come from this
    // failure.
    LogCapture::installed().take();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    // Subscribed before close() so that the signal cannot be missed. The flag is shared with the
    // closure, which keeps it alive on its own.
    auto sub = lib->closeSubject().sink([closed](const auto&) { *closed = true; }, [](auto) {});
    lib->close(); // a closing library lends no lease
    panel->updateCitationKey(items);
    EXPECT_EQ(panel->citationLabel()->front()->text(), "-");
    // Off after a failure, unlike an empty selection, where the pin is on.
    EXPECT_FALSE(panel->citationButton()->isChecked());
    EXPECT_FALSE(LogCapture::installed().take().filter("[OverViewPanel] CiteKey failed: ").isEmpty());
    // The panel goes before the store it was built on, and the library handle last, once the close
    // has been reported. The main loop has to run during the wait for that report to be delivered.
    panel.reset();
    store.reset();
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return closed->load(); }, 60s));
    lib.reset();
}

TEST_F(OverviewPanelTest, ClicksOpenTheGroupAndTagMenus) {
    open();
    selectItems({"a"});
    ASSERT_TRUE(test::waitUntil([&] { return !panel->titleView()->toPlainText().isEmpty(); }, 10000));
    QTest::mouseClick(panel->groupLabel(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(test::waitUntil(
        [&] { return panel->groupLabel()->shownMenu() && panel->groupLabel()->shownMenu()->isVisible(); }));
    panel->groupLabel()->shownMenu()->close();

    TagView* tags = panel->tagView();
    ASSERT_TRUE(test::waitUntil([&] { return tags->cloudView()->isVisible(); }, 10000));
    // Right of a cloud that fits on one line: no menu.
    QTest::mouseClick(tags, Qt::LeftButton, {}, QPoint(tags->cloudView()->width() + 5, 5));
    EXPECT_FALSE(tags->shownMenu());
    QTest::mouseClick(tags, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(test::waitUntil([&] { return tags->shownMenu() && tags->shownMenu()->isVisible(); }));
    // Three entries for the three tags of the store, although the selected item carries only one
    // of them.
    EXPECT_EQ(tags->shownMenu()->actions().size(), 3);
    tags->shownMenu()->close();

    selectItems({"d"}); // no tags: the empty text takes the click
    ASSERT_TRUE(test::waitUntil([&] { return tags->emptyLabel()->isVisible(); }, 10000));
    QTest::mouseClick(tags, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(test::waitUntil([&] { return tags->shownMenu() && tags->shownMenu()->isVisible(); }));
    tags->shownMenu()->close();
}

} // namespace
} // namespace lv

/*
 * Checks how document types are ranked by frequency and how a toolbar button answers the mouse.
 * The ranking is tested as a pure function, from a table of inputs and expected outputs. The
 * button tests share a fixture that brings up the application first. One checks the static colour
 * choice alone, and the others send simulated presses and releases to real widgets and watch the
 * pressed state, the current colour and the callback. Expected colours are read from the active
 * theme, so a palette change does not break them.
 */
#include "app/themes/InterfaceThemes.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/tests/AppTestSupport.h"
#include "app/window/library/itemview/panel/DocTypesSortedByCount.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "lib/prefs/UIThemeManager.h"

#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Builds the type list from raw codes in the order given, duplicates kept, since both count and
// position matter to the sort.
std::vector<DbItemDocType> types(std::initializer_list<const char*> codes) {
    std::vector<DbItemDocType> out;
    for (const char* code : codes)
        out.push_back(DbItemDocType::fromRawValue(QString::fromLatin1(code)));
    return out;
}

TEST(DocTypesSortedByCount, MostFrequentFirstAndTiesInOrderOfFirstAppearance) {
    struct Case {
        std::vector<DbItemDocType> in, out;
    };
    // In the last row thes, book and jour occur twice each and conf once, so the three tied types
    // keep their first-seen order and conf comes last. The empty row expects an empty result.
    const std::vector<Case> cases{
        {{}, {}},
        {types({"book"}), types({"book"})},
        {types({"jour", "book", "book"}), types({"book", "jour"})},
        // Ties: first appearance decides, in either order.
        {types({"jour", "book"}), types({"jour", "book"})},
        {types({"book", "jour"}), types({"book", "jour"})},
        {types({"thes", "book", "jour", "book", "jour", "thes", "conf"}),
         types({"thes", "book", "jour", "conf"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(docTypesSortedByCount(c.in), c.out);
}

class ItemPanelToolbarButtonTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because Qt widgets cannot be constructed
    // without an application object.
    static void SetUpTestSuite() { test::app(); }
};

TEST_F(ItemPanelToolbarButtonTest, IconColourFollowsSelectionAndPressEffect) {
    const auto panel = theme().library().panel;
    struct Case {
        bool selected, effect;
        QColor colour;
    };
    for (const Case& c : {Case{false, false, panel.button}, Case{false, true, panel.buttonAlt},
                          Case{true, false, panel.buttonSelected}, Case{true, true, panel.buttonSelectedAlt}})
        EXPECT_EQ(ItemPanelToolbarButton::iconColor(panel, c.selected, c.effect), c.colour)
            << c.selected << c.effect;
}

TEST_F(ItemPanelToolbarButtonTest, PressAndReleaseInsideCallsOnceWithTheWindowLocation) {
    QWidget window;
    window.resize(200, 100);
    std::vector<QPointF> calls;
    auto* button = new ItemPanelToolbarButton(
        QStringLiteral("x"), QStringLiteral("Tip"), false, [&](QPointF at) { calls.push_back(at); }, true,
        &window);
    // The offset is chosen so that button and window coordinates differ. At the origin the
    // callback check below could not tell them apart.
    button->move(50, 30);
    window.show();
    EXPECT_EQ(button->size(), QSize(24, 24));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Tip"));
    // Taken before the press, so the release can be shown to restore this very colour.
    const QColor rest = button->currentColor();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 12));
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(button->currentColor(), theme().library().panel.buttonAlt);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(10, 12));
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(button->currentColor(), rest);
    // Stops the test here if the count is wrong, which keeps the index below in range.
    ASSERT_EQ(calls.size(), 1u);
    // Press point (10, 12) plus the button's offset (50, 30) gives (60, 42) in the window.
    EXPECT_EQ(calls[0], QPointF(60, 42));
}

TEST_F(ItemPanelToolbarButtonTest, ReleaseOutsideOrWithoutHandlerCallsNothing) {
    int calls = 0;
    ItemPanelToolbarButton button(QStringLiteral("x"), std::nullopt, false, [&](QPointF) { ++calls; });
    button.show();
    EXPECT_TRUE(button.toolTip().isEmpty());
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    // An x of 40 lies beyond the 24 pixel width, so the release ends the press without a call.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(40, 5)); // dragged out
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(button.isPressed());
    EXPECT_EQ(button.currentColor(), theme().library().panel.button);

    // Without a handler the press still shows.
    ItemPanelToolbarButton bare(QStringLiteral("x"));
    bare.show();
    QTest::mousePress(&bare, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(bare.currentColor(), theme().library().panel.buttonAlt);
    QTest::mouseRelease(&bare, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST_F(ItemPanelToolbarButtonTest, SelectedAndNoPressEffectColoursFollowTheTheme) {
    ItemPanelToolbarButton selected(QStringLiteral("x"), std::nullopt, true, {}, true);
    ItemPanelToolbarButton flat(QStringLiteral("x"), std::nullopt, false, {}, false);
    selected.show();
    flat.show();
    EXPECT_EQ(selected.currentColor(), theme().library().panel.buttonSelected);
    QTest::mousePress(&selected, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(selected.currentColor(), theme().library().panel.buttonSelectedAlt);
    QTest::mouseRelease(&selected, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mousePress(&flat, Qt::LeftButton, {}, QPoint(5, 5));
    // Checked while the button is still held down: with the press effect off, the colour stays at
    // rest.
    EXPECT_EQ(flat.currentColor(), theme().library().panel.button);
    QTest::mouseRelease(&flat, Qt::LeftButton, {}, QPoint(5, 5));

}

} // namespace
} // namespace lv

// The filter bar writes the library's transient state: the day span by its
// buttons, the text trimmed, once per burst of typing.
#include "app/component/declarative/CustomTextField.h"
#include "app/component/declarative/HoverTrap.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/window/library/filter/ItemTableFilterbar.h"
#include "lib/store/StoredState.h"
#include "platform/dispatch/DispatchClock.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

class TransientStore final : public Store {
public:
    // Member initialisers run before the constructor body, so the module exists here although it
    // is declared below.
    TransientStore() { attachModules({state}); }
    const std::shared_ptr<Module<TransientUIState>> state = Module<TransientUIState>::make({});
};

class Filterbar : public ::testing::Test {
protected:
    void SetUp() override {
        bar.resize(600, 31);
        bar.show();
        // Qt gives keyboard focus only inside the active window, and the typing test depends on
        // the field really getting it.
        QApplication::setActiveWindow(&bar);
        ASSERT_TRUE(test::waitUntil([&] { return bar.isVisible(); }));
        // Every real change of the stored text, as the table would hear it.
        StoredState<TransientUIState, QString>::readOnly(
            &listener, *store.state, [](const TransientUIState& s) { return s.tableTextFilter; },
            [this](const QString& text) { writes << text; });
    }
    std::optional<double> day() const { return store.state->snapshot()->tableDayFilter; }
    QString text() const { return store.state->snapshot()->tableTextFilter; }
    QList<bool> selected() const {
        return {bar.button(0)->isSelected(), bar.button(1)->isSelected(), bar.button(2)->isSelected()};
    }
    void clickButton(int i) {
        auto* trap = bar.button(i)->findChild<HoverTrap*>();
        ASSERT_TRUE(trap);
        // QTest delivers the click to the widget it is given and does not look for a child at that
        // point, so the trap inside the button has to be the target.
        QTest::mouseClick(trap, Qt::LeftButton, {}, trap->rect().center());
    }

    // Must come before the bar, which is built from this store's module and is destroyed first.
    TransientStore store;
    ItemTableFilterbar bar{*store.state};
    QObject listener;
    QStringList writes;
};

TEST_F(Filterbar, TheDayButtonsChooseOneSpanOrNone) {
    EXPECT_EQ(selected(), (QList<bool>{false, false, false}));
    // The three spans are 7, 30 and 90 times 86400, the seconds in a day. Clicking another button
    // replaces the span, while clicking the selected one clears it to no value rather than to
    // zero.
    clickButton(0);
    EXPECT_EQ(day(), 604800.0);
    clickButton(1);
    EXPECT_EQ(day(), 2592000.0);
    EXPECT_EQ(selected(), (QList<bool>{false, true, false}));
    clickButton(1);
    EXPECT_EQ(day(), std::nullopt);
    EXPECT_EQ(selected(), (QList<bool>{false, false, false}));
    clickButton(2);
    EXPECT_EQ(day(), 7776000.0);
    // A span set elsewhere that is none of the three selects no button.
    store.state->update([](TransientUIState& s) { s.tableDayFilter = 12345; });
    EXPECT_EQ(selected(), (QList<bool>{false, false, false}));
}

TEST_F(Filterbar, TypingWritesTheTrimmedTextOnceAfterTheBurst) {
    // Time for the delayed write moves only when the test advances this clock, so a slow machine
    // cannot split the burst or end the pause early.
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::setClock(clock);
    LvTextField* field = bar.textField()->field();
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return bar.isEditing(); }));
    EXPECT_TRUE(bar.isActive()); // editing an empty field
    QTest::keyClicks(field, "  word ");
    // At 100 ms nothing may be stored yet, and at 160 ms the text must be, so the pause lies
    // between the two. Running the event loop in between gives a write that came too early the
    // chance to show up.
    clock->advance(std::chrono::milliseconds(100));
    test::runFor(30);
    EXPECT_EQ(text(), QString());
    clock->advance(std::chrono::milliseconds(60));
    ASSERT_TRUE(test::waitUntil([&] { return text() == "word"; }));
    clock->advance(std::chrono::milliseconds(5)); // the store's flush
    test::runFor(30);
    // Seven keys were typed, yet the listener hears one value: no "w", "wo" or "wor" before it.
    EXPECT_EQ(writes, QStringList{"word"});
    EXPECT_EQ(field->string(), "  word "); // the user's spaces stay in the field

    // Clearing the field ends filtering; leaving it writes at once.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    clock->advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(test::waitUntil([&] { return text().isEmpty(); }));
    QTest::keyClicks(field, "x");
    // The clock is not advanced after typing "x", so only the loss of focus can have caused the
    // write.
    field->clearFocus();
    ASSERT_TRUE(test::waitUntil([&] { return !bar.isEditing(); }));
    EXPECT_EQ(text(), "x");
    EXPECT_TRUE(bar.isActive()); // not editing, but filtering
    // The manual clock goes before the remaining waits, which no longer advance time by hand.
    dispatch::setClock(nullptr);

    // A text set elsewhere shows in the field.
    store.state->update([](TransientUIState& s) { s.tableTextFilter = "other"; });
    ASSERT_TRUE(test::waitUntil([&] { return field->string() == "other"; }));
    store.state->update([](TransientUIState& s) { s.tableTextFilter.clear(); });
    // The bar counts as active while it is being edited or holds a text. Focus left earlier, so
    // clearing the text is enough to end it.
    ASSERT_TRUE(test::waitUntil([&] { return !bar.isActive(); }));
}

TEST(RecessedButton, ColoursByStateAndScheme) {
    struct Case {
        bool selected, hovered, dark;
        QColor text, background;
    };
    const std::vector<Case> cases{
        {true, false, true, QColor(43, 44, 48), QColor(182, 183, 187)},
        {true, true, false, QColor(255, 255, 255), QColor(154, 154, 154)},
        {false, true, true, QColor(43, 44, 48), QColor(88, 89, 93)},
        {false, true, false, QColor::fromRgbF(0.9805f, 0.9865f, 1.0f), QColor(192, 192, 192)},
    };
    for (const auto& c : cases) {
        // Hovering an unselected button gives different text colours in the two schemes, so the
        // table needs a row for each.
        const auto [text, background] = RecessedButton::colours(c.selected, c.hovered, c.dark);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(background, c.background);
    }
    // A button neither selected nor hovered paints no background. Only the alpha is compared, as
    // the other channels do not show at zero.
    EXPECT_EQ(RecessedButton::colours(false, false, true).second.alpha(), 0);
    EXPECT_EQ(RecessedButton::colours(false, false, false).second.alpha(), 0);
}

} // namespace
} // namespace lv

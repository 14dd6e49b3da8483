#include "app/component/cocoa/PopupButton.h"
#include "app/util/tests/AppTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Button = PopupButton<QString>;

TEST(PopupButton, ShowsTheBoundValuesEntryOrNone) {
    test::app();
    const std::vector<Button::Item> items{{QStringLiteral("a"), QStringLiteral("A")},
                                          {std::nullopt, QString()},
                                          {QStringLiteral("b"), QStringLiteral("B")},
                                          {QStringLiteral("b"), QStringLiteral("B again")}};
    struct Case {
        const char* value;
        int shown;
    };
    // Two entries with the value: the later one; a value no entry carries: none.
    for (const Case& c : {Case{"a", 0}, Case{"b", 3}, Case{"zzz", -1}}) {
        Button button(items, QString::fromLatin1(c.value), {});
        EXPECT_EQ(button.count(), 4);
        EXPECT_EQ(button.currentIndex(), c.shown) << c.value;
    }
    Button three({{QStringLiteral("a"), QStringLiteral("A")},
                  {std::nullopt, {}},
                  {QStringLiteral("b"), QStringLiteral("B")}},
                 QStringLiteral("b"), {});
    EXPECT_EQ(three.count(), 3);
    EXPECT_EQ(three.currentIndex(), 2);
    EXPECT_EQ(three.shownID(), QStringLiteral("b"));
}

TEST(PopupButton, ChoosingWritesThroughTheLatestBindingAndOutsideChangesShow) {
    test::app();
    QString stored = QStringLiteral("a");
    QStringList firstWrites;
    Button button({{QStringLiteral("a"), QStringLiteral("A")},
                   {std::nullopt, {}},
                   {QStringLiteral("b"), QStringLiteral("B")}},
                  stored, [&](const QString& id) { firstWrites << id; });
    // The parent was rebuilt and handed a new binding.
    button.setWrite([&](const QString& id) { stored = id; });
    button.choose(2);
    EXPECT_EQ(stored, QStringLiteral("b"));
    EXPECT_TRUE(firstWrites.isEmpty());
    // A separator writes nothing.
    button.choose(1);
    EXPECT_EQ(stored, QStringLiteral("b"));
    // Changed elsewhere (another preference pane): the button shows the stored choice.
    stored = QStringLiteral("a");
    button.update(stored);
    EXPECT_EQ(button.currentIndex(), 0);
    button.update(QStringLiteral("gone"));
    EXPECT_EQ(button.currentIndex(), -1);

    // Through the real menu: the keyboard picks the next entry and writes it.
    button.update(QStringLiteral("a"));
    button.show();
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Down);
    EXPECT_EQ(stored, QStringLiteral("b"));
}

// Buttons over one shared list use one model, yet each shows its own value and
// skips the separator as a button over its own entries does.
TEST(PopupButton, SharedEntriesServeManyButtons) {
    test::app();
    const auto shared = std::make_shared<const Button::Shared>(std::vector<Button::Item>{
        {QStringLiteral("a"), QStringLiteral("A")},
        {std::nullopt, {}},
        {QStringLiteral("b"), QStringLiteral("B")},
        {QStringLiteral("b"), QStringLiteral("B again")}});
    QString first = QStringLiteral("a"), second = QStringLiteral("b");
    Button one(shared, first, [&](const QString& id) { first = id; });
    Button two(shared, second, [&](const QString& id) { second = id; });
    EXPECT_EQ(one.model(), two.model());
    EXPECT_EQ(one.count(), 4);
    EXPECT_EQ(one.currentIndex(), 0);
    EXPECT_EQ(two.currentIndex(), 3);
    one.update(QStringLiteral("zzz"));
    EXPECT_EQ(one.currentIndex(), -1);
    EXPECT_EQ(two.currentIndex(), 3);
    EXPECT_EQ(one.itemText(2), QStringLiteral("B"));
    EXPECT_FALSE(one.model()->flags(one.model()->index(1, 0)) & Qt::ItemIsEnabled);

    one.update(QStringLiteral("a"));
    one.show();
    one.setFocus();
    QTest::keyClick(&one, Qt::Key_Down);
    EXPECT_EQ(first, QStringLiteral("b"));
    EXPECT_EQ(second, QStringLiteral("b"));
    EXPECT_EQ(two.currentIndex(), 3);
}

} // namespace
} // namespace lv

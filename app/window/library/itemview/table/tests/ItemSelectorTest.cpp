/*
 * Checks how one item is picked from a list of ids: at once for a single id, through a message-box
 * sheet with a pop-up for several. Each test fills a store with two titled items, shows a holder
 * widget for the sheet and reads what the callback was given.
 */
#include "app/window/library/itemview/table/ItemSelector.h"
#include "app/window/library/itemview/table/tests/ItemTableTestSupport.h"

#include <QComboBox>
#include <QMessageBox>
#include <QTest>

namespace lv::test {
namespace {

class ItemSelectorTest : public ItemTableFixture {
protected:
    void openTwo() {
        openWith({itemRecord("a", {{"title", "Alpha"}}), itemRecord("b", {{"title", "Beta"}})});
        holder = std::make_unique<QWidget>();
        holder->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(holder.get()));
    }
    void TearDown() override {
        // The holder is destroyed before the base fixture takes down what it set up.
        holder.reset();
        ItemTableFixture::TearDown();
    }
    std::unique_ptr<QWidget> holder;
};

TEST_F(ItemSelectorTest, OneIdAnswersAtOnceAndUntitledIdsAreLeftOut) {
    openTwo();
    std::optional<QString> chosen;
    ItemSelector(store, {"a"}).run(holder.get(), [&](const std::optional<QString>& id) { chosen = id; });
    EXPECT_EQ(chosen, std::optional<QString>("a")); // inside run()
    bool called = false;
    // No ids means no callback at all, not a callback with nullopt.
    ItemSelector(store, {}).run(holder.get(), [&](const std::optional<QString>&) { called = true; });
    EXPECT_FALSE(called);
    // "x" has no title, so its pair is dropped and "b" moves from index 2 to index 1.
    const auto pairs = ItemSelector::titledItems({"a", "x", "b"}, {QString("Alpha"), std::nullopt, QString("Beta")});
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[1].first, QStringLiteral("b"));
}

TEST_F(ItemSelectorTest, ReturnChoosesAndEscapeCancels) {
    openTwo();
    struct Case {
        QStringList ids;
        int key;
        int pick;
        std::optional<QString> expected;
    };
    const QList<Case> cases{{{"a", "b"}, Qt::Key_Return, 1, QString("b")},
                            {{"a", "b"}, Qt::Key_Escape, 1, std::nullopt},
                            {{"x", "y"}, Qt::Key_Return, -1, std::nullopt}}; // no titles: an empty pop-up
    for (const Case& c : cases) {
        // The outer optional tells whether the callback ran, the inner one what it gave: a cancel
        // is an answer holding nullopt.
        std::optional<std::optional<QString>> answer;
        ItemSelector(store, c.ids).run(holder.get(), [&](const std::optional<QString>& id) { answer = id; });
        ASSERT_TRUE(waitUntil([&] { return ItemSelector::sheetOf(holder.get()) != nullptr; }));
        QMessageBox* sheet = ItemSelector::sheetOf(holder.get());
        QComboBox* popUp = ItemSelector::popUpOf(sheet);
        ASSERT_NE(popUp, nullptr);
        EXPECT_EQ(popUp->count(), c.pick < 0 ? 0 : 2);
        if (c.pick >= 0)
            popUp->setCurrentIndex(c.pick);
        QTest::keyClick(sheet, Qt::Key(c.key));
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.expected);
        // The next case looks on the same holder, so the old sheet must be gone or it would be
        // found again.
        waitUntil([&] { return ItemSelector::sheetOf(holder.get()) == nullptr; });
    }
}

} // namespace
} // namespace lv::test

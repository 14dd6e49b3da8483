/*
 * Checks how a record of updated items answers whether a given item, set of items or attribute is
 * stale. The record holds two optional sets, ids and keys, and the tests cover its three states:
 * the initial value, absent sets and filled sets.
 */
#include "lib/store/InvalidateContextModule.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using Items = InvalidateContextModule::Items;
const DbDocKeyConst title(QStringLiteral("title"));
const DbDocKeyConst rating(QStringLiteral("rating"));

InvalidateContextModule withItems(std::optional<QSet<QString>> items,
                                  std::optional<QSet<DbDocKeyConst>> keys) {
    InvalidateContextModule m;
    m.lastUpdatedItems = Items(std::move(items), std::move(keys));
    return m;
}

// Two records built from equal sets still differ, so invalidating the same item twice shows up as
// a change to code that compares values. Only a copy equals its source.
TEST(InvalidateContextModule, ANewRecordNeverEqualsTheOneBefore) {
    EXPECT_NE(Items(QSet<QString>{"a"}, std::nullopt), Items(QSet<QString>{"a"}, std::nullopt));
    const Items one(QSet<QString>{"a"}, std::nullopt);
    EXPECT_EQ(one, Items(one));
}

TEST(InvalidateContextModule, InitialValueReportsNothing) {
    const InvalidateContextModule m;
    EXPECT_FALSE(m.shouldInvalidateItem("a"));
    EXPECT_FALSE(m.shouldInvalidateItems(QList<QString>{"a"}));
    EXPECT_FALSE(m.shouldInvalidateItemAttribute(title));
    EXPECT_FALSE(m.shouldInvalidateItemAttributes({}));
    EXPECT_TRUE(m.itemsNeedInvalidation({"a"}).isEmpty());
    EXPECT_FALSE(m.shouldInvalidateAsset("x"));
    EXPECT_FALSE(m.shouldInvalidateNote("n"));
}

TEST(InvalidateContextModule, AbsentSetsMeanEverything) {
    // With no set given every item is stale, yet asking about an empty list is false, as nothing
    // was asked for. Attributes differ: an empty key list is true here.
    const auto all = withItems(std::nullopt, std::nullopt);
    EXPECT_TRUE(all.shouldInvalidateItem("any"));
    EXPECT_TRUE(all.shouldInvalidateItems(QList<QString>{"x"}));
    EXPECT_FALSE(all.shouldInvalidateItems(QList<QString>{}));
    EXPECT_FALSE(all.shouldInvalidateItems(QSet<QString>{}));
    EXPECT_EQ(all.itemsNeedInvalidation({"x", "y"}), QSet<QString>({"x", "y"}));
    EXPECT_TRUE(all.shouldInvalidateItemAttribute(rating));
    EXPECT_TRUE(all.shouldInvalidateItemAttributes({}));

    // With sets given, one common element is enough: {c, b} meets {a, b} through b. An empty key
    // list now meets nothing.
    const auto some = withItems(QSet<QString>{"a", "b"}, QSet<DbDocKeyConst>{title});
    EXPECT_TRUE(some.shouldInvalidateItem("a"));
    EXPECT_FALSE(some.shouldInvalidateItem("c"));
    EXPECT_TRUE(some.shouldInvalidateItems(QList<QString>{"c", "b"}));
    EXPECT_FALSE(some.shouldInvalidateItems(QSet<QString>{"c"}));
    EXPECT_EQ(some.itemsNeedInvalidation({"b", "c"}), QSet<QString>({"b"}));
    EXPECT_TRUE(some.shouldInvalidateItemAttributes({rating, title}));
    EXPECT_FALSE(some.shouldInvalidateItemAttributes({}));
    EXPECT_FALSE(some.shouldInvalidateItemAttribute(rating));
}

} // namespace
} // namespace lv

/*
 * Checks how one list of row ids is turned into another and how a query is matched against an
 * item's texts, using plain lists with no view or store. An edit script is made from an old and a
 * new list, then applied to the old one, so mostly the outcome is compared and not the exact
 * steps. A query is first cut into tokens, and the same tokens then go to two matchers that have
 * to agree.
 */
#include "app/window/library/itemview/table/ItemTableEditScript.h"
#include "app/window/library/itemview/table/ItemTableFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace lv {
namespace {

// The range is half-open: ids(0, 3) gives i0, i1, i2, and an empty list results when from is not
// below to.
QStringList ids(int from, int to) {
    QStringList list;
    for (int i = from; i < to; ++i)
        list.append(QStringLiteral("i%1").arg(i));
    return list;
}

TEST(ItemTableEditScript, TurnsRandomOldListsIntoNewOnes) {
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(38);
    for (int round = 0; round < 400; ++round) {
        const int n = int(random() % 40);
        QStringList pool = ids(0, 60);
        std::shuffle(pool.begin(), pool.end(), random);
        const QStringList from = pool.mid(0, n);
        // Shuffling the same 60 ids again makes the lists overlap in part and in another order, so
        // removals, insertions and moves mix. Neither list repeats an id, and either may be empty.
        std::shuffle(pool.begin(), pool.end(), random);
        const QStringList to = pool.mid(0, int(random() % 40));
        const ItemTableEditScript script = ItemTableEditScript::make(from, to);
        ASSERT_EQ(script.apply(from, to), to) << round;
        ASSERT_TRUE(std::is_sorted(script.removed.begin(), script.removed.end()));
        ASSERT_TRUE(std::is_sorted(script.inserted.begin(), script.inserted.end()));
    }
}

TEST(ItemTableEditScript, KeepsTheLongestRunInPlace) {
    struct Case {
        const char* name;
        QStringList from;
        QStringList to;
        qsizetype moves;
    };
    QStringList sunk = ids(0, 10000);
    // Takes i0 out and puts it back at index 9000; the other 9,999 ids keep their order, so a
    // single move is enough.
    sunk.move(0, 9000);
    QStringList raised = ids(0, 10000);
    raised.move(9999, 3);
    QStringList reversed = ids(0, 6);
    std::reverse(reversed.begin(), reversed.end());
    // The expected count is the shared ids minus the longest run already in order. Reversing six
    // ids leaves a run of one, hence 5 moves. From i0..i5 to i3..i8 the shared i3, i4, i5 stay in
    // order, hence none.
    const std::vector<Case> cases{
        {"same order", ids(0, 5), ids(0, 5), 0},
        {"one item sinks 9,000 rows", ids(0, 10000), sunk, 1},
        {"one item rises", ids(0, 10000), raised, 1},
        {"reversed", ids(0, 6), reversed, 5},
        {"removals and insertions only", ids(0, 6), ids(3, 9), 0},
    };
    for (const Case& c : cases) {
        const ItemTableEditScript script = ItemTableEditScript::make(c.from, c.to);
        EXPECT_EQ(qsizetype(script.moves.size()), c.moves) << c.name;
        EXPECT_EQ(script.apply(c.from, c.to), c.to) << c.name;
    }
}

TEST(ItemTableEditScript, LongScriptsLeaveTheMovesOut) {
    QStringList shuffled = ids(0, 200);
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const ItemTableEditScript script = ItemTableEditScript::make(ids(0, 200), shuffled, 64);
    EXPECT_TRUE(script.movesOmitted);
    // The count is still reported past the limit of 64 although the list is empty, so empty moves
    // alone do not mean that the order is unchanged.
    EXPECT_GT(script.moveCount, 64);
    EXPECT_TRUE(script.moves.empty());
}

TEST(ItemTableFilter, TokensOfQueries) {
    struct Case {
        const char* name;
        QString query;
        QStringList tokens;
    };
    // Ideographs, hangul syllables and half-width katakana each become a token of their own, even
    // when glued to a word, while Latin letters stay together until a space or such a character.
    const std::vector<Case> cases{
        {"words", "deep  learning ", {"deep", "learning"}},
        {"word, ideographs, word", QString::fromUtf8("net 東京 tower"), {"net", "東", "京", "tower"}},
        {"ideographs glued to words", QString::fromUtf8("ab東京cd"), {"ab", "東", "京", "cd"}},
        {"ideographic space separates", QString::fromUtf8("東京　大学"), {"東", "京", "大", "学"}},
        {"line feed separates", QString::fromUtf8("東京\n大学"), {"東", "京", "大", "学"}},
        {"hangul", QString::fromUtf8("한국 x"), {"한", "국", "x"}},
        {"half-width katakana", QString::fromUtf8("ｶﾀ"), {"ｶ", "ﾀ"}},
        {"spaces only", "   ", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ItemTableFilter::textFilterTokens(c.query), c.tokens) << c.name;
}

TEST(ItemTableFilter, TokensMatchInOrderAcrossValues) {
    const QStringList values{"deep learning", "journal article"};
    struct Case {
        const char* name;
        QStringList values;
        QString query;
        bool matches;
    };
    // Each token is looked for after the one before: "learning" then "art" runs on into "article",
    // but nothing after "art" holds "learning". A query without tokens matches once there is at
    // least one value, even an empty one.
    const std::vector<Case> cases{
        {"across two values", values, "learning art", true},
        {"out of order", values, "art learning", false},
        {"same place twice", values, "le le", true},
        {"spaces only", values, "  ", true},
        {"no values", {}, "", false},
        {"ideographs in order", {QString::fromUtf8("新しい東京大学")}, QString::fromUtf8("東京"), true},
        {"ideographs reversed", {QString::fromUtf8("新しい東京大学")}, QString::fromUtf8("京東"), false},
        {"ideographs reversed over two values",
         {QString::fromUtf8("京"), QString::fromUtf8("東")},
         QString::fromUtf8("京東"),
         true},
        {"input-method space", {QString::fromUtf8("東京大学")}, QString::fromUtf8("東京　大学"), true},
        {"one empty value", {""}, "", true},
        {"a token never spans two values", {"ab", "cd"}, "bc", false},
        {"a token holding the separator", {"ab", "cd"}, QStringLiteral("b\u001fc"), false},
        {"empty values between", {"x", "", "y"}, "x y", true},
    };
    // The data source keeps each item's values joined: the answers are the same.
    for (const Case& c : cases) {
        const QStringList tokens = ItemTableFilter::textFilterTokens(c.query);
        EXPECT_EQ(ItemTableFilter::matchesTextFilter(c.values, tokens), c.matches) << c.name;
        // The joined form must keep no values apart from one empty value, since the expected
        // answers differ: false for the first, true for the second.
        EXPECT_EQ(ItemTableFilter::matchesJoinedTextFilter(ItemTableFilter::joinTextFilterValues(c.values), tokens),
                  c.matches)
            << c.name << " (joined)";
    }
}

} // namespace
} // namespace lv

// Operator texts: the one table, the engine's parse and the editor's list.

#include "lib/ops/AdvanceQueryOperator.h"
#include "lib/ops/QueryOperatorTable.h"
#include "lib/ops/QueryRule.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using Op = AdvanceQueryOperator;
using C = Op::Category;
using V = Op::Verb;

// The rows stand in the order of the QueryRule::Operator values, because the loop compares each
// row's index with its enum value. An operator added to the editor needs its row at the same
// place, not at the end.
TEST(QueryOperator, TheThirtySixTextsParseToTheirCategoryVerbAndInversion) {
    struct Row {
        QueryRule::Operator editorCase;
        C category;
        V verb;
        bool inverted;
    };
    using E = QueryRule::Operator;
    // Verbs recur across categories: V::is serves strings, lists and numbers. So a row needs
    // category, verb and inversion together to name one operator.
    const std::vector<Row> rows = {
        {E::stringContain, C::string, V::contain, false},
        {E::stringContainNot, C::string, V::contain, true},
        {E::stringStartsWith, C::string, V::startWith, false},
        {E::stringEndsWith, C::string, V::endWith, false},
        {E::stringIs, C::string, V::is, false},
        {E::stringIsNot, C::string, V::is, true},
        {E::stringEmpty, C::string, V::empty, false},
        {E::stringEmptyNot, C::string, V::empty, true},
        {E::dateAfter, C::date, V::after, false},
        {E::dateBefore, C::date, V::before, false},
        {E::boolYes, C::boolean, V::yes, false},
        {E::boolNo, C::boolean, V::no, false},
        {E::listIs, C::list, V::is, false},
        {E::listIsNot, C::list, V::is, true},
        {E::numberGreater, C::number, V::greaterThan, false},
        {E::numberLess, C::number, V::lessThan, false},
        {E::numberIs, C::number, V::is, false},
        {E::numberIsNot, C::number, V::is, true},
        {E::arrayContain, C::array, V::contain, false},
        {E::arrayContainNot, C::array, V::contain, true},
        {E::arrayFuzzyContain, C::array, V::fuzzyContain, false},
        {E::arrayEmpty, C::array, V::empty, false},
        {E::arrayEmptyNot, C::array, V::empty, true},
        {E::arrayCountIs, C::array, V::countIs, false},
        {E::arrayCountGreater, C::array, V::countGreaterThan, false},
        {E::arrayCountLess, C::array, V::countLessThan, false},
        {E::assetEndsWith, C::asset, V::endWith, false},
        {E::assetStartsWith, C::asset, V::startWith, false},
        {E::assetContain, C::asset, V::contain, false},
        {E::assetContainNot, C::asset, V::contain, true},
        {E::assetExistNot, C::asset, V::exist, true},
        {E::assetExist, C::asset, V::exist, false},
        {E::noteContain, C::note, V::contain, false},
        {E::noteContainNot, C::note, V::contain, true},
        {E::noteExistNot, C::note, V::exist, true},
        {E::noteExist, C::note, V::exist, false},
    };
    // Stops here on a mismatch, since the loop runs over the rows and would not reach further
    // texts of a longer table.
    ASSERT_EQ(rows.size(), queryOperatorTexts.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString text = QueryRule::rawValue(rows[i].editorCase);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(size_t(rows[i].editorCase), i) << "the editor's order";
        // The text came from the enum value, so this closes the circle: writing and reading an
        // operator must give the same case.
        EXPECT_EQ(QueryRule::operatorFromRawValue(text), rows[i].editorCase);
        const auto parsed = Op::fromRawValue(text);
        // Has to be an ASSERT, because parsed is dereferenced next.
        ASSERT_TRUE(parsed);
        // The expected operator carries the text as well, so the parse must keep the string it was
        // given beside its three parts.
        EXPECT_EQ(*parsed, (Op{rows[i].category, rows[i].inverted, rows[i].verb, text}));
        // The text is the prefix, the word and the suffix.
        EXPECT_EQ(Op::prefix(parsed->category) + Op::word(parsed->verb) +
                      (parsed->isInverted ? QStringLiteral("Not") : QString()),
                  text);
    }
}

// Texts one step away from an operator: wrong case, a prefix with no word, a prefix with only the
// suffix, or letters too many. "opStrContainx" begins with a whole operator, so both readers must
// match to the end of the text.
TEST(QueryOperator, TextsThatAreNoOperator) {
    for (const char* text : {"opstrContain", "OpStrContain", "opStr", "opNte", "opStrNot", "opNumNot",
                             "opStrContains", "opStrContainx", "opArrFuzzyContainNotx", "", "Contain",
                             "opStr Contain", "opDateAfterNOT", "xopStrContain"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Op::fromRawValue(QString::fromUtf8(text)));
        EXPECT_FALSE(QueryRule::operatorFromRawValue(QString::fromUtf8(text)));
    }
}

// The two readers differ on purpose here: Op::fromRawValue joins prefixes and words freely, while
// QueryRule::operatorFromRawValue knows the editor's cases alone. "opStrFuzzyContain" passes the
// first and fails the second.
TEST(QueryOperator, CombinationsTheEditorNeverWritesStillParse) {
    const auto fuzzy = Op::fromRawValue(QStringLiteral("opStrFuzzyContain"));
    ASSERT_TRUE(fuzzy);
    EXPECT_EQ(*fuzzy, (Op{C::string, false, V::fuzzyContain, QStringLiteral("opStrFuzzyContain")}));
    EXPECT_FALSE(QueryRule::operatorFromRawValue(u"opStrFuzzyContain"));
    const auto boolNot = Op::fromRawValue(QStringLiteral("opBoolYesNot"));
    ASSERT_TRUE(boolNot);
    EXPECT_EQ(*boolNot, (Op{C::boolean, true, V::yes, QStringLiteral("opBoolYesNot")}));
    // Every prefix with every word, with and without the suffix.
    int combinations = 0;
    // Builds each text from its parts and expects the same parts back. This also proves the texts
    // distinct, since one text cannot parse to two different operators.
    for (C c : Op::allCategories())
        for (V v : Op::allVerbs())
            for (bool inverted : {false, true}) {
                const QString text =
                    Op::prefix(c) + Op::word(v) + (inverted ? QStringLiteral("Not") : QString());
                EXPECT_EQ(Op::fromRawValue(text), (Op{c, inverted, v, text})) << text.toStdString();
                ++combinations;
            }
    // 8 categories, 16 verbs and 2 inversions make 256. A new category or verb changes this
    // product.
    EXPECT_EQ(combinations, 8 * 16 * 2);
    EXPECT_EQ(Op::categoryOfPrefix(u"opAst"), C::asset);
    // The word in a text need not be the enum's name: "CountGreater" stands for countGreaterThan.
    // The look-up minds case, as the next check shows.
    EXPECT_EQ(Op::verbOfWord(u"CountGreater"), V::countGreaterThan);
    EXPECT_FALSE(Op::verbOfWord(u"countgreater"));
}

} // namespace
} // namespace lv

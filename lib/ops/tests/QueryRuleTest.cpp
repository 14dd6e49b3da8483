// The editor's rule model: reading and writing rule texts, equality, the
// default rule, and the tables of what the editor offers.

#include "lib/ops/QueryRule.h"
#include "lib/ops/QueryOperatorOffers.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lv {
namespace {

using json = nlohmann::json;
using Cond = QueryRule::GroupCondition;

// Compares rules as JSON values, so the order of keys does not matter. Bad text makes json::parse
// throw, which fails the calling test.
json parsed(const QString& text) {
    return json::parse(text.toStdString());
}

TEST(QueryRule, TheDefaultRuleWritesOneTitleLeaf) {
    const auto rule = QueryRule::makeDefault(Cond::all);
    const json j = parsed(rule->encode());
    // The three keys are id, cond and ruleset: a group writes no leaf keys.
    EXPECT_EQ(j.size(), 3u);
    EXPECT_EQ(j["cond"], "ALL");
    ASSERT_TRUE(j["id"].is_number_integer());
    ASSERT_EQ(j["ruleset"].size(), 1u);
    const json& leaf = j["ruleset"][0];
    // The leaf's id changes from run to run, so it is copied from the result into the expected
    // value. The other three keys are compared exactly, and a fifth key would fail the check.
    EXPECT_EQ(leaf, (json{{"id", leaf["id"]}, {"name", "title"}, {"op", "opStrContain"}, {"value", ""}}));
    // Ids are the creation time in milliseconds.
    EXPECT_NEAR(double(rule->id), double(QDateTime::currentMSecsSinceEpoch()), 60000.0);
    EXPECT_EQ(parsed(QueryRule::makeDefault(Cond::any)->encode())["cond"], "ANY");
}

// Builds a group holding an empty group and a leaf with an unknown operator, then checks the round
// trip and which keys each kind writes. The children keep their order, so index 0 is the group and
// index 1 the leaf.
TEST(QueryRule, WritesCompactlyAndReadsBackEqual) {
    auto root = QueryRule::makeDefault(Cond::any);
    root->ruleset.clear();
    auto nested = std::make_shared<QueryRule>();
    nested->condition = Cond::all; // an empty group still writes its ruleset
    auto leaf = std::make_shared<QueryRule>();
    leaf->name = QStringLiteral("au0");
    leaf->op = QStringLiteral("opSomethingNew"); // no operator: kept as written
    // Quotes need escaping in JSON and the accented letters lie beyond ASCII, so the round trip
    // covers both escaping and encoding.
    leaf->value = QStringLiteral("Ünïcode \"quoted\" / 100% a_b");
    root->ruleset.push_back(nested);
    root->ruleset.push_back(leaf);
    const QString text = root->encode();
    // The value itself contains spaces, so the search includes the quotation mark next to the
    // colon or comma to find spacing between tokens.
    EXPECT_FALSE(text.contains(u"\": ") || text.contains(u", \"") || text.contains(u'\n')) << "compact";
    const auto back = QueryRule::decode(text);
    // This comparison leaves ids out, as the test EqualityIgnoresIds shows.
    EXPECT_EQ(*back, *root);
    EXPECT_EQ(back->ruleset[1]->op, QStringLiteral("opSomethingNew"));
    EXPECT_FALSE(QueryRule::operatorFromRawValue(back->ruleset[1]->op));
    EXPECT_EQ(parsed(text)["ruleset"][0]["ruleset"], json::array());
    EXPECT_FALSE(parsed(text)["ruleset"][0].contains("name"));
    EXPECT_FALSE(parsed(text)["ruleset"][1].contains("cond"));
    EXPECT_FALSE(parsed(text)["ruleset"][1].contains("ruleset"));

    // An empty leaf writes all three keys.
    QueryRule empty;
    // A rule made by the plain constructor is written as a leaf: no cond and no ruleset appear.
    EXPECT_EQ(parsed(empty.encode()), (json{{"id", empty.id}, {"name", ""}, {"op", ""}, {"value", ""}}));
}

// Changes one thing at a time and undoes it before the next, so each negative check rests on a
// single difference: the value of a leaf, the condition, then the number of children.
TEST(QueryRule, EqualityIgnoresIds) {
    auto a = QueryRule::makeDefault(Cond::all);
    auto b = QueryRule::makeDefault(Cond::all);
    a->id = 1;
    a->ruleset[0]->id = 2;
    b->id = 3;
    EXPECT_EQ(*a, *b);
    b->ruleset[0]->value = QStringLiteral("x");
    EXPECT_FALSE(*a == *b);
    b->ruleset[0]->value.clear();
    b->condition = Cond::any;
    EXPECT_FALSE(*a == *b);
    b->condition = Cond::all;
    b->ruleset.push_back(std::make_shared<QueryRule>());
    EXPECT_FALSE(*a == *b);
}

TEST(QueryRule, ReadingTexts) {
    struct Case {
        const char* label;
        const char* text;
        // Read back and written again, or null when the text fails.
        const char* expected;
    };
    // A cond that is not null makes a group, anything else a leaf. Keys of the other kind are
    // ignored even with a wrong type, such as the number under op in a group. An unknown cond text
    // is no error: "any" is read as ALL. Each node needs an integer id within 64 bits, so
    // -9223372036854775808 passes and 9223372036854775808, one past the upper end, fails.
    const std::vector<Case> cases = {
        {"lower-case any is all", R"({"id":1,"cond":"any","ruleset":[]})",
         R"({"id":1,"cond":"ALL","ruleset":[]})"},
        {"ANY", R"({"id":1,"cond":"ANY","ruleset":[]})", R"({"id":1,"cond":"ANY","ruleset":[]})"},
        {"a group without ruleset", R"({"id":1,"cond":"ALL"})", R"({"id":1,"cond":"ALL","ruleset":[]})"},
        {"a null ruleset", R"({"id":1,"cond":"ALL","ruleset":null})",
         R"({"id":1,"cond":"ALL","ruleset":[]})"},
        {"a group ignores leaf keys", R"({"id":1,"cond":"ALL","ruleset":[],"name":"x","op":5})",
         R"({"id":1,"cond":"ALL","ruleset":[]})"},
        {"a leaf drops its children",
         R"({"id":1,"name":"title","op":"opStrIs","value":"x","ruleset":[{"id":2,"name":"a","op":"b","value":"c"}]})",
         R"({"id":1,"name":"title","op":"opStrIs","value":"x"})"},
        {"a null cond makes a leaf", R"({"id":1,"cond":null,"name":"title"})",
         R"({"id":1,"name":"title","op":"","value":""})"},
        {"missing and null leaf keys are empty", R"({"id":1,"value":null})",
         R"({"id":1,"name":"","op":"","value":""})"},
        {"other keys are ignored", R"({"id":1,"name":"t","op":"o","value":"v","extra":[1]})",
         R"({"id":1,"name":"t","op":"o","value":"v"})"},
        {"a 64-bit id", R"({"id":-9223372036854775808,"name":"","op":"","value":""})",
         R"({"id":-9223372036854775808,"name":"","op":"","value":""})"},
        {"no id", R"({"cond":"ALL","ruleset":[]})", nullptr},
        {"a text id", R"({"id":"1","cond":"ALL","ruleset":[]})", nullptr},
        {"a fractional id", R"({"id":1.5,"name":"t"})", nullptr},
        {"an id beyond 64 bits", R"({"id":9223372036854775808,"name":"t"})", nullptr},
        {"a nested node without id", R"({"id":1,"cond":"ALL","ruleset":[{"name":"t","op":"o","value":"v"}]})",
         nullptr},
        {"a number under cond", R"({"id":1,"cond":1,"ruleset":[]})", nullptr},
        {"an object under value", R"({"id":1,"name":"t","op":"o","value":{}})", nullptr},
        {"a ruleset that is no array", R"({"id":1,"cond":"ALL","ruleset":{}})", nullptr},
        {"a ruleset element that is no object", R"({"id":1,"cond":"ALL","ruleset":[5]})", nullptr},
        {"a top level array", R"([{"id":1,"cond":"ALL","ruleset":[]}])", nullptr},
        {"no JSON", R"({"id":1,)", nullptr},
        {"empty text", "", nullptr},
    };
    // Deep enough to overflow a walk by recursion.
    std::string deep;
    // Makes 100,000 groups, one inside the other, around a single leaf. The brackets balance, so
    // the text is well-formed, and decode has to refuse it for its depth with its own exception
    // instead of running out of stack.
    for (int i = 0; i < 100000; ++i)
        deep += R"({"id":1,"cond":"ALL","ruleset":[)";
    deep += R"({"id":1,"name":"t"})";
    for (int i = 0; i < 100000; ++i)
        deep += "]}";
    EXPECT_THROW(QueryRule::decode(QString::fromStdString(deep)), QueryRuleDecodingError);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A null expectation means that decode must throw. The case ends there, since reading the
        // text again below would throw out of the test.
        if (!c.expected) {
            EXPECT_THROW(QueryRule::decode(QString::fromUtf8(c.text)), QueryRuleDecodingError);
            continue;
        }
        const auto rule = QueryRule::decode(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed(rule->encode()), json::parse(c.expected));
    }
}

// groupCondition gives nothing for "any", although decode turns the same text into ALL. The
// fallback is therefore not part of groupCondition.
TEST(QueryRule, ConditionsAndKeysReadExactly) {
    EXPECT_EQ(QueryRule::groupCondition(u"ALL"), Cond::all);
    EXPECT_EQ(QueryRule::groupCondition(u"ANY"), Cond::any);
    EXPECT_FALSE(QueryRule::groupCondition(u"any"));
    // Takes each key from text to enum and back, so a key whose two directions disagree is caught.
    for (const char* key : {"id", "cond", "ruleset", "name", "op", "value"}) {
        const auto k = QueryRule::codingKey(QString::fromUtf8(key));
        ASSERT_TRUE(k) << key;
        EXPECT_EQ(QueryRule::rawValue(*k), QString::fromUtf8(key));
    }
    EXPECT_FALSE(QueryRule::codingKey(u"Id"));
}

// Fixes the counts, the order and the value forms of the tables. Several checks use front(),
// back() or a fixed index, so moving an operator within a list breaks them even when the set stays
// the same.
TEST(QueryOperatorOffers, TheEditorsTables) {
    using Op = QueryRule::Operator;
    using Form = QueryOperatorOffers::ValueForm;
    const auto attributes = QueryOperatorOffers::offeredAttributes();
    // A plain count: an attribute newly offered changes it, whatever its type.
    EXPECT_EQ(attributes.size(), 51);
    for (const char* never : {"tags", "group", "_mtime", "importat", "pagecnt", "volumecnt"})
        EXPECT_FALSE(attributes.contains(DbDocKeyConst(QString::fromUtf8(never)))) << never;
    EXPECT_EQ(QueryOperatorOffers::excludedAttributes().size(), 6);
    EXPECT_EQ(QueryOperatorOffers::stringOperators().size(), 8u);
    EXPECT_EQ(QueryOperatorOffers::numberOperators(),
              (std::vector<Op>{Op::numberGreater, Op::numberLess, Op::numberIs, Op::numberIsNot}));
    EXPECT_EQ(QueryOperatorOffers::arrayOperators().front(), Op::arrayContain);
    EXPECT_EQ(QueryOperatorOffers::arrayOperators().back(), Op::arrayCountLess);

    // Reduces the offers for a key to pairs of operator and form, so a whole list can be compared
    // at once, order included.
    const auto offered = [](const char* key) {
        std::vector<std::pair<Op, Form>> out;
        for (const auto& o : QueryOperatorOffers::operators(DbDocKeyConst(QString::fromUtf8(key))))
            out.emplace_back(o.op, o.form);
        return out;
    };
    using V = std::vector<std::pair<Op, Form>>;
    EXPECT_EQ(offered("doctype"), (V{{Op::listIs, Form::typeCode}, {Op::listIsNot, Form::typeCode}}));
    EXPECT_EQ(offered("openat"), (V{{Op::boolYes, Form::none}, {Op::boolNo, Form::none}}));
    EXPECT_EQ(offered("accessd"), (V{{Op::dateBefore, Form::date}, {Op::dateAfter, Form::date}}));
    EXPECT_EQ(offered("rating").front(), std::make_pair(Op::numberGreater, Form::rating));
    EXPECT_EQ(offered("duration").back(), std::make_pair(Op::numberIsNot, Form::duration));
    // arrayEmpty keeps the text form, as stringEmpty does for "source" below, whereas noteExist
    // and assetExistNot have the form none.
    EXPECT_EQ(offered("keywords")[3], std::make_pair(Op::arrayEmpty, Form::text)); // still a text field
    EXPECT_EQ(offered("notes"), (V{{Op::noteContain, Form::text},
                                   {Op::noteContainNot, Form::text},
                                   {Op::noteExistNot, Form::none},
                                   {Op::noteExist, Form::none}}));
    EXPECT_EQ(offered("assets").size(), 6u);
    EXPECT_EQ(offered("assets")[4], std::make_pair(Op::assetExistNot, Form::none));
    EXPECT_EQ(offered("source")[6], std::make_pair(Op::stringEmpty, Form::text));
}

} // namespace
} // namespace lv

// The engine's translation of rules into queries, over a small fixture library.

#include "lib/ops/AdvanceQuery.h"
#include "lib/ops/QueryOperatorOffers.h"
#include "lib/ops/QueryRule.h"
#include "lib/ops/tests/OpsTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace lv {
namespace {

using json = nlohmann::json;
using testing::LogCapture;

// The value defaults to an empty text, so a rule for an operator that takes no value still carries
// the "value" key; the case without that key is built by hand. It is a json rather than a text so
// that a case can pass a number, as the rating rule with 3 does.
json leaf(const char* name, const char* op, json value = "") {
    return {{"id", 1}, {"name", name}, {"op", op}, {"value", std::move(value)}};
}
// The cond is written as given, so cases can pass "nonsense" or a lower-case "all". The elements
// must already be a JSON array: callers wrap them in json::array, because a bare brace list may be
// read as an object or a copy.
json set(const char* cond, json elements) {
    return {{"id", 1}, {"cond", cond}, {"ruleset", std::move(elements)}};
}
// dump() writes compactly and with the keys in alphabetical order. It throws on text that is not
// valid UTF-8, so names and values in the cases have to be valid.
QString text(const json& j) {
    return QString::fromStdString(j.dump());
}
// A top-level ALL set of one rule.
QString one(const char* name, const char* op, json value = "") {
    // one("rating", "opNumIs", "3") gives
    // {"cond":"ALL","id":1,"ruleset":[{"id":1,"name":"rating","op":"opNumIs","value":"3"}]}. With
    // a single element the cond makes no difference to the result.
    return text(set("ALL", json::array({leaf(name, op, std::move(value))})));
}
// Rule sets inside rule sets, the rule at the bottom.
QString nested(int levels, const json& rule) {
    // The text is put together by hand because dump() recurses once per level, which a rule of
    // 100,000 levels would not survive. Two levels give
    // {"cond":"ALL","ruleset":[{"cond":"ALL","ruleset":[rule]}]}; zero levels give the bare rule.
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += R"({"cond":"ALL","ruleset":[)";
    text += rule.dump();
    // Closes as many sets as were opened, the array before its object, so the text is well-formed
    // JSON at whatever depth and a refusal is due to the depth alone.
    for (int i = 0; i < levels; ++i)
        text += "]}";
    return QString::fromStdString(text);
}
// The complement within the fixture library, in the fixture's order; allBut({}) is the whole of
// it. An id the fixture does not hold is passed over without notice.
QStringList allBut(const QStringList& excluded) {
    QStringList ids = testing::allFixtureItems();
    for (const QString& id : excluded)
        ids.removeAll(id);
    return ids;
}

// The fixture database is written once and shared by the tests of the suite, so a test must leave
// it unchanged; one that needs other records opens a database of its own. The engine is made anew
// for each test, so monitors started by one do not reach the next.
class AdvanceQueryEvaluation : public ::testing::Test {
protected:
    // Runs once, before the first test. The folder has to exist before the database, which is
    // opened inside it.
    static void SetUpTestSuite() {
        LogCapture::installed();
        dir = new QTemporaryDir;
        db = new docdb::Database(QStringLiteral("db"), dir->path());
        testing::writeFixture(*db);
    }
    // The order matters: the database is closed and deleted first, because deleting the
    // QTemporaryDir removes the folder with the database's files in it.
    static void TearDownTestSuite() {
        db->close();
        delete db;
        delete dir;
    }
    // Drops what the suite's setup or an earlier test logged, so the first take() in a test
    // returns only warnings of its own.
    void SetUp() override { LogCapture::installed().take(); }

    // Runs the rule once, unmonitored, and gives the ids as a set: the cases say which items
    // match, not in which order they come.
    QSet<QString> run(const QString& rule) {
        const QStringList ids = engine->executeRule(rule, *db);
        return QSet<QString>(ids.begin(), ids.end());
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline docdb::Database* db = nullptr;
    // Not static, unlike the database: GoogleTest builds a new fixture object per test, and with
    // it a new engine.
    std::shared_ptr<AdvanceQuery> engine = std::make_shared<AdvanceQuery>();
};

// One rule with both of its outcomes. The expected ids are compared as a set, while the warnings
// must agree in number and order, each by its beginning.
struct Case {
    const char* label;
    QString rule;
    QStringList expected;
    // Left out, it means that the rule must log nothing, so a case that names no warnings also
    // checks for silence.
    QStringList warnings = {}; // the start of each warning, in order
};

TEST_F(AdvanceQueryEvaluation, RulesMatchTheirItems) {
    // i05 has no title, whereas i06 has an empty one. That is why opStrEmpty expects i06 alone,
    // and why the negated title rules start from this list instead of from the whole library.
    const QStringList titled = allBut({"i05"});
    // Takes the list by value, so titled stays whole for the next case that subtracts from it.
    const auto without = [&](QStringList from, const QStringList& out) {
        for (const QString& id : out)
            from.removeAll(id);
        return from;
    };
    // An element that gives no condition is dropped and the rest of its set still counts, even
    // under ALL; a set left with none matches nothing. Nested example: "zebra" or "learning" gives
    // i01, i02 and i07, but i07 is rated above 3 and not above 4 and is no book, so the second set
    // leaves i01 and i02. A rating value that is no plain integer text reads as 0, hence i03 for
    // "3.5", " 3" and the number 3.
    const std::vector<Case> cases = {
        // Text attributes: letter case ignored, Not operators skip items lacking the attribute.
        {"str contain", one("title", "opStrContain", "LEARNING"), {"i01", "i02"}},
        {"str contain not", one("title", "opStrContainNot", "learning"), without(titled, {"i01", "i02"})},
        {"str starts with (archived and deleted never match)",
         one("title", "opStrStartsWith", "deep"),
         {"i01"}},
        {"str ends with", one("title", "opStrEndsWith", "RANK"), {"i02"}},
        {"str is", one("title", "opStrIs", "zebra"), {"i07"}},
        {"str is not", one("title", "opStrIsNot", "zebra"), without(titled, {"i07"})},
        {"str empty ignores its value", one("title", "opStrEmpty", "xyz"), {"i06"}},
        {"str empty without a value key",
         text(set("ALL", json::array({{{"id", 1}, {"name", "title"}, {"op", "opStrEmpty"}}}))),
         {"i06"}},
        {"str empty not", one("title", "opStrEmptyNot"), without(titled, {"i06"})},
        {"_ matches one character", one("title", "opStrContain", "a_b"), {"i04", "i09"}},
        {"% matches any run", one("title", "opStrContain", "100%"), {"i03", "i10"}},
        // Dates: strict after, before skips undated items (and days before 1970).
        {"date after is strict", one("date", "opDateAfter", "2021-05-01"), {"i11"}},
        {"date before", one("date", "opDateBefore", "2021-01-01"), {"i02", "i03", "i17"}},
        {"date before skips undated", one("date", "opDateBefore", "2020-01-01"), {"i02"}},
        {"date after empty value",
         one("date", "opDateAfter", ""),
         {"i01", "i02", "i03", "i08", "i11", "i17"}},
        {"date after unreadable value",
         one("date", "opDateAfter", "someday"),
         {"i01", "i02", "i03", "i08", "i11", "i17"}},
        // Flags.
        {"marked yes", one("marked", "opBoolYes"), {"i01", "i07"}},
        {"marked no", one("marked", "opBoolNo"), allBut({"i01", "i07"})},
        {"opened yes", one("openat", "opBoolYes"), {"i01"}},
        {"opened no", one("openat", "opBoolNo"), {"i02", "i13"}},
        // Document type.
        {"list is", one("doctype", "opListIs", "jour"), {"i01", "i03"}},
        {"list is not", one("doctype", "opListIsNot", "jour"), allBut({"i01", "i03"})},
        // Numbers.
        {"rating greater", one("rating", "opNumGreater", "3"), {"i01", "i07"}},
        {"rating less", one("rating", "opNumLess", "3"), {"i03", "i12", "i20"}},
        {"rating is", one("rating", "opNumIs", "3"), {"i02"}},
        {"rating is not", one("rating", "opNumIsNot", "3"), {"i01", "i03", "i07", "i12", "i20"}},
        {"rating no integer counts 0", one("rating", "opNumIs", "3.5"), {"i03"}},
        {"rating with spaces counts 0", one("rating", "opNumIs", " 3"), {"i03"}},
        {"rating value a JSON number reads empty", one("rating", "opNumIs", 3), {"i03"}},
        {"duration greater than one hour", one("duration", "opNumGreater", "1:00:00"), {"i01"}},
        {"duration less", one("duration", "opNumLess", "45:00"), {"i02"}},
        {"duration is", one("duration", "opNumIs", "01:00:00"), {"i07"}},
        // Arrays.
        {"arr contain", one("au0", "opArrContain", "Smith, JOHN"), {"i01", "i02", "i07"}},
        {"arr contain not", one("au0", "opArrContainNot", "smith, john"), {"i03", "i04", "i08"}},
        {"arr fuzzy contain", one("au0", "opArrFuzzyContain", "SMI"), {"i01", "i02", "i07"}},
        {"arr empty", one("au0", "opArrEmpty"), {"i04"}},
        {"arr count 0 as empty", one("au0", "opArrCountIs", "0"), {"i04"}},
        {"arr empty not", one("au0", "opArrEmptyNot"), {"i01", "i02", "i03", "i07", "i08"}},
        {"arr count is", one("au0", "opArrCountIs", "2"), {"i01"}},
        {"arr count greater", one("au0", "opArrCountGreater", "2"), {"i07"}},
        {"arr count less", one("au0", "opArrCountLess", "2"), {"i02", "i03", "i04", "i08"}},
        {"keywords contain", one("keywords", "opArrContain", "ai"), {"i01"}},
        // Attached files (archived and deleted items' files never count).
        {"asset ends with", one("assets", "opAstEndsWith", ".PDF"), {"i03", "i04"}},
        {"asset starts with", one("assets", "opAstStartsWith", "draft"), {"i03", "i04"}},
        {"asset contain", one("assets", "opAstContain", "notes"), {"i08"}},
        {"asset contain nothing", one("assets", "opAstContain", "nomatch"), {}},
        {"asset contain not nothing", one("assets", "opAstContainNot", "nomatch"), allBut({})},
        {"asset contain not", one("assets", "opAstContainNot", "draft"), allBut({"i03", "i04"})},
        {"asset exist", one("assets", "opAstExist"), {"i03", "i04", "i08", "i16"}},
        {"asset exist not", one("assets", "opAstExistNot"), allBut({"i03", "i04", "i08", "i16"})},
        {"asset other verb uses the value as pattern",
         one("assets", "opAstIs", "SCAN.png"),
         {"i16"},
         {"Invalid advQuery operator: opAstIs"}},
        // Notes.
        {"note contain", one("notes", "opNteContain", "QUANTUM"), {"i02", "i08"}},
        {"note contain not", one("notes", "opNteContainNot", "quantum"), allBut({"i02", "i08"})},
        {"note exist", one("notes", "opNteExist"), {"i02", "i07", "i08", "i15"}},
        {"note exist not", one("notes", "opNteExistNot"), allBut({"i02", "i07", "i08", "i15"})},
        // Rule sets.
        {"ALL of text and author",
         text(set("ALL",
                  json::array({leaf("title", "opStrContain", "A"), leaf("au0", "opArrContain", "LEE")}))),
         {"i07", "i08"}},
        {"ANY",
         text(
             set("ANY", json::array({leaf("title", "opStrIs", "zebra"), leaf("title", "opStrIs", "plain")}))),
         {"i07", "i12"}},
        {"nested ALL and ANY",
         text(set("ALL", json::array({set("ANY", json::array({leaf("title", "opStrIs", "zebra"),
                                                              leaf("title", "opStrContain", "learning")})),
                                      set("ANY", json::array({leaf("doctype", "opListIs", "book"),
                                                              leaf("rating", "opNumGreater", "4")}))}))),
         {"i01", "i02"}},
        {"one element whatever the cond",
         text(set("nonsense", json::array({leaf("title", "opStrIs", "zebra")}))),
         {"i07"}},
        {"lower-case all means any",
         text(
             set("all", json::array({leaf("title", "opStrIs", "zebra"), leaf("title", "opStrIs", "plain")}))),
         {"i07", "i12"}},
        {"missing cond means any",
         text({{"ruleset",
                json::array({leaf("title", "opStrIs", "zebra"), leaf("title", "opStrIs", "plain")})}}),
         {"i07", "i12"}},
        {"elements that are no objects",
         text(set("ANY", json::array({5, "text", json::array({1}), leaf("title", "opStrIs", "zebra")}))),
         {"i07"},
         {"Invalid ruleObject: 5", "Invalid ruleObject: \"text\"", "Invalid ruleObject: [1]"}},
        {"an unparsable op leaves two rules",
         text(set("ANY", json::array({leaf("title", "opStrIs", "zebra"), leaf("title", "opStrFoo", "x"),
                                      leaf("title", "opStrIs", "plain")}))),
         {"i07", "i12"},
         {"Invalid advQuery rule: "}},
        {"string FuzzyContain gives no condition",
         text(set("ANY", json::array({leaf("title", "opStrFuzzyContain", "zeb"),
                                      leaf("title", "opStrIs", "plain")}))),
         {"i12"},
         {"Invalid advQuery rule: "}},
        {"a rule without a name",
         text(set("ANY", json::array({{{"op", "opStrIs"}, {"value", "zebra"}}}))),
         {},
         {"Invalid advQuery rule: "}},
        {"a rule whose name is no text",
         text(set("ANY", json::array({leaf("title", "opStrIs", "zebra"), {{"name", 3}, {"op", "opStrIs"}}}))),
         {"i07"},
         {"Invalid advQuery rule: "}},
        {"an empty object rule",
         text(set("ALL", json::array({json::object(), leaf("title", "opStrIs", "zebra")}))),
         {"i07"},
         {"Invalid advQuery rule: {}"}},
        {"an empty nested set is left out",
         text(set("ALL", json::array({leaf("title", "opStrIs", "zebra"), {{"ruleset", json::array()}}}))),
         {"i07"}},
        {"a nested set whose ruleset is no array",
         text(set("ALL", json::array({leaf("title", "opStrIs", "zebra"), {{"ruleset", 5}}}))),
         {"i07"}},
        {"an empty top-level object matches nothing", QStringLiteral("{}"), {}},
        {"an empty top-level set matches nothing", text(set("ALL", json::array())), {}},
        {"a JSON array as the whole rule",
         text(json::array({leaf("title", "opStrIs", "zebra")})),
         {},
         {"Invalid ruleObject for execute()", "AdvQuery failed with rule: "}},
        {"a rule set nested a hundred levels", nested(99, leaf("title", "opStrIs", "zebra")), {"i07"}},
        {"a rule text nested too deep to read",
         nested(100000, leaf("title", "opStrIs", "zebra")),
         {},
         {"Invalid ruleObject for execute()", "AdvQuery failed with rule: "}},
        {"no JSON",
         QStringLiteral("{\"cond\":"),
         {},
         {"Invalid ruleObject for execute()", "AdvQuery failed with rule: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(c.rule), QSet<QString>(c.expected.begin(), c.expected.end())) << c.rule.toStdString();
        // Taken after the run and once per case, which also empties the log for the next one.
        const QStringList logged = LogCapture::installed().take();
        // Ends the test instead of going on, because the loop below uses the index of a logged
        // message to read c.warnings, which must be just as long.
        ASSERT_EQ(logged.size(), c.warnings.size()) << logged.join(u'\n').toStdString();
        for (qsizetype i = 0; i < logged.size(); ++i)
            EXPECT_TRUE(logged[i].startsWith(c.warnings[i])) << logged[i].toStdString();
    }
}

// Takes each offered attribute with each of its operators through writing, reading back and
// running. The ids found are ignored; what counts is the silent log, since a rule without a
// condition logs "Invalid advQuery rule", as the cases above show.
TEST_F(AdvanceQueryEvaluation, EveryRuleTheEditorWritesReadsBackAndGivesACondition) {
    using Form = QueryOperatorOffers::ValueForm;
    // Gives a value that its form can read: a rating of "3.5", for one, would quietly count as 0.
    // The switch has no default, so a compiler can point out a form added later, and the return
    // after it covers values outside the enumeration.
    const auto sample = [](Form form) -> QString {
        switch (form) {
        case Form::none:
            return {};
        case Form::text:
            return QStringLiteral("Smith");
        case Form::date:
            return QStringLiteral("2021-05-01");
        case Form::typeCode:
            return QStringLiteral("jour");
        case Form::rating:
            return QStringLiteral("3");
        case Form::duration:
            return QStringLiteral("00:30:00");
        }
        return {};
    };
    const QList<DbDocKeyConst> attributes = QueryOperatorOffers::offeredAttributes();
    // 35 text attributes, 6 arrays, 3 dates and 2 flags make 46; doctype, rating, duration, notes
    // and assets make 51. A new attribute changes this number and the sum at the end of the test.
    ASSERT_EQ(attributes.size(), 51);
    int rules = 0;
    for (const DbDocKeyConst& attribute : attributes) {
        ASSERT_FALSE(QueryOperatorOffers::excludedAttributes().contains(attribute));
        for (const auto& offer : QueryOperatorOffers::operators(attribute)) {
            const QString op = QueryRule::rawValue(offer.op);
            SCOPED_TRACE((attribute.rawValue + u' ' + op).toStdString());
            // The default group must come with at least one rule, since the lines below fill in
            // its first one.
            auto group = QueryRule::makeDefault(QueryRule::GroupCondition::all);
            group->ruleset.front()->name = attribute.rawValue;
            group->ruleset.front()->op = op;
            group->ruleset.front()->value = sample(offer.form);
            const QString written = group->encode();
            // Compares the groups themselves and not the pointers, so a field lost or altered in
            // the written text shows up here.
            EXPECT_EQ(*QueryRule::decode(written), *group);
            (void)engine->executeRule(written, *db);
            EXPECT_EQ(LogCapture::installed().take(), QStringList());
            ++rules;
        }
    }
    // 35 text attributes of 8 operators, 6 arrays of 8, 3 dates, 2 flags, doctype,
    // rating and duration with 4, notes 4, assets 6.
    EXPECT_EQ(rules, 35 * 8 + 6 * 8 + 3 * 2 + 2 * 2 + 2 + 2 * 4 + 4 + 6);
}

// Rules on files and notes match through the ids of their owners: thousands of
// them, none, and their negations, alone and beside other conditions, run
// once and monitored alike.
TEST_F(AdvanceQueryEvaluation, RulesOnFilesAndNotesOverManyItems) {
    using testing::saveRecord;
    // File, PDF, note and title depend on the number modulo 2, 4, 3 and 7, so the pattern repeats
    // every 84 items and each possible combination occurs many times. Among 3000 items, 1500 have
    // a file, 750 of them a PDF, 1000 have a note and 429 are titled "Alpha".
    constexpr int count = 3000;
    // Declared before the database, so it is destroyed after it and the folder outlasts the open
    // files.
    QTemporaryDir bigDir;
    docdb::Database big(QStringLiteral("big"), bigDir.path());
    big.inBatch([&] {
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("item%1").arg(i);
            saveRecord(big, id, QStringLiteral("I"), {{"title", i % 7 == 0 ? "Alpha" : "beta"}});
            if (i % 2 == 0)
                saveRecord(big, QStringLiteral("f%1").arg(i), QStringLiteral("AST"),
                           {{"item", id}, {"pathname", i % 4 == 0 ? "x.pdf" : "x.epub"}});
            if (i % 3 == 0)
                saveRecord(big, QStringLiteral("n%1").arg(i), QStringLiteral("N"),
                           {{"item", id}, {"md", "text"}});
        }
        // Owners that are no items.
        saveRecord(big, "orphan", QStringLiteral("AST"), {{"item", "gone"}, {"pathname", "y.pdf"}});
        // Its owner n0 is a record that exists, but a note and not an item, while the file above
        // belongs to an id that is nowhere. Both match rules on files or notes, so a query that
        // passed owner ids on unchecked would return "n0" or "gone" and fail the comparison.
        saveRecord(big, "mine", QStringLiteral("N"), {{"item", "n0"}, {"md", "text"}});
    });
    // These four repeat the conditions of the writing loop and must change together with it, as
    // the expected ids are worked out from them alone.
    const auto file = [](int i) { return i % 2 == 0; };
    const auto pdf = [](int i) { return i % 4 == 0; };
    const auto note = [](int i) { return i % 3 == 0; };
    const auto alpha = [](int i) { return i % 7 == 0; };
    // The predicates hold the lambdas above by reference, so the table must not outlive them. For
    // the nested rule, item2 matches (EPUB, no note), item6 does not (EPUB with a note), and item0
    // matches by its title despite its PDF and note.
    const struct {
        const char* label;
        QString rule;
        std::function<bool(int)> matches;
    } cases[] = {
        {"asset exist", one("assets", "opAstExist"), file},
        {"asset exist not", one("assets", "opAstExistNot"), [&](int i) { return !file(i); }},
        {"asset ends with", one("assets", "opAstEndsWith", ".PDF"), pdf},
        {"asset contain not", one("assets", "opAstContainNot", "pdf"), [&](int i) { return !pdf(i); }},
        {"asset contain nothing", one("assets", "opAstContain", "nomatch"), [](int) { return false; }},
        {"asset contain not nothing", one("assets", "opAstContainNot", "nomatch"), [](int) { return true; }},
        {"note contain not nothing", one("notes", "opNteContainNot", "nomatch"), [](int) { return true; }},
        {"note and title",
         text(set("ALL", json::array({leaf("notes", "opNteExist"), leaf("title", "opStrIs", "alpha")}))),
         [&](int i) { return note(i) && alpha(i); }},
        {"no file or a note",
         text(set("ANY",
                  json::array({leaf("assets", "opAstExistNot"), leaf("notes", "opNteContain", "TEXT")}))),
         [&](int i) { return !file(i) || note(i); }},
        {"a PDF and no note",
         text(set("ALL",
                  json::array({leaf("assets", "opAstEndsWith", "pdf"), leaf("notes", "opNteExistNot")}))),
         [&](int i) { return pdf(i) && !note(i); }},
        {"nested: alpha, or an EPUB without a note",
         text(set("ANY", json::array({leaf("title", "opStrIs", "alpha"),
                                      set("ALL", json::array({leaf("assets", "opAstEndsWith", ".epub"),
                                                              leaf("notes", "opNteExistNot")}))}))),
         [&](int i) { return alpha(i) || (file(i) && !pdf(i) && !note(i)); }},
    };
    int group = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QSet<QString> expected;
        for (int i = 0; i < count; ++i)
            if (c.matches(i))
                expected.insert(QStringLiteral("item%1").arg(i));
        const QStringList once = engine->executeRule(c.rule, big);
        EXPECT_EQ(QSet<QString>(once.begin(), once.end()), expected);
        // Each case gets a group id of its own, g1 to g11, so the monitors of earlier cases keep
        // running beside the new one. The first result of a monitor must equal that of the single
        // run.
        const auto monitored = engine->restartGroupMonitor(QStringLiteral("g%1").arg(++group), c.rule, big);
        // The result is dereferenced on the next line, so the test stops here if the monitor gave
        // none.
        ASSERT_TRUE(monitored);
        EXPECT_EQ(QSet<QString>(monitored->begin(), monitored->end()), expected);
        EXPECT_EQ(LogCapture::installed().take(), QStringList());
    }
    // The engine belongs to the fixture and outlives this local database, so its monitors have to
    // go before the database is closed.
    engine->removeAllMonitors();
    big.close();
}

} // namespace
} // namespace lv

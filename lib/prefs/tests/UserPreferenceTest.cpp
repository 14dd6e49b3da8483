/*
 * Tests the preferences kept under short "CU" keys in one JSON object, from parsing through the
 * setters to the saved text. A key that is missing or unreadable reads as its default. A setter
 * announces a change only when the value differs, and serializedChanges() gives nullopt until
 * something has changed. Saving builds on the stored object, so unknown or unreadable members stay
 * as they were until their own setter replaces them. The table header differs from the rest,
 * because merely reading it can store default columns and count as a change.
 */
#include "lib/prefs/UserPreference.h"
#include "lib/prefs/PrefsJson.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using prefsjson::Json;
using HeaderInfo = UserPreference::HeaderInfo;
using HeaderSortInfo = UserPreference::HeaderSortInfo;

// Counts the change announcements of one preferences object.
struct Counted {
    // The subscription is declared after the preferences, so it is created from a finished object
    // and destroyed first. Its lambda holds this object's address, so a Counted must stay where it
    // was built.
    explicit Counted(const char* json = "{}")
        : prefs(QString::fromUtf8(json)),
          sub(prefs.objectDidChange().sink([this](const Void&) { ++changes; })) {}
    // With nothing to save, the result is a null Json, which keeps it distinct from an empty
    // object.
    Json saved() const {
        const auto text = prefs.serializedChanges();
        return text ? Json::parse(text->toStdString()) : Json();
    }
    UserPreference prefs;
    reactive::AnyCancellable sub;
    int changes = 0;
};

Json defaultRulesJson() {
    return prefsjson::encodeRules(CitationStyleRule::defaultRules());
}

// Every stored member with its default, as a new library saves it.
const Json& defaults() {
    // Lists 46 members. "CU45" is left out because its rules are generated, and the test adds it
    // to reach 47. The gaps in the numbering are intended: "CU6", for one, is treated as an
    // unknown key.
    static const Json json = Json::parse(R"({
        "CU1":true,"CU2":true,"CU3":true,"CU4":true,"CU5":[],"CU7":false,"CU8":false,"CU9":2,
        "CU12":false,"CU13":"latex","CU14":"latex","CU15":true,"CU17":true,"CU18":true,"CU19":true,
        "CU20":true,"CU21":true,"CU22":true,"CU23":true,"CU24":true,"CU25":false,"CU26":true,
        "CU30":{},"CU31":{},"CU32":"","CU33":true,"CU34":true,"CU35":true,
        "CU36":"[auth]_[veryshorttitle]_[year]","CU37":true,"CU38":true,"CU39":true,
        "CU40":"[auth]_[veryshorttitle]_[year]","CU41":false,"CU43":false,"CU44":"#default",
        "CU46":true,"CU50":"han","CU51":"tomorrow","CU52":true,"CU53":true,"CU54":true,"CU55":true,
        "CU56":false,"CU57":false,"CU58":"\\[#[Citation]\\]: "})");
    return json;
}

TEST(UserPreference, EveryKeyHasItsDefaultAndRoundTrips) {
    Counted fresh;
    EXPECT_EQ(fresh.prefs.serializedChanges(), std::nullopt);
    EXPECT_EQ(fresh.prefs.citeMarkdownPrefixRule(), UserPreference::defaultCiteMdPrefixRule);
    // The doubled backslashes in the JSON stand for single ones, and the space after the colon
    // counts too, which gives 17.
    EXPECT_EQ(UserPreference::defaultCiteMdPrefixRule.size(), 17);
    EXPECT_EQ(fresh.prefs.fastCopy(), ExportationID::fromCiteStyleRuleID("default"));
    EXPECT_EQ(fresh.prefs.citeStyleRules(), CitationStyleRule::defaultRules());

    // Going to false and back ends on the default but still counts as changed, so the full object
    // is written. No comparison with the loaded values takes place at save time.
    fresh.prefs.setExportNote(false);
    fresh.prefs.setExportNote(true);
    Json expected = defaults();
    expected["CU45"] = defaultRulesJson();
    EXPECT_EQ(fresh.saved(), expected);
    EXPECT_EQ(expected.size(), 47u);

    // Values unlike the defaults survive a save and a reload.
    Json changed = Json::parse(R"({
        "CU1":false,"CU2":false,"CU3":false,"CU4":false,"CU5":["book","jour"],"CU7":true,"CU8":true,"CU9":-4,
        "CU12":true,"CU13":"html","CU14":"rtf","CU15":false,"CU17":false,"CU18":false,"CU19":false,
        "CU20":false,"CU21":false,"CU22":false,"CU23":false,"CU24":false,"CU25":true,"CU26":false,
        "CU30":{"last":[{"id":"title","width":120.5}],"wide":[{"id":"au0","width":3.0}]},
        "CU31":{"last":[{"id":"date","descent":true}]},"CU32":"größe","CU33":false,"CU34":false,"CU35":false,
        "CU36":"[year]","CU37":false,"CU38":false,"CU39":false,"CU40":"[title]","CU41":true,"CU43":true,
        "CU44":"@ris","CU45":[{"id":"#mine","name":"Mine","format":"html","lang":"de-DE",
                               "styles":[{"dt":"jour","sid":"ieee"},{"dt":"_all_","sid":"mla"}]}],
        "CU46":false,"CU50":"a","CU51":"b","CU52":false,"CU53":false,"CU54":false,"CU55":false,
        "CU56":true,"CU57":true,"CU58":"> "})");
    Counted loaded(changed.dump().c_str());
    // A negative density is kept as it is, without clamping.
    EXPECT_EQ(loaded.prefs.tableDensity(), -4);
    EXPECT_EQ(loaded.prefs.lastQuery(), QStringLiteral("größe"));
    EXPECT_EQ(loaded.prefs.fastCopy(), ExportationID::ris());
    EXPECT_EQ(loaded.prefs.favouriteDocTypes(), QStringList({"book", "jour"}));
    // The pair of calls only makes the object savable. It ends on the loaded value, so the output
    // can be compared with the entire input.
    loaded.prefs.setNotePanelSort(false);
    loaded.prefs.setNotePanelSort(true);
    EXPECT_EQ(loaded.saved(), changed);
}

// A number is accepted when it is whole, so 3.0 reads as 3 and 3.5 does not. Strings and booleans
// are not converted, and 18446744073709551615 is beyond the qint64 maximum of 9223372036854775807.
// Text that is no JSON object gives the defaults.
TEST(UserPreference, ReadRuleFallsBackToTheDefault) {
    const struct {
        const char* json;
        qint64 density;
    } cases[] = {
        {R"({"CU9":3})", 3},    {R"({"CU9":3.0})", 3},
        {R"({"CU9":"3"})", 2},  {R"({"CU9":null})", 2},
        {R"({"CU9":3.5})", 2},  {R"({"CU9":[3]})", 2},
        {R"({"CU9":true})", 2}, {"not json", 2},
        {"[1,2]", 2},           {R"({"CU9":18446744073709551615})", 2},
    };
    for (const auto& c : cases) {
        UserPreference prefs(QString::fromUtf8(c.json));
        EXPECT_EQ(prefs.tableDensity(), c.density) << c.json;
    }
    EXPECT_TRUE(UserPreference(R"({"CU1":[true]})").exportNote());
    EXPECT_FALSE(UserPreference(R"({"CU6":true,"CU1":false})").exportNote());
    // A list is taken whole or not at all: the 3 costs "jour" its place as well.
    EXPECT_EQ(UserPreference(R"({"CU5":["jour",3]})").favouriteDocTypes(), QStringList());
    EXPECT_EQ(UserPreference(R"({"CU45":[{"id":"#a"},{"name":"b"}]})").citeStyleRules(),
              CitationStyleRule::defaultRules());
}

TEST(UserPreference, OnlyEffectiveChangesCount) {
    Counted c;
    // These three calls pass the defaults, which must not write them out or announce anything.
    c.prefs.setExportNote(true);
    c.prefs.setTableDensity(2);
    c.prefs.setFastCopy(ExportationID::fromCiteStyleRuleID("default"));
    EXPECT_EQ(c.changes, 0);
    EXPECT_EQ(c.prefs.serializedChanges(), std::nullopt);

    c.prefs.setExportNote(false);
    c.prefs.setExportNote(false);
    EXPECT_EQ(c.changes, 1);
    c.prefs.setFastCopy(ExportationID::ris());
    EXPECT_EQ(c.saved()["CU44"], "@ris");
    EXPECT_EQ(c.changes, 2);
}

TEST(UserPreference, SavingKeepsWhatItCannotReadOrDoesNotKnow) {
    Counted c(R"({"CU6":true,"CU99":{"future":1},"CU9":"dense","CU45":[{"name":"no id"}],"CU1":false})");
    EXPECT_EQ(c.prefs.tableDensity(), 2);
    EXPECT_EQ(c.prefs.citeStyleRules(), CitationStyleRule::defaultRules());
    // Changing an unrelated setting forces a save, which must carry the unreadable "CU9" and
    // "CU45" along instead of replacing them with the defaults in use.
    c.prefs.setExportMeta(false);
    const Json saved = c.saved();
    EXPECT_EQ(saved["CU6"], true);
    EXPECT_EQ(saved["CU99"], Json::parse(R"({"future":1})"));
    EXPECT_EQ(saved["CU9"], "dense");
    EXPECT_EQ(saved["CU45"], Json::parse(R"([{"name":"no id"}])"));
    EXPECT_EQ(saved["CU1"], false);
    EXPECT_EQ(saved["CU2"], false);

    // Once changed, the setting's own value replaces what was stored.
    c.prefs.setTableDensity(1);
    EXPECT_EQ(c.saved()["CU9"], 1);
}

TEST(UserPreference, TableHeaderResetsToTheDefaultColumns) {
    Counted c;
    // The first read finds no columns, stores the nine defaults and announces that. The second
    // read finds them and stays silent.
    const QList<HeaderInfo> columns = c.prefs.unifiedTableHeader();
    ASSERT_EQ(columns.size(), 9);
    EXPECT_EQ(columns.front(), (HeaderInfo{"assets", 0}));
    EXPECT_EQ(columns.back(), (HeaderInfo{"doctype", 0}));
    EXPECT_EQ(c.changes, 1);
    EXPECT_EQ(c.prefs.unifiedTableHeader(), columns);
    EXPECT_EQ(c.changes, 1);
    EXPECT_EQ(c.saved()["CU30"]["last"].size(), 9u);

    // The sort is filled in separately from the columns, so its first read is a change of its own.
    EXPECT_EQ(c.prefs.unifiedTableHeaderSort(), QList<HeaderSortInfo>({{"title", false}}));
    EXPECT_EQ(c.changes, 2);

    c.prefs.setUnifiedTableHeader(columns);
    EXPECT_EQ(c.changes, 2);
    // An empty list is accepted as a change, but the next read treats it like a missing one and
    // stores the defaults again, hence 3 and then 4.
    c.prefs.setUnifiedTableHeader({});
    EXPECT_EQ(c.changes, 3);
    EXPECT_EQ(c.prefs.unifiedTableHeader().size(), 9);
    EXPECT_EQ(c.changes, 4);
}

TEST(UserPreference, TheSortReadWithItsDefaultStoresNothing) {
    Counted c;
    // Unlike unifiedTableHeaderSort(), this getter returns the default without storing it, so it
    // suits callers that must not cause a save.
    EXPECT_EQ(c.prefs.unifiedTableHeaderSortOrDefault(), QList<HeaderSortInfo>({{"title", false}}));
    EXPECT_EQ(c.changes, 0);
    EXPECT_FALSE(c.prefs.serializedChanges());
    c.prefs.setUnifiedTableHeaderSort({{"date", true}});
    EXPECT_EQ(c.prefs.unifiedTableHeaderSortOrDefault(), QList<HeaderSortInfo>({{"date", true}}));
}

TEST(UserPreference, TableHeaderWritesOnlyTheLastEntry) {
    Counted c(
        R"({"CU30":{"last":[{"id":"title","width":10}],"other":[{"id":"au0","width":1,"extra":true}]}})");
    EXPECT_EQ(c.prefs.unifiedTableHeader(), QList<HeaderInfo>({{"title", 10}}));
    c.prefs.setUnifiedTableHeader({{"title", 11}});
    EXPECT_EQ(c.changes, 1);
    const Json saved = c.saved();
    // The other entry keeps its columns but loses "extra": a readable header is decoded and
    // written anew, so unknown members inside it do not survive.
    EXPECT_EQ(saved["CU30"]["other"], Json::parse(R"([{"id":"au0","width":1.0}])"));
    EXPECT_EQ(saved["CU30"]["last"], Json::parse(R"([{"id":"title","width":11.0}])"));
}

TEST(UserPreference, UndecodableHeaderFallsBackAndResets) {
    // One column without a width, or with a width given as text, discards the stored columns, and
    // the read then stores the defaults.
    for (const char* json :
         {R"({"CU30":{"last":[{"id":"title"}]}})", R"({"CU30":{"last":[{"id":"t","width":"9"}]}})"}) {
        Counted c(json);
        EXPECT_EQ(c.prefs.unifiedTableHeader(), UserPreference::defaultTableHeader()) << json;
        EXPECT_EQ(c.changes, 1);
    }
}

TEST(UserPreference, WidthsThatJsonCannotHoldFailTheSave) {
    Counted c;
    c.prefs.setUnifiedTableHeader({{"title", std::numeric_limits<double>::quiet_NaN()}});
    // JSON has no form for NaN, so the save fails. This nullopt looks the same as the one for an
    // unchanged object.
    EXPECT_EQ(c.prefs.serializedChanges(), std::nullopt);
    // A column whose width is not a number equals nothing: setting it again is a change.
    c.prefs.setUnifiedTableHeader({{"title", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_EQ(c.changes, 2);
    c.prefs.setUnifiedTableHeader({{"title", 5}});
    EXPECT_NE(c.prefs.serializedChanges(), std::nullopt);
}

} // namespace
} // namespace lv

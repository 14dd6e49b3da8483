/*
 * Pins down how citation style rules are read from and written to JSON. Reading is forgiving and
 * normalises: defaults fill the gaps and the style list is reordered, with the id as the one field
 * that must be present. Writing keeps a rule as it is, so a round trip can return a different
 * rule, and the later tests fix exactly where that happens.
 */
#include "lib/prefs/CitationStyleRule.h"
#include "lib/prefs/PrefsJson.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using prefsjson::Json;
using Style = CitationStyleRule::Style;
using Format = CitationStyleRule::Format;

// Json::parse() throws on malformed text by itself, so each literal has to be valid JSON for the
// rule reader to be what is tested.
CitationStyleRule decode(const char* text) {
    return prefsjson::decodeRule(Json::parse(text));
}

TEST(CitationStyleRule, FormatsRoundTripTheirRawValues) {
    // The list is written by hand: a new format is not covered until it is added here.
    for (Format format :
         {Format::text, Format::html, Format::latex, Format::rtf, Format::markdown, Format::markdownInline})
        EXPECT_EQ(CitationStyleRule::formatFromRawValue(CitationStyleRule::rawValue(format)), format);
    // Raw values are matched with their case, so the capital letter makes this one unknown.
    EXPECT_EQ(CitationStyleRule::formatFromRawValue("Markdown"), std::nullopt);
}

TEST(CitationStyleRule, StyleWithoutDocTypeIsTheAllTypesEntry) {
    // A style without a document type is held as "_all_", which makes both spellings equal.
    EXPECT_EQ(Style(std::nullopt, "apa"), Style(QStringLiteral("_all_"), "apa"));
    EXPECT_EQ(Style(QStringLiteral("jour"), "ieee").docType, u"jour");
}

TEST(CitationStyleRule, ReadingFillsDefaultsAndNormalisesStyles) {
    const struct {
        const char* name;
        const char* json;
        // Expected order after reading: the first "_all_" entry goes last, further ones are
        // dropped, and a list without one gains "apa". With mla, apa, x and y in "second all
        // dropped", x and y keep their order although both are for "book", then mla follows and
        // apa is gone.
        QList<Style> styles;
        // A missing name or one of the wrong kind becomes "Untitled Style", but an empty string is
        // a name and stays.
        const char* ruleName;
        Format format;
        // "n" is used unless it is empty or "_"; then "lang" is, and "_" remains when that is
        // missing or not a string.
        const char* language;
    } cases[] = {
        {"only id", R"({"id":"#r"})", {Style(std::nullopt, "apa")}, "Untitled Style", Format::text, "_"},
        {"all first moves to the end",
         R"({"id":"#r","styles":[{"dt":"_all_","sid":"mla"},{"dt":"jour","sid":"ieee"}]})",
         {Style(QStringLiteral("jour"), "ieee"), Style(std::nullopt, "mla")},
         "Untitled Style",
         Format::text,
         "_"},
        {"second all dropped",
         R"({"id":"#r","styles":[{"dt":"_all_","sid":"mla"},{"dt":"_all_","sid":"apa"},{"dt":"book","sid":"x"},{"dt":"book","sid":"y"}]})",
         {Style(QStringLiteral("book"), "x"), Style(QStringLiteral("book"), "y"), Style(std::nullopt, "mla")},
         "Untitled Style",
         Format::text,
         "_"},
        {"no all gains apa",
         R"({"id":"#r","styles":[{"dt":"jour","sid":"ieee"}]})",
         {Style(QStringLiteral("jour"), "ieee"), Style(std::nullopt, "apa")},
         "Untitled Style",
         Format::text,
         "_"},
        {"empty sid kept",
         R"({"id":"#r","styles":[{"dt":"_all_","sid":""}]})",
         {Style(std::nullopt, "")},
         "Untitled Style",
         Format::text,
         "_"},
        {"one unreadable entry loses the list",
         R"({"id":"#r","styles":[{"dt":"jour","sid":"ieee"},{"dt":"book"}]})",
         {Style(std::nullopt, "apa")},
         "Untitled Style",
         Format::text,
         "_"},
        {"capital Markdown is text",
         R"({"id":"#r","format":"Markdown","name":""})",
         {Style(std::nullopt, "apa")},
         "",
         Format::text,
         "_"},
        {"markdownInline",
         R"({"id":"#r","format":"markdownInline"})",
         {Style(std::nullopt, "apa")},
         "Untitled Style",
         Format::markdownInline,
         "_"},
        {"n wins over lang",
         R"({"id":"#r","n":"de-DE","lang":"fr-FR"})",
         {Style(std::nullopt, "apa")},
         "Untitled Style",
         Format::text,
         "de-DE"},
        {"n underscore uses lang",
         R"({"id":"#r","n":"_","lang":"fr-FR"})",
         {Style(std::nullopt, "apa")},
         "Untitled Style",
         Format::text,
         "fr-FR"},
        {"empty n uses lang",
         R"({"id":"#r","n":"","lang":"af-ZA"})",
         {Style(std::nullopt, "apa")},
         "Untitled Style",
         Format::text,
         "af-ZA"},
        {"lang of wrong kind",
         R"({"id":"#r","lang":3,"name":7})",
         {Style(std::nullopt, "apa")},
         "Untitled Style",
         Format::text,
         "_"},
    };
    for (const auto& c : cases) {
        // All cases share the assertions below, so the trace is what tells which one failed.
        SCOPED_TRACE(c.name);
        const CitationStyleRule rule = decode(c.json);
        EXPECT_EQ(rule.id().id(), u"#r");
        EXPECT_EQ(rule.styles(), c.styles);
        EXPECT_EQ(rule.name(), QString::fromUtf8(c.ruleName));
        EXPECT_EQ(rule.format(), c.format);
        EXPECT_EQ(rule.language(), QString::fromUtf8(c.language));
    }
}

TEST(CitationStyleRule, IdIsRequiredAndKeptUnchecked) {
    EXPECT_THROW(decode(R"({"name":"x"})"), prefsjson::DecodeError);
    EXPECT_THROW(decode(R"({"id":5})"), prefsjson::DecodeError);
    // This text is a JSON string, not an object: an id alone does not make a rule.
    EXPECT_THROW(decode(R"("#default")"), prefsjson::DecodeError);
    // The leading "#" of the other ids is not required when reading.
    EXPECT_EQ(decode(R"({"id":"plain"})").id().id(), u"plain");
    // One unreadable rule makes the whole list unreadable.
    EXPECT_THROW(prefsjson::decodeRules(Json::parse(R"([{"id":"#a"},{"name":"b"}])")),
                 prefsjson::DecodeError);
}

TEST(CitationStyleRule, WritesEveryKeyAndReadsBackTheDefaultWithUnderscoreLanguage) {
    const CitationStyleRule rule = CitationStyleRule::defaultRules().front();
    const Json json = prefsjson::encodeRule(rule);
    EXPECT_EQ(json, Json::parse(R"({"id":"#default","name":"Default Style Rule","format":"text","lang":"",
                                  "styles":[{"dt":"_all_","sid":"apa"}]})"));
    const CitationStyleRule back = prefsjson::decodeRule(json);
    // The default rule has an empty language, which is written as "" and read back as "_", so the
    // rule does not survive the round trip unchanged.
    EXPECT_EQ(back.language(), u"_");
    EXPECT_NE(back, rule);
    // Changing the language alone makes the two equal, which shows that no other compared field
    // was altered.
    CitationStyleRule expected = rule;
    expected.setLanguage("_");
    EXPECT_EQ(back, expected);
}

TEST(CitationStyleRule, WritingKeepsStylesUnnormalised) {
    // The "_all_" style is put first on purpose. Reading would move it behind "jour", so finding
    // it at index 0 shows that neither the constructor nor the writer reorders.
    const CitationStyleRule rule(ExportationID("#x"), "X", Format::rtf, "en-US",
                                 {Style(std::nullopt, "apa"), Style(QStringLiteral("jour"), "ieee")});
    const Json json = prefsjson::encodeRule(rule);
    EXPECT_EQ(json["styles"][0]["dt"], "_all_");
    EXPECT_EQ(json["format"], "rtf");
    // The language goes out under "lang" alone, although reading also accepts "n".
    EXPECT_FALSE(json.contains("n"));
}

} // namespace
} // namespace lv

/*
 * Pins down an export choice as a plain id string, from which the file extension, equality, hash
 * and JSON form all follow.
 */
#include "lib/prefs/ExportationID.h"
#include "lib/prefs/PrefsJson.h"

#include <gtest/gtest.h>

#include <QSet>

namespace lv {
namespace {

TEST(ExportationID, FileExtensionComparesTheWholeIdExactly) {
    // The id is compared with its case and spaces intact, so "@BibTeX" and "@bibtex " both fall
    // through to "txt", as do rule ids and the empty id.
    const struct {
        const char* id;
        const char* extension;
    } cases[] = {
        {"@biblatex", "bib"}, {"@bibtex", "bib"},  {"@csl", "json"}, {"@ris", "ris"}, {"@BibTeX", "txt"},
        {"@endnote", "txt"},  {"#default", "txt"}, {"#", "txt"},     {"", "txt"},     {"@bibtex ", "txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportationID(QString::fromUtf8(c.id)).fileExtension(), QString::fromUtf8(c.extension))
            << c.id;
}

TEST(ExportationID, NamedConstantsAndRuleIds) {
    EXPECT_EQ(ExportationID::bibLatex().id(), u"@biblatex");
    EXPECT_EQ(ExportationID::bibtex().id(), u"@bibtex");
    EXPECT_EQ(ExportationID::cslJson().id(), u"@csl");
    EXPECT_EQ(ExportationID::ris().id(), u"@ris");
    EXPECT_EQ(ExportationID::fromCiteStyleRuleID(QStringLiteral("default")).id(), u"#default");
    // A null rule id still gets the "#" prefix, so the result is not an empty id.
    EXPECT_EQ(ExportationID::fromCiteStyleRuleID(QString()).id(), u"#");
}

TEST(ExportationID, EqualityAndHashingFollowTheId) {
    // Two separately built "@ris" values must merge, which needs equal hashes as well as equality:
    // three insertions leave two entries.
    QSet<ExportationID> set{ExportationID::ris(), ExportationID(QStringLiteral("@ris")),
                            ExportationID::bibtex()};
    EXPECT_EQ(set.size(), 2);
    EXPECT_NE(ExportationID::bibtex(), ExportationID::bibLatex());
}

TEST(ExportationID, EncodesAsABareString) {
    using prefsjson::Json;
    EXPECT_EQ(prefsjson::encodeExportationID(ExportationID::ris()).dump(), "\"@ris\"");
    EXPECT_EQ(prefsjson::decodeExportationID(Json("#default")),
              ExportationID::fromCiteStyleRuleID("default"));
    // Another JSON type throws instead of giving an empty id, so a caller that wants a default
    // must catch DecodeError.
    EXPECT_THROW(prefsjson::decodeExportationID(Json(3)), prefsjson::DecodeError);
    EXPECT_THROW(prefsjson::decodeExportationID(Json::object()), prefsjson::DecodeError);
}

} // namespace
} // namespace lv

/*
 * Translates citation output formats to and from their stored text through one shared table, and
 * builds the one-rule default list.
 */
#include "lib/prefs/CitationStyleRule.h"

#include <array>
#include <utility>

namespace lv {

namespace {

using Format = CitationStyleRule::Format;

// A format without a row here would be written as "text" by rawValue() and so read back as plain
// text. The array size has to grow with the rows.
constexpr std::array<std::pair<Format, const char16_t*>, 6> kFormats{{
    {Format::text, u"text"},
    {Format::html, u"html"},
    {Format::latex, u"latex"},
    {Format::rtf, u"rtf"},
    {Format::markdown, u"markdown"},
    {Format::markdownInline, u"markdownInline"},
}};

} // namespace

// Matching is exact and case-sensitive: "html" is found, "HTML" gives nullopt, and the caller
// chooses the fallback.
std::optional<CitationStyleRule::Format> CitationStyleRule::formatFromRawValue(const QString& raw) {
    for (const auto& [format, text] : kFormats) {
        if (raw == QStringView(text))
            return format;
    }
    return std::nullopt;
}

QString CitationStyleRule::rawValue(Format format) {
    for (const auto& [candidate, text] : kFormats) {
        if (candidate == format)
            return QString::fromUtf16(text);
    }
    return QStringLiteral("text");
}

QList<CitationStyleRule> CitationStyleRule::defaultRules() {
    return {CitationStyleRule(ExportationID::fromCiteStyleRuleID(QStringLiteral("default")),
                              QStringLiteral("Default Style Rule"), Format::text, QString(),
                              {Style(std::nullopt, QStringLiteral("apa"))})};
}

} // namespace lv

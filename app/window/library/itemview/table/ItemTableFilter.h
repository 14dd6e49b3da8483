#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace lv {

class Regex;

// The table's three filters as last read from the store.
struct ItemTableFilterValues {
    QSet<QString> keywords;
    std::optional<double> dayFilter; // seconds before now
    QString text;

    bool isActive() const { return !keywords.isEmpty() || dayFilter.has_value() || !text.isEmpty(); }
    friend bool operator==(const ItemTableFilterValues&, const ItemTableFilterValues&) = default;
};

// The text filter's rules, apart from the data source's caches.
namespace ItemTableFilter {

// Column keys the text filter never searches.
const QSet<QString>& textFilterExcludedAttrs();

// Runs of Chinese, Japanese and Korean characters, compiled once.
const Regex& cjkRunExpression();

// The tokens of a lowercased query, in query order: words between spaces, and
// each character of a CJK run by itself. The ideographic space and the line feed
// inside a run separate tokens as a space does.
QStringList textFilterTokens(const QString& query);

// Whether the tokens occur in order across the values: each token is searched
// from where the one before it was found, in that value and then the later ones.
bool matchesTextFilter(const QStringList& values, const QStringList& tokens);

// The values in one string, each after a separator: what a data source keeps
// per item instead of a list.
QString joinTextFilterValues(const QStringList& values);
// matchesTextFilter over joined values, with the same answers.
bool matchesJoinedTextFilter(const QString& joined, const QStringList& tokens);

} // namespace ItemTableFilter

} // namespace lv

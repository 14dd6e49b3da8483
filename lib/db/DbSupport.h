#pragma once

// Small helpers the record model needs from the core utilities. They stand in
// for lib/util until its text, date, regex and logging helpers land, and keep
// the record code written against one narrow surface.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lv::dbsupport {

void logWarning(const QString& message);
void logError(const QString& message);

// Current time in whole seconds since 1970, truncated toward zero.
int64_t nowSeconds();
// Current time in seconds since 1970 with fractions.
double nowSecondsExact();

// The "localized standard" order: ICU collation of the current locale in
// numeric mode ("Item 9" before "Item 10"). Negative, zero or positive.
int localizedStandardCompare(const QString& a, const QString& b);

// Stable ascending order by a text key computed once per element.
template <class T, class KeyFn> std::vector<T> localizedStandardSorted(std::vector<T> elements, KeyFn key) {
    std::vector<std::pair<QString, size_t>> keyed;
    keyed.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        keyed.emplace_back(key(elements[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return localizedStandardCompare(a.first, b.first) < 0;
    });
    std::vector<T> out;
    out.reserve(elements.size());
    for (const auto& k : keyed)
        out.push_back(std::move(elements[k.second]));
    return out;
}

// One compiled ICU regular expression; a pattern that does not compile
// matches nothing (a warning is logged when it is made).
class DbRegex {
public:
    struct Match {
        qsizetype start = 0;
        qsizetype end = 0;
        std::optional<std::pair<qsizetype, qsizetype>> group1; // [start, end)
    };

    DbRegex(const QString& pattern, bool caseInsensitive = false, bool multiline = false);
    ~DbRegex();
    DbRegex(const DbRegex&) = delete;
    DbRegex& operator=(const DbRegex&) = delete;

    bool isValid() const;
    bool matches(const QString& text) const; // a match anywhere
    std::vector<Match> allMatches(const QString& text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Whole seconds since 1970 of a date text, 0 when no known form reads it.
int64_t parseDateString(const QString& text);
// Seconds of a "d:h:m:s" duration text; unreadable fields count 0.
double parseDurationString(const QString& text);
// "mm:ss", "hh:mm:ss" or "d:hh:mm:ss"; empty for 0.
QString stringFromDuration(double seconds);

// Free-form date reading for texts that look like no plain numeric date:
// the automatic formats in the user's region, then RSS, then ISO 8601.
// Gives the calendar date as "yyyy-MM-dd", or nothing.
std::optional<QString> freeFormDateText(const QString& text);

struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};
std::optional<Rgba> parseHexColorComponents(const QString& text);

// Trims the white-space set of the platform (spaces and tabs, not line breaks).
QString trimSpaces(const QString& text);

} // namespace lv::dbsupport

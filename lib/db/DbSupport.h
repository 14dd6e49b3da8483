#pragma once

// Small helpers of the record model: logging, clock, the localized standard
// order and free-form dates. Logging and the localized order stand in for the
// framework logger and the sequence helpers of lib/util until those land.

#include <QString>

#include <algorithm>
#include <cstdint>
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

// Free-form date reading for texts that look like no plain numeric date:
// the automatic formats in the user's region, then RSS, then ISO 8601.
// Gives the calendar date as "yyyy-MM-dd", or nothing.
std::optional<QString> freeFormDateText(const QString& text);

// Trims the white-space set of the platform (spaces and tabs, not line breaks).
QString trimSpaces(const QString& text);

} // namespace lv::dbsupport

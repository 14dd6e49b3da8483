#pragma once

// Small helpers of the record model: the clock in the stored units, the
// platform's white-space trim and free-form dates.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace lv::dbsupport {

// Current time in whole seconds since 1970, truncated toward zero.
int64_t nowSeconds();
// Current time in seconds since 1970 with fractions.
double nowSecondsExact();

// Free-form date reading for texts that look like no plain numeric date:
// the automatic formats in the user's region, then RSS, then ISO 8601.
// Gives the calendar date as "yyyy-MM-dd", or nothing.
std::optional<QString> freeFormDateText(const QString& text);

// Trims the white-space set of the platform (spaces and tabs, not line breaks).
QString trimSpaces(const QString& text);

} // namespace lv::dbsupport

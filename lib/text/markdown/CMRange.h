#pragma once

#include <QtGlobal>

namespace lv {

// A UTF-16 range of a QString, like the platform's NSRange.
struct CMRange {
    qsizetype location = 0;
    qsizetype length = 0;
    qsizetype upperBound() const { return location + length; }
    bool operator==(const CMRange&) const = default;
};

// A range of string positions that fall on character (grapheme) boundaries.
struct CMIndexRange {
    qsizetype lower = 0;
    qsizetype upper = 0;
    bool operator==(const CMIndexRange&) const = default;
};

} // namespace lv

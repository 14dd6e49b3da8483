#pragma once

#include <QtGlobal>

namespace lv {

// A range of UTF-16 units, as the platform's text ranges count them.
struct NSRange {
    qsizetype location = 0;
    qsizetype length = 0;

    static constexpr NSRange fromBounds(qsizetype lowerBound, qsizetype upperBound) {
        return {lowerBound, upperBound - lowerBound};
    }
    constexpr qsizetype upperBound() const { return location + length; }

    constexpr bool isDisjoint(const NSRange& other) const {
        return other.location >= upperBound() || location >= other.upperBound();
    }
    constexpr bool contains(const NSRange& other) const {
        return other.location >= location && other.upperBound() <= upperBound();
    }
    // Narrows the range by n on both sides; a range too short for that stays as it is.
    constexpr NSRange trimming(qsizetype n) const {
        if (2 * n >= length) {
            return *this;
        }
        return {location + n, length - 2 * n};
    }

    friend constexpr bool operator==(const NSRange&, const NSRange&) = default;
};

} // namespace lv

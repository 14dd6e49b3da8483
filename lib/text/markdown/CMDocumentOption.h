#pragma once

#include <cstdint>

namespace lv {

// Parse and render switches: the bits of cmark-gfm's option word, plus
// optSortFootnote, which is ours and never reaches the library.
struct CMDocumentOption {
    int32_t rawValue = 0;

    constexpr CMDocumentOption() = default;
    constexpr explicit CMDocumentOption(int32_t raw) : rawValue(raw) {}
    constexpr bool operator==(const CMDocumentOption&) const = default;
    constexpr CMDocumentOption operator|(CMDocumentOption o) const {
        return CMDocumentOption(rawValue | o.rawValue);
    }
    constexpr CMDocumentOption operator-(CMDocumentOption o) const {
        return CMDocumentOption(rawValue & ~o.rawValue);
    }
    constexpr bool contains(CMDocumentOption o) const { return (rawValue & o.rawValue) == o.rawValue; }

    static const CMDocumentOption sourcepos, hardBreaks, noBreaks, normalize, validateUtf8, smart, preLang,
        liberalHtmlTags, footnotes, strikethroughDoubleTilde, tablePreferStyleAttributes, optFullInfoString,
        unsafe, optSortFootnote, defaultOptions;

    // The bits handed to the library.
    constexpr int32_t libraryBits() const { return rawValue & ~optSortFootnoteBit; }

    static constexpr int32_t optSortFootnoteBit = 0x40000;
};

inline constexpr CMDocumentOption CMDocumentOption::sourcepos{2};
inline constexpr CMDocumentOption CMDocumentOption::hardBreaks{4};
inline constexpr CMDocumentOption CMDocumentOption::noBreaks{16};
inline constexpr CMDocumentOption CMDocumentOption::normalize{256};
inline constexpr CMDocumentOption CMDocumentOption::validateUtf8{512};
inline constexpr CMDocumentOption CMDocumentOption::smart{1024};
inline constexpr CMDocumentOption CMDocumentOption::preLang{2048};
inline constexpr CMDocumentOption CMDocumentOption::liberalHtmlTags{4096};
inline constexpr CMDocumentOption CMDocumentOption::footnotes{0x2000};
inline constexpr CMDocumentOption CMDocumentOption::strikethroughDoubleTilde{0x4000};
inline constexpr CMDocumentOption CMDocumentOption::tablePreferStyleAttributes{0x8000};
inline constexpr CMDocumentOption CMDocumentOption::optFullInfoString{0x10000};
inline constexpr CMDocumentOption CMDocumentOption::unsafe{0x20000};
// Its own bit: sharing unsafe's bit would make every sorted export keep raw
// HTML and dangerous link targets.
inline constexpr CMDocumentOption CMDocumentOption::optSortFootnote{CMDocumentOption::optSortFootnoteBit};
// sourcepos | noBreaks | preLang | footnotes | optFullInfoString = 0x12812
inline constexpr CMDocumentOption CMDocumentOption::defaultOptions{0x12812};

} // namespace lv

/*
 * Gives the Markdown tree one fixed set of node codes, plus small enums for list style, list
 * delimiter and tree-walk events. A CMNodeType is a plain 32-bit value compared by equality, so it
 * can be copied freely and tested against the named constants. The top bits of the code separate
 * blocks from inlines. The three conversion functions take a raw number and return an optional, so
 * callers must handle an empty result.
 */
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace lv {

// Node type codes of the Markdown tree. The codes are the system's own: block
// types carry 0x8000, inline types 0xC000, and the math types sit between the
// parser's core types, so cmark-gfm's runtime codes are mapped onto these.
struct CMNodeType {
    uint32_t rawValue = 0;

    constexpr CMNodeType() = default;
    constexpr explicit CMNodeType(uint32_t raw) : rawValue(raw) {}
    constexpr bool operator==(const CMNodeType&) const = default;
    // Both top bits must be set, since blocks share the 0x8000 bit. For 0xC00B the mask leaves
    // 0xC000, so it is inline; for 0x800B it leaves 0x8000, so it is not. The zero code of none is
    // not inline either.
    constexpr bool isInline() const { return (rawValue & 0xC000) == 0xC000; }

    QString debugDescription() const;

    static const CMNodeType none, document, blockQuote, list, item, codeBlock, htmlBlock, customBlock,
        paragraph, heading, thematicBreak, latexBlock, footnoteDefinition, text, softBreak, lineBreak, code,
        htmlInline, customInline, emphasis, strong, link, image, latex, footnoteReference, table, tableRow,
        tableCell, strikethrough, subscript, highlight, superscript;
};

// The constants are declared const in the struct and defined here as constexpr, because the struct
// is still incomplete inside its own body. Being inline, they can be defined in a header that
// several sources include.
inline constexpr CMNodeType CMNodeType::none{0};
inline constexpr CMNodeType CMNodeType::document{0x8001};
inline constexpr CMNodeType CMNodeType::blockQuote{0x8002};
inline constexpr CMNodeType CMNodeType::list{0x8003};
inline constexpr CMNodeType CMNodeType::item{0x8004};
inline constexpr CMNodeType CMNodeType::codeBlock{0x8005};
inline constexpr CMNodeType CMNodeType::htmlBlock{0x8006};
inline constexpr CMNodeType CMNodeType::customBlock{0x8007};
inline constexpr CMNodeType CMNodeType::paragraph{0x8008};
inline constexpr CMNodeType CMNodeType::heading{0x8009};
inline constexpr CMNodeType CMNodeType::thematicBreak{0x800A};
inline constexpr CMNodeType CMNodeType::latexBlock{0x800B};
inline constexpr CMNodeType CMNodeType::footnoteDefinition{0x800C};
inline constexpr CMNodeType CMNodeType::table{0x800D};
inline constexpr CMNodeType CMNodeType::tableRow{0x800E};
inline constexpr CMNodeType CMNodeType::tableCell{0x800F};
inline constexpr CMNodeType CMNodeType::text{0xC001};
inline constexpr CMNodeType CMNodeType::softBreak{0xC002};
inline constexpr CMNodeType CMNodeType::lineBreak{0xC003};
inline constexpr CMNodeType CMNodeType::code{0xC004};
inline constexpr CMNodeType CMNodeType::htmlInline{0xC005};
inline constexpr CMNodeType CMNodeType::customInline{0xC006};
inline constexpr CMNodeType CMNodeType::emphasis{0xC007};
inline constexpr CMNodeType CMNodeType::strong{0xC008};
inline constexpr CMNodeType CMNodeType::link{0xC009};
inline constexpr CMNodeType CMNodeType::image{0xC00A};
inline constexpr CMNodeType CMNodeType::latex{0xC00B};
inline constexpr CMNodeType CMNodeType::footnoteReference{0xC00C};
inline constexpr CMNodeType CMNodeType::strikethrough{0xC00D};
inline constexpr CMNodeType CMNodeType::subscript{0xC00E};
inline constexpr CMNodeType CMNodeType::highlight{0xC00F};
inline constexpr CMNodeType CMNodeType::superscript{0xC010};

enum class CMListType : uint32_t { none = 0, unordered = 1, ordered = 2 };
enum class CMDelimiterType : uint32_t { none = 0, period = 1, paren = 2 };
enum class CMEventType : uint32_t { none = 0, done = 1, enter = 2, exit = 3 };

std::optional<CMListType> cmListTypeFromRaw(uint32_t raw);
std::optional<CMDelimiterType> cmDelimiterTypeFromRaw(uint32_t raw);
std::optional<CMEventType> cmEventTypeFromRaw(uint32_t raw);

} // namespace lv

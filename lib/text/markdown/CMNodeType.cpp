/*
 * Turns raw numbers into names and enum values. Node types become the names that
 * CMNode::debugDescription prints, and the three converters check the range before they cast, so
 * that a number outside an enum comes back as nothing.
 */
#include "lib/text/markdown/CMNodeType.h"

namespace lv {

// Matches the whole value, class bits included: 0x8004 is "item" but 0xC004 is "code", so the low
// bits alone do not identify a type.
QString CMNodeType::debugDescription() const {
    switch (rawValue) {
    case 0x8001:
        return QStringLiteral("document");
    case 0x8002:
        return QStringLiteral("block_quote");
    case 0x8003:
        return QStringLiteral("list");
    case 0x8004:
        return QStringLiteral("item");
    case 0x8005:
        return QStringLiteral("code_block");
    case 0x8006:
        return QStringLiteral("html_block");
    case 0x8007:
        return QStringLiteral("custom_block");
    case 0x8008:
        return QStringLiteral("paragraph");
    case 0x8009:
        return QStringLiteral("heading");
    case 0x800A:
        return QStringLiteral("thematic_break");
    case 0x800B:
        return QStringLiteral("latex_block");
    case 0x800C:
        return QStringLiteral("footnote_definition");
    case 0x800D:
        return QStringLiteral("table");
    case 0x800E:
        return QStringLiteral("table_row");
    case 0x800F:
        return QStringLiteral("table_cell");
    case 0xC001:
        return QStringLiteral("text");
    case 0xC002:
        return QStringLiteral("softbreak");
    case 0xC003:
        return QStringLiteral("linebreak");
    case 0xC004:
        return QStringLiteral("code");
    case 0xC005:
        return QStringLiteral("html_inline");
    case 0xC006:
        return QStringLiteral("custom_inline");
    case 0xC007:
        return QStringLiteral("emph");
    case 0xC008:
        return QStringLiteral("strong");
    case 0xC009:
        return QStringLiteral("link");
    case 0xC00A:
        return QStringLiteral("image");
    case 0xC00B:
        return QStringLiteral("latex");
    case 0xC00C:
        return QStringLiteral("footnote_reference");
    case 0xC00D:
        return QStringLiteral("strikethrough");
    case 0xC00E:
        return QStringLiteral("subscript");
    case 0xC00F:
        return QStringLiteral("highlight");
    case 0xC010:
        return QStringLiteral("superscript");
    // Zero and unknown values end up here, so the function returns a name for whatever it is
    // given.
    default:
        return QStringLiteral("none");
    }
}

// 2 is converted and 3 gives nothing. CMNode::listType can pass 3, since it masks two bits, and
// then falls back to none.
std::optional<CMListType> cmListTypeFromRaw(uint32_t raw) {
    return raw <= 2 ? std::optional(CMListType(raw)) : std::nullopt;
}

// The same limit as for list types; CMNode::listDelimiterType passes two bits as well.
std::optional<CMDelimiterType> cmDelimiterTypeFromRaw(uint32_t raw) {
    return raw <= 2 ? std::optional(CMDelimiterType(raw)) : std::nullopt;
}

// Events have one value more: 3 is accepted and 4 is the first to give nothing.
std::optional<CMEventType> cmEventTypeFromRaw(uint32_t raw) {
    return raw <= 3 ? std::optional(CMEventType(raw)) : std::nullopt;
}

} // namespace lv

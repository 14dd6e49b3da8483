/*
 * Turns a colour into its stored hex text and back, leaving all parsing to
 * parseHexColorComponents.
 */
#include "lib/records/DbColor.h"

#include "lib/util/HexColor.h"

#include <algorithm>

namespace lv {

QString DbColor::hexString() const {
    auto pair = [](double c) {
        // Clamping keeps each component to two digits, so 0.5 gives 127 or "7f" and 1.2 gives
        // "ff".
        const int v = std::clamp(static_cast<int>(c * 255), 0, 255);
        return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0'));
    };
    QString out = QLatin1Char('#') + pair(red) + pair(green) + pair(blue);
    if (alpha != 1.0)
        out += pair(alpha);
    return out;
}

std::optional<DbColor> DbColor::fromHexString(const QString& text) {
    const auto c = parseHexColorComponents(text);
    if (!c)
        return std::nullopt;
    return DbColor{c->red, c->green, c->blue, c->alpha};
}

} // namespace lv

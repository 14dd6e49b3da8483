/*
 * Converts colours to and from hex text and derives lighter, darker and contrasting ones. Lighten
 * and darken share one scaling step in HSV that keeps saturation and alpha, while the luminance
 * and hex output convert to RGB first, so they accept those results directly.
 */
#include "lib/util/gui/ColorHelpers.h"

#include "lib/util/HexColor.h"

#include <algorithm>

namespace lv {

std::optional<QColor> colorFromHex(const QString& text) {
    const auto components = parseHexColorComponents(text);
    if (!components) {
        return std::nullopt;
    }
    return QColor::fromRgbF(float(components->red), float(components->green), float(components->blue),
                            float(components->alpha));
}

QString hexString(const QColor& color) {
    if (!color.isValid()) {
        return QStringLiteral("#00000000");
    }
    // From the 16-bit components, so that 0.5 (stored 32768) gives 127 and a parsed
    // byte comes back as itself.
    const QRgba64 rgba = color.toRgb().rgba64();
    auto byte = [](quint16 value) { return uint(value) * 255u / 65535u; };
    const uint r = byte(rgba.red()), g = byte(rgba.green()), b = byte(rgba.blue()), a = byte(rgba.alpha());
    if (rgba.alpha() == 65535) {
        // Opaque red gives "#ff0000"; with an alpha byte of 128 it takes the longer form below,
        // "#ff000080", alpha last.
        return QString::asprintf("#%06x", (r << 16) | (g << 8) | b);
    }
    return QString::asprintf("#%08x", (r << 24) | (g << 16) | (b << 8) | a);
}

namespace {

QColor scaledBrightness(const QColor& color, double factor) {
    if (!color.isValid()) {
        return color;
    }
    const QColor hsv = color.toHsv();
    // Qt reports hue -1 for a colour without one, such as grey; 0 serves as well there, since
    // saturation is 0.
    const float hue = std::max(0.0f, hsv.hsvHueF());
    // A value of 0.5 lightened by 0.2 becomes 0.6. Black stays black, as scaling 0 gives 0.
    const auto value = float(std::clamp(hsv.valueF() * factor, 0.0, 1.0));
    return QColor::fromHsvF(hue, hsv.hsvSaturationF(), value, hsv.alphaF());
}

} // namespace

QColor lighten(const QColor& color, double amount) {
    return scaledBrightness(color, 1 + amount);
}

QColor darken(const QColor& color, double amount) {
    return scaledBrightness(color, 1 - amount);
}

double brightness(const QColor& color) {
    if (!color.isValid()) {
        return 1;
    }
    const QColor rgb = color.toRgb();
    return 0.2126 * rgb.redF() + 0.7152 * rgb.greenF() + 0.0722 * rgb.blueF();
}

QColor suitableTextColor(const QColor& color) {
    // An invalid colour counts as light (brightness 1), and darken returns it still invalid.
    if (brightness(color) > 0.5) {
        return darken(color, 0.7);
    }
    return QColor::fromRgbF(0.9332515f, 0.93338567f, 0.93322223f, 1.0f);
}

} // namespace lv

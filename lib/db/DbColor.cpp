/*
 * Turns a color with components from 0 to 1 into hex text and back; alpha is written only when it
 * is not 1, and reading fills in FF for it.
 */
#include "lib/db/DbColor.h"

#include "lib/db/DbSupport.h"

#include <algorithm>
#include <vector>

namespace lv {

QString DbColor::hexString() const {
    auto pair = [](double c) {
        // Truncates instead of rounding, so 0.5 gives 127 and "7f"; components outside 0 to 1 are
        // clamped.
        const int v = std::clamp(static_cast<int>(c * 255), 0, 255);
        return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0'));
    };
    QString out = QLatin1Char('#') + pair(red) + pair(green) + pair(blue);
    if (alpha != 1.0)
        out += pair(alpha);
    return out;
}

std::optional<DbColor> DbColor::fromHexString(const QString& text) {
    QString s = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    // Short form: "#F80" becomes "FF8800" here and "FF8800FF" below.
    if (s.size() == 3) {
        QString doubled;
        for (QChar c : s)
            doubled += QString(2, c);
        s = doubled;
    }
    if (s.size() == 6)
        s += QStringLiteral("FF");
    if (s.size() == 8) {
        std::vector<int> digits;
        for (QChar c : s) {
            const char16_t u = c.unicode();
            if (u >= u'0' && u <= u'9')
                digits.push_back(u - u'0');
            else if (u >= u'a' && u <= u'f')
                digits.push_back(u - u'a' + 10);
            else if (u >= u'A' && u <= u'F')
                digits.push_back(u - u'A' + 10);
        }
        // Characters that are not hex digits were dropped above, so fewer than eight digits means
        // bad input.
        if (digits.size() == 8) {
            auto component = [&](int i) { return (digits[i] * 16 + digits[i + 1]) / 255.0; };
            return DbColor{component(0), component(2), component(4), component(6)};
        }
    }
    dbsupport::logWarning(QStringLiteral("Invalid hex color: ") + text);
    return std::nullopt;
}

} // namespace lv

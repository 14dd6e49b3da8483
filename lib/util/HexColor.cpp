/*
 * Widens each accepted form to eight hex digits, converts them one by one and pairs them into
 * channels; other lengths and bad digits fall through to the warning.
 */
#include "lib/util/HexColor.h"

#include "lib/util/LvLibLogger.h"

namespace lv {

std::optional<HexColorComponents> parseHexColorComponents(const QString& text) {
    QString digits = text.startsWith(u'#') ? text.mid(1) : text;
    if (digits.size() == 3) {
        // Doubling keeps the full range: "f80" becomes "ff8800".
        const QChar doubled[] = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
        digits = QString(doubled, 6);
    }
    if (digits.size() == 6) {
        digits += QStringLiteral("FF");
    }
    if (digits.size() == 8) {
        int values[8];
        int count = 0;
        for (const QChar c : digits) {
            // QChar::isDigit also accepts digits of other scripts, hence the ASCII bound.
            const int value = c.isDigit() && c.unicode() < 128 ? c.unicode() - '0'
                              : (c >= u'a' && c <= u'f')       ? c.unicode() - 'a' + 10
                              : (c >= u'A' && c <= u'F')       ? c.unicode() - 'A' + 10
                                                               : -1;
            // A bad digit is left out, so count stays below 8 and the text is rejected.
            if (value >= 0) {
                values[count++] = value;
            }
        }
        if (count == 8) {
            auto byte = [&](int i) { return (values[i] * 16 + values[i + 1]) / 255.0; };
            return HexColorComponents{byte(0), byte(2), byte(4), byte(6)};
        }
    }
    logWarn(QStringLiteral("Invalid hex color: ") + text);
    return std::nullopt;
}

} // namespace lv

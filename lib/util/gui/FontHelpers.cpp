/*
 * Picks fonts with a fallback to the system font, and measures runs of spaces. Measured widths are
 * kept in a two-level cache, first by font and then by count, so a repeated request skips the text
 * measurement.
 */
#include "lib/util/gui/FontHelpers.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <unordered_map>

namespace lv {

namespace {

struct FontHash {
    QString name;
    double size;
    bool operator==(const FontHash&) const = default;
};

struct FontHashHasher {
    size_t operator()(const FontHash& key) const {
        return qHash(key.name) ^ (std::hash<double>()(key.size) << 1);
    }
};

} // namespace

QFont namedOrSystem(const QString& name, double pointSize) {
    if (QFontDatabase::hasFamily(name)) {
        QFont font(name);
        font.setPointSizeF(pointSize);
        return font;
    }
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    system.setPointSizeF(pointSize);
    return system;
}

double spaceWidth(const QFont& font, int n) {
    static std::unordered_map<FontHash, std::unordered_map<int, double>, FontHashHasher> cache;
    // QFontInfo reports the family actually in use, so requests that resolve to the same family,
    // style name and size share their widths.
    auto& widths = cache[FontHash{QFontInfo(font).family() + u'/' + font.styleName(), font.pointSizeF()}];
    if (const auto found = widths.find(n); found != widths.end()) {
        return found->second;
    }
    // A zero or negative count has width 0 and is cached like the others.
    const double width = n <= 0 ? 0.0 : QFontMetricsF(font).horizontalAdvance(QString(n, u' '));
    widths.emplace(n, width);
    return width;
}

} // namespace lv

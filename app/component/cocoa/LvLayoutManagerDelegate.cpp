/*
 * Computes a line's height and baseline from the tallest of its fonts and their fallbacks. The
 * measurement is looked up by font set in a cache shared by every instance and made on a miss; the
 * instance's multiples and offsets and the line's paragraph values are applied afterwards. The
 * caller's fragment is written only at the very end, so each early return leaves it untouched.
 */
#include "app/component/cocoa/LvLayoutManagerDelegate.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

const QString& sampleText() {
    static const QString sample = QString::fromUtf8("1.Hx啊し僕ズ한");
    return sample;
}

} // namespace

LvLayoutManagerDelegate& LvLayoutManagerDelegate::shared() {
    static LvLayoutManagerDelegate delegate;
    return delegate;
}

QHash<QString, LvLayoutManagerDelegate::Metrics>& LvLayoutManagerDelegate::metricsCache() {
    static QHash<QString, Metrics> cache;
    return cache;
}

QString LvLayoutManagerDelegate::fontSetKey(const QList<QFont>& fonts) {
    QStringList descriptions;
    for (const QFont& font : fonts)
        descriptions << font.toString();
    // Order and repeats do not matter: fonts B, A, B give the key A|B, the same as A, B.
    descriptions.sort();
    descriptions.removeDuplicates();
    return descriptions.join(u'|');
}

std::optional<LvLayoutManagerDelegate::Metrics>
LvLayoutManagerDelegate::measureLineMetrics(const QList<QFont>& fonts) {
    if (fonts.isEmpty())
        return std::nullopt;
    std::optional<Metrics> tallest;
    const auto consider = [&](double ascent, double descent, double leading) {
        // Ascent and height come from the same font and are never mixed. Given 12+3+0 and 10+6+1,
        // the second wins with baseline 10 and height 17; on a tie the first one stays.
        const Metrics metrics{ascent, ascent + descent + leading};
        if (!tallest || metrics.lineHeight > tallest->lineHeight)
            tallest = metrics;
    };
    for (const QFont& font : fonts) {
        const QFontMetricsF own(font);
        consider(own.ascent(), own.descent(), own.leading());
        // Laying the sample out makes fontconfig pick the fallbacks; their glyph runs name them.
        QTextLayout layout(sampleText(), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            consider(raw.ascent(), raw.descent(), raw.leading());
        }
    }
    return tallest;
}

double LvLayoutManagerDelegate::lineHeight(const QFont& font) {
    if (const auto metrics = measureLineMetrics({font}))
        return metrics->lineHeight;
    const QFontMetricsF metrics(font);
    return std::round(metrics.ascent() + metrics.descent() + metrics.leading());
}

bool LvLayoutManagerDelegate::shouldSetLineFragment(LineFragment& fragment, const Line& line) {
    const QString key = fontSetKey(line.fonts);
    Metrics measured;
    if (const auto it = metricsCache().constFind(key); it != metricsCache().constEnd()) {
        measured = *it;
    } else {
        const auto metrics = measureLineMetrics(line.fonts);
        if (!metrics)
            return false;
        // Only the raw measurement is stored. Instances with different multiples can therefore
        // share an entry.
        metricsCache().insert(key, *metrics);
        measured = *metrics;
    }
    // A preferred height replaces only the height; the measured values still place the baseline
    // below.
    const double base = preferredLineHeight.value_or(measured.lineHeight);
    Paragraph gathered;
    for (const Paragraph& paragraph : line.paragraphs) {
        // The largest spacing and multiple win, and negative spacings lose to the initial 0. For
        // the spacing before, the last non-zero value wins instead.
        gathered.lineSpacing = std::max(gathered.lineSpacing, paragraph.lineSpacing);
        gathered.paragraphSpacing = std::max(gathered.paragraphSpacing, paragraph.paragraphSpacing);
        if (paragraph.lineHeightMultiple > 0)
            gathered.lineHeightMultiple = std::max(gathered.lineHeightMultiple, paragraph.lineHeightMultiple);
        if (paragraph.paragraphSpacingBefore != 0)
            gathered.paragraphSpacingBefore = paragraph.paragraphSpacingBefore;
    }
    // With base 20, an instance multiple of 1.5 and a paragraph multiple of 1.2, the height is 36.
    double height = base * lineHeightMultiple;
    if (gathered.lineHeightMultiple != 0)
        height *= gathered.lineHeightMultiple;
    // Something taller than text (an image) keeps its own line.
    if (fragment.rect.height() > height)
        return false;
    // The extra height is split evenly above and below the text: ascent 15 in a measured 20,
    // stretched to 30, puts the baseline at 20.
    double baseline = measured.baselineOffset + (height - measured.lineHeight) / 2;
    double usedY = fragment.usedRect.y();
    double fragmentHeight = height;
    if (firstLineOffset && fragment.rect.y() == 0) {
        // All three values move together, so the text goes down inside a fragment that grows by
        // the same amount.
        usedY += *firstLineOffset;
        fragmentHeight += *firstLineOffset;
        baseline += *firstLineOffset;
    }
    // Line and paragraph spacing go below the text, so the baseline and the used rectangle leave
    // them out.
    double total = fragmentHeight + gathered.lineSpacing;
    if (gathered.paragraphSpacing != 0 && line.endsInLineFeed)
        total += gathered.paragraphSpacing;
    const double used = std::max(height, fragment.usedRect.height());
    if (!line.startsText && gathered.paragraphSpacingBefore != 0 && line.followsLineFeed) {
        usedY += gathered.paragraphSpacingBefore;
        total += gathered.paragraphSpacingBefore;
        baseline += gathered.paragraphSpacingBefore;
    }
    // Only the heights are rounded; the baseline and the used rectangle's top may stay fractional.
    fragment.rect = QRectF(fragment.rect.x(), fragment.rect.y(), fragment.rect.width(), std::round(total));
    fragment.usedRect = QRectF(fragment.rect.x(), usedY, fragment.rect.width(), std::round(used));
    fragment.baselineOffset = baseline;
    return true;
}

} // namespace lv

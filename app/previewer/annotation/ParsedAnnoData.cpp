/*
 * Turns one annotation into a formatted text document for a card: an optional user name, then the
 * note, then the marked text, each beginning its own paragraph. The constructor does all the
 * formatting and records the character ranges and colors that go with the note and the marked
 * text. The annotation's color is matched to the nearest palette entry, whose index then selects
 * the theme's colors. Afterwards layoutAt and textHeight only change the layout width of that one
 * shared document, with heights cached by width.
 */
#include "app/previewer/annotation/ParsedAnnoData.h"

#include "app/themes/LvTheme.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lv {

namespace {

QColor toQColor(const DbColor& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// The theme's lists may be shorter than the palette, so an index past the end gives the fallback
// instead of reading out of range.
QColor at(const QList<QColor>& list, qsizetype i, const QColor& fallback) {
    return i >= 0 && i < list.size() ? list[i] : fallback;
}

QColor last(const QList<QColor>& list, const QColor& fallback) {
    return list.isEmpty() ? fallback : list.last();
}

QFont namedOrSystem(const QString& family, bool bold) {
    // The bold flag counts only for the system font; an installed family is used as its name gives
    // it.
    if (QFontDatabase::hasFamily(family)) {
        QFont f(family);
        f.setPixelSize(14);
        return f;
    }
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(14);
    f.setBold(bold);
    return f;
}

void appendLineFeed(QTextCursor& cursor, const QTextDocument& doc) {
    // An empty document already has one block, so the first part uses that and no blank line
    // appears above it. Later parts get a block with default formats, so the margins of the part
    // before do not carry over.
    if (!doc.isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
}

} // namespace

AnnoCardColors AnnoCardColors::fromTheme(const LvTheme& theme) {
    const auto library = theme.library();
    // The colors are copied, and cards write them into their text formats, so a theme change shows
    // only in cards built again with new colors.
    AnnoCardColors colors;
    colors.title = library.panel.label;
    colors.body = library.panel.foreground;
    colors.foreground = library.annoForeground;
    colors.background = library.annoBackground;
    colors.underline = library.annoUnderline;
    colors.dark = theme.isDarkTheme();
    return colors;
}

QFont ParsedAnnoData::titleFont() {
    // Looked up once and kept for the life of the process. The font database needs the GUI
    // application to exist before the first call.
    static const QFont font = namedOrSystem(QStringLiteral("SFProText-Medium"), true);
    return font;
}

QFont ParsedAnnoData::bodyFont() {
    static const QFont font = namedOrSystem(QStringLiteral("SFProText-Regular"), false);
    return font;
}

const std::vector<DbColor>& ParsedAnnoData::highlightPalette() {
    // The order matters: the position found by paletteIndex is used directly as the index into the
    // theme's foreground, background and underline lists, so an entry moved here must move there
    // too.
    static const std::vector<DbColor> palette{
        {1, 0, 0, 1},
        {1, 0.631423, 0, 1},
        {0.995265, 1, 0, 1},
        {0.631977, 0.999533, 0, 1},
        {0.302173, 0.690286, 0.321292, 1},
        {0, 0.514971, 0, 1},
        {0, 1, 1, 1},
        {0.040166, 0.641956, 1, 1},
        {0, 0.392762, 0.9959, 1},
        {0.246547, 0.314221, 0.702501, 1},
        {0.384314, 0, 1, 1},
        {0.759384, 0.11558, 0.891109, 1},
        {0, 0, 0, 1},
        {1, 1, 1, 1},
    };
    return palette;
}

namespace {
struct Hsb {
    double h = 0, s = 0, b = 0;
};
// In doubles: a grey of exactly 0.5 must stay 0.5 (QColor keeps 16 bits), and
// greys have hue 0 (QColor gives -1).
Hsb hsbOf(const DbColor& c) {
    const double maxC = std::max({c.red, c.green, c.blue});
    const double minC = std::min({c.red, c.green, c.blue});
    const double delta = maxC - minC;
    Hsb out;
    out.b = maxC;
    // Black has no brightness to divide by, so its saturation is set to 0.
    out.s = maxC > 0 ? delta / maxC : 0;
    if (delta <= 0)
        return out;
    double h = 0;
    if (maxC == c.red)
        h = std::fmod((c.green - c.blue) / delta, 6.0);
    else if (maxC == c.green)
        h = (c.blue - c.red) / delta + 2;
    else
        h = (c.red - c.green) / delta + 4;
    h /= 6;
    // Reds that lean to blue come out negative and wrap round: (1, 0, 0.5) gives -0.5 / 6, about
    // -0.083, and so 0.917.
    out.h = h < 0 ? h + 1 : h;
    return out;
}
} // namespace

int ParsedAnnoData::paletteIndex(const DbColor& color) {
    const Hsb c = hsbOf(color);
    int best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    const auto& palette = highlightPalette();
    for (size_t k = 0; k < palette.size(); ++k) {
        const Hsb p = hsbOf(palette[k]);
        const double d = std::abs(c.h - p.h);
        // Hue is a circle, so the shorter way round counts: 0.95 and 0.05 are 0.1 apart, not 0.9.
        const double dh = std::min(d, 1 - d);
        const double distance =
            std::pow(dh * 360, 2) + std::pow((c.s - p.s) * 100, 2) + std::pow((c.b - p.b) * 100, 2);
        // On a tie the earlier entry wins: a grey of 0.5 is equally far from black and white, 2500
        // each, and gets black, index 12.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int(k);
        }
    }
    return best;
}

ParsedAnnoData::ParsedAnnoData(FTAnnotation raw, bool showTitle, const AnnoCardColors& colors)
    : raw_(std::move(raw)), text_(std::make_unique<QTextDocument>()) {
    QTextDocument& doc = *text_;
    // With no margin of its own, the text begins at 0,0 and the card's insets are the only offset.
    doc.setDocumentMargin(0);
    doc.setDefaultFont(bodyFont());
    doc.setUndoRedoEnabled(false);
    QTextCursor cursor(&doc);
    isNote_ = raw_.isType(QStringLiteral("Text"));
    const QColor fallback = colors.body.isValid() ? colors.body : QColor(Qt::black);

    if (showTitle && raw_.userName && !raw_.userName->isEmpty()) {
        QTextBlockFormat block;
        block.setBottomMargin(2);
        cursor.setBlockFormat(block);
        QTextCharFormat format;
        format.setFont(titleFont());
        format.setForeground(colors.title.isValid() ? colors.title : fallback);
        cursor.insertText(*raw_.userName, format);
    }

    const bool hasNote = raw_.contents && !raw_.contents->isEmpty();
    if (hasNote) {
        appendLineFeed(cursor, doc);
        // Taken after the new block is inserted, so the separator before the note is not in its
        // range. With the title "Ann" and the note "Hi\nyou", the range starts at 4 and has length
        // 6, the inner paragraph break counting as one character.
        const int start = cursor.position();
        QTextCharFormat format;
        format.setFont(bodyFont());
        format.setForeground(fallback);
        if (isNote_) {
            QTextBlockFormat block;
            block.setLeftMargin(5);
            block.setRightMargin(5);
            block.setTopMargin(2);
            cursor.setBlockFormat(block);
            const QColor own = toQColor(raw_.color);
            // The text lies on the annotation's own color here, so its color is chosen to suit
            // that instead of coming from the theme.
            format.setForeground(suitableTextColor(own));
            backgroundColor_ = own;
        }
        // Line breaks inside the note become paragraphs of the same format.
        const QStringList lines = raw_.contents->split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                QTextBlockFormat next = cursor.blockFormat();
                // Only the first paragraph keeps the space above; the others copy the side margins
                // but follow without a gap.
                next.setTopMargin(0);
                cursor.insertBlock(next, format);
            }
            cursor.insertText(lines[i], format);
        }
        noteRange_ = {start, cursor.position() - start};
    }

    if (raw_.related && !raw_.related->isEmpty()) {
        appendLineFeed(cursor, doc);
        const int start = cursor.position();
        QTextCharFormat format;
        format.setFont(bodyFont());
        format.setForeground(fallback);
        QTextBlockFormat block;
        const QString& type = raw_.type;
        const int i = paletteIndex(raw_.color);
        if (type == QLatin1String("Highlight")) {
            format.setForeground(at(colors.foreground, i, fallback));
            backgroundColor_ = at(colors.background, i, QColor(Qt::yellow));
            block.setLeftMargin(3);
            block.setRightMargin(3);
        } else if (type == QLatin1String("StrikeOut")) {
            // The text format gets no strike-out; the color is only stored, for whoever draws the
            // line.
            strikeOutColor_ = at(colors.underline, i, fallback);
        } else if (type == QLatin1String("Underline")) {
            format.setFontUnderline(true);
            format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
            format.setUnderlineColor(at(colors.underline, i, fallback));
        } else if (type == QLatin1String("Squiggly")) {
            format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
            format.setUnderlineColor(at(colors.underline, i, fallback));
        } else {
            // Other types do not use the palette match; they take the last entry of each theme
            // list.
            format.setForeground(last(colors.foreground, fallback));
            backgroundColor_ = last(colors.background, QColor(Qt::lightGray));
        }
        // After a note, the first marked paragraph keeps no indent of its own.
        QTextBlockFormat first = block;
        if (hasNote && !isNote_) {
            first = QTextBlockFormat();
            first.setTopMargin(2);
        }
        cursor.setBlockFormat(first);
        const QStringList lines = raw_.related->split(QLatin1Char('\n'));
        for (int k = 0; k < lines.size(); ++k) {
            if (k > 0)
                cursor.insertBlock(block, format);
            cursor.insertText(lines[k], format);
        }
        highlightRange_ = {start, cursor.position() - start};
    }
}

ParsedAnnoData::~ParsedAnnoData() = default;

QString ParsedAnnoData::plainText() const {
    return text_->toPlainText();
}

void ParsedAnnoData::layoutAt(qreal width) const {
    // Setting the width makes the document lay out again, so an unchanged width is skipped.
    if (text_->textWidth() != width)
        text_->setTextWidth(width);
}

qreal ParsedAnnoData::textHeight(qreal width) const {
    // A cached height returns without touching the layout, so the document may still be at another
    // width. Call layoutAt before drawing or reading lines. The cached values hold only while the
    // text and its formats stay unchanged.
    if (auto it = heights_.find(width); it != heights_.end())
        return it->second;
    layoutAt(width);
    // Rounded up so that a height in whole pixels never cuts the last line: 33.2 becomes 34.
    const qreal height = std::ceil(text_->size().height());
    heights_.emplace(width, height);
    return height;
}

} // namespace lv

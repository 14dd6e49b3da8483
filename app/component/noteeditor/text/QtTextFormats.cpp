/*
 * Translates attribute sets and paragraph metrics into Qt's character and block formats, without
 * keeping any state. A character format is built in layers: the font first, then colours, lines,
 * alignment and links, and last the overlay's cell, which may recolour or hide what the earlier
 * layers set. The hiding test is a function of its own, so callers can ask the same question
 * without building a format. A separate comparison tells whether two sets differ in more than
 * paragraph keys.
 */
#include "app/component/noteeditor/text/QtTextFormats.h"

#include "app/component/noteeditor/text/AttachmentCells.h"

namespace lv {

namespace {

using A = TextAttribute;

// Kept in the text, drawn as nothing: a sliver of transparent ink.
void hide(QTextCharFormat& format) {
    format.setFontPointSize(1);
    // The spacing type makes the value below count as pixels; under Qt's default type it would be
    // a percentage.
    format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    // About a 1-point character's advance: the run keeps a pixel or two, not less than none.
    format.setFontLetterSpacing(-0.5);
    format.setForeground(Qt::transparent);
    format.setBackground(Qt::transparent);
}

} // namespace

QTextCharFormat qtCharFormat(const TextAttributes& attributes, const QtTextFormatColors& colors,
                             bool hideMarkup) {
    QTextCharFormat format;
    if (const QFont* font = attributes.font()) {
        QFont f = *font;
        // Only the key's presence counts, not its value. A font that is already italic keeps its
        // real italic face instead of a slanted one.
        if (attributes.contains(A::obliqueness) && f.style() != QFont::StyleItalic)
            f.setStyle(QFont::StyleOblique);
        // Writes every font property, strike-out, weight and size included, so it must come before
        // the calls below that change them one by one.
        format.setFont(f, QTextCharFormat::FontPropertiesAll);
    }
    if (const QColor* colour = attributes.foregroundColor())
        format.setForeground(*colour);
    if (const QColor* colour = attributes.get<QColor>(A::backgroundColor))
        format.setBackground(*colour);
    const std::int64_t* underline = attributes.get<std::int64_t>(A::underlineStyle);
    // This style draws no line: the underline colour becomes the background, replacing one set
    // above. Without an underline colour the earlier background stays.
    if (underline && *underline == underlineRoundedBackground) {
        if (const QColor* colour = attributes.get<QColor>(A::underlineColor))
            format.setBackground(*colour);
    } else if (underline && *underline != 0) {
        format.setUnderlineStyle(*underline == underlineWavy ? QTextCharFormat::WaveUnderline
                                                             : QTextCharFormat::SingleUnderline);
        if (const QColor* colour = attributes.get<QColor>(A::underlineColor))
            format.setUnderlineColor(*colour);
    }
    if (const std::int64_t* strike = attributes.get<std::int64_t>(A::strikethroughStyle);
        strike && *strike != 0)
        format.setFontStrikeOut(true);
    // Only the sign matters: 1 and 2 both raise the text, -1 lowers it, and 0 leaves it on the
    // baseline.
    if (const std::int64_t* level = attributes.get<std::int64_t>(A::superscript); level && *level != 0)
        format.setVerticalAlignment(*level > 0 ? QTextCharFormat::AlignSuperScript
                                               : QTextCharFormat::AlignSubScript);
    if (const QString* link = attributes.get<QString>(A::link)) {
        format.setAnchor(true);
        format.setAnchorHref(*link);
    }
    if (const QString* tip = attributes.get<QString>(A::toolTip))
        format.setToolTip(*tip);
    if (const auto attachment = attributes.overlayAttachment(); attachment && attachment->cell()) {
        const AttachmentCell& cell = *attachment->cell();
        // Tested before hiding, so a task's source stays visible in the accent colour whatever
        // hideMarkup says.
        if (dynamic_cast<const TaskAttachmentCell*>(&cell)) {
            format.setForeground(colors.accent);
            format.setFontWeight(QFont::Bold);
        } else if (hidesSource(attributes, hideMarkup)) {
            hide(format);
        } else {
            format.setForeground(colors.control);
        }
    }
    return format;
}

// Walks both entry lists in step, which works because they are sorted by key. For {font,
// paragraphStyle, link} against {font, link}, the paragraph style is skipped and the links are
// compared next.
bool sameCharFormat(const TextAttributes& a, const TextAttributes& b) {
    const auto paragraphOnly = [](const auto& entry) {
        return entry.first == A::paragraphStyle || entry.first == A::resetParagraph;
    };
    const auto& x = a.entries();
    const auto& y = b.entries();
    auto i = x.begin();
    auto j = y.begin();
    for (;;) {
        while (i != x.end() && paragraphOnly(*i))
            ++i;
        while (j != y.end() && paragraphOnly(*j))
            ++j;
        // Checked after the skipping, so a trailing paragraph-only entry doesn't count as a
        // difference; the sets match only if both lists run out together.
        if (i == x.end() || j == y.end())
            return i == x.end() && j == y.end();
        if (!(*i == *j))
            return false;
        ++i;
        ++j;
    }
}

bool hidesSource(const TextAttributes& attributes, bool hideMarkup) {
    const auto attachment = attributes.overlayAttachment();
    if (!attachment || !attachment->cell())
        return false;
    const AttachmentCell& cell = *attachment->cell();
    // An empty cell with a width still shows its source until hideMarkup is set; cells that are
    // neither empty nor heading cells never hide it.
    return dynamic_cast<const EmptyAttachmentCell*>(&cell)
               ? cell.width() == 0 || hideMarkup
               : hideMarkup && dynamic_cast<const HeadingAttachmentCell*>(&cell);
}

QTextBlockFormat qtBlockFormat(const ParagraphStyle& paragraph) {
    QTextBlockFormat format;
    format.setAlignment(paragraph.alignment);
    format.setLeftMargin(paragraph.headIndent);
    // Qt measures the text indent from the left margin. With a head indent of 30 and a first-line
    // indent of 10, the margin is 30 and the text indent -20, so the first line starts at 10.
    format.setTextIndent(paragraph.firstLineHeadIndent - paragraph.headIndent);
    // A tail indent of -15 gives a right margin of 15.
    format.setRightMargin(-paragraph.tailIndent);
    format.setBottomMargin(paragraph.paragraphSpacing);
    // A multiple of 1.2 becomes 120 percent; zero means unset and keeps Qt's own line height.
    if (paragraph.lineHeightMultiple > 0)
        format.setLineHeight(paragraph.lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    return format;
}

} // namespace lv

#include "app/component/noteeditor/NoteLayout.h"

#include "app/component/cocoa/LvLayoutManagerDelegate.h"
#include "app/component/noteeditor/text/CellPainting.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <span>

namespace lv {

namespace {

// Past this many characters without a blank, a paragraph wraps anywhere: Qt
// looks for the word's end again for every line it breaks the word into, and a
// word of a megabyte took minutes.
constexpr qsizetype longWordLimit = 2000;

bool hasLongWord(const QString& text) {
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longWordLimit)
            return true;
    }
    return false;
}

constexpr QChar wordJoiner(0x2060);
constexpr QChar lineSeparator(0x2028);
constexpr double caretWidth = 2;
// Dropped layouts kept aside: more than a tall view shows.
constexpr size_t droppedKept = 256;
// Markers sharing one format range at most. Qt finds the start of a line in
// the piece it begins in by walking that piece from its start, once for every
// cell placed: pieces cut only where Qt cuts them (4,096 characters) cost
// more than the fewer pieces saved.
constexpr size_t markersSharingARange = 128;

QFont defaultFont(const LvTextStorage& storage) {
    if (const auto& defaults = storage.defaultAttributes())
        if (const QFont* font = defaults->font())
            return *font;
    return QFont();
}

ParagraphStyle paragraphAt(const LvTextStorage& storage, qsizetype position) {
    // The attributes outlive the pointer into them.
    const TextAttributes attributes = storage.storedAttributesAt(position);
    if (const ParagraphStyle* paragraph = attributes.paragraphStyle())
        return *paragraph;
    if (const auto& defaults = storage.defaultAttributes())
        if (const ParagraphStyle* paragraph = defaults->paragraphStyle())
            return *paragraph;
    return {};
}

// A rectangle with its own radius at each corner: top-left, top-right,
// bottom-right, bottom-left.
QPainterPath roundedPath(const QRectF& rect, const std::array<double, 4>& radii) {
    QPainterPath path;
    const auto [tl, tr, br, bl] = radii;
    path.moveTo(rect.left() + tl, rect.top());
    path.lineTo(rect.right() - tr, rect.top());
    if (tr > 0)
        path.arcTo(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(rect.right(), rect.bottom() - br);
    if (br > 0)
        path.arcTo(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(rect.left() + bl, rect.bottom());
    if (bl > 0)
        path.arcTo(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(rect.left(), rect.top() + tl);
    if (tl > 0)
        path.arcTo(rect.left(), rect.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    return path;
}

// A character that keeps a left-to-right paragraph in logical order: no
// right-to-left letter or number, no embedding, override or isolate.
bool runsLeftToRight(char32_t c) {
    switch (QChar::direction(c)) {
    case QChar::DirL:
    case QChar::DirEN:
    case QChar::DirES:
    case QChar::DirET:
    case QChar::DirCS:
    case QChar::DirB:
    case QChar::DirS:
    case QChar::DirWS:
    case QChar::DirON:
    case QChar::DirNSM:
    case QChar::DirBN:
        return true;
    default:
        return false;
    }
}

// Whether the layout's own draw of its lines, without a selection, shows only
// glyphs in the pen of their format, left to right: no backgrounds, lines or
// outlines, no tabs, separators or objects, no right-to-left run.
bool drawsOnlyGlyphs(const QTextLayout& layout) {
    if (!layout.preeditAreaText().isEmpty() || (layout.textOption().alignment() & Qt::AlignJustify))
        return false;
    const QFont font = layout.font();
    if (font.underline() || font.overline() || font.strikeOut() || font.capitalization() != QFont::MixedCase)
        return false;
    for (const char32_t c : layout.text().toUcs4()) {
        if (c < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
            c == QChar::ObjectReplacementCharacter)
            return false;
        if (!runsLeftToRight(c))
            return false;
    }
    for (const QTextLayout::FormatRange& range : layout.formats()) {
        const QTextCharFormat& f = range.format;
        const bool underlined = f.hasProperty(QTextFormat::TextUnderlineStyle)
                                    ? f.underlineStyle() != QTextCharFormat::NoUnderline
                                    : f.boolProperty(QTextFormat::FontUnderline);
        if (underlined || f.fontOverline() || f.fontStrikeOut() ||
            f.hasProperty(QTextFormat::BackgroundBrush) || f.hasProperty(QTextFormat::TextOutline) ||
            f.verticalAlignment() != QTextCharFormat::AlignNormal || f.baselineOffset() != 0 ||
            f.fontCapitalization() != QFont::MixedCase || f.objectType() != 0)
            return false;
    }
    return true;
}

} // namespace

const AttachmentCell* NoteLayout::Block::Cell::drawn() const {
    if (cell)
        return cell.get();
    return file ? static_cast<const AttachmentCell*>(file.get()) : marker.get();
}

NoteLayout::NoteLayout(const LvTextStorage& storage) : storage_(storage) {
    invalidateAll();
}

NoteLayout::~NoteLayout() = default;

void NoteLayout::setHideControlCharacter(bool hide) {
    if (hide == hideControlCharacter_)
        return;
    hideControlCharacter_ = hide;
    dropAll();
}

void NoteLayout::setColors(const QtTextFormatColors& colors) {
    colors_ = colors;
    dropAll();
}

void NoteLayout::setCellColors(const CellColors& colors) {
    cellColors_ = colors;
}

void NoteLayout::setWidth(double width) {
    width = std::max(width, 1.0);
    if (width == width_)
        return;
    width_ = width;
    dropAll();
}

void NoteLayout::setScreenScale(double scale) {
    scale = scale > 0 ? scale : 1;
    if (scale == screenScale_)
        return;
    screenScale_ = scale;
    dropAll();
}

void NoteLayout::invalidateRange(CMRange range) {
    if (blocks_.empty())
        return;
    const qsizetype first = blockIndexAt(range.location);
    const qsizetype last = std::max(first, blockIndexAt(range.upperBound()));
    for (qsizetype i = first; i <= last && i < qsizetype(blocks_.size()); ++i)
        blocks_[size_t(i)].layout.reset();
    placed_ = false;
}

void NoteLayout::dropAll() {
    for (Block& block : blocks_)
        block.layout.reset();
    dropped_.clear();
    formats_.clear();
    placed_ = false;
}

void NoteLayout::drop(Block& block) {
    if (!block.layout)
        return;
    if (dropped_.size() >= droppedKept)
        dropped_.erase(dropped_.begin());
    block.layout->height = block.height;
    dropped_.push_back(std::move(block.layout));
}

std::unique_ptr<NoteLayout::Block::Laid>
NoteLayout::takeBack(const Block::Laid& wanted, const QString& text,
                     const QList<QTextLayout::FormatRange>& formats) {
    for (auto it = dropped_.rbegin(); it != dropped_.rend(); ++it) {
        const Block::Laid& laid = **it;
        if (laid.key != wanted.key || laid.text() != text || laid.formats() != formats ||
            laid.hidden != wanted.hidden || laid.decorated != wanted.decorated ||
            !(laid.setting == wanted.setting))
            continue;
        std::unique_ptr<Block::Laid> taken = std::move(*it);
        dropped_.erase(std::next(it).base());
        // Equal rooms, maybe of other cells: the new ones are drawn.
        for (size_t i = 0; i < taken->cells.size(); ++i) {
            Block::Cell& cell = taken->cells[i];
            const Block::Cell& now = wanted.cells[i];
            cell.cell = now.cell;
            cell.file = now.file;
            cell.marker = now.marker;
        }
        return taken;
    }
    return nullptr;
}

QTextCharFormat NoteLayout::charFormat(const TextAttributes& attributes) {
    // A note's lines have few formats between them. Sharing one format per set
    // that draws alike also makes a dropped layout's formats, and runs that
    // merge, quick to compare: 100,000 nested items' spaces are one format.
    constexpr size_t kept = 32;
    for (auto it = formats_.rbegin(); it != formats_.rend(); ++it)
        if (sameCharFormat(it->first, attributes))
            return it->second;
    if (formats_.size() >= kept)
        formats_.erase(formats_.begin());
    formats_.emplace_back(attributes, qtCharFormat(attributes, colors_, hideControlCharacter_));
    return formats_.back().second;
}

void NoteLayout::invalidateAll() {
    dropped_.clear();
    blocks_.clear();
    split(0, storage_.length(), blocks_);
    placed_ = false;
}

void NoteLayout::split(qsizetype from, qsizetype to, std::vector<Block>& into) const {
    const QString& text = storage_.string();
    qsizetype start = from;
    for (qsizetype i = from; i < to; ++i)
        if (text.at(i) == u'\n') {
            Block block;
            block.start = start;
            block.length = i - start;
            into.push_back(std::move(block));
            start = i + 1;
        }
    Block last;
    last.start = start;
    last.length = to - start;
    into.push_back(std::move(last));
}

void NoteLayout::storageDidProcessEditing(CMRange editedRange, qsizetype changeInLength) {
    if (blocks_.empty()) {
        invalidateAll();
        return;
    }
    const qsizetype oldEnd = editedRange.upperBound() - changeInLength;
    const qsizetype first = blockIndexAt(editedRange.location);
    const qsizetype last = std::max(first, blockIndexAt(oldEnd));
    const bool hasNext = last + 1 < qsizetype(blocks_.size());
    // The touched blocks end where the next untouched one starts, before its line feed.
    const qsizetype to = hasNext ? blocks_[size_t(last + 1)].start + changeInLength - 1 : storage_.length();
    std::vector<Block> fresh;
    split(blocks_[size_t(first)].start, to, fresh);
    // The nearest to the edit, most likely in view, go aside last: looked at
    // first and lost last. The rest would be found only by scrolling to them.
    for (qsizetype i = std::min(last, first + qsizetype(droppedKept) - 1); i >= first; --i)
        drop(blocks_[size_t(i)]);
    if (!hasNext) {
        blocks_.erase(blocks_.begin() + first, blocks_.end());
    } else {
        blocks_.erase(blocks_.begin() + first, blocks_.begin() + last + 1);
        for (auto it = blocks_.begin() + first; it != blocks_.end(); ++it)
            it->start += changeInLength;
    }
    const qsizetype after = first + qsizetype(fresh.size());
    blocks_.insert(blocks_.begin() + first, std::make_move_iterator(fresh.begin()),
                   std::make_move_iterator(fresh.end()));
    // A code line's padding above or below depends on whether its neighbours
    // are of its block, which an edit beside it can change without touching it.
    for (const qsizetype i : {first - 1, after})
        if (i >= 0 && i < qsizetype(blocks_.size()) && blocks_[size_t(i)].layout &&
            codeBlockAt(blocks_[size_t(i)].start))
            drop(blocks_[size_t(i)]);
    placed_ = false;
}

qsizetype NoteLayout::blockIndexAt(qsizetype position) const {
    const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                     [](qsizetype p, const Block& block) { return p < block.start; });
    return std::max<qsizetype>(0, qsizetype(it - blocks_.begin()) - 1);
}

CMRange NoteLayout::blockRange(qsizetype blockIndex) const {
    const Block& block = blocks_.at(size_t(blockIndex));
    return {block.start, block.length};
}

QString NoteLayout::displayText(qsizetype blockIndex) {
    return laidOut(blockIndex).layout->text();
}

void NoteLayout::setPreedit(qsizetype position, const QString& text, int cursor) {
    const qsizetype before = preeditPosition_;
    preedit_ = text;
    preeditPosition_ = text.isEmpty() ? -1 : position;
    preeditCursor_ = cursor;
    for (const qsizetype p : {before, preeditPosition_})
        if (p >= 0 && !blocks_.empty())
            blocks_[size_t(blockIndexAt(p))].layout.reset();
    placed_ = false;
}

NoteLayout::Estimate NoteLayout::estimate() const {
    const QFontMetricsF metrics(defaultFont(storage_));
    return {metrics.lineSpacing(), metrics.averageCharWidth()};
}

double NoteLayout::blockHeight(const Block& block, const Estimate& estimate) const {
    if (block.layout)
        return block.height;
    return std::max(1.0, std::ceil(double(block.length) * estimate.charWidth / width_)) * estimate.line;
}

void NoteLayout::placeBlocks() {
    if (placed_)
        return;
    placeFrom(0, 0, estimate());
    placed_ = true;
}

void NoteLayout::placeFrom(qsizetype index, double y, const Estimate& estimate) {
    for (auto it = blocks_.begin() + index; it != blocks_.end(); ++it) {
        it->y = y;
        y += blockHeight(*it, estimate);
    }
}

NoteLayout::Block& NoteLayout::laidOut(qsizetype index) {
    Block& block = blocks_.at(size_t(index));
    if (!block.layout) {
        layoutBlock(block);
        placed_ = false;
    }
    return block;
}

void NoteLayout::layoutBlock(Block& block) {
    const QString& source = storage_.string();
    QString text = source.mid(block.start, block.length);
    QList<QTextLayout::FormatRange> formats;
    auto laid = std::make_unique<Block::Laid>();
    const QFont base = defaultFont(storage_);
    std::vector<std::pair<CMRange, QFont>> fonts;
    if (block.length > 0)
        storage_.enumerateAttributes({block.start, block.length}, [&](const TextAttributes& attributes,
                                                                      CMRange run) {
            const qsizetype from = run.location - block.start;
            const auto hide = [&] {
                for (qsizetype i = from; i < from + run.length; ++i)
                    text[i] = wordJoiner;
                if (!laid->hidden.empty() && laid->hidden.back().upperBound() == from)
                    laid->hidden.back().length += run.length;
                else
                    laid->hidden.push_back({from, run.length});
            };
            const auto attachment = attributes.overlayAttachment();
            auto image = attachment ? std::dynamic_pointer_cast<const ImageAttachmentCell>(attachment->cell())
                                    : nullptr;
            auto file = attachment && !image
                            ? std::dynamic_pointer_cast<const FileAttachmentCell>(attachment->cell())
                            : nullptr;
            // Every cell but an empty one of no width stands in place of its source.
            std::shared_ptr<const AttachmentCell> marker;
            if (attachment && !image && !file && attachment->cell() &&
                (!dynamic_cast<const EmptyAttachmentCell*>(attachment->cell().get()) ||
                 attachment->cell()->width() > 0))
                marker = attachment->cell();
            if (image || file || marker) {
                hide();
                // Runs cut by other attributes, and the lines of a formula after its first, keep one picture.
                const AttachmentCell* drawn = attachment->cell().get();
                if (!laid->cells.empty() && laid->cells.back().drawn() == drawn &&
                    laid->cells.back().range.upperBound() == from)
                    laid->cells.back().range.length += run.length;
                else if (from > 0 || block.start == 0 ||
                         storage_.storedAttributesAt(block.start - 1).overlayAttachment() != attachment) {
                    laid->cells.push_back({{from, run.length},
                                           {},
                                           {},
                                           std::move(image),
                                           std::move(file),
                                           std::move(marker),
                                           0});
                    // A link's icon is as wide as the letters it stands among.
                    if (dynamic_cast<const LinkAttachmentCell*>(drawn))
                        laid->cells.back().frame.setWidth(
                            CellPainting::linkIconWidth(attributes.font() ? *attributes.font() : base));
                }
                return;
            }
            if (hidesSource(attributes, hideControlCharacter_)) {
                hide();
                return;
            }
            QTextCharFormat format = charFormat(attributes);
            // Rounded backgrounds and wavy lines are the layout's own drawing.
            const std::int64_t* underline = attributes.get<std::int64_t>(TextAttribute::underlineStyle);
            const bool rounded =
                underline && (*underline & underlineRoundedBackground) == underlineRoundedBackground;
            const bool wavy = underline && (*underline & underlineWavy) == underlineWavy;
            if (rounded || wavy) {
                if (rounded)
                    format.clearBackground();
                format.setUnderlineStyle(QTextCharFormat::NoUnderline);
                Block::Decorated decorated{
                    {from, run.length}, *underline, std::nullopt, std::nullopt, format.foreground().color()};
                if (const auto* style = attributes.get<RoundedBackgroundStyle>(TextAttribute::roundedBgStyle))
                    decorated.rounded = *style;
                if (const QColor* colour = attributes.get<QColor>(TextAttribute::underlineColor))
                    decorated.underlineColor = *colour;
                laid->decorated.push_back(decorated);
            }
            // Runs apart only by what the layout does not read (a quote's or a
            // nested list's paragraph, one a level) share one range: a format
            // range per marker made a key in a deep paragraph take seconds.
            // Hidden characters between them change nothing: they take no room.
            const qsizetype lastEnd = formats.isEmpty() ? -1 : formats.back().start + formats.back().length;
            const bool hiddenBetween = lastEnd == from || (lastEnd >= 0 && !laid->hidden.empty() &&
                                                           laid->hidden.back().location <= lastEnd &&
                                                           laid->hidden.back().upperBound() == from);
            if (hiddenBetween && formats.back().format == format)
                formats.back().length = int(from + run.length - formats.back().start);
            else
                formats.append({int(from), int(run.length), format});
            const QFont& font = attributes.font() ? *attributes.font() : base;
            if (!fonts.empty() && fonts.back().first.upperBound() == from && fonts.back().second == font)
                fonts.back().first.length += run.length;
            else
                fonts.push_back({{from, run.length}, font});
        });
    // Inline code gets room at its ends, padding and margin wide: after the
    // character before it (a hidden backtick, most often) and after its last one.
    for (const Block::Decorated& run : laid->decorated) {
        if (!run.rounded || (run.underline & underlineRoundedBackground) != underlineRoundedBackground)
            continue;
        using Part = RoundedBackgroundStyle::Part;
        const Part part = run.rounded->part;
        QTextCharFormat room;
        room.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        room.setFontLetterSpacing(run.rounded->padding + run.rounded->margin);
        if ((part == Part::left || part == Part::round) && run.range.location > 0)
            formats.append({int(run.range.location - 1), 1, room});
        if (part == Part::right || part == Part::round)
            formats.append({int(run.range.upperBound() - 1), 1, room});
    }
    const ParagraphStyle paragraph = paragraphAt(storage_, block.start);
    double right =
        paragraph.tailIndent <= 0 ? -paragraph.tailIndent : std::max(0.0, width_ - paragraph.tailIndent);
    // A code block's lines are inset by its padding; its first and last lines
    // get the padding above and below.
    const std::optional<CodeTextBlock> code = codeBlockAt(block.start);
    const std::optional<MathNumberTextBlock> number = mathNumberAt(block.start);
    // A numbered formula leaves the number's room on both sides, so it stays
    // centred; in a narrow line on the number's side only, or the formula shrinks away.
    const double numberRoom = number ? number->padding() : 0;
    const double numberLeft = 6 * numberRoom <= width_ ? numberRoom : 0;
    const double codeInset = (code ? code->style.paddingH : 0) + numberLeft;
    right += codeInset + numberRoom - numberLeft;
    // A picture's room follows the first of its hidden characters. It is no
    // wider than its paragraph's lines: a quote's indent comes off too.
    const double lineInsets =
        std::max(paragraph.firstLineHeadIndent, paragraph.headIndent) + codeInset + right;
    for (Block::Cell& cell : laid->cells) {
        if (cell.marker) {
            cell.frame.setWidth(markerWidth(cell, text, paragraph.firstLineHeadIndent + codeInset, right));
        } else if (cell.file) {
            cell.frame = QRectF(QPointF(0, 0), CellPainting::fileChipSize());
        } else {
            const double beyondGutters = lineInsets - 2 * cell.cell->gutterWidth;
            cell.frame = cell.cell->cellFrame(
                QRectF(0, 0, width_, 0), width_, screenScale_,
                beyondGutters > 0 ? std::optional(QMarginsF(beyondGutters, 0, 0, 0)) : std::nullopt);
        }
    }
    // A heading's level stays on the line of its first word: a word too long for
    // the line breaks where it must, not after the level, leaving that alone.
    for (const Block::Cell& cell : laid->cells)
        if (dynamic_cast<const HeadingAttachmentCell*>(cell.marker.get()) &&
            cell.range.upperBound() < text.size() && text.at(cell.range.upperBound()) == u' ')
            text[cell.range.upperBound()] = QChar(0x00A0);
    // A carriage return before the line feed takes no room; a lone one breaks the line.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == u'\r')
            text[i] = i + 1 == text.size() ? wordJoiner : lineSeparator;

    Block::Setting& setting = laid->setting;
    const bool preedit = preeditPosition_ >= block.start && preeditPosition_ <= block.start + block.length;
    const bool rightToLeft = text.isRightToLeft();
    // Left to right throughout, a character's left edge is where the caret before it stands.
    const bool inLogicalOrder = !rightToLeft && !preedit && !laid->cells.empty() &&
                                std::all_of(text.cbegin(), text.cend(), [](QChar c) {
                                    return !c.isSurrogate() && runsLeftToRight(c.unicode());
                                });
    const bool wrapsAnywhere = hasLongWord(text);
    appendRooms(formats, laid->cells, text,
                inLogicalOrder && !wrapsAnywhere ? std::max(1.0, width_ - lineInsets) : 0);
    if (preedit) {
        // Composed text sits between the storage's characters, underlined; the
        // layout counts the runs after it in the string with it inserted.
        const int at = int(preeditPosition_ - block.start);
        const int size = int(preedit_.size());
        setting.preeditAt = at;
        setting.preedit = preedit_;
        for (QTextLayout::FormatRange& range : formats) {
            if (range.start >= at)
                range.start += size;
            else if (range.start + range.length > at)
                range.length += size;
        }
        QTextCharFormat underlined;
        underlined.setFontUnderline(true);
        formats.append({at, size, underlined});
    }
    const bool codeStarts = code && (block.start == 0 || codeBlockAt(block.start - 1) != code);
    const qsizetype nextStart = block.start + block.length + 1;
    const bool codeEnds = code && (nextStart >= storage_.length() || codeBlockAt(nextStart) != code);
    // All the lines below are laid out from: a dropped layout made from the
    // same stands in for a new one.
    setting.font = base;
    setting.paragraph = paragraph;
    setting.codeInset = codeInset;
    setting.codeAbove = codeStarts ? code->style.paddingV : 0;
    setting.codeBelow = codeEnds ? code->style.paddingV : 0;
    setting.startsText = block.start == 0;
    setting.beforeLineFeed = block.start + block.length < storage_.length();
    // The lines of a formula after its first are hidden whole: they take no room.
    setting.folded = block.start > 0 && block.length > 0 && laid->hidden.size() == 1 &&
                     laid->hidden.front().length == block.length && laid->cells.empty() &&
                     std::dynamic_pointer_cast<const ImageAttachmentCell>(
                         storage_.storedAttributesAt(block.start).overlayAttachment()
                             ? storage_.storedAttributesAt(block.start).overlayAttachment()->cell()
                             : nullptr);
    setting.fonts = std::move(fonts);
    for (const Block::Cell& cell : laid->cells)
        setting.rooms.push_back({cell.range, cell.frame.size(), bool(cell.marker),
                                 cell.cell && cell.cell->verticalCenter,
                                 cell.cell ? cell.cell->verticalOffset : 0});
    laid->key = qHash(text) ^ (std::size_t(formats.size()) << 8) ^ std::size_t(laid->cells.size());
    if (auto taken = takeBack(*laid, text, formats)) {
        block.height = taken->height;
        block.layout = std::move(taken);
        return;
    }
    ++layoutCount_;
    laid->setText(text);
    laid->setFont(base);
    if (preedit)
        laid->setPreeditArea(int(setting.preeditAt), preedit_);
    block.layout = std::move(laid);
    QTextLayout& layout = *block.layout;
    QTextOption option;
    option.setWrapMode(wrapsAnywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Each block takes the direction of its first strong character, as a paragraph
    // does; the layout aligns visually only, so leading becomes right there.
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    Qt::Alignment alignment = paragraph.alignment;
    if (rightToLeft && !(alignment & Qt::AlignAbsolute) && (alignment & (Qt::AlignLeft | Qt::AlignRight)))
        alignment ^= Qt::AlignLeft | Qt::AlignRight;
    option.setAlignment(alignment);
    if (paragraph.defaultTabInterval > 0)
        option.setTabStopDistance(paragraph.defaultTabInterval);
    layout.setTextOption(option);
    layout.setFormats(formats);
    layout.setCacheEnabled(true);

    LvLayoutManagerDelegate& delegate = LvLayoutManagerDelegate::shared();
    LvLayoutManagerDelegate::Paragraph lineParagraph{paragraph.lineSpacing, paragraph.paragraphSpacing,
                                                     paragraph.lineHeightMultiple, 0};
    double y = setting.codeAbove;
    bool first = true;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        const double indent = (first ? paragraph.firstLineHeadIndent : paragraph.headIndent) + codeInset;
        line.setLineWidth(std::max(1.0, width_ - indent - right));
        // The line's height comes from its fonts and the fallbacks they call up,
        // the same for every script.
        LvLayoutManagerDelegate::Line measured;
        const qsizetype lineStart = line.textStart();
        const qsizetype lineEnd = lineStart + line.textLength();
        const qsizetype lineReach = std::max(lineEnd, lineStart + 1);
        // The runs and cells are in order: only those of the line are looked at.
        for (auto font =
                 std::partition_point(setting.fonts.begin(), setting.fonts.end(),
                                      [&](const auto& run) { return run.first.upperBound() <= lineStart; });
             font != setting.fonts.end() && font->first.location < lineReach; ++font)
            if (!measured.fonts.contains(font->second))
                measured.fonts.append(font->second);
        if (measured.fonts.isEmpty())
            measured.fonts.append(base);
        measured.paragraphs.push_back(lineParagraph);
        measured.startsText = setting.startsText && first;
        measured.endsInLineFeed =
            lineEnd >= text.size() + layout.preeditAreaText().size() && setting.beforeLineFeed;
        measured.followsLineFeed = first;
        LvLayoutManagerDelegate::LineFragment fragment{
            QRectF(indent, y, line.width(), line.height()),
            QRectF(indent, y, line.naturalTextWidth(), line.height()), line.ascent()};
        if (!delegate.shouldSetLineFragment(fragment, measured))
            fragment.rect.setHeight(std::ceil(line.height()));
        // A picture taller than the line's text makes the line taller: above
        // the baseline by its height and offset, below by a negative offset;
        // display math grows it on both sides alike.
        double above = 0;
        double below = 0;
        const auto inLine = [&](const Block::Cell& cell) {
            return (cell.frame.height() > 0 || cell.marker) && cell.range.location >= lineStart &&
                   cell.range.location < lineReach;
        };
        std::vector<Block::Cell>& allCells = block.layout->cells;
        const auto lineCells = std::span(
            std::partition_point(allCells.begin(), allCells.end(),
                                 [&](const Block::Cell& cell) { return cell.range.location < lineStart; }),
            std::partition_point(allCells.begin(), allCells.end(),
                                 [&](const Block::Cell& cell) { return cell.range.location < lineReach; }));
        for (const Block::Cell& cell : lineCells) {
            if (!inLine(cell) || cell.marker)
                continue;
            const double h = cell.frame.height();
            const double descent = fragment.rect.height() - fragment.baselineOffset;
            const double offset = cell.cell ? cell.cell->verticalOffset : 0;
            if (cell.cell && cell.cell->verticalCenter) {
                const double more = h - (fragment.rect.height() + above + below);
                if (more > 0) {
                    above += more / 2;
                    below += more / 2;
                }
            } else {
                above = std::max(above, h + offset - fragment.baselineOffset);
                below = std::max(below, -offset - descent);
            }
        }
        const double baseline = y + above + fragment.baselineOffset;
        line.setPosition(QPointF(indent, baseline - line.ascent()));
        const double lineHeight = fragment.rect.height() + above + below;
        for (Block::Cell& cell : lineCells)
            if (inLine(cell)) {
                // The room follows the first character: leftwards in right-to-left text.
                const double x = inLogicalOrder ? line.cursorToX(int(cell.range.location))
                                                : std::min(line.cursorToX(int(cell.range.location)),
                                                           line.cursorToX(int(cell.range.location + 1)));
                // A marker's frame is its line's height, standing on the baseline.
                const double h = cell.marker ? lineHeight : cell.frame.height();
                cell.frame = QRectF(x, baseline - h, cell.frame.width(), h);
                cell.line = QRectF(0, y, width_, lineHeight);
                cell.baseline = baseline;
            }
        y += lineHeight;
        first = false;
    }
    layout.endLayout();
    y += setting.codeBelow;
    block.height = setting.folded ? 0 : std::max(y, 1.0);
}

double NoteLayout::height(bool exact) {
    if (exact)
        for (qsizetype i = 0; i < qsizetype(blocks_.size()); ++i)
            laidOut(i);
    placeBlocks();
    return blocks_.back().y + blockHeight(blocks_.back(), estimate());
}

qsizetype NoteLayout::blockIndexAtY(double y) {
    placeBlocks();
    const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), y,
                                     [](double v, const Block& block) { return v < block.y; });
    return std::max<qsizetype>(0, qsizetype(it - blocks_.begin()) - 1);
}

void NoteLayout::ensureLayout(double top, double bottom) {
    // The first block keeps its top; a block laid out moves the ones after it,
    // and the band fills up with real heights.
    qsizetype i = blockIndexAtY(top);
    double y = blocks_[size_t(i)].y;
    bool changed = false;
    for (; i < qsizetype(blocks_.size()) && y <= bottom; ++i) {
        Block& block = blocks_[size_t(i)];
        if (!block.layout) {
            layoutBlock(block);
            changed = true;
        }
        block.y = y;
        y += block.height;
    }
    if (changed)
        placeFrom(i, y, estimate());
}

QTextLayout* NoteLayout::blockLayout(qsizetype blockIndex, QPointF* origin) {
    Block& block = laidOut(blockIndex);
    if (origin) {
        placeBlocks();
        *origin = QPointF(0, block.y);
    }
    return block.layout.get();
}

void NoteLayout::draw(QPainter* painter, const QRectF& clip, const Decorations& decorations) {
    ensureLayout(clip.top(), clip.bottom());
    placeBlocks();
    qsizetype codeDrawnUntil = -1;
    for (qsizetype i = blockIndexAtY(clip.top()); i < qsizetype(blocks_.size()); ++i) {
        Block& block = laidOut(i);
        placeBlocks();
        if (block.y > clip.bottom())
            break;
        QList<QTextLayout::FormatRange> selections;
        for (const CMRange& found : decorations.highlights) {
            const qsizetype from = std::max(found.location, block.start);
            const qsizetype to = std::min(found.upperBound(), block.start + block.length);
            if (from >= to)
                continue;
            QTextCharFormat format;
            format.setBackground(decorations.highlightBackground);
            selections.append({int(from - block.start), int(to - from), format});
        }
        const CMRange& selected = decorations.selection;
        const qsizetype from = std::max(selected.location, block.start);
        // A selection that runs over the line feed marks it with a space's width.
        const qsizetype to = std::min(selected.upperBound(), block.start + block.length + 1);
        if (selected.length > 0 && from < to) {
            QTextCharFormat format;
            format.setBackground(decorations.selectionBackground);
            if (decorations.selectionForeground)
                format.setForeground(*decorations.selectionForeground);
            const bool overLineFeed = to > block.start + block.length;
            selections.append({int(from - block.start), int(to - from), format});
            if (overLineFeed && block.layout->lineCount() > 0) {
                const QTextLine line = block.layout->lineAt(block.layout->lineCount() - 1);
                const double x = line.cursorToX(int(block.length));
                const QFontMetricsF metrics(defaultFont(storage_));
                painter->fillRect(
                    QRectF(x, block.y + line.y(), metrics.horizontalAdvance(u' '), line.height()),
                    decorations.selectionBackground);
            }
        }
        if (i > codeDrawnUntil)
            if (const auto code = codeBlockAt(block.start)) {
                codeDrawnUntil = codeGroup(i).second;
                if (const auto frame = codeBackground(i))
                    drawCodeBackground(painter, *code, *frame);
            }
        for (const QuoteBar& bar : quoteBars(i, clip))
            painter->fillRect(bar.rect, bar.color);
        if (const auto number = mathNumber(i)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setFont(number->font);
            painter->setPen(number->color);
            painter->drawText(number->rect, Qt::AlignRight | Qt::AlignVCenter, number->text);
            painter->restore();
        }
        for (const RoundedBackground& background : roundedBackgrounds(i)) {
            const auto& r = background.radii;
            painter->save();
            painter->setClipRect(background.rect, Qt::IntersectClip);
            painter->setRenderHint(QPainter::Antialiasing);
            if (background.fill)
                painter->fillPath(roundedPath(background.rect, r), *background.fill);
            if (background.style.borderWidth > 0) {
                painter->setPen(QPen(background.style.borderColor, background.style.borderWidth));
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(roundedPath(background.border, r));
            }
            painter->restore();
        }
        if (!selections.isEmpty() || !drawKeptGlyphs(painter, block, clip))
            block.layout->draw(painter, QPointF(0, block.y), selections, clip);
        for (const Block::Cell& cell : block.layout->cells) {
            if (cell.frame.width() <= 0 || !nearClip(cell, block.y, clip))
                continue;
            if (cell.marker)
                drawMarker(painter, block, cell);
            else if (cell.file)
                CellPainting::drawFileChip(painter, *cell.file, cell.frame.translated(0, block.y),
                                           defaultFont(storage_));
            else
                cell.cell->draw(painter, cell.frame.translated(0, block.y), cell.line.translated(0, block.y));
        }
        for (const WavyUnderline& wavy : wavyUnderlines(i)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(wavy.color, 1));
            painter->drawPolyline(wavy.path);
            painter->restore();
        }
        const qsizetype caret = decorations.caret;
        // Qt's own caret inverts what is under it; ours has the style's colour.
        if (caret >= block.start && caret <= block.start + block.length)
            painter->fillRect(caretRect(caret), decorations.caretColor);
    }
}

bool NoteLayout::nearClip(const Block::Cell& cell, double blockY, const QRectF& clip) {
    if (!clip.isValid())
        return true;
    // A cell draws in its line, its frame perhaps taller: anything a line's
    // height clear of the clip is not seen (a paragraph of a hundred thousand
    // list markers drew them all at every key).
    const QRectF reach = cell.frame.united(cell.line).translated(0, blockY);
    return reach.bottom() + reach.height() >= clip.top() && reach.top() - reach.height() <= clip.bottom();
}

bool NoteLayout::drawKeptGlyphs(QPainter* painter, Block& block, const QRectF& clip) const {
    Block::Laid& laid = *block.layout;
    // Far down a very long note the layout's draw moves the painter instead.
    // Other engines than the raster one (a PDF's) write text and glyphs apart.
    if (laid.drawsItself || std::abs(block.y) > 4e6 || painter->paintEngine()->type() != QPaintEngine::Raster)
        return false;
    if (!laid.kept) {
        if (!laid.drawnOnce) {
            laid.drawnOnce = true;
            return false;
        }
        laid.drawsItself = !drawsOnlyGlyphs(laid);
        if (laid.drawsItself)
            return false;
        // Pieces between the formats' ends, so each has one pen: that of the
        // last format over it that sets one, as the layout merges them.
        const QList<QTextLayout::FormatRange> formats = laid.formats();
        const int length = int(laid.text().size());
        Block::Laid::Kept kept;
        std::vector<int>& cuts = kept.cuts;
        cuts = {0, length};
        for (const QTextLayout::FormatRange& range : formats) {
            cuts.push_back(std::clamp(range.start, 0, length));
            cuts.push_back(std::clamp(range.start + range.length, 0, length));
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        // The format giving each piece its pen, found in one sweep: a format
        // over a piece starts at or before it and ends after it, as both ends
        // are cuts. A paragraph of many markers has as many formats as pieces.
        kept.penFormat.assign(cuts.size(), -1);
        std::vector<std::pair<int, int>> starts; // clamped start, index
        for (int f = 0; f < int(formats.size()); ++f)
            if (formats[f].format.hasProperty(QTextFormat::ForegroundBrush))
                starts.emplace_back(std::clamp(formats[f].start, 0, length), f);
        std::sort(starts.begin(), starts.end());
        std::priority_queue<int> over; // the latest format first; those ended go when on top
        size_t next = 0;
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            for (; next < starts.size() && starts[next].first <= cuts[c]; ++next)
                over.push(starts[next].second);
            while (!over.empty() &&
                   std::clamp(formats[over.top()].start + formats[over.top()].length, 0, length) <= cuts[c])
                over.pop();
            if (!over.empty())
                kept.penFormat[c] = over.top();
        }
        kept.lines.resize(size_t(laid.lineCount()));
        laid.kept = std::move(kept);
    }
    // The lines the layout's draw picks, in its 1/64 units cut toward zero:
    // from the last one wholly above the clip to the last one starting in it.
    const auto fixed = [](double v) { return qint64(v * 64); };
    const bool clipped = clip.isValid();
    const qint64 top = clipped ? fixed(clip.y() - block.y) : std::numeric_limits<int>::min() / 256;
    const qint64 bottom = clipped ? top + fixed(clip.height()) : std::numeric_limits<int>::max() / 256;
    int first = 0;
    int last = laid.lineCount();
    for (int i = 0; i < laid.lineCount(); ++i) {
        const QTextLine line = laid.lineAt(i);
        const qint64 y = fixed(line.y());
        const qint64 height = fixed(line.ascent()) + fixed(line.descent()) +
                              (line.leadingIncluded() ? std::max<qint64>(0, fixed(line.leading())) : 0);
        if (y > bottom) {
            last = i;
            break;
        }
        if (y + height < top)
            first = i;
    }
    // Only the lines drawn get their glyphs: a paragraph of thousands of lines
    // (of list markers) kept them all at the caret's first blink after a key.
    Block::Laid::Kept& kept = *laid.kept;
    const std::vector<int>& cuts = kept.cuts;
    const QList<QTextLayout::FormatRange> formats = laid.formats();
    for (int i = first; i < last; ++i) {
        if (kept.lines[size_t(i)])
            continue;
        std::vector<Block::Laid::Glyphs> glyphs;
        const QTextLine line = laid.lineAt(i);
        const int start = line.textStart();
        const int end = start + line.textLength();
        // Only the pieces the line reaches.
        const auto from = std::upper_bound(cuts.begin(), cuts.end(), start);
        for (size_t c = size_t(std::max<std::ptrdiff_t>(0, from - cuts.begin() - 1));
             c + 1 < cuts.size() && cuts[c] < end; ++c) {
            const int pieceStart = std::max(cuts[c], start);
            const int pieceEnd = std::min(cuts[c + 1], end);
            if (pieceStart >= pieceEnd)
                continue;
            const QList<QGlyphRun> runs = line.glyphRuns(pieceStart, pieceEnd - pieceStart);
            // Runs of several fonts come in no set order; the layout draws them in its own.
            if (runs.size() > 1) {
                laid.drawsItself = true;
                laid.kept.reset();
                return false;
            }
            if (runs.size() != 1 || runs.front().glyphIndexes().isEmpty())
                continue;
            std::optional<QPen> pen;
            if (const int f = kept.penFormat[c]; f >= 0) {
                const QBrush brush = formats[f].format.foreground();
                pen = brush.style() == Qt::NoBrush ? std::nullopt : std::optional(QPen(brush, 0));
            }
            glyphs.push_back({runs.front(), pen});
        }
        kept.lines[size_t(i)] = std::move(glyphs);
    }
    const QPen pen = painter->pen();
    const QPointF origin(0, std::trunc(block.y * 64) / 64);
    for (int i = first; i < last; ++i)
        for (const Block::Laid::Glyphs& glyphs : *kept.lines[size_t(i)]) {
            painter->setPen(glyphs.pen ? *glyphs.pen : pen);
            painter->drawGlyphRun(origin, glyphs.run);
        }
    painter->setPen(pen);
    return true;
}

std::vector<NoteLayout::CellPlacement> NoteLayout::cells(qsizetype blockIndex) {
    return placements(blockIndex, false);
}

std::vector<NoteLayout::CellPlacement> NoteLayout::markers(qsizetype blockIndex) {
    return placements(blockIndex, true);
}

std::vector<NoteLayout::CellPlacement> NoteLayout::placements(qsizetype blockIndex, bool ofMarkers) {
    Block& block = laidOut(blockIndex);
    placeBlocks();
    std::vector<CellPlacement> placed;
    for (const Block::Cell& cell : block.layout->cells)
        if (bool(cell.marker) == ofMarkers)
            placed.push_back({{block.start + cell.range.location, cell.range.length},
                              cell.frame.translated(0, block.y),
                              cell.line.translated(0, block.y),
                              cell.cell,
                              cell.file,
                              cell.marker});
    return placed;
}

void NoteLayout::drawMarker(QPainter* painter, const Block& block, const Block::Cell& cell) const {
    const QRectF frame = cell.frame.translated(0, block.y);
    // Read in place at every paint: no copy of the set.
    static const TextAttributes none;
    const TextAttributes* set = storage_.storedSetAt(block.start + cell.range.location);
    const TextAttributes& attributes = set ? *set : none;
    CellPainting::LineContext line{cell.line.translated(0, block.y), cell.baseline - cell.line.top(), 0,
                                   attributes.font() ? std::optional(*attributes.font())
                                                     : std::optional(defaultFont(storage_))};
    const AttachmentCell* marker = cell.marker.get();
    if (const auto* task = dynamic_cast<const TaskAttachmentCell*>(marker)) {
        const bool* done = attributes.get<bool>(TextAttribute::taskStatus);
        CellPainting::drawTaskBox(painter, *task, frame, line, done ? QVariant(*done) : QVariant());
    } else if (const auto* list = dynamic_cast<const ListAttachmentCell*>(marker)) {
        const QString* prefix = attributes.get<QString>(TextAttribute::listPrefix);
        CellPainting::drawListMarker(painter, *list, prefix ? std::optional(*prefix) : std::nullopt, frame,
                                     line, true, -markerRoom_);
    } else if (const auto* heading = dynamic_cast<const HeadingAttachmentCell*>(marker)) {
        CellPainting::drawHeadingMarker(painter, *heading, frame);
    } else if (dynamic_cast<const ThematicBreakAttachmentCell*>(marker)) {
        CellPainting::drawRule(painter, frame, cell.line.height(), cellColors_.rule);
    } else if (dynamic_cast<const LinkAttachmentCell*>(marker)) {
        std::optional<QColor> colour;
        if (const QColor* own = attributes.foregroundColor())
            colour = *own;
        else
            colour = cellColors_.foreground;
        if (colour)
            CellPainting::drawLinkIcon(painter, frame, line, *colour);
    }
}

// The room a marker takes; a rule's depends on the text before it, at most spaces.
double NoteLayout::markerWidth(const Block::Cell& cell, const QString& text, double indent,
                               double right) const {
    const AttachmentCell* marker = cell.marker.get();
    if (const auto* list = dynamic_cast<const ListAttachmentCell*>(marker))
        return list->gutterWidth;
    if (const auto* task = dynamic_cast<const TaskAttachmentCell*>(marker))
        return task->gutterWidth;
    if (const auto* heading = dynamic_cast<const HeadingAttachmentCell*>(marker))
        return heading->gutterWidth;
    if (dynamic_cast<const ThematicBreakAttachmentCell*>(marker)) {
        const double x =
            indent + QFontMetricsF(defaultFont(storage_)).horizontalAdvance(text.left(cell.range.location));
        // No wider than what is left of its line.
        return std::min(CellPainting::ruleWidth(width_, x), std::max(0.0, width_ - right - x));
    }
    if (dynamic_cast<const LinkAttachmentCell*>(marker))
        return cell.frame.width();
    return marker->width();
}

// A cell's room is letter spacing on its first hidden character. Qt shapes
// the text between any two format boundaries apart: 100,000 nested list
// markers were 200,000 pieces, most of a key's time. Markers alike in a run,
// each a word of its own (hidden characters between single spaces), take one
// range: their hidden characters share the room, the spaces' share taken back
// by word spacing. Each end of a hidden run and each space stand where a range
// a marker puts them, and so do the line breaks: they fall at the spaces only,
// as no marker is wider than a line and no word breaks anywhere.
void NoteLayout::appendRooms(QList<QTextLayout::FormatRange>& formats, const std::vector<Block::Cell>& cells,
                             const QString& text, double narrowestLine) {
    // Letter or word spacing of the text's own (or inline code's room) would change the spaces.
    const bool spreads =
        narrowestLine > 0 && std::none_of(formats.cbegin(), formats.cend(), [](const auto& range) {
            const QTextCharFormat& f = range.format;
            const bool letters =
                f.fontLetterSpacing() != 0 &&
                !(f.fontLetterSpacingType() == QFont::PercentageSpacing && f.fontLetterSpacing() == 100);
            return letters || f.fontWordSpacing() != 0;
        });
    // Qt's 1/64 units, as it rounds spacing: a share must add up to the room exactly.
    const auto fixed = [](double v) { return qRound64(v * 64); };
    const auto spreadable = [&](const Block::Cell& cell) {
        const qsizetype at = cell.range.location;
        const qsizetype end = cell.range.upperBound();
        const double room = cell.frame.width();
        if (!cell.marker || at < 1 || end >= text.size() || text.at(at - 1) != u' ' || text.at(end) != u' ' ||
            fixed(room / double(cell.range.length)) * cell.range.length != fixed(room) ||
            room + 1 > narrowestLine)
            return false;
        return std::all_of(text.cbegin() + at, text.cbegin() + end, [](QChar c) { return c == wordJoiner; });
    };
    for (size_t i = 0; i < cells.size();) {
        const Block::Cell& first = cells[i];
        const double room = first.frame.width();
        size_t next = i + 1;
        if (spreads && room > 0 && spreadable(first))
            while (next < cells.size() && next - i < markersSharingARange &&
                   cells[next].range.location == cells[next - 1].range.upperBound() + 1 &&
                   cells[next].range.length == first.range.length && cells[next].frame.width() == room &&
                   spreadable(cells[next]))
                ++next;
        QTextCharFormat format;
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        if (next - i > 1) {
            const double share = double(fixed(room / double(first.range.length))) / 64;
            format.setFontLetterSpacing(share);
            format.setFontWordSpacing(-share);
            const qsizetype end = cells[next - 1].range.upperBound();
            formats.append({int(first.range.location), int(end - first.range.location), format});
        } else if (room > 0) {
            format.setFontLetterSpacing(room);
            formats.append({int(first.range.location), 1, format});
        }
        i = next;
    }
}

template <class Kind> std::optional<Kind> NoteLayout::textBlockAt(qsizetype position) const {
    if (position < 0 || position >= storage_.length())
        return std::nullopt;
    const TextAttributes attributes = storage_.storedAttributesAt(position);
    if (const ParagraphStyle* paragraph = attributes.paragraphStyle())
        for (const NoteTextBlock& textBlock : paragraph->textBlocks)
            if (const auto* found = std::get_if<Kind>(&textBlock))
                return *found;
    return std::nullopt;
}

std::optional<CodeTextBlock> NoteLayout::codeBlockAt(qsizetype position) const {
    return textBlockAt<CodeTextBlock>(position);
}

std::pair<qsizetype, qsizetype> NoteLayout::codeGroup(qsizetype blockIndex) const {
    const auto code = codeBlockAt(blocks_.at(size_t(blockIndex)).start);
    qsizetype first = blockIndex;
    qsizetype last = blockIndex;
    if (!code)
        return {first, last};
    while (first > 0 && codeBlockAt(blocks_[size_t(first - 1)].start) == code)
        --first;
    while (last + 1 < qsizetype(blocks_.size()) && codeBlockAt(blocks_[size_t(last + 1)].start) == code)
        ++last;
    return {first, last};
}

// Between the gutters, as the text runs, over every line of the block and its
// padding, on whole points.
std::optional<QRectF> NoteLayout::codeBackground(qsizetype blockIndex) {
    laidOut(blockIndex);
    placeBlocks();
    const auto code = codeBlockAt(blocks_.at(size_t(blockIndex)).start);
    if (!code)
        return std::nullopt;
    const auto [first, last] = codeGroup(blockIndex);
    const Block& top = blocks_[size_t(first)];
    const Block& bottom = blocks_[size_t(last)];
    const double end = bottom.y + blockHeight(bottom, estimate());
    QRectF frame(std::round(0.0), std::round(top.y), std::round(width_), std::round(end) - std::round(top.y));
    frame.setLeft(frame.left() + code->gutterSize);
    frame.setRight(frame.right() - code->gutterSize);
    return frame;
}

void NoteLayout::drawCodeBackground(QPainter* painter, const CodeTextBlock& code, const QRectF& frame) const {
    const EditorStyle::Code& style = code.style;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (style.background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(frame, style.radius, style.radius);
        painter->fillPath(path, style.background);
    }
    if (style.borderWidth > 0) {
        const double half = style.borderWidth / 2;
        painter->setPen(QPen(style.borderColor, style.borderWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(frame.adjusted(half, half, -half, -half), style.radius, style.radius);
    }
    painter->restore();
}

std::optional<MathNumberTextBlock> NoteLayout::mathNumberAt(qsizetype position) const {
    return textBlockAt<MathNumberTextBlock>(position);
}

// Centred on the block's height, its right edge at the paragraph's.
std::optional<NoteLayout::MathNumber> NoteLayout::mathNumber(qsizetype blockIndex) {
    Block& block = laidOut(blockIndex);
    placeBlocks();
    const auto number = mathNumberAt(block.start);
    if (!number || (block.start > 0 && mathNumberAt(block.start - 1) == number))
        return std::nullopt;
    const ParagraphStyle paragraph = paragraphAt(storage_, block.start);
    const double right =
        paragraph.tailIndent <= 0 ? -paragraph.tailIndent : std::max(0.0, width_ - paragraph.tailIndent);
    const double height = QFontMetricsF(number->font).height();
    return MathNumber{QRectF(0, block.y + block.height / 2 - height / 2, width_ - right, height),
                      number->numberString(), number->font, number->color};
}

int NoteLayout::quoteLevelAt(qsizetype position) const {
    if (position < 0 || position >= storage_.length())
        return 0;
    const TextAttributes attributes = storage_.storedAttributesAt(position);
    if (const ParagraphStyle* paragraph = attributes.paragraphStyle())
        for (const NoteTextBlock& textBlock : paragraph->textBlocks)
            if (const auto* quote = std::get_if<QuoteTextBlock>(&textBlock))
                return quote->level;
    return 0;
}

// One bar per level, 3 wide from 13.5 on, a gutter apart. A bar stops 4 short
// where its level begins or ends, so the bars of a quote's paragraphs join.
std::vector<NoteLayout::QuoteBar> NoteLayout::quoteBars(qsizetype blockIndex) {
    return quoteBars(blockIndex, QRectF());
}

std::vector<NoteLayout::QuoteBar> NoteLayout::quoteBars(qsizetype blockIndex, const QRectF& clip) {
    Block& block = laidOut(blockIndex);
    placeBlocks();
    std::vector<QuoteBar> bars;
    if (block.start >= storage_.length())
        return bars;
    const TextAttributes attributes = storage_.storedAttributesAt(block.start);
    const ParagraphStyle* paragraph = attributes.paragraphStyle();
    const QuoteTextBlock* quote = nullptr;
    if (paragraph)
        for (const NoteTextBlock& textBlock : paragraph->textBlocks)
            if ((quote = std::get_if<QuoteTextBlock>(&textBlock)))
                break;
    if (!quote)
        return bars;
    const int previous = block.start > 0 ? quoteLevelAt(block.start - 1) : 0;
    const int next = quoteLevelAt(block.start + block.length + 1);
    for (int i = 1; i <= quote->level; ++i) {
        QRectF rect(13.5 + (i - 1) * quote->gutterWidth, block.y, 3, block.height);
        // The bars right of the clip, a level's gutter apart, are never seen:
        // a line of nested markers has as many levels as characters.
        if (clip.isValid() && rect.left() > clip.right() && quote->gutterWidth >= 0)
            break;
        if (previous < i)
            rect.adjust(0, 4, 0, 0);
        if (next < i)
            rect.adjust(0, 0, 0, -4);
        bars.push_back({rect, quote->color});
    }
    return bars;
}

std::vector<QRectF> NoteLayout::runRects(const Block& block, CMRange relative) const {
    std::vector<QRectF> rects;
    const QTextLayout& layout = *block.layout;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const qsizetype from = std::max<qsizetype>(relative.location, line.textStart());
        const qsizetype to = std::min<qsizetype>(relative.upperBound(), line.textStart() + line.textLength());
        if (from >= to)
            continue;
        const double a = line.cursorToX(int(from));
        const double b = line.cursorToX(int(to));
        rects.emplace_back(std::min(a, b), block.y + line.y(), std::abs(b - a), line.height());
    }
    return rects;
}

// The pieces of a background meet without a gap: a left piece ends rounded down
// where the centre starts rounded down, the centre ends rounded up where the
// right piece starts.
std::vector<NoteLayout::RoundedBackground> NoteLayout::roundedBackgrounds(qsizetype blockIndex) {
    Block& block = laidOut(blockIndex);
    placeBlocks();
    using Part = RoundedBackgroundStyle::Part;
    std::vector<RoundedBackground> backgrounds;
    for (const Block::Decorated& run : block.layout->decorated) {
        if ((run.underline & underlineRoundedBackground) != underlineRoundedBackground || !run.rounded)
            continue;
        const RoundedBackgroundStyle& style = *run.rounded;
        bool afterLeft = false;
        if (run.range.location > 0)
            for (const Block::Decorated& other : block.layout->decorated)
                if (other.range.upperBound() == run.range.location && other.rounded &&
                    other.rounded->part == Part::left)
                    afterLeft = true;
        for (QRectF r : runRects(block, run.range)) {
            const double top = std::ceil(r.top());
            r = QRectF(r.left(), top, r.width(), std::floor(r.height()));
            const double radius = style.radius;
            double left = r.left(), right = r.right();
            std::array<double, 4> radii{};
            // The room before the first character is part of the piece, unless
            // the piece starts a line.
            const QTextLine line = block.layout->lineForTextPosition(int(run.range.location));
            if ((style.part == Part::left || style.part == Part::round) && line.isValid() &&
                line.textStart() < run.range.location)
                r.setLeft(r.left() - style.padding - style.margin);
            switch (style.part) {
            case Part::left:
                left = std::round(r.left() + style.margin);
                right = std::floor(r.right());
                radii = {radius, 0, 0, radius};
                break;
            case Part::center:
                left = afterLeft ? std::floor(r.left()) : r.left();
                right = std::ceil(r.right());
                break;
            case Part::right:
                left = std::ceil(r.left());
                right = std::round(r.right() - style.margin);
                radii = {0, radius, radius, 0};
                break;
            case Part::round:
                left = std::round(r.left());
                right = std::round(r.right());
                radii = {radius, radius, radius, radius};
                break;
            }
            const QRectF b(left, r.top(), right - left, r.height());
            const double w = style.borderWidth;
            QRectF border;
            switch (style.part) {
            case Part::left:
                border = QRectF(b.x() + w / 2, b.y() + w / 2, b.width() + 2 * w, b.height() - w);
                break;
            case Part::center:
                border = QRectF(b.x() - w, b.y() + w / 2, b.width() + 2 * w, b.height() - w);
                break;
            case Part::right:
                border = QRectF(b.x() - 2 * w, b.y() + w / 2, b.width() + 1.5 * w, b.height() - w);
                break;
            case Part::round:
                border = QRectF(b.x() + w / 2, b.y() + w / 2, b.width() - w, b.height() - w);
                break;
            }
            backgrounds.push_back({b, border, radii, run.underlineColor, style});
        }
    }
    return backgrounds;
}

// A zigzag along the bottom of the run, 4 above it: a vertex every 3 points
// between that edge and 2.5 below it.
std::vector<NoteLayout::WavyUnderline> NoteLayout::wavyUnderlines(qsizetype blockIndex) {
    Block& block = laidOut(blockIndex);
    placeBlocks();
    std::vector<WavyUnderline> lines;
    for (const Block::Decorated& run : block.layout->decorated) {
        if ((run.underline & underlineWavy) != underlineWavy)
            continue;
        for (const QRectF& r : runRects(block, run.range)) {
            const double bottom = r.bottom() - 4;
            QPolygonF path;
            bool down = false;
            for (double x = r.left(); x < r.right(); x += 3, down = !down)
                path << QPointF(x, down ? bottom + 2.5 : bottom);
            path << QPointF(r.right(), down ? bottom + 2.5 : bottom);
            lines.push_back({path, run.underlineColor.value_or(run.foreground)});
        }
    }
    return lines;
}

QTextLine NoteLayout::lineAt(qsizetype position, Block** blockOut) {
    Block& block = laidOut(blockIndexAt(position));
    placeBlocks();
    if (blockOut)
        *blockOut = &block;
    const int relative = int(std::clamp<qsizetype>(position - block.start, 0, block.length));
    QTextLine line = block.layout->lineForTextPosition(relative);
    if (!line.isValid() && block.layout->lineCount() > 0)
        line = block.layout->lineAt(block.layout->lineCount() - 1);
    return line;
}

QRectF NoteLayout::caretRect(qsizetype position) {
    position = std::clamp<qsizetype>(position, 0, storage_.length());
    Block* block = nullptr;
    const QTextLine line = lineAt(position, &block);
    if (!line.isValid())
        return QRectF(0, block->y, caretWidth, block->height);
    int relative = int(position - block->start);
    if (preeditPosition_ == position)
        relative += preeditCursor_ >= 0 ? preeditCursor_ : int(preedit_.size());
    const double x = line.cursorToX(relative);
    return QRectF(x, block->y + line.y(), caretWidth, line.height());
}

std::optional<CMRange> NoteLayout::hiddenRunAround(qsizetype position) {
    if (position <= 0 || position >= storage_.length())
        return std::nullopt;
    const Block& block = laidOut(blockIndexAt(position));
    const qsizetype relative = position - block.start;
    for (const CMRange& run : block.layout->hidden)
        if (run.location < relative && relative < run.upperBound())
            return CMRange{run.location + block.start, run.length};
    return std::nullopt;
}

qsizetype NoteLayout::snapOutOfHidden(qsizetype position, bool forward) {
    if (const auto run = hiddenRunAround(position))
        return forward ? run->upperBound() : run->location;
    return position;
}

qsizetype NoteLayout::hitTest(QPointF point) {
    ensureLayout(point.y(), point.y());
    const qsizetype index = blockIndexAtY(point.y());
    Block& block = laidOut(index);
    placeBlocks();
    const QTextLayout& layout = *block.layout;
    if (layout.lineCount() == 0)
        return block.start;
    const double y = point.y() - block.y;
    QTextLine line = layout.lineAt(0);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine candidate = layout.lineAt(i);
        if (candidate.y() > y)
            break;
        line = candidate;
    }
    // A line grown by a picture starts above its text: the room over the text is its own.
    for (const Block::Cell& cell : block.layout->cells)
        if (cell.line.height() > 0 && y >= cell.line.top() && y < cell.line.bottom()) {
            line = layout.lineForTextPosition(int(cell.range.location));
            break;
        }
    // Past the end of the text the last position; below a block its last line.
    if (index + 1 == qsizetype(blocks_.size()) && y > block.height)
        return storage_.length();
    return positionInLine(block, line, point.x());
}

qsizetype NoteLayout::positionInLine(const Block& block, const QTextLine& line, double x) {
    const qsizetype position = block.start + std::clamp<qsizetype>(line.xToCursor(x), 0, block.length);
    if (const auto run = hiddenRunAround(position)) {
        const double left = caretRect(run->location).x();
        const double right = caretRect(run->upperBound()).x();
        return std::abs(x - left) <= std::abs(x - right) ? run->location : run->upperBound();
    }
    return position;
}

qsizetype NoteLayout::move(qsizetype position, Move move, std::optional<double> x) {
    position = std::clamp<qsizetype>(position, 0, storage_.length());
    const qsizetype index = blockIndexAt(position);
    Block& block = laidOut(index);
    const QTextLayout& layout = *block.layout;
    const int relative = int(position - block.start);
    const bool rightToLeft = layout.textOption().textDirection() == Qt::RightToLeft;
    Move logical = move;
    if (rightToLeft && (move == Move::left || move == Move::right))
        logical = move == Move::left ? Move::right : Move::left;
    if (rightToLeft && (move == Move::wordLeft || move == Move::wordRight))
        logical = move == Move::wordLeft ? Move::wordRight : Move::wordLeft;
    switch (logical) {
    case Move::right:
    case Move::wordRight: {
        if (relative >= block.length)
            return index + 1 < qsizetype(blocks_.size()) ? blocks_[size_t(index + 1)].start : position;
        const int next = layout.nextCursorPosition(
            relative, logical == Move::right ? QTextLayout::SkipCharacters : QTextLayout::SkipWords);
        return snapOutOfHidden(block.start + next, true);
    }
    case Move::left:
    case Move::wordLeft: {
        if (relative <= 0)
            return index > 0 ? blocks_[size_t(index - 1)].start + blocks_[size_t(index - 1)].length : 0;
        const int previous = layout.previousCursorPosition(
            relative, logical == Move::left ? QTextLayout::SkipCharacters : QTextLayout::SkipWords);
        return snapOutOfHidden(block.start + previous, false);
    }
    case Move::lineStart:
    case Move::lineEnd: {
        const QTextLine line = lineAt(position, nullptr);
        if (!line.isValid())
            return position;
        if (logical == Move::lineStart)
            return snapOutOfHidden(block.start + line.textStart(), true);
        qsizetype end = line.textStart() + line.textLength();
        // A wrapped line ends before the space it broke at, so the caret stays on it.
        if (end < block.length && end > line.textStart() && layout.text().at(end - 1).isSpace())
            --end;
        return snapOutOfHidden(block.start + std::min<qsizetype>(end, block.length), false);
    }
    case Move::up:
    case Move::down: {
        const double targetX = x.value_or(caretRect(position).x());
        const QTextLine line = lineAt(position, nullptr);
        const int number = line.isValid() ? line.lineNumber() : 0;
        if (logical == Move::down) {
            if (number + 1 < layout.lineCount())
                return positionInLine(block, layout.lineAt(number + 1), targetX);
            if (index + 1 >= qsizetype(blocks_.size()))
                return storage_.length();
            const Block& next = laidOut(index + 1);
            return next.layout->lineCount() > 0 ? positionInLine(next, next.layout->lineAt(0), targetX)
                                                : next.start;
        }
        if (number > 0)
            return positionInLine(block, layout.lineAt(number - 1), targetX);
        if (index == 0)
            return 0;
        const Block& previous = laidOut(index - 1);
        const int lines = previous.layout->lineCount();
        return lines > 0 ? positionInLine(previous, previous.layout->lineAt(lines - 1), targetX)
                         : previous.start;
    }
    case Move::documentStart:
        return 0;
    case Move::documentEnd:
        return storage_.length();
    }
    return position;
}

CMRange NoteLayout::wordAt(qsizetype position) {
    const Block& block = laidOut(blockIndexAt(position));
    const QString text = block.layout->text();
    const qsizetype relative = std::clamp<qsizetype>(position - block.start, 0, block.length);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(relative);
    qsizetype start = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                          ? relative
                          : finder.toPreviousBoundary();
    finder.setPosition(relative);
    qsizetype end = finder.toNextBoundary();
    if (start < 0)
        start = 0;
    if (end < 0)
        end = block.length;
    return {block.start + start, end - start};
}

} // namespace lv

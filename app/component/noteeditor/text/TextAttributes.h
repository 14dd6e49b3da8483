#pragma once

#include "app/themes/EditorStyle.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace lv {

class AttachmentCell;

// The keys of note text attributes: the text system's own and the note's.
enum class TextAttribute : std::uint8_t {
    font,
    foregroundColor,
    backgroundColor,
    paragraphStyle,
    underlineStyle,
    underlineColor,
    strikethroughStyle,
    strikethroughColor,
    superscript,
    obliqueness,
    link,
    toolTip,
    cursor,
    attachment,        // set only by the storage's reading while overlays render
    overlayAttachment, // "OverlayAttachment"
    normalizedFont,    // "NormalizedFont"
    breakableOverlay,  // "BreakableOverlay"
    listPrefix,        // "listPrefix"
    taskStatus,        // "taskStatus"
    roundedBgStyle,    // "roundedBgStyle"
    editingMath,       // "editingMath"
    resetParagraph,    // "resetParagraph"
};

// The underline style the layout draws as a rounded background, and as a wavy line.
inline constexpr std::int64_t underlineRoundedBackground = 0x21;
inline constexpr std::int64_t underlineWavy = 0x11;

// One piece of the rounded background behind inline code.
struct RoundedBackgroundStyle {
    enum class Part { left, center, right, round };
    Part part = Part::round;
    double radius = 4;
    double padding = 3;
    double margin = 2;
    double borderWidth = 1;
    QColor borderColor = Qt::transparent;
    bool operator==(const RoundedBackgroundStyle&) const = default;
};

// The bar and indent of a paragraph inside a block quote, by nesting level.
struct QuoteTextBlock {
    int level = 1;
    QColor color = Qt::transparent;
    double gutterWidth = 0;
    bool operator==(const QuoteTextBlock&) const = default;
};

// The rounded background behind a fenced code block: the block spans the
// container, its text inset by the padding, the background gutterSize from the left.
struct CodeTextBlock {
    EditorStyle::Code style;
    double gutterSize = 0;
    bool operator==(const CodeTextBlock&) const = default;
};

// The number of a display formula, drawn as "(n)" at the paragraph's right
// edge; the paragraph is inset by the number's width + 5 on both sides, so
// centred content stays centred.
struct MathNumberTextBlock {
    int number = 1;
    QColor color;
    QFont font;
    bool operator==(const MathNumberTextBlock&) const = default;
    QString numberString() const { return u'(' + QString::number(number) + u')'; }
    double padding() const;
};

using NoteTextBlock = std::variant<QuoteTextBlock, CodeTextBlock, MathNumberTextBlock>;

// A paragraph's metrics. On Qt the head indent becomes the left margin, the
// first-line head indent minus the head indent the text indent, and minus the
// tail indent the right margin.
struct ParagraphStyle {
    Qt::Alignment alignment = Qt::AlignLeading;
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double tailIndent = 0;
    double lineSpacing = 0;
    double lineHeightMultiple = 0;
    double paragraphSpacing = 0;
    double defaultTabInterval = 0;
    std::vector<NoteTextBlock> textBlocks;
    bool operator==(const ParagraphStyle&) const = default;
};

// The value of every "OverlayAttachment": a cell drawn over a run of source text.
// Two are equal when their cells are, so an unchanged cell keeps its run untouched.
class NoteTextAttachment {
public:
    explicit NoteTextAttachment(std::shared_ptr<const AttachmentCell> cell) : cell_(std::move(cell)) {}
    const std::shared_ptr<const AttachmentCell>& cell() const { return cell_; }
    bool operator==(const NoteTextAttachment& other) const;

private:
    std::shared_ptr<const AttachmentCell> cell_;
};

struct AttachmentRef {
    std::shared_ptr<const NoteTextAttachment> attachment;
    bool operator==(const AttachmentRef& other) const {
        return attachment == other.attachment ||
               (attachment && other.attachment && *attachment == *other.attachment);
    }
};

using TextAttributeValue = std::variant<bool, std::int64_t, double, QString, QColor, QFont, ParagraphStyle,
                                        AttachmentRef, RoundedBackgroundStyle, Qt::CursorShape>;

// A set of attributes, one value per key, compared by value.
class TextAttributes {
public:
    TextAttributes() = default;
    TextAttributes(std::initializer_list<std::pair<TextAttribute, TextAttributeValue>> values);

    bool isEmpty() const { return entries_.empty(); }
    qsizetype size() const { return qsizetype(entries_.size()); }
    bool contains(TextAttribute key) const { return find(key) != nullptr; }
    const TextAttributeValue* find(TextAttribute key) const;
    template <typename T> const T* get(TextAttribute key) const {
        const TextAttributeValue* value = find(key);
        return value ? std::get_if<T>(value) : nullptr;
    }
    void set(TextAttribute key, TextAttributeValue value);
    // Whether the key was there.
    bool remove(TextAttribute key);
    // Every entry of the other set replaces or joins this one's.
    void add(const TextAttributes& other);

    const std::vector<std::pair<TextAttribute, TextAttributeValue>>& entries() const { return entries_; }
    bool operator==(const TextAttributes&) const = default;

    // Typed readers of the common keys.
    const QFont* font() const { return get<QFont>(TextAttribute::font); }
    const ParagraphStyle* paragraphStyle() const {
        return get<ParagraphStyle>(TextAttribute::paragraphStyle);
    }
    const QColor* foregroundColor() const { return get<QColor>(TextAttribute::foregroundColor); }
    std::shared_ptr<const NoteTextAttachment> overlayAttachment() const;

private:
    std::vector<std::pair<TextAttribute, TextAttributeValue>> entries_; // sorted by key
};

} // namespace lv

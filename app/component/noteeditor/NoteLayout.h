#pragma once

#include "app/component/noteeditor/text/LvTextStorage.h"
#include "app/component/noteeditor/text/QtTextFormats.h"
#include "app/themes/EditorStyle.h"

#include <QGlyphRun>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QTextLayout>

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace lv {

class FileAttachmentCell;
class ImageAttachmentCell;

// Lays a note's storage out one QTextLayout per block (the text between line
// feeds), over a display string as long as the source: hidden markup becomes
// U+2060 WORD JOINER, which has no width and allows no break, so indices are
// the storage's own. Blocks are laid out when they are first drawn, measured or
// hit; an edit drops the layouts of the blocks it touched and no others, and a
// touched block that would be laid out from what a dropped layout was (a
// renumbered item: its number is hidden and drawn as a marker) takes it back.
class NoteLayout {
public:
    enum class Move {
        left,
        right,
        wordLeft,
        wordRight,
        up,
        down,
        lineStart,
        lineEnd,
        documentStart,
        documentEnd
    };

    // What a draw shows besides the text.
    struct Decorations {
        CMRange selection;    // empty: none
        qsizetype caret = -1; // -1: no caret
        QColor selectionBackground = QColor(0x33, 0x99, 0xff, 0x60);
        std::optional<QColor> selectionForeground;
        QColor caretColor = Qt::black;
        std::vector<CMRange> highlights; // found text, behind the selection
        QColor highlightBackground = QColor(0xff, 0xd8, 0x4d, 0xa0);
    };

    explicit NoteLayout(const LvTextStorage& storage);
    ~NoteLayout();
    NoteLayout(const NoteLayout&) = delete;
    NoteLayout& operator=(const NoteLayout&) = delete;

    bool hideControlCharacter() const { return hideControlCharacter_; }
    void setHideControlCharacter(bool hide);
    void setColors(const QtTextFormatColors& colors);
    // What the cells that carry no colours of their own draw in: the rule of a
    // thematic break, and a link icon on text of no colour of its own.
    struct CellColors {
        EditorStyle::ThematicBreak rule{1, Qt::black};
        std::optional<QColor> foreground;
    };
    void setCellColors(const CellColors& colors);
    double width() const { return width_; }
    // A new width lays every block out anew.
    void setWidth(double width);
    // How far left of the text markers may reach: the view's margin.
    void setMarkerRoom(double room) { markerRoom_ = room; }
    double markerRoom() const { return markerRoom_; }
    // Device pixels per point: bitmaps in image cells take their pixels over it.
    void setScreenScale(double scale);
    // The blocks the range touches are laid out again (a picture arrived or changed size).
    void invalidateRange(CMRange range);

    // The storage changed over editedRange (in the new text) by changeInLength
    // characters: the blocks it touched are split anew and laid out again.
    void storageDidProcessEditing(CMRange editedRange, qsizetype changeInLength);
    // Everything laid out anew (a new text or style).
    void invalidateAll();

    // Text being composed by an input method, shown at the position and never stored.
    void setPreedit(qsizetype position, const QString& text, int cursor = -1);
    const QString& preeditText() const { return preedit_; }

    // The height of the whole text; blocks not yet laid out count by an estimate
    // unless exact is asked for.
    double height(bool exact = false);
    // Lays out every block that meets the band.
    void ensureLayout(double top, double bottom);
    void draw(QPainter* painter, const QRectF& clip, const Decorations& decorations);

    // The position nearest the point, never inside a hidden run.
    qsizetype hitTest(QPointF point);
    // The 2-pixel caret at the position.
    QRectF caretRect(qsizetype position);
    // Where the caret goes from the position; up and down keep the x given (the
    // caret's own when none). One move crosses a hidden run whole.
    qsizetype move(qsizetype position, Move move, std::optional<double> x = std::nullopt);
    // The hidden run the position falls inside of (not at its ends), if any.
    std::optional<CMRange> hiddenRunAround(qsizetype position);
    // The word around the position, for a double click.
    CMRange wordAt(qsizetype position);

    // What the layout draws of a block besides its glyphs, in content
    // coordinates: the bars of a quote, one per level, the rounded backgrounds
    // behind inline code and the wavy underlines.
    struct QuoteBar {
        QRectF rect;
        QColor color;
    };
    struct RoundedBackground {
        QRectF rect;                   // the fill, clipping the border too
        QRectF border;                 // stroked when the style's border width is above 0
        std::array<double, 4> radii{}; // top-left, top-right, bottom-right, bottom-left
        std::optional<QColor> fill;
        RoundedBackgroundStyle style;
    };
    struct WavyUnderline {
        QPolygonF path;
        QColor color;
    };
    // A display formula's number: its text right-aligned in the rectangle.
    struct MathNumber {
        QRectF rect;
        QString text;
        QFont font;
        QColor color;
    };
    std::vector<QuoteBar> quoteBars(qsizetype blockIndex);
    // Only on the formula's first block.
    std::optional<MathNumber> mathNumber(qsizetype blockIndex);
    std::vector<RoundedBackground> roundedBackgrounds(qsizetype blockIndex);
    std::vector<WavyUnderline> wavyUnderlines(qsizetype blockIndex);
    // The pictures of image, math and GIF cells and the chips of attached
    // files: each takes room at the start of its run, whose characters are
    // hidden, and stands on the baseline or, display math, in the middle of its line.
    struct CellPlacement {
        CMRange range;                                   // in the storage
        QRectF frame;                                    // the room taken, in content coordinates
        QRectF line;                                     // the line's rectangle
        std::shared_ptr<const ImageAttachmentCell> cell; // none for a file's chip or a marker
        std::shared_ptr<const FileAttachmentCell> file;
        // Of markers: a task's box, a list's bullet or number, a heading's
        // level, a rule, a link's icon or the room of a quote's markers. The
        // frame's bottom is the line's baseline, as the picture's is.
        std::shared_ptr<const AttachmentCell> marker;
    };
    std::vector<CellPlacement> cells(qsizetype blockIndex);
    // The markers that stand in place of their hidden source: each takes its
    // room at the start of its run and never makes the line taller.
    std::vector<CellPlacement> markers(qsizetype blockIndex);
    // The rounded background of the code block the block is part of.
    std::optional<QRectF> codeBackground(qsizetype blockIndex);

    // How many blocks there are, and how often one was laid out since the last
    // reset: an edit lays out only the blocks it touched, less those taken back.
    qsizetype blockCount() const { return qsizetype(blocks_.size()); }
    int layoutCount() const { return layoutCount_; }
    void resetLayoutCount() { layoutCount_ = 0; }
    // The block's display string, hidden runs as U+2060.
    QString displayText(qsizetype blockIndex);
    // The block's layout, laid out; for drawing tests and the input method.
    QTextLayout* blockLayout(qsizetype blockIndex, QPointF* origin = nullptr);
    qsizetype blockIndexAt(qsizetype position) const;
    CMRange blockRange(qsizetype blockIndex) const;

private:
    struct Block {
        struct Decorated {
            CMRange range; // relative
            std::int64_t underline = 0;
            std::optional<RoundedBackgroundStyle> rounded;
            std::optional<QColor> underlineColor;
            QColor foreground;
            bool operator==(const Decorated&) const = default;
        };
        struct Cell {
            CMRange range; // relative
            QRectF frame;  // relative to the block
            QRectF line;
            std::shared_ptr<const ImageAttachmentCell> cell; // a picture
            std::shared_ptr<const FileAttachmentCell> file;  // or else a file's chip
            std::shared_ptr<const AttachmentCell> marker;    // or else a marker
            double baseline = 0;                             // relative to the block
            const AttachmentCell* drawn() const;
        };
        // What of a cell the lines are laid out by: the room it takes before they are.
        struct Room {
            CMRange range;
            QSizeF size;
            bool marker = false;
            bool verticalCenter = false;
            double verticalOffset = 0;
            bool operator==(const Room&) const = default;
        };
        // All a layout is made from besides its text, its formats and the
        // width, which drops every layout kept aside when it changes.
        struct Setting {
            QFont font;
            ParagraphStyle paragraph;
            double codeInset = 0;
            double codeAbove = 0;
            double codeBelow = 0;
            bool startsText = false;
            bool beforeLineFeed = false;
            bool folded = false;
            qsizetype preeditAt = -1;
            QString preedit;
            std::vector<std::pair<CMRange, QFont>> fonts;
            std::vector<Room> rooms;
            bool operator==(const Setting&) const = default;
        };
        // The block laid out, with what it draws itself. Apart, so a line
        // never laid out (most of a long note's) holds none of it.
        struct Laid : QTextLayout {
            std::vector<CMRange> hidden;      // relative, merged
            std::vector<Decorated> decorated; // runs drawn with a rounded background or wavy line
            std::vector<Cell> cells;
            Setting setting;
            double height = 0;
            std::size_t key = 0; // of the text and setting, to find it among dropped ones
            // The glyphs of its lines with the pen each is drawn in, kept from
            // its second draw without a selection (an edit drops most layouts
            // after one): the layout's own draw looks up the font of every run
            // again at every paint. A line's are made when it is first drawn.
            struct Glyphs {
                QGlyphRun run;
                std::optional<QPen> pen; // none: the painter's
            };
            struct Kept {
                std::vector<int> cuts;      // the formats' ends: pieces of one pen between them
                std::vector<int> penFormat; // by piece, the format whose pen it takes; -1: none
                std::vector<std::optional<std::vector<Glyphs>>> lines;
            };
            std::optional<Kept> kept;
            bool drawnOnce = false;
            bool drawsItself = false; // what the kept glyphs cannot show: it draws its lines
        };
        qsizetype start = 0;
        qsizetype length = 0; // without its line feed
        std::unique_ptr<Laid> layout;
        double y = 0;
        double height = 0;
    };

    void split(qsizetype from, qsizetype to, std::vector<Block>& into) const;
    Block& laidOut(qsizetype index);
    void layoutBlock(Block& block);
    // A touched block's layout is kept aside for a while; everything else
    // that changes how blocks look drops them for good.
    void drop(Block& block);
    void dropAll();
    QTextCharFormat charFormat(const TextAttributes& attributes);
    // The dropped layout made from what the block's new one would be, if any.
    std::unique_ptr<Block::Laid> takeBack(const Block::Laid& wanted, const QString& text,
                                          const QList<QTextLayout::FormatRange>& formats);
    // Blocks not laid out yet count by the base font's line and average character.
    struct Estimate {
        double line;
        double charWidth;
    };
    Estimate estimate() const;
    double blockHeight(const Block& block, const Estimate& estimate) const;
    void placeBlocks();
    void placeFrom(qsizetype index, double y, const Estimate& estimate);
    qsizetype blockIndexAtY(double y);
    qsizetype snapOutOfHidden(qsizetype position, bool forward);
    // The position in the line nearest x, never inside a hidden run.
    qsizetype positionInLine(const Block& block, const QTextLine& line, double x);
    QTextLine lineAt(qsizetype position, Block** block);
    // The run's bounding rectangle on each line it reaches.
    std::vector<QRectF> runRects(const Block& block, CMRange relative) const;
    int quoteLevelAt(qsizetype position) const;
    // The first text block of that kind in the paragraph style at the position.
    template <class Kind> std::optional<Kind> textBlockAt(qsizetype position) const;
    std::optional<CodeTextBlock> codeBlockAt(qsizetype position) const;
    std::optional<MathNumberTextBlock> mathNumberAt(qsizetype position) const;
    // The first and last block of the code block around the block.
    std::pair<qsizetype, qsizetype> codeGroup(qsizetype blockIndex) const;
    void drawCodeBackground(QPainter* painter, const CodeTextBlock& code, const QRectF& frame) const;
    std::vector<CellPlacement> placements(qsizetype blockIndex, bool ofMarkers);
    void drawMarker(QPainter* painter, const Block& block, const Block::Cell& cell) const;
    // Whether the cell of a block at that height may show in the clip (none: anywhere).
    static bool nearClip(const Block::Cell& cell, double blockY, const QRectF& clip);
    // The bars that may show in the clip (none: all).
    std::vector<QuoteBar> quoteBars(qsizetype blockIndex, const QRectF& clip);
    // Draws the block's lines in the clip as its layout would without a
    // selection, from glyphs kept at the second draw; false when it cannot.
    bool drawKeptGlyphs(QPainter* painter, Block& block, const QRectF& clip) const;
    double markerWidth(const Block::Cell& cell, const QString& text, double indent, double right) const;
    // The room each cell takes before the lines are laid out; markers alike in
    // a run share a range where lines as narrow as given (0: none) hold each.
    static void appendRooms(QList<QTextLayout::FormatRange>& formats, const std::vector<Block::Cell>& cells,
                            const QString& text, double narrowestLine);

    const LvTextStorage& storage_;
    std::vector<Block> blocks_;
    bool placed_ = false;
    bool hideControlCharacter_ = false;
    QtTextFormatColors colors_{Qt::gray, Qt::blue};
    CellColors cellColors_;
    double width_ = 400;
    double markerRoom_ = std::numeric_limits<double>::infinity();
    double screenScale_ = 1;
    QString preedit_;
    qsizetype preeditPosition_ = -1;
    int preeditCursor_ = -1;
    int layoutCount_ = 0;
    std::vector<std::unique_ptr<Block::Laid>> dropped_;               // the oldest first
    std::vector<std::pair<TextAttributes, QTextCharFormat>> formats_; // the newest last
};

} // namespace lv

#pragma once

#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/component/noteeditor/text/AttachmentCells.h"
#include "app/component/noteeditor/text/LvTextStorage.h"
#include "app/themes/EditorStyle.h"
#include "lib/text/markdown/CMDocument.h"

#include <QFont>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

class CodeHighlighter;
class GifCellHost;
class GifManager;
class ImageAttachmentCell;
class NoteFileIconCache;

// An image or formula waiting for its picture until the restyle has ended.
struct LoadImageRequest {
    std::weak_ptr<ImageAttachmentCell> cell; // gone when the shown text kept an equal older cell
    NoteImageRequest request;
    CMRange range;
    bool showInvalid = false;
};

// Turns a note's parsed Markdown into the attributes of its text view: fonts,
// colours, paragraph styles, links and the cells that hide or replace markup.
// It never changes characters. After an edit it restyles only the blocks that
// changed, in a scratch storage, and copies only the runs that differ.
class MarkdownFormatter {
public:
    // What the formatter reads of the text view it styles.
    class TextView {
    public:
        virtual ~TextView() = default;
        virtual LvTextStorage& textStorage() = 0;
        virtual bool hideControlCharacter() const = 0;
        virtual std::optional<ParagraphStyle> defaultParagraphStyle() const = 0;
        // The file a "vidur://" link stands for.
        virtual std::optional<QUrl> attachmentURL(const QString& link) {
            Q_UNUSED(link)
            return std::nullopt;
        }
        virtual bool isEditable() const { return true; }
        virtual CMRange selectedRange() const { return {}; }
        // The laid-out lines over the range are stale: a picture arrived.
        virtual void invalidateLayout(CMRange range) { Q_UNUSED(range) }
        // What GIF cells redraw through; none leaves them still.
        virtual std::weak_ptr<GifCellHost> gifCellHost() { return {}; }
    };

    // A formula's source without the blanks around it, what stands between its
    // dollars, and whether "$$" opened it.
    struct MathRange {
        CMRange range;
        CMRange contentRange;
        bool isDisplay = false;
        bool operator==(const MathRange&) const = default;
    };
    static MathRange mathRange(const QString& text, CMRange at);

    MarkdownFormatter();
    ~MarkdownFormatter();
    MarkdownFormatter(const MarkdownFormatter&) = delete;
    MarkdownFormatter& operator=(const MarkdownFormatter&) = delete;

    TextView* textView() const { return textView_; }
    void setTextView(TextView* textView) { textView_ = textView; }

    bool strikeCompleteTask = false;
    // The code theme preference: empty, code blocks are not highlighted.
    QString codeTheme = QStringLiteral("tomorrow");

    // Pictures waiting for processLoadImageRequests, and addresses that failed
    // once: these show the placeholder and are never loaded again.
    std::vector<LoadImageRequest> loadImageRequests;
    QSet<QUrl> invalidImageURLs;
    // The note pipeline and the shared highlighter unless others are set (tests).
    void setImagePipeline(NoteImagePipeline* pipeline) { imagePipeline_ = pipeline; }
    void setCodeHighlighter(CodeHighlighter* highlighter) { codeHighlighter_ = highlighter; }
    NoteImagePipeline& imagePipeline() const;
    CodeHighlighter& codeHighlighter() const;
    // Made on first use over the pipeline.
    const std::shared_ptr<GifManager>& gifManager();
    // Icons and size texts of attached files, shared by every file chip made here.
    const std::shared_ptr<NoteFileIconCache>& fileIconCache() const { return fileIconCache_; }
    // Another note is about to be shown: its files are asked about afresh and
    // the GIFs of the last one stop playing.
    void clearCaches();

    // Shows one formula as its source (editing) or as its picture.
    void formatMath(LvTextStorage& storage, CMRange range, bool editing);
    // One step of numbering display formulas: a formula entered counts, and
    // its number block, when it has one, takes the count.
    void updateMathNumber(const CMNode::Ptr& node, CMEventType event, int& counter, LvTextStorage& storage);
    // Serves the queued pictures from memory or starts their loads, then empties the queue.
    void processLoadImageRequests();
    // Restyles the paragraphs of the formulas the selection entered or left.
    void selectionDidChange(CMRange oldSelection, CMRange newSelection);

    CMDocument& document() const { return *document_; }
    const std::shared_ptr<const EditorStyle>& style() const { return style_; }
    const QFont& font() const { return font_; }
    const QString& codeFontFamily() const { return codeFontFamily_; }
    std::optional<CMRange> lastEditedRange() const { return lastEditedRange_; }
    const ListAttachmentCell& listAttachmentCellTmpl() const { return listAttachmentCellTmpl_; }
    double quoteAttachmentCellWidth() const { return quoteAttachmentCellWidth_; }

    // Takes a style and the base font, and restyles the whole text.
    void setStyle(std::shared_ptr<const EditorStyle> style, const QFont& font, const QString& codeFontFamily);
    // One of the ranges an edit replaced: where its characters stand now and
    // how many it replaced.
    struct Replaced {
        CMRange range;
        qsizetype replacedLength = 0;
    };
    // Takes the document just parsed from the current text and restyles what
    // changed. Given the edit's ranges one by one, items of a long list whose
    // only change is their number keep their styling and take the new number,
    // and those the edit did not reach keep theirs.
    void setDocument(std::unique_ptr<CMDocument> document, CMRange editedRange,
                     const std::vector<Replaced>& replaced = {});
    // A document made without parsing for the text about to be set: the next
    // reparse takes it when its text is the view's.
    void offerDocument(std::unique_ptr<CMDocument> document) { offered_ = std::move(document); }
    // Parses the text view's text and restyles what changed; a text that does
    // not parse keeps its old styling.
    void reparse(CMRange editedRange, const std::vector<Replaced>& replaced = {});
    // Restyles inside one editing pass of the text view's storage.
    void refresh(CMRange range);
    // The restyle pipeline over whole blocks.
    void restyle(CMRange range);

    // The paragraphs between the unchanged leading and trailing blocks. A block
    // counts as unchanged only where it stands as before and the edit (in the new
    // text) did not reach into it.
    static CMRange changedRange(const QString& text, CMDocument& oldDocument, CMDocument& newDocument,
                                std::optional<CMRange> editedRange = std::nullopt,
                                bool* definitionsChanged = nullptr);

    // Shared builders.
    QFont font(const QFont& base, const EditorStyle::Font& change);
    static QString fontKey(double size, FontWeight weight, std::uint64_t traits);
    static QFont makeFont(const QString& family, FontWeight weight, std::uint64_t traits, double size);
    ParagraphStyle makeParagraphStyle(const QFont& font, const EditorStyle::Paragraph& paragraph) const;
    static CMRange trimTrailingLineBreaks(CMRange range, const QString& text);
    static std::vector<CMRange> lineRuns(CMRange range, const QString& text);
    void hideDelimiters(LvTextStorage& storage, CMRange range, qsizetype count);

    // The paragraphs the range touches, with their line ends.
    static CMRange paragraphRange(const QString& text, CMRange range);
    // Whether the parsed tree's walk gives a node of the type no exit: the
    // restyle leaves such a node where it enters it.
    static bool leftAtEntry(CMNodeType type) {
        return type == CMNodeType::thematicBreak || type == CMNodeType::codeBlock ||
               type == CMNodeType::latex || type == CMNodeType::latexBlock || type == CMNodeType::htmlBlock ||
               type == CMNodeType::text || type == CMNodeType::softBreak || type == CMNodeType::lineBreak ||
               type == CMNodeType::code || type == CMNodeType::htmlInline;
    }

private:
    struct Pass;
    struct Renumbered;
    std::optional<CMRange> renumberedItems(CMDocument& oldDocument, CMDocument& newDocument, CMRange range,
                                           const std::vector<Replaced>& replaced,
                                           std::vector<Renumbered>& renumbered) const;
    void enter(Pass& pass, const CMNode::Ptr& node, CMNodeType type, CMRange range);
    void leave(Pass& pass, const CMNode::Ptr& node, CMNodeType type, CMRange range);
    void enterHeading(Pass& pass, const CMNode::Ptr& node, CMRange range);
    void leaveHeading(Pass& pass, const CMNode::Ptr& node, CMRange range);
    void leaveItem(Pass& pass, const CMNode::Ptr& node, CMRange range);
    // The own style of the marker of the item left at the place, where it was left off.
    void putMarkerIndent(Pass& pass, qsizetype itemStart);
    // Drops the items left so far, their markers' own style put on first.
    void forgetLeftItems(Pass& pass);
    void enterQuote(Pass& pass, CMRange range, const std::optional<CMRange>& enclosingQuote);
    void leaveQuote(Pass& pass, CMRange range);
    // Applies the shifts of the quotes left since the last call.
    void shiftQuotedParagraphs(Pass& pass);
    void enterInline(Pass& pass, const CMNode::Ptr& node, CMRange range);
    void enterInlineCode(Pass& pass, CMRange range);
    void leaveLink(Pass& pass, CMRange range);
    void leaveFootnoteReference(Pass& pass, CMRange range);
    void leaveFootnoteDefinition(Pass& pass, CMRange range);
    void leaveMath(Pass& pass, CMRange range);
    void leaveImage(Pass& pass, CMRange range);
    void enterCodeBlock(Pass& pass, const CMNode::Ptr& node, CMRange range);
    bool isEditingMath(CMRange outer) const;
    std::optional<CMRange> mathAround(CMRange selection) const;
    QFont currentFont(const LvTextStorage& storage, qsizetype at) const;
    void overlay(LvTextStorage& storage, std::shared_ptr<const AttachmentCell> cell, CMRange range) const;

    TextView* textView_ = nullptr;
    std::unique_ptr<CMDocument> document_;
    std::unique_ptr<CMDocument> offered_;
    std::shared_ptr<const EditorStyle> style_;
    QFont font_;
    QString codeFontFamily_ = QStringLiteral("Menlo");
    QHash<QString, QFont> fontCache_;
    // The few fonts of a style by their parts, found without making the key string.
    struct FontParts {
        double size;
        FontWeight weight;
        std::uint64_t traits;
        bool operator==(const FontParts&) const = default;
    };
    std::vector<std::pair<FontParts, QFont>> recentFonts_;
    mutable std::vector<std::pair<QFont, double>> tabIntervals_; // by font, for this style
    ListAttachmentCell listAttachmentCellTmpl_;
    double quoteAttachmentCellWidth_ = 0;
    HeadingAttachmentCell headingAttachmentCellTmpl_; // every level takes the first level's gutter
    std::array<RoundedBackgroundStyle, 4> inlineCodeBgStyles_;
    std::optional<CMRange> lastEditedRange_;
    bool selectionRestyle_ = false; // the view's selection, not the last edit, decides editing
    NoteImagePipeline* imagePipeline_ = nullptr;
    CodeHighlighter* codeHighlighter_ = nullptr;
    std::shared_ptr<GifManager> gifManager_;
    std::shared_ptr<NoteFileIconCache> fileIconCache_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace lv

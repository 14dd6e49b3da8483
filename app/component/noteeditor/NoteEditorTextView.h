#pragma once

#include "app/component/cocoa/PreviewPanel.h"
#include "app/component/cocoa/TextViewFeatures.h"
#include "app/component/noteeditor/NoteLayoutView.h"
#include "app/component/noteeditor/NoteTyping.h"
#include "lib/util/Debouncer.h"
#include "platform/reactive/Cancellable.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace lv {

class ExportPanel;
class MathPreviewPopover;
class TooltipPopover;

// What the note text view asks of its owner; each answer has a default.
class NoteEditorTextViewDelegate {
public:
    virtual ~NoteEditorTextViewDelegate() = default;
    // The file a "vidur://" resource link stands for.
    virtual std::optional<QUrl> fileURL(const QString& attachmentLink) {
        Q_UNUSED(attachmentLink)
        return std::nullopt;
    }
    // A pasted or dropped file.
    virtual void insertFile(const QUrl& file) { Q_UNUSED(file) }
    // A pasted or dropped image, with the file extension it came as.
    virtual void insertImage(const QImage& image, const QString& pathExtension) {
        Q_UNUSED(image)
        Q_UNUSED(pathExtension)
    }
    // The text's layout changed (its height may have).
    virtual void noteTextViewDidCompleteLayout() {}
    // The menu to show instead of the view's own; none keeps the view's.
    virtual QMenu* contextMenu(const QPoint& globalPos) {
        Q_UNUSED(globalPos)
        return nullptr;
    }
    virtual void noteTextViewDidApplyStyle() {}
    // A click on a link attachment in an editable view.
    virtual void editLinkAttachment(qsizetype position) { Q_UNUSED(position) }
    // The user changed the text (a task ticked in a read-only view).
    virtual void textDidChange() {}
};

// The text view a note is written in: plain Markdown characters styled in place
// and drawn by the note layout. It follows the editor preferences and the theme,
// and a click on a task's box ticks or clears it even while the view is
// read-only. Without non-contiguous layout (the note list) it lays out the whole
// text and asks for its height; with it (the editor) it scrolls.
class NoteEditorTextView : public NoteLayoutView, public TextViewFeatures, public PreviewPanelController {
    Q_OBJECT
public:
    // An attachment drawn over its source that stands for a file (a scheme
    // "math" address for a formula): what the preview panel and the
    // attachment menu act on.
    struct AttachmentItem {
        QUrl url;
        CMRange range; // the source the attachment is drawn over
        bool isMath() const { return url.scheme() == QLatin1String("math"); }
        bool operator==(const AttachmentItem&) const = default;
    };

    // A task's box "[ ]" or "[x]": where it stands and whether it is ticked.
    struct Task {
        CMRange box;    // the characters the box stands over
        qsizetype mark; // the character between the brackets
        bool checked = false;
        bool operator==(const Task&) const = default;
    };

    NoteEditorTextView(bool allowsNonContiguousLayout, bool hideControlCharacter, QWidget* parent = nullptr);
    ~NoteEditorTextView() override;

    std::optional<QUrl> attachmentURL(const QString& link) override;

    void setDelegate(NoteEditorTextViewDelegate* delegate) { delegate_ = delegate; }
    NoteEditorTextViewDelegate* delegate() const { return delegate_; }

    // The height the whole text needs at the current width, its margins included.
    int usedHeight();
    // The tasks as the last restyle marked them, in text order.
    std::vector<Task> tasks() const;
    // Ticks or clears the task whose box holds the position; false when there is none.
    bool toggleTask(qsizetype position);
    // Where the task's box is drawn, in the viewport; none when no box stands for it.
    std::optional<QRectF> taskBoxRect(const Task& task);
    // Takes the editor style, fonts and theme again.
    void applyStyle();
    // Whether typed brackets and quotes get their partner (the editor preference).
    bool autoPairingEnabled() const { return autoPairingEnabled_; }

    // The parsed document of the current text.
    CMDocument& ast() { return formatter().document(); }
    // The deepest descendant of the node whose source holds the range: from its
    // start to strictly before its end. Never the node itself; only the first
    // child that holds the range is searched.
    static CMNode::Ptr innermostNode(const CMNode::Ptr& under, CMDocument& document, CMRange range);
    // The same over positions on character boundaries; the range may end where the node does.
    static CMNode::Ptr innermostNode(const CMNode::Ptr& under, CMDocument& document, CMIndexRange textRange);
    // The nearest node of the type around the range of the current text, with the
    // emphasis delimiter when one is given; a range at a line's end counts as inside it.
    CMNode::Ptr enclosingNode(CMNodeType type, const std::optional<QString>& delimiter, CMIndexRange range);

    // A formula's source without the spaces and line breaks around it, what
    // stands between its dollars, and whether "$$" opened it.
    struct MathRange {
        CMRange range;
        CMRange contentRange;
        bool isDisplay = false;
        bool operator==(const MathRange&) const = default;
    };
    MathRange mathRange(CMRange at) const;
    // Every line the selection touches, a caret its own; each with its "\n",
    // "\r" or "\r\n" when asked. An empty text, or a caret on an empty last
    // line, gives one empty range.
    std::vector<CMRange> selectedLineRanges(bool includingLineBreaks) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the attachment over the range is drawn, in content coordinates.
    std::optional<QRectF> attachmentFrame(CMRange range);
    // The attachment with a file drawn over the character, if any.
    std::optional<AttachmentItem> fileAttachmentAt(qsizetype index) const;
    // The menu of an attachment, made for one right click; the attachment is selected.
    QMenu* attachmentMenu(const AttachmentItem& item);
    // Shows the attachment in the preview panel.
    void quickLook(const AttachmentItem& item);
    const std::optional<AttachmentItem>& quickLookingItem() const { return quickLookingItem_; }
    // Asks where to copy the file, when it is there and the view is in a window.
    void exportAttachment(const QUrl& file);
    // Puts the caret inside the formula's source.
    void editMath(const AttachmentItem& item);
    // Renders the formula to SVG and asks where to save it.
    void saveMathAs(const AttachmentItem& item);
    // The preview of the formula being edited follows the selection: shown
    // beside the open formula that holds an end of it, closed otherwise. The
    // formatter opens and closes the formulas themselves as the selection moves.
    void updateMathEditing();
    // Made on the first formula edited (for tests).
    MathPreviewPopover* mathPreviewPopover() const;
    // Made on the first tool tip (for tests).
    TooltipPopover* tooltipPopover() const { return tooltipPopover_.get(); }
    // The export dialog last opened, while it shows (for tests).
    std::shared_ptr<ExportPanel> exportPanel() const { return exportPanel_.lock(); }
    // The previous or next attachment with a file, wrapping around; false when none other.
    bool showAdjacentAttachment(bool forward);

    // PreviewPanelController
    void beginPreviewPanelControl(PreviewPanel* panel) override { Q_UNUSED(panel) }
    void endPreviewPanelControl(PreviewPanel* panel) override;
    QWidget* previewPanelWindow() const override { return window(); }
    QString previewItemTitle() const override;
    QUrl previewItemURL() const override;
    bool previewPanelHandleEvent(PreviewPanel* panel, QKeyEvent* event) override;

    // Keeps the ordered lists around the view's own edits numbered: the
    // corrections join the edit's undo step, which also restores the
    // selection. Scopes nest; the outermost one corrects. Undo and redo never do.
    class ListNumberFixScope {
    public:
        explicit ListNumberFixScope(NoteEditorTextView& view) : view_(view) { view_.beginListNumberFix(); }
        ~ListNumberFixScope() { view_.endListNumberFix(); }
        ListNumberFixScope(const ListNumberFixScope&) = delete;
        ListNumberFixScope& operator=(const ListNumberFixScope&) = delete;

    private:
        NoteEditorTextView& view_;
    };
    void beginListNumberFix();
    void endListNumberFix();
    // Replaces the range and corrects the ordered lists around it as one undo
    // step, then selects `selection` (in the text after the replacement, moved
    // with the corrections). False when refused.
    bool replaceCharactersFixingLists(CMRange range, const QString& replacement, CMRange selection);

protected:
    void didChangeText() override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void textLayoutDidChange() override;
    bool autoPairs() const override { return autoPairingEnabled_; }
    bool insertFromMimeData(const QMimeData* data) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void clickedOnLink(const QString& link, qsizetype index) override;

private:
    std::optional<Task> taskAt(qsizetype position) const;
    // The task whose box's cell the viewport point is on.
    std::optional<Task> taskAtPoint(QPointF viewportPoint);
    // Files and images go to the delegate; true when there were any.
    bool handOverFiles(const QMimeData* data);
    static bool textComesFirst(const QMimeData* data);
    // The editor preferences and the theme restyle the note, a burst of them once.
    void observePreferences();
    void scheduleRestyle();
    // Keeps a caret the user moved out of the source an overlay is drawn
    // over (to its start when it moved backwards), and widens a selection
    // that ends at or starts inside one over its whole source.
    void snapSelectionOutOfOverlays(qsizetype previousLocation);
    // Whether the character is under a link's marker.
    bool isLinkMarker(qsizetype index) const;
    // Shows the tool tip of the text under the pointer, or closes the one shown.
    void updateToolTip(QPointF viewportPoint);
    // The characters drawn as one overlay around the index, if it is in one.
    std::optional<CMRange> overlayRunAt(qsizetype index) const;
    // Sets the text `after` with its corrections in one step; undo restores
    // the selection before, redo the one after. `fixed`, the corrected text's
    // document when at hand, spares the formatter a parse.
    void replaceWithFixes(const QString& after, const std::vector<NoteTyping::TextReplacement>& fixes,
                          CMRange selectionBefore, CMRange selectionAfter, std::unique_ptr<CMDocument> fixed);

    std::optional<AttachmentItem> quickLookingItem_;
    qsizetype locationBeforePress_ = 0;
    std::weak_ptr<ExportPanel> exportPanel_;
    QPointer<MathPreviewPopover> mathPreviewPopover_;
    std::unique_ptr<TooltipPopover> tooltipPopover_;
    int listFixDepth_ = 0;
    bool fixingListNumber_ = false;
    quint64 changeCount_ = 0;
    quint64 changeCountAtFix_ = 0;

    bool sizesToContent_ = false;
    NoteEditorTextViewDelegate* delegate_ = nullptr;
    int lastHeight_ = -1;
    bool layoutReportPending_ = false;
    bool autoPairingEnabled_ = true;
    Debouncer updateStyleDebouncer_;
    Debouncer breakUndoCoalescingDebouncer_;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv

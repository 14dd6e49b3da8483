#pragma once

#include "app/component/noteeditor/NoteLayout.h"
#include "app/component/noteeditor/styles/MarkdownFormatter.h"
#include "app/component/noteeditor/text/LvTextStorage.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QDrag;
class QDropEvent;
class QMimeData;
class QUndoStack;

namespace lv {

class NoteFindBar;

// A note's text on our own layout: the storage styled in place by the formatter
// and drawn by NoteLayout, with our own caret, selection, scrolling and input
// method. Every change of characters, typed, composed, pasted or undone, goes
// through replaceCharacters as one command on the undo stack.
class NoteLayoutView : public QAbstractScrollArea, public MarkdownFormatter::TextView {
    Q_OBJECT
public:
    explicit NoteLayoutView(bool hideControlCharacter, QWidget* parent = nullptr);
    ~NoteLayoutView() override;

    LvTextStorage& textStorage() override { return storage_; }
    bool hideControlCharacter() const override { return hideControlCharacter_; }
    void setHideControlCharacter(bool hide);
    std::optional<ParagraphStyle> defaultParagraphStyle() const override { return defaultParagraphStyle_; }
    bool isEditable() const override { return !readOnly_; }
    void invalidateLayout(CMRange range) override;
    std::weak_ptr<GifCellHost> gifCellHost() override { return gifHost_; }
    // The part of the text in the viewport, in the layout's coordinates.
    QRectF visibleContentRect() const;
    MarkdownFormatter& formatter() { return formatter_; }
    NoteLayout& noteLayout() { return layout_; }

    const QString& string() const { return storage_.string(); }
    // A new text: styled at once, the caret at its start, no undo back past it.
    void setString(const QString& markdown);
    // The style, the base font and the code font; the whole text is restyled.
    void applyStyle(std::shared_ptr<const EditorStyle> style, const QFont& font,
                    const QString& codeFontFamily = {});

    // Replaces each range (of the current text, in order, not overlapping) with
    // its string as one undoable step, restyled in the same pass. False when the
    // ranges are out of order or out of bounds, or the view is read-only.
    bool replaceCharacters(const std::vector<CMRange>& ranges, const QStringList& strings);
    // While held, the caret moves without scrolling the view: the steps of a
    // compound edit pass through places the user never sees. Releasing the
    // last hold shows the caret.
    void holdCaretScroll(bool hold);
    // The next typed text starts a step of its own.
    void breakUndoCoalescing() { coalescingBroken_ = true; }
    // Whether the next typed text starts a step of its own.
    bool coalescingBroken() const { return coalescingBroken_; }
    QUndoStack* undoStack() const { return undoStack_; }
    // The owner's stack; the view's own one stays unused until handed back.
    void setUndoStack(QUndoStack* stack);

    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);

    // The selection as anchor and caret; an empty one is the caret alone.
    qsizetype caretPosition() const { return caret_; }
    qsizetype anchorPosition() const { return anchor_; }
    CMRange selectedRange() const override;
    void setSelection(qsizetype anchor, qsizetype caret);
    // The caret's rectangle in the viewport.
    QRect caretRectangle();
    // The rectangle of a caret at the position, in the viewport.
    QRect cursorRect(qsizetype position);
    // Where the text starts inside the viewport; the same room is kept on the
    // right and below unless an inset says otherwise.
    QPoint textContainerOrigin() const { return textContainerOrigin_; }
    void setTextContainerOrigin(QPoint origin);
    // The room kept on the right and below the text.
    QSize textContainerInset() const {
        return inset_.value_or(QSize(textContainerOrigin_.x(), textContainerOrigin_.y()));
    }
    void setTextContainerInset(QSize inset);
    // Off, the view is drawn over whatever lies behind it.
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Opens the find bar over the text with its field focused; Done or Escape closes it.
    void performFind();
    NoteFindBar* findBar() const { return findBar_; }
    // The found ranges while the bar is open, and which of them is selected.
    const std::vector<CMRange>& foundRanges() const { return found_; }

signals:
    // The characters changed: typed, replaced, undone or set anew.
    void textChanged();
    // The caret or the selection moved.
    void selectionChanged();

protected:
    // After every change of characters, the selection already set.
    virtual void didChangeText() { emit textChanged(); }
    // The text's layout changed: an edit, a restyle, a new width or margins.
    virtual void textLayoutDidChange() {}
    // Whether typed brackets and quotes get their partner.
    virtual bool autoPairs() const { return false; }
    // A paste: false when the data holds nothing to insert.
    virtual bool insertFromMimeData(const QMimeData* data);
    // Typed text over the selection, with the typing behaviour's pairing.
    void insertTyped(const QString& text);
    // The link of the character under the viewport point, and that character.
    std::optional<QString> linkAtPoint(QPointF viewportPoint, qsizetype* index = nullptr);
    // A click on a link's text; the base opens a URL with a scheme.
    virtual void clickedOnLink(const QString& link, qsizetype index);
    // Runs the drag of the selection until it is dropped; the action taken.
    virtual Qt::DropAction execDrag(QDrag* drag, Qt::DropActions actions);
    QPointF contentPoint(QPointF viewportPoint) const;
    void updateScrollBars();
    // Ends a composition where it stands before a press moves the caret: the
    // input method commits it there, or it is dropped when the method cannot.
    void commitComposition();

    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class ReplaceCommand;
    friend class ReplaceCommand;

    // Applies the edit in one editing pass and returns the ranges the strings took.
    std::vector<CMRange> apply(const std::vector<CMRange>& ranges, const QStringList& strings);
    void moveCaret(NoteLayout::Move move, bool extend);
    void deleteBackward(bool word);
    void deleteForward(bool word);
    void updateFound(bool selectFromCaret);
    void selectFound(int step);
    void closeFind();
    void ensureCaretVisible();
    void restartBlink();
    void widthOrMarginsChanged();
    void startSelectionDrag();
    bool dropDraggedSelection(QDropEvent* event);

    bool hideControlCharacter_ = false;
    QPoint textContainerOrigin_{4, 4};
    std::optional<QSize> inset_;
    bool drawsBackground_ = true;
    LvTextStorage storage_;
    MarkdownFormatter formatter_;
    NoteLayout layout_;
    std::optional<ParagraphStyle> defaultParagraphStyle_;
    QUndoStack* ownUndoStack_ = nullptr;
    QUndoStack* undoStack_ = nullptr;
    bool coalescingBroken_ = true;
    bool readOnly_ = false;
    int caretScrollHolds_ = 0;
    qsizetype anchor_ = 0;
    qsizetype caret_ = 0;
    std::optional<double> desiredX_; // kept over up and down moves
    bool dragging_ = false;
    // A press inside the selection: a drag of it once the pointer moves far enough.
    std::optional<QPointF> selectionPress_;
    std::optional<CMRange> draggedRange_; // while the selection is dragged
    bool droppedHere_ = false;
    bool pressMoved_ = false;
    bool caretShown_ = true;
    QBasicTimer blinkTimer_;
    NoteFindBar* findBar_ = nullptr;
    std::vector<CMRange> found_;
    int currentFound_ = -1;
    std::shared_ptr<GifCellHost> gifHost_;
};

} // namespace lv

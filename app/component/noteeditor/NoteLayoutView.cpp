/*
 * Shows a markdown source in a scrolling widget and edits it there. Typed, pasted, composed and
 * dropped text goes through replaceCharacters, which pushes a command on the undo stack; running
 * it changes the storage and has the formatter reparse the touched part, and the storage's
 * callback then passes the change to the layout, the find matches and the scroll bars. The
 * selection is kept as a fixed anchor and a moving caret, both indices into the source, and
 * handlers change it through setSelection. Layout works in content coordinates, so mouse points
 * and caret rectangles are shifted by the container's origin and the scroll value on their way in
 * and out.
 */
#include "app/component/noteeditor/NoteLayoutView.h"

#include "app/component/noteeditor/NoteFindBar.h"
#include "app/component/noteeditor/NoteTyping.h"
#include "app/component/noteeditor/cells/GifAttachmentCell.h"
#include "app/util/Workspace.h"
#include "lib/text/markdown/CMDocument.h"
#include "lib/util/gui/FontHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

using A = TextAttribute;
using Move = NoteLayout::Move;

// QUndoStack offers two commands to mergeWith only when their ids are equal and not -1, so this
// number marks the commands that may grow together.
constexpr int typingCommandId = 1;

} // namespace

// One change of characters. Typing at the end of the last typed text joins it
// until the view's coalescing is broken.
class NoteLayoutView::ReplaceCommand : public QUndoCommand {
public:
    // Copies the replaced characters at once, because pushing the command runs redo and they are
    // gone after that. The ranges must already be checked against the storage and refer to the
    // text as it is before the change.
    ReplaceCommand(NoteLayoutView* view, std::vector<CMRange> ranges, QStringList strings, bool typing,
                   bool joinsPrevious)
        : view_(view), ranges_(std::move(ranges)), strings_(std::move(strings)), typing_(typing),
          joinsPrevious_(joinsPrevious) {
        // One string for all: a renumbered list replaces a thousand numbers.
        for (const CMRange& range : ranges_)
            old_ += QStringView(view_->storage_.string()).mid(range.location, range.length);
    }
    int id() const override { return typing_ ? typingCommandId : -1; }
    // Runs for the first time when the stack pushes the command, then again at each redo. It
    // records where the strings ended up, which undo and mergeWith both rely on, and puts the
    // caret after the last one.
    void redo() override {
        applied_ = view_->apply(ranges_, strings_);
        view_->setSelection(applied_.back().upperBound(), applied_.back().upperBound());
        view_->didChangeText();
    }
    // Applies the change the other way round: the ranges the strings took up are replaced by the
    // old characters, cut out of old_ by the original lengths. With ranges of length 1 and 2 and
    // old_ "abc", the pieces are "a" and "bc".
    void undo() override {
        QStringList old;
        qsizetype at = 0;
        for (const CMRange& range : ranges_) {
            old << old_.mid(at, range.length);
            at += range.length;
        }
        const std::vector<CMRange> restored = view_->apply(applied_, old);
        // The selection spans from the first restored piece to the end of the last, so a deleted
        // selection comes back selected.
        view_->setSelection(restored.front().location, restored.back().upperBound());
        view_->didChangeText();
    }
    // By the time this is called the other command has already changed the text, so joining is
    // bookkeeping. "a" typed at 4 leaves applied_ as {4, 1}; "b" typed at 5 starts at its upper
    // bound, so the string becomes "ab" and applied_ {4, 2}. ranges_ stays {4, 0}, which lets one
    // undo remove both letters and one redo insert both.
    bool mergeWith(const QUndoCommand* other) override {
        const auto* next = static_cast<const ReplaceCommand*>(other);
        if (!next->typing_ || !next->joinsPrevious_ || next->ranges_.size() != 1 || applied_.size() != 1 ||
            next->ranges_[0].length != 0 || next->ranges_[0].location != applied_[0].upperBound())
            return false;
        strings_[0] += next->strings_[0];
        applied_[0].length += next->strings_[0].size();
        return true;
    }

private:
    // Not owned. The view clears a stack handed in by an owner before it goes, so that no command
    // is left to run on a dead view.
    NoteLayoutView* view_;
    // In the text as it was before the command, ascending and not overlapping; applied_ holds the
    // same places in the text after it.
    std::vector<CMRange> ranges_;
    QStringList strings_;
    QString old_; // the replaced characters of every range, one after another
    std::vector<CMRange> applied_;
    bool typing_;
    bool joinsPrevious_;
};

namespace {

// GIF cells redraw through the view while it lives; afterwards through nobody.
class ViewGifHost : public GifCellHost {
public:
    explicit ViewGifHost(NoteLayoutView* view) : view_(view) {}
    QRectF visibleRect() const override { return view_->visibleContentRect(); }
    void invalidateLayout(CMRange range) override { view_->invalidateLayout(range); }
    // Repaints the whole viewport whatever the range; Qt joins pending updates into one paint, so
    // several cells changing together cost one.
    void invalidateDisplay(CMRange range) override {
        Q_UNUSED(range)
        view_->viewport()->update();
    }

private:
    NoteLayoutView* view_;
};

} // namespace

// The layout keeps a reference to storage_, so the storage must be constructed before it and
// outlive it.
NoteLayoutView::NoteLayoutView(bool hideControlCharacter, QWidget* parent)
    : QAbstractScrollArea(parent), hideControlCharacter_(hideControlCharacter), layout_(storage_) {
    gifHost_ = std::make_shared<ViewGifHost>(this);
    formatter_.setTextView(this);
    layout_.setHideControlCharacter(hideControlCharacter);
    ownUndoStack_ = new QUndoStack(this);
    undoStack_ = ownUndoStack_;
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt does not clear an opaque viewport before a paint, so paintEvent has to fill the exposed
    // rectangle itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAcceptDrops(true);
    // The layout must hear of the change first: its blocks still describe the old text, and the
    // scroll range is computed from them. The find matches are searched again without moving the
    // selection, since the edit itself decides where the caret goes.
    storage_.didProcessEditing = [this](int mask, CMRange range, qsizetype changeInLength) {
        if (!mask)
            return;
        layout_.storageDidProcessEditing(range, changeInLength);
        if (findBar_ && findBar_->isVisible())
            updateFound(false);
        updateScrollBars();
        viewport()->update();
        textLayoutDidChange();
    };
    applyStyle(EditorStyle::defaultLight(), QApplication::font());
}

NoteLayoutView::~NoteLayoutView() {
    gifHost_.reset();
    // The stack's commands point back at this view; an owner's stack forgets them.
    if (undoStack_ != ownUndoStack_)
        undoStack_->clear();
}

// A null stack returns the view to its own. The stack left behind, if an owner's, is emptied
// entirely, as its commands point at this view. An owner's stack must stay alive until it is
// replaced here or the view is destroyed, because both places call clear on it.
void NoteLayoutView::setUndoStack(QUndoStack* stack) {
    if (undoStack_ != ownUndoStack_)
        undoStack_->clear();
    undoStack_ = stack ? stack : ownUndoStack_;
    coalescingBroken_ = true;
}

// Hands one style to the storage's defaults, the layout's colours, the palette and the formatter,
// then lays everything out anew because fonts and indents may all differ. The scroll range is
// worked out last, from the new heights.
void NoteLayoutView::applyStyle(std::shared_ptr<const EditorStyle> style, const QFont& font,
                                const QString& codeFontFamily) {
    layout_.setScreenScale(devicePixelRatioF());
    const double gutter = style->editor().gutterSize;
    ParagraphStyle paragraph;
    paragraph.firstLineHeadIndent = gutter;
    paragraph.headIndent = gutter;
    paragraph.tailIndent = -gutter;
    paragraph.defaultTabInterval = spaceWidth(font, 4);
    paragraph.lineHeightMultiple = style->editor().lineHeightMultiple;
    defaultParagraphStyle_ = paragraph;
    storage_.setDefaultAttributes(TextAttributes{
        {A::font, font}, {A::foregroundColor, style->editor().foreground}, {A::paragraphStyle, paragraph}});
    layout_.setColors({style->format().controlForeground, style->format().link});
    layout_.setCellColors({style->format().thematicBreak, style->editor().foreground});
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, style->editor().background);
    viewport()->setPalette(palette);
    setFont(font);
    // The style pointer is moved away here, so whatever reads the style has to stand above this
    // line.
    formatter_.setStyle(std::move(style), font, codeFontFamily);
    layout_.invalidateAll();
    updateScrollBars();
    viewport()->update();
    textLayoutDidChange();
}

void NoteLayoutView::setHideControlCharacter(bool hide) {
    if (hide == hideControlCharacter_)
        return;
    hideControlCharacter_ = hide;
    layout_.setHideControlCharacter(hide);
    // The formatter's cells depend on it; the owner restyles, the layout draws anew now.
    updateScrollBars();
    viewport()->update();
    textLayoutDidChange();
}

// The flag takes effect in replaceCharacters, which refuses edits while it is set. setString does
// not go through there, so a read-only view can still be given a new text.
void NoteLayoutView::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
}

// Replaces the text outside the undo stack and clears the stack, since the ranges in its commands
// belong to the old text. The composition goes first for the same reason. The selection is reset
// only after the storage has changed, because it is clamped to the storage's length.
void NoteLayoutView::setString(const QString& markdown) {
    layout_.setPreedit(-1, {});
    storage_.beginEditing();
    storage_.replaceCharacters({0, storage_.length()}, markdown);
    formatter_.reparse({0, markdown.size()});
    storage_.endEditing();
    undoStack_->clear();
    coalescingBroken_ = true;
    setSelection(0, 0);
    verticalScrollBar()->setValue(0);
    didChangeText();
}

// Ranges refer to the current text and must be ascending, in bounds and not overlapping, with one
// string for each; otherwise nothing changes and the result is false. Touching ranges pass: {3, 2}
// then {5, 1} is accepted, while {3, 2} then {4, 1} is refused because 4 lies before the end at 5.
bool NoteLayoutView::replaceCharacters(const std::vector<CMRange>& ranges, const QStringList& strings) {
    if (readOnly_ || ranges.empty() || ranges.size() != size_t(strings.size()))
        return false;
    qsizetype end = 0;
    for (const CMRange& range : ranges) {
        if (range.location < end || range.length < 0 || range.upperBound() > storage_.length())
            return false;
        end = range.upperBound();
    }
    // Typing means one UTF-16 unit put in without replacing anything, and no line feed. A
    // character made of a surrogate pair has size 2 and is therefore an undo step of its own.
    const bool typing =
        ranges.size() == 1 && ranges[0].length == 0 && !strings[0].contains(u'\n') && strings[0].size() == 1;
    if (!typing)
        coalescingBroken_ = true;
    // The push changes the text before it returns. After a paste the flag is broken, so "a" starts
    // a new command and clears it; "b" is then allowed to join. Moving the caret leaves the flag
    // alone, as mergeWith itself turns away text typed elsewhere.
    undoStack_->push(new ReplaceCommand(this, ranges, strings, typing, !coalescingBroken_));
    coalescingBroken_ = !typing;
    return true;
}

// Replaces the ranges and returns where the strings now stand, each shifted by the growth of those
// before it. Replacing {2, 1} by "xyz" and {6, 0} by "q" gives {2, 3} and, shifted by 2, {8, 1}.
// Redo and undo share it, so calling it with the result and the old strings restores the text. At
// least one range is required.
std::vector<CMRange> NoteLayoutView::apply(const std::vector<CMRange>& ranges, const QStringList& strings) {
    std::vector<CMRange> applied;
    qsizetype shift = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        applied.push_back({ranges[i].location + shift, strings[int(i)].size()});
        shift += strings[int(i)].size() - ranges[i].length;
    }
    layout_.setPreedit(-1, {});
    storage_.beginEditing();
    storage_.replaceCharacters(ranges, strings);
    std::vector<MarkdownFormatter::Replaced> replaced;
    replaced.reserve(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i)
        replaced.push_back({applied[i], ranges[i].length});
    // The reparse covers the span from the first new range to the end of the last, 2 to 9 in that
    // example, and sits in the same editing bracket as the replacement. Each new range goes along
    // with the length it replaced.
    formatter_.reparse({applied.front().location, applied.back().upperBound() - applied.front().location},
                       replaced);
    storage_.endEditing();
    return applied;
}

void NoteLayoutView::invalidateLayout(CMRange range) {
    layout_.invalidateRange(range);
    updateScrollBars();
    viewport()->update();
    textLayoutDidChange();
}

// What the viewport shows, in content coordinates: the reverse of the painter's translation in
// paintEvent. With an origin of (20, 10) and a scroll value of 100 it starts at (-20, 90).
QRectF NoteLayoutView::visibleContentRect() const {
    return QRectF(QPointF(-textContainerOrigin_.x(), verticalScrollBar()->value() - textContainerOrigin_.y()),
                  QSizeF(viewport()->size()));
}

// The anchor may lie after the caret: anchor 9 and caret 4 give {4, 5}.
CMRange NoteLayoutView::selectedRange() const {
    return {std::min(anchor_, caret_), std::abs(caret_ - anchor_)};
}

// Clamps both ends to the text, so callers may pass positions that an edit has left beyond its
// end. The formatter and the signal hear only of a real change, but scrolling, blinking and
// repainting happen regardless, because the text around an unmoved caret may have changed.
void NoteLayoutView::setSelection(qsizetype anchor, qsizetype caret) {
    const qsizetype wasAnchor = anchor_;
    const qsizetype wasCaret = caret_;
    anchor_ = std::clamp<qsizetype>(anchor, 0, storage_.length());
    caret_ = std::clamp<qsizetype>(caret, 0, storage_.length());
    if (anchor_ != wasAnchor || caret_ != wasCaret) {
        formatter_.selectionDidChange({std::min(wasAnchor, wasCaret), std::abs(wasCaret - wasAnchor)},
                                      selectedRange());
        emit selectionChanged();
    }
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

QRect NoteLayoutView::caretRectangle() {
    return cursorRect(caret_);
}

QRect NoteLayoutView::cursorRect(qsizetype position) {
    const QRectF rect = layout_.caretRect(position).translated(
        textContainerOrigin_.x(), textContainerOrigin_.y() - verticalScrollBar()->value());
    // Rounded outwards, so a repaint of this rectangle covers the caret when it lies between
    // pixels.
    return rect.toAlignedRect();
}

QPointF NoteLayoutView::contentPoint(QPointF viewportPoint) const {
    return viewportPoint - QPointF(textContainerOrigin_) + QPointF(0, verticalScrollBar()->value());
}

void NoteLayoutView::setTextContainerOrigin(QPoint origin) {
    textContainerOrigin_ = origin;
    widthOrMarginsChanged();
}

void NoteLayoutView::setTextContainerInset(QSize inset) {
    inset_ = inset;
    widthOrMarginsChanged();
}

// The origin takes its room on the left and the inset its width on the right: a viewport 600 wide
// with an origin x of 20 and an inset width of 30 leaves lines of 550. The left margin is also how
// far markers may reach out. The scroll range follows, as new line breaks change the height.
void NoteLayoutView::widthOrMarginsChanged() {
    layout_.setWidth(viewport()->width() - textContainerOrigin_.x() - textContainerInset().width());
    layout_.setMarkerRoom(textContainerOrigin_.x());
    updateScrollBars();
    viewport()->update();
    textLayoutDidChange();
}

// The opaque attribute has to go along with the fill in paintEvent: left on without the fill, old
// pixels would stay behind the text.
void NoteLayoutView::setDrawsBackground(bool draws) {
    drawsBackground_ = draws;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, draws);
    viewport()->setAutoFillBackground(draws);
    viewport()->update();
}

// Blocks not yet laid out count by an estimate, so the range shifts as they come into view and
// this is called again after a paint. A height of 1000.2 with an origin y of 10, an inset of 30
// and a page of 400 gives 1041 in total and a maximum of 641; a text that fits gives 0.
void NoteLayoutView::updateScrollBars() {
    const int total =
        int(std::ceil(layout_.height())) + textContainerOrigin_.y() + textContainerInset().height();
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(std::max(1, fontMetrics().lineSpacing()));
    verticalScrollBar()->setRange(0, std::max(0, total - page));
}

// Holds nest: the caret is scrolled to when the last one is released. The count stops at 0, so a
// release too many does not cancel a later hold.
void NoteLayoutView::holdCaretScroll(bool hold) {
    caretScrollHolds_ = std::max(0, caretScrollHolds_ + (hold ? 1 : -1));
    if (!hold && caretScrollHolds_ == 0)
        ensureCaretVisible();
}

// Scrolls just far enough to show the caret's line, and not at all while a hold is in force. The
// caret's rectangle includes the container's origin here, which makes it comparable with the
// scroll value.
void NoteLayoutView::ensureCaretVisible() {
    if (caretScrollHolds_ > 0)
        return;
    const int top = verticalScrollBar()->value();
    const QRectF caret = layout_.caretRect(caret_).translated(textContainerOrigin_);
    // On the first line the view shows the text's top, margin and all.
    if (layout_.caretRect(caret_).top() <= layout_.caretRect(0).top())
        verticalScrollBar()->setValue(0);
    else if (caret.top() < top)
        verticalScrollBar()->setValue(int(std::floor(caret.top())));
    else if (caret.bottom() > top + viewport()->height() - textContainerInset().height()) {
        // The bottom inset keeps the caret's line clear of what stands over the
        // view's bottom (the editor's toolbar), as the text's end is.
        updateScrollBars();
        // A scroll bar clamps its value to its range, so the range had to be brought up to date
        // first. With a viewport of 400, an inset of 30 and a caret bottom at 390, the value
        // becomes 390 + 30 - 400 = 20.
        verticalScrollBar()->setValue(int(std::ceil(caret.bottom())) + textContainerInset().height() -
                                      viewport()->height());
    }
}

// Shows the caret at once, so it stays visible while it is being moved. The platform's flash time
// is a whole cycle, hence half of it per change: 1000 ms toggles every 500. A time of 0 or less
// means a steady caret.
void NoteLayoutView::restartBlink() {
    caretShown_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0 && hasFocus())
        blinkTimer_.start(flash / 2, this);
    else
        blinkTimer_.stop();
}

void NoteLayoutView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blinkTimer_.timerId())
        return QAbstractScrollArea::timerEvent(event);
    caretShown_ = !caretShown_;
    // Just the caret's surroundings are repainted, a pixel wider on each side so that no smoothed
    // edge is left standing.
    viewport()->update(caretRectangle().adjusted(-1, -1, 1, 1));
}

void NoteLayoutView::focusInEvent(QFocusEvent* event) {
    restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void NoteLayoutView::focusOutEvent(QFocusEvent* event) {
    blinkTimer_.stop();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void NoteLayoutView::scrollContentsBy(int, int) {
    viewport()->update();
}

void NoteLayoutView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (findBar_)
        findBar_->setGeometry(0, 0, width(), findBar_->height());
    widthOrMarginsChanged();
}

void NoteLayoutView::paintEvent(QPaintEvent* event) {
    // Read at each paint, because the window may have moved to a screen of another pixel density.
    layout_.setScreenScale(viewport()->devicePixelRatioF());
    QPainter painter(viewport());
    if (drawsBackground_)
        painter.fillRect(event->rect(), viewport()->palette().color(QPalette::Base));
    const double top = verticalScrollBar()->value();
    painter.translate(textContainerOrigin_.x(), textContainerOrigin_.y() - top);
    NoteLayout::Decorations decorations;
    decorations.selection = selectedRange();
    if (findBar_ && findBar_->isVisible())
        decorations.highlights = found_;
    decorations.caret = hasFocus() && caretShown_ && !readOnly_ ? caret_ : -1;
    if (const auto& style = formatter_.style()) {
        decorations.caretColor = style->editor().caretColor;
        if (style->editor().selectedBackground)
            decorations.selectionBackground = *style->editor().selectedBackground;
        decorations.selectionForeground = style->editor().selectedForeground;
    }
    // The exposed rectangle is moved by the reverse of the painter's translation, since the layout
    // compares the clip with content coordinates.
    layout_.draw(&painter,
                 QRectF(event->rect()).translated(-QPointF(textContainerOrigin_)).translated(0, top),
                 decorations);
    // Laying out what came into view may have changed the height.
    updateScrollBars();
}

// The bar is made at the first search and kept. The viewport's top margin grows by its height, so
// it pushes the text down instead of covering it. The old query is selected, ready to be typed
// over, and searched again because the text may have changed while the bar was hidden.
void NoteLayoutView::performFind() {
    if (!findBar_) {
        findBar_ = new NoteFindBar(this);
        connect(findBar_, &NoteFindBar::queryChanged, this, [this] { updateFound(true); });
        connect(findBar_, &NoteFindBar::findNext, this, [this] { selectFound(1); });
        connect(findBar_, &NoteFindBar::findPrevious, this, [this] { selectFound(-1); });
        connect(findBar_, &NoteFindBar::done, this, &NoteLayoutView::closeFind);
    }
    const int height = findBar_->sizeHint().height();
    setViewportMargins(0, height, 0, 0);
    findBar_->setGeometry(0, 0, width(), height);
    findBar_->show();
    findBar_->field()->setFocus();
    findBar_->field()->selectAll();
    updateFound(true);
}

// Clears the matches, which removes their highlights, but leaves the selection on the match last
// chosen.
void NoteLayoutView::closeFind() {
    if (!findBar_)
        return;
    findBar_->hide();
    setViewportMargins(0, 0, 0, 0);
    found_.clear();
    currentFound_ = -1;
    setFocus();
    viewport()->update();
}

// Searched as typed: the first match from the selection's start is selected.
void NoteLayoutView::updateFound(bool selectFromCaret) {
    // Needs the find bar to exist. The storage's callback also comes here, with false, and then
    // the selection must stay where it is.
    found_ = findMatches(storage_.string(), findBar_->query());
    currentFound_ = -1;
    if (!found_.empty()) {
        // Searching from the selection's start keeps a match selected while its query grows. With
        // matches at 3 and 10, each 2 long, and the first selected, the start gives 3 and finds it
        // again, while the end gives 5 and finds the second. When nothing follows, the first match
        // is taken.
        const qsizetype from = selectFromCaret ? selectedRange().location : selectedRange().upperBound();
        const auto it = std::find_if(found_.begin(), found_.end(),
                                     [from](const CMRange& range) { return range.location >= from; });
        currentFound_ = int(it == found_.end() ? 0 : it - found_.begin());
        if (selectFromCaret)
            setSelection(found_[size_t(currentFound_)].location, found_[size_t(currentFound_)].upperBound());
    }
    // Counted from 1 for display; without a match the index of -1 shows as 0.
    findBar_->setMatchCount(currentFound_ + 1, int(found_.size()));
    viewport()->update();
}

void NoteLayoutView::selectFound(int step) {
    if (found_.empty())
        return;
    const int count = int(found_.size());
    // Wraps at both ends. C++ keeps the sign in a remainder, so the count is added before the
    // second one: one step back from 0 among 5 is -1, then 4. With no current match, either
    // direction starts at the first.
    currentFound_ = currentFound_ < 0 ? 0 : ((currentFound_ + step) % count + count) % count;
    const CMRange& range = found_[size_t(currentFound_)];
    setSelection(range.location, range.upperBound());
    findBar_->setMatchCount(currentFound_ + 1, count);
}

void NoteLayoutView::moveCaret(Move move, bool extend) {
    const bool vertical = move == Move::up || move == Move::down;
    const CMRange selected = selectedRange();
    qsizetype target;
    // An unextended left or right with a selection drops it at that edge and moves no further;
    // other motions start from the caret.
    if (!extend && selected.length > 0 && (move == Move::left || move == Move::right))
        target = move == Move::left ? selected.location : selected.upperBound();
    else
        target = layout_.move(caret_, move, vertical ? desiredX_ : std::nullopt);
    // Taken before setSelection moves the caret, and kept through a run of up and down moves. A
    // caret at x 200 that passes a short line ending at 50 thus returns to 200 on the next long
    // one. Any other motion here forgets it.
    if (vertical && !desiredX_)
        desiredX_ = layout_.caretRect(caret_).x();
    if (!vertical)
        desiredX_.reset();
    setSelection(extend ? anchor_ : target, target);
}

// A single character is first offered to NoteTyping, which may answer with an edit of its own;
// longer text, or no answer, simply replaces the selection.
void NoteLayoutView::insertTyped(const QString& text) {
    const CMRange selected = selectedRange();
    const auto edit = text.size() == 1
                          ? NoteTyping::insertText(storage_.string(), selected, text, autoPairs())
                          : std::nullopt;
    if (!edit) {
        replaceCharacters({selected}, {text});
        return;
    }
    // Stepping over a closing partner changes no character.
    if ((edit->range.length > 0 || !edit->replacement.isEmpty()) &&
        !replaceCharacters({edit->range}, {edit->replacement}))
        return;
    // The command leaves the caret behind the inserted text, so an edit that wants it elsewhere,
    // such as between a pair, has to place it afterwards.
    setSelection(edit->caret, edit->caret);
}

bool NoteLayoutView::insertFromMimeData(const QMimeData* data) {
    if (!data || !data->hasText() || data->text().isEmpty())
        return false;
    const CMRange selected = selectedRange();
    return replaceCharacters({selected}, {data->text()});
}

void NoteLayoutView::deleteBackward(bool word) {
    CMRange range = selectedRange();
    // Pair handling applies to a plain backspace without a selection. Once it gives an edit the
    // method is done, even if the edit is refused, so no second deletion follows.
    if (!word && range.length == 0 && autoPairs())
        if (const auto edit = NoteTyping::deleteBackward(storage_.string(), range, true)) {
            if (replaceCharacters({edit->range}, {edit->replacement}))
                setSelection(edit->caret, edit->caret);
            return;
        }
    if (range.length == 0) {
        // The layout's own motion is used because it crosses a hidden run whole: if it goes from
        // 10 to 6, four characters of source are removed together.
        const qsizetype from = layout_.move(caret_, word ? Move::wordLeft : Move::left);
        // The caret's left in a right-to-left line is forward; a deletion is always backward.
        const qsizetype start = std::min(from, caret_);
        range = {start, caret_ - start};
        // When the motion did not go backward, one UTF-16 unit before the caret is taken instead:
        // a caret at 6 with a motion to 7 deletes {5, 1}. At the start of the text the range stays
        // empty and nothing happens.
        if (from > caret_ || range.length == 0)
            range = {std::max<qsizetype>(0, caret_ - 1), caret_ > 0 ? 1 : 0};
    }
    if (range.length > 0)
        replaceCharacters({range}, {QString()});
}

// The mirror of deleteBackward, without pair handling. A motion that does not go forward falls
// back to the one unit after the caret, and at the end of the text nothing is deleted.
void NoteLayoutView::deleteForward(bool word) {
    CMRange range = selectedRange();
    if (range.length == 0) {
        const qsizetype to = layout_.move(caret_, word ? Move::wordRight : Move::right);
        range =
            to > caret_ ? CMRange{caret_, to - caret_} : CMRange{caret_, caret_ < storage_.length() ? 1 : 0};
    }
    if (range.length > 0)
        replaceCharacters({range}, {QString()});
}

bool NoteLayoutView::event(QEvent* event) {
    // Tab types a tab, as in any editor, rather than moving the keyboard on; a
    // read-only view lets it move on.
    if (event->type() == QEvent::KeyPress && !readOnly_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Branches are tried in order: motions, paging, commands, deletions and last plain text. Keys no
// branch takes go to the base class, which then decides whether the event is accepted.
void NoteLayoutView::keyPressEvent(QKeyEvent* event) {
    const auto is = [event](QKeySequence::StandardKey key) { return event->matches(key); };
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    struct Motion {
        QKeySequence::StandardKey move, select;
        Move to;
    };
    static const Motion motions[] = {
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Move::left},
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Move::right},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Move::wordLeft},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Move::wordRight},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Move::up},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Move::down},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Move::lineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Move::lineEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Move::documentStart},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Move::documentEnd},
    };
    for (const Motion& motion : motions)
        if (is(motion.move) || is(motion.select)) {
            moveCaret(motion.to, is(motion.select));
            event->accept();
            return;
        }
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        const int step = viewport()->height() * (event->key() == Qt::Key_PageUp ? -1 : 1);
        const QRectF caret = layout_.caretRect(caret_);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        // The caret moves by the same step as the page, so it keeps its place in the viewport:
        // caret centre at 120 and a viewport of 400 hit the text at y 520. At either end of the
        // text the scroll bar clamps, and the hit test gives the nearest position.
        const qsizetype target = layout_.hitTest(QPointF(caret.x(), caret.center().y() + step));
        setSelection(shift ? anchor_ : target, target);
        event->accept();
        return;
    }
    if (is(QKeySequence::Find)) {
        performFind();
    } else if (is(QKeySequence::FindNext) || is(QKeySequence::FindPrevious)) {
        if (findBar_ && findBar_->isVisible())
            selectFound(is(QKeySequence::FindNext) ? 1 : -1);
    } else if (is(QKeySequence::SelectAll)) {
        setSelection(0, storage_.length());
    } else if (is(QKeySequence::Copy) || is(QKeySequence::Cut)) {
        const CMRange selected = selectedRange();
        if (selected.length > 0) {
            // What is copied is the markdown source, markup the layout hides included.
            QGuiApplication::clipboard()->setText(storage_.string().mid(selected.location, selected.length));
            if (is(QKeySequence::Cut))
                replaceCharacters({selected}, {QString()});
        }
    } else if (is(QKeySequence::Paste)) {
        insertFromMimeData(QGuiApplication::clipboard()->mimeData());
    } else if (is(QKeySequence::Undo) || is(QKeySequence::Redo)) {
        // A read-only view's text changes by no undo either.
        if (!readOnly_)
            is(QKeySequence::Undo) ? undoStack_->undo() : undoStack_->redo();
        // Text typed after an undo or redo starts a command of its own instead of growing the one
        // now on top.
        coalescingBroken_ = true;
    } else if (is(QKeySequence::DeleteStartOfWord) || event->key() == Qt::Key_Backspace) {
        deleteBackward(is(QKeySequence::DeleteStartOfWord));
    } else if (is(QKeySequence::DeleteEndOfWord) || is(QKeySequence::Delete)) {
        deleteForward(is(QKeySequence::DeleteEndOfWord));
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The key's own text is a carriage return, while the storage separates blocks by line
        // feeds.
        insertTyped(QStringLiteral("\n"));
    } else if (!event->text().isEmpty() && event->text().at(0).isPrint() &&
               !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        insertTyped(event->text());
    } else if (event->key() == Qt::Key_Tab && !(event->modifiers() & ~Qt::ShiftModifier)) {
        // A tab is not a printable character, so the branch for plain text lets it through to
        // here.
        insertTyped(QStringLiteral("\t"));
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void NoteLayoutView::inputMethodEvent(QInputMethodEvent* event) {
    if (readOnly_) {
        event->ignore();
        return;
    }
    CMRange range = selectedRange();
    // The input method counts from the caret, and the result is clamped to the text and joined
    // with the selection. A caret at 10 with start -3 and length 3 gives {7, 3}.
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
        const qsizetype start =
            std::clamp<qsizetype>(caret_ + event->replacementStart(), 0, storage_.length());
        const qsizetype end =
            std::clamp<qsizetype>(start + event->replacementLength(), start, storage_.length());
        range = {std::min(start, range.location),
                 std::max(end, range.upperBound()) - std::min(start, range.location)};
    }
    // A selection is removed even when nothing is committed yet, so that text being composed over
    // it takes its place.
    if (!event->commitString().isEmpty() || range.length > 0) {
        // A commit is one step of its own: one undo takes it back.
        coalescingBroken_ = true;
        layout_.setPreedit(-1, {});
        replaceCharacters({range}, {event->commitString()});
        // Broken again because replaceCharacters clears the flag when the commit is a single
        // character, and the next typed letter would otherwise join it.
        coalescingBroken_ = true;
    }
    int cursor = -1;
    for (const QInputMethodEvent::Attribute& attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor)
            cursor = attribute.start;
    // The caret already stands behind what was committed, which is where the rest of the
    // composition belongs. An empty string ends it, and -1 means the input method named no cursor.
    layout_.setPreedit(caret_, event->preeditString(), cursor);
    updateScrollBars();
    viewport()->update();
    event->accept();
}

// Surrounding text is the caret's block alone, so positions are given relative to it and the
// anchor is clamped into it. In a block {100, 40} with the caret at 110 and the anchor at 60, the
// cursor is 10 and the anchor 0. The cast is there because asking for a caret rectangle may lay
// blocks out.
QVariant NoteLayoutView::inputMethodQuery(Qt::InputMethodQuery query) const {
    auto* self = const_cast<NoteLayoutView*>(this);
    const CMRange block = self->layout_.blockRange(layout_.blockIndexAt(caret_));
    switch (query) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImCursorRectangle:
        // The caret's rectangle is in viewport coordinates and Qt asks for the widget's; the two
        // differ by the margin the find bar takes.
        return QRectF(self->caretRectangle()).translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(caret_ - block.location);
    case Qt::ImAnchorPosition:
        return int(std::clamp(anchor_, block.location, block.upperBound()) - block.location);
    case Qt::ImSurroundingText:
        return storage_.string().mid(block.location, block.length);
    case Qt::ImCurrentSelection: {
        const CMRange selected = selectedRange();
        return storage_.string().mid(selected.location, selected.length);
    }
    case Qt::ImAbsolutePosition:
        return int(caret_);
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// Asks the input method to commit first, which may deliver an input method event and empty the
// preedit. If some is still there afterwards, the composition is reset and its text discarded.
void NoteLayoutView::commitComposition() {
    if (layout_.preeditText().isEmpty())
        return;
    QGuiApplication::inputMethod()->commit();
    if (layout_.preeditText().isEmpty())
        return;
    QGuiApplication::inputMethod()->reset();
    layout_.setPreedit(-1, {});
    updateScrollBars();
    viewport()->update();
}

void NoteLayoutView::mousePressEvent(QMouseEvent* event) {
    // Has to come before the hit test, since a commit changes the text and with it the position
    // under the pointer.
    commitComposition();
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype position = layout_.hitTest(contentPoint(event->position()));
    desiredX_.reset();
    pressMoved_ = false;
    const CMRange selected = selectedRange();
    if (!(event->modifiers() & Qt::ShiftModifier) && selected.length > 0 && position >= selected.location &&
        position <= selected.upperBound()) {
        // A press inside the selection may become a drag of it, so the selection is left alone
        // until the pointer moves far enough or the button is released.
        selectionPress_ = event->position();
        event->accept();
        return;
    }
    dragging_ = true;
    setSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : position, position);
    event->accept();
}

void NoteLayoutView::mouseMoveEvent(QMouseEvent* event) {
    if (selectionPress_) {
        if ((event->position() - *selectionPress_).manhattanLength() >= QApplication::startDragDistance()) {
            // Reset before the drag starts, because the drag runs its own event loop and the
            // release that would end this press may not arrive here.
            selectionPress_.reset();
            startSelectionDrag();
        }
        event->accept();
        return;
    }
    if (!dragging_)
        return QAbstractScrollArea::mouseMoveEvent(event);
    const qsizetype wasCaret = caret_;
    setSelection(anchor_, layout_.hitTest(contentPoint(event->position())));
    // Stays set once the caret has moved, so dragging out and back to the start does not count as
    // a click on a link. Movement that leaves the caret in place still does.
    pressMoved_ = pressMoved_ || caret_ != wasCaret;
    event->accept();
}

void NoteLayoutView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    // A press in the selection that never became a drag is a plain click.
    if (std::exchange(selectionPress_, std::nullopt)) {
        const qsizetype position = layout_.hitTest(contentPoint(event->position()));
        setSelection(position, position);
    } else if (!dragging_) {
        // A release that ends no press handled here, such as the second one of a double click,
        // follows no link.
        event->accept();
        return;
    }
    dragging_ = false;
    qsizetype index = 0;
    if (!pressMoved_ && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
        if (const auto link = linkAtPoint(event->position(), &index))
            clickedOnLink(*link, index);
    event->accept();
}

std::optional<QString> NoteLayoutView::linkAtPoint(QPointF viewportPoint, qsizetype* index) {
    const QPointF point = contentPoint(viewportPoint);
    // A hit test gives the nearest gap between characters: a click on the right half of character
    // 7 gives 8, so 8 is tried and then 7.
    const qsizetype position = layout_.hitTest(point);
    // The character under the point is the one after the caret or the one before it.
    for (const qsizetype at : {position, position - 1}) {
        if (at < 0 || at >= storage_.length())
            continue;
        const QRectF from = layout_.caretRect(at);
        const QRectF to = layout_.caretRect(at + 1);
        // The carets on both sides bound the character. Different tops mean it ends a line, so it
        // has no box between them; the smaller and larger x are taken because in right-to-left
        // text the later caret is on the left. This also keeps a click in the empty space beside a
        // link from following it.
        if (!qFuzzyCompare(from.top(), to.top()) || point.y() < from.top() || point.y() > from.bottom() ||
            point.x() < std::min(from.left(), to.left()) || point.x() > std::max(from.left(), to.left()))
            continue;
        if (const auto value = storage_.attribute(TextAttribute::link, at))
            if (const QString* link = std::get_if<QString>(&*value); link && !link->isEmpty()) {
                if (index)
                    *index = at;
                return *link;
            }
    }
    return std::nullopt;
}

// Opens absolute, valid addresses, and only when the workspace has an opener; a relative link such
// as notes/a.md does nothing here.
void NoteLayoutView::clickedOnLink(const QString& link, qsizetype index) {
    Q_UNUSED(index)
    const QUrl url(link);
    // Through the workspace: a link nothing can open is said, not dropped.
    if (url.isValid() && !url.isRelative() && Workspace::shared().openURL)
        Workspace::shared().openURL(url);
}

Qt::DropAction NoteLayoutView::execDrag(QDrag* drag, Qt::DropActions actions) {
    return drag->exec(actions, Qt::CopyAction);
}

// The selection's source text leaves as plain text; a target that moves it
// takes it out of the note, a drop back into this view moves it here.
void NoteLayoutView::startSelectionDrag() {
    const CMRange range = selectedRange();
    auto* data = new QMimeData;
    data->setText(storage_.string().mid(range.location, range.length));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // While this is set, viewportEvent treats drags over the view as its own. It also keeps the
    // source range, as the selection itself follows the pointer during the drag.
    draggedRange_ = range;
    droppedHere_ = false;
    const qsizetype anchor = anchor_;
    const qsizetype caret = caret_;
    const Qt::DropAction action =
        execDrag(drag, readOnly_ ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction);
    draggedRange_.reset();
    // The drag blocked while other events ran. If it was dropped here the move is already done,
    // and if the characters at the range are no longer those that left, removing them would delete
    // something else.
    if (droppedHere_ || range.upperBound() > storage_.length() ||
        storage_.string().mid(range.location, range.length) != data->text())
        return;
    if (action == Qt::MoveAction && !readOnly_)
        replaceCharacters({range}, {QString()});
    else
        // On its way out the drag passed over the view, which showed where it
        // would land; the selection it took stays selected.
        setSelection(anchor, caret);
}

bool NoteLayoutView::dropDraggedSelection(QDropEvent* event) {
    const CMRange range = *draggedRange_;
    // Set before any outcome, so startSelectionDrag does not remove the text a second time after a
    // move within the view.
    droppedHere_ = true;
    const qsizetype at = layout_.hitTest(contentPoint(event->position()));
    const bool copy = event->modifiers() & Qt::ControlModifier;
    // A drop inside the selection or at either end changes nothing and selects the text again.
    if (at >= range.location && at <= range.upperBound()) {
        setSelection(range.location, range.upperBound());
    } else if (readOnly_) {
        return false;
    } else if (copy) {
        const QString text = storage_.string().mid(range.location, range.length);
        replaceCharacters({{at, 0}}, {text});
        setSelection(at, at + text.size());
    } else {
        const QString text = storage_.string().mid(range.location, range.length);
        // Insertion and removal form one command, so one undo reverts the move. replaceCharacters
        // wants ascending ranges, so the order depends on which place comes first.
        const bool before = at < range.location;
        if (before)
            replaceCharacters({{at, 0}, range}, {text, QString()});
        else
            replaceCharacters({range, {at, 0}}, {QString(), text});
        // Moving {10, 5} to 20 takes out five characters before the target, so the text starts at
        // 15; moving it to 4 leaves the start at 4.
        const qsizetype start = before ? at : at - range.length;
        setSelection(start, start + text.size());
    }
    // The action is chosen by the Control key and may differ from the proposed one, so it is set
    // explicitly. startSelectionDrag's caller side receives it as the drag's result.
    event->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
    return true;
}

bool NoteLayoutView::viewportEvent(QEvent* event) {
    // Drags from elsewhere, like any event outside a drag of our own, take the base class's way.
    if (!draggedRange_)
        return QAbstractScrollArea::viewportEvent(event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Our own selection on its way: the caret shows where it lands.
        auto* move = static_cast<QDragMoveEvent*>(event);
        if (readOnly_) {
            move->ignore();
            return true;
        }
        const qsizetype at = layout_.hitTest(contentPoint(move->position()));
        // Collapses the selection onto the landing place, which is why startSelectionDrag keeps
        // copies of the anchor and caret to put back.
        setSelection(at, at);
        move->setDropAction(move->modifiers() & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction);
        move->accept();
        return true;
    }
    case QEvent::Drop:
        if (dropDraggedSelection(static_cast<QDropEvent*>(event)))
            return true;
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Does not set dragging_, so moving the pointer before the release leaves the selected word as it
// is.
void NoteLayoutView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    const CMRange word = layout_.wordAt(layout_.hitTest(contentPoint(event->position())));
    setSelection(word.location, word.upperBound());
    event->accept();
}

} // namespace lv

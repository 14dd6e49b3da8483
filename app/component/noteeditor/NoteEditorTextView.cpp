/*
 * Adds to the base layout view what a note needs: ticking tasks, opening and exporting
 * attachments, previewing formulas, taking pasted or dropped files, and keeping ordered lists
 * numbered. Mouse and key events are tried against these first and otherwise go on to
 * NoteLayoutView. Preference and theme changes meet in a debounced applyStyle. Each text change
 * raises changeCount_, by which the begin and end of a list number fix learn whether an edit took
 * place. If numbers are then wrong, the edit is undone and replaceWithFixes makes it again
 * together with the corrections, as one undo step.
 */
#include "app/component/noteeditor/NoteEditorTextView.h"

#include "app/component/cocoa/OpenWithMenu.h"
#include "app/component/cocoa/Popovers.h"
#include "app/component/noteeditor/CodeHighlighter.h"
#include "app/component/noteeditor/ExportPanel.h"
#include "app/component/noteeditor/MathPreviewPopover.h"
#include "app/component/noteeditor/NoteJSBridge.h"
#include "app/component/noteeditor/text/AttachmentCells.h"
#include "app/component/noteeditor/text/CellPainting.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/text/markdown/CMDocument.h"
#include "lib/util/gui/FontHelpers.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

using A = TextAttribute;

// The editor font: the named family at the editor size, the other family after it
// for what the first lacks.
QFont editorFont(const DevicePreference::Payload& prefs) {
    // Either branch gets its final size from the next statement, so the size given to
    // namedOrSystem is not the last word.
    QFont font = prefs.editorFontName.isEmpty() ? QGuiApplication::font()
                                                : namedOrSystem(prefs.editorFontName, prefs.editorFontSize);
    // Qt takes no point size of zero or less, so an unset size falls back to 14.
    font.setPointSizeF(prefs.editorFontSize > 0 ? prefs.editorFontSize : 14);
    QStringList families{font.family()};
    const QString other = prefs.editorOtherFontFamily;
    // A leading dot names the platform's own system font.
    families << (other.isEmpty() || other.startsWith(u'.') ? QGuiApplication::font().family() : other);
    // Qt looks for a glyph in the families from first to last, so the order of this list is the
    // order of fallback.
    font.setFamilies(families);
    return font;
}

// The picture one offered form holds, with the extension it came as.
std::optional<std::pair<QImage, QString>> imageOf(const QMimeData* data, const QString& format) {
    // Forms that are no image, or that Qt has no reader for, are turned away before their data is
    // fetched, which may mean a transfer from another application.
    if (!format.startsWith(QStringLiteral("image/")) ||
        !QImageReader::supportedMimeTypes().contains(format.toLatin1()))
        return std::nullopt;
    // Six is the length of "image/": "image/png" gives "png" and "image/jpeg" gives "jpeg", which
    // is then shortened to "jpg".
    const QByteArray subtype = format.mid(6).toLatin1();
    QImage image;
    if (!image.loadFromData(data->data(format)))
        return std::nullopt;
    return std::pair{image, QString::fromLatin1(subtype == "jpeg" ? "jpg" : subtype)};
}

// The image a pasted or dropped piece of data holds, with the extension it came as.
std::optional<std::pair<QImage, QString>> imageOf(const QMimeData* data) {
    // Encoded forms are tried first, in the order they are offered, because they tell the
    // extension; the first that decodes wins.
    for (const QString& format : data->formats())
        if (auto image = imageOf(data, format))
            return image;
    // Reached when no encoded form could be read. A ready-made image carries no extension of its
    // own, so "png" is given for it.
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            return std::pair{image, QStringLiteral("png")};
    }
    return std::nullopt;
}

// The selection that redo sets after the edits of its group, or undo before
// them: a group holds one of each around its text steps. A selection here is
// an anchor and the signed distance to the caret. Between the two the view
// keeps its scroll, which the steps' own selections (after a number far down
// the list) would move away and, at the group's end, back to the wrong line.
class SelectionCommand final : public QUndoCommand {
public:
    // An empty selection marks the side on which the command just starts the scroll hold. The
    // group's first command is built with (none, before) and its last with (after, none), so
    // whichever way the group runs, the first one met holds and the last one met selects and
    // releases.
    SelectionCommand(NoteLayoutView* view, std::optional<CMRange> onRedo, std::optional<CMRange> onUndo)
        : view_(view), onRedo_(onRedo), onUndo_(onUndo) {}
    void redo() override { step(onRedo_); }
    void undo() override { step(onUndo_); }

private:
    void step(const std::optional<CMRange>& selection) {
        if (!selection) {
            view_->holdCaretScroll(true);
            return;
        }
        // The location is the anchor and the upper bound the caret, so the length may be negative:
        // anchor 9 with caret 4 is stored as {9, -5}, and its upper bound is 4 again.
        view_->setSelection(selection->location, selection->upperBound());
        // Released after the selection is set, so the hold covers the text steps in between as
        // well as this last move.
        view_->holdCaretScroll(false);
    }
    // A plain pointer that nothing clears: a command must not run once its view is gone.
    NoteLayoutView* view_;
    std::optional<CMRange> onRedo_;
    std::optional<CMRange> onUndo_;
};

// The keys that can change characters: only they are worth a renumbering check.
bool isEditingKey(QKeyEvent* event) {
    const auto is = [event](QKeySequence::StandardKey key) { return event->matches(key); };
    // Undo and redo must not count as edits. Inside a fix scope their text change would look like
    // a fresh edit, and endListNumberFix could answer it by undoing one step more.
    if (is(QKeySequence::Undo) || is(QKeySequence::Redo))
        return false;
    if (is(QKeySequence::Paste) || is(QKeySequence::Cut) || is(QKeySequence::Delete) ||
        is(QKeySequence::DeleteStartOfWord) || is(QKeySequence::DeleteEndOfWord))
        return true;
    // These keys are listed by name because their text is empty or a control character, which the
    // printable test below would turn down.
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        // A plain "a" passes; the same key with Control or Meta is a shortcut and does not.
        return !event->text().isEmpty() && event->text().at(0).isPrint() &&
               !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    }
}

} // namespace

// A view without non-contiguous layout is as high as its text and leaves scrolling to whatever
// holds it. The 50 ms debouncer gathers restyles, the 850 ms one ends an undo step after a pause.
NoteEditorTextView::NoteEditorTextView(bool allowsNonContiguousLayout, bool hideControlCharacter,
                                       QWidget* parent)
    : NoteLayoutView(hideControlCharacter, parent), sizesToContent_(!allowsNonContiguousLayout),
      updateStyleDebouncer_(
          Debouncer::milliseconds(50, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())),
      breakUndoCoalescingDebouncer_(
          Debouncer::milliseconds(850, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())) {
    // These three the note view turns on whatever the user's settings say.
    setFeatureEnabled(Feature::spellingCorrection, true);
    setFeatureEnabled(Feature::grammarChecking, true);
    setFeatureEnabled(Feature::smartInsertDelete, true);
    setVerticalScrollBarPolicy(sizesToContent_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // Without tracking, move events would arrive only while a button is held, and the hand cursor
    // and tooltips depend on moves with none held.
    viewport()->setMouseTracking(true);
    viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
    // The subscriptions pass over the value they start with, so the applyStyle that follows gives
    // the view its first style.
    observePreferences();
    applyStyle();
}

NoteEditorTextView::~NoteEditorTextView() = default;

// Several preferences changed within 50 ms of each other lead to one applyStyle. The run comes
// later, when the view may be gone, hence the guarded pointer.
void NoteEditorTextView::scheduleRestyle() {
    QPointer<NoteEditorTextView> self(this);
    updateStyleDebouncer_.run([self] {
        if (self)
            self->applyStyle();
    });
}

void NoteEditorTextView::observePreferences() {
    using P = DevicePreference::Payload;
    // Takes a pointer to a payload member, so one lambda serves settings of different types. The
    // subscription is kept in cancelBag_ and lasts as long as the bag holds it.
    const auto restyleOnChange = [this](auto keyPath) {
        using T = std::decay_t<decltype(DevicePreference::shared().payload().*keyPath)>;
        QPointer<NoteEditorTextView> self(this);
        // Copied into the mutable sink, so each subscription has a flag of its own. std::exchange
        // gives back the old value: true on the first call, false from then on.
        bool first = true;
        DevicePreference::shared()
            .publisher(keyPath)
            .sink([self, first](const T&) mutable {
                // The value of the moment is the one the first style takes.
                if (!std::exchange(first, false) && self)
                    self->scheduleRestyle();
            })
            .store(cancelBag_);
    };
    restyleOnChange(&P::editorFontName);
    restyleOnChange(&P::editorFontSize);
    restyleOnChange(&P::editorOtherFontFamily);
    restyleOnChange(&P::editorCodeFontFamily);
    restyleOnChange(&P::editorStyleName);
    restyleOnChange(&P::editorStrikeCompleteTask);
    restyleOnChange(&P::editorCodeTheme);
    // Auto pairing changes how typing behaves and not how text looks, so its value is stored
    // directly, the first one included, and no restyle is scheduled.
    QPointer<NoteEditorTextView> self(this);
    DevicePreference::shared()
        .publisher(&P::editorAutoPair)
        .sink([self](const bool& on) {
            if (self)
                self->autoPairingEnabled_ = on;
        })
        .store(cancelBag_);
    // The theme reports its present value too, and that first call is skipped in the same way.
    bool first = true;
    useUITheme<LvTheme>(this, [first](NoteEditorTextView* view, const LvTheme&) mutable {
        if (!std::exchange(first, false))
            view->scheduleRestyle();
    });
}

// A pause in typing ends the undo step.
void NoteEditorTextView::didChangeText() {
    // Compared with changeCountAtFix_ in endListNumberFix; a change that did not pass here would
    // go without its renumbering check.
    ++changeCount_;
    QPointer<NoteEditorTextView> self(this);
    // Each change starts the 850 ms wait anew, so characters typed 300 ms apart stay in one undo
    // step and the step ends after the last of them.
    breakUndoCoalescingDebouncer_.run([self] {
        if (self)
            self->breakUndoCoalescing();
    });
    NoteLayoutView::didChangeText();
}

namespace {

// Down through the first child that holds the range, as deep as one does.
template <typename Holds> CMNode::Ptr deepestHolding(const CMNode::Ptr& under, Holds holds) {
    // The starting node itself is never the answer: with no child that holds the range the result
    // stays null. Each round goes down one level, and where several children would hold the range
    // the first is taken.
    CMNode::Ptr found;
    for (CMNode::Ptr node = under; node;) {
        CMNode::Ptr next;
        for (CMNode::Ptr child = node->firstChild(); child && !next; child = child->next())
            if (holds(child))
                next = child;
        if (next)
            found = next;
        node = next;
    }
    return found;
}

} // namespace

// Here the node must reach past the end of the range. For a caret at 5, a node over 2 to 5 does
// not hold it, while one over 2 to 6 does.
CMNode::Ptr NoteEditorTextView::innermostNode(const CMNode::Ptr& under, CMDocument& document, CMRange range) {
    return deepestHolding(under, [&](const CMNode::Ptr& child) {
        const auto r = document.contentNSRange(child);
        return r && r->location <= range.location && r->upperBound() > range.upperBound();
    });
}

// Unlike the overload above, this one takes a node that ends exactly where the range does, so a
// node over 2 to 5 holds a caret at 5.
CMNode::Ptr NoteEditorTextView::innermostNode(const CMNode::Ptr& under, CMDocument& document,
                                              CMIndexRange textRange) {
    return deepestHolding(under, [&](const CMNode::Ptr& child) {
        const auto r = document.contentRange(child);
        return r && r->lower <= textRange.lower && r->upper >= textRange.upper;
    });
}

// Finds the nearest node of the type around the range, and with a delimiter given also the one
// written with it, so that two ways of writing the same emphasis can be told apart. Null when no
// ancestor fits.
CMNode::Ptr NoteEditorTextView::enclosingNode(CMNodeType type, const std::optional<QString>& delimiter,
                                              CMIndexRange range) {
    CMDocument& document = ast();
    const QString& text = document.content();
    const auto isBreak = [&](qsizetype p) { return text.at(p) == u'\n' || text.at(p) == u'\r'; };
    // The lower end is clamped first because it is then the floor for the upper one; afterwards
    // both are valid positions with lower no greater than upper.
    range.lower = std::clamp<qsizetype>(range.lower, 0, text.size());
    range.upper = std::clamp<qsizetype>(range.upper, range.lower, text.size());
    // A caret at the end of a line belongs to what stands before it. In "**a**" followed by a line
    // break, a caret at 5 moves its lower end to 4, onto the last asterisk. On an empty line the
    // character before is a break too, and the range stays.
    if ((range.lower == text.size() || isBreak(range.lower)) && range.lower > 0 && !isBreak(range.lower - 1))
        --range.lower;
    // An end just behind a line break steps back over it, as a block's content need not include
    // the break: in "ab\ncd" the range 0 to 3 becomes 0 to 2. The last test keeps the range from
    // turning inside out.
    if ((range.upper == 0 || isBreak(range.upper - 1)) && range.upper > 0 && range.upper - 1 >= range.lower)
        --range.upper;
    // From the deepest node outwards, so of two nested nodes of the same type the inner one is
    // found.
    for (CMNode::Ptr node = innermostNode(document.node(), document, range); node; node = node->parent())
        if (node->type() == type && (!delimiter || node->emphasisDelimiter() == *delimiter))
            return node;
    return nullptr;
}

NoteEditorTextView::MathRange NoteEditorTextView::mathRange(CMRange at) const {
    const MarkdownFormatter::MathRange math = MarkdownFormatter::mathRange(string(), at);
    return {math.range, math.contentRange, math.isDisplay};
}

// Gives the whole lines that the selection touches, in text order. There is at least one, even in
// an empty text, where it is {0, 0}.
std::vector<CMRange> NoteEditorTextView::selectedLineRanges(bool includingLineBreaks) const {
    const QString& text = string();
    const qsizetype length = text.size();
    const CMRange selection = selectedRange();
    const auto isBreak = [&](qsizetype p) { return text.at(p) == u'\n' || text.at(p) == u'\r'; };
    // Back to the start of the first line, as the selection may begin in the middle of it.
    qsizetype start = std::clamp<qsizetype>(selection.location, 0, length);
    while (start > 0 && !isBreak(start - 1))
        --start;
    std::vector<CMRange> lines;
    for (qsizetype p = std::clamp<qsizetype>(selection.location, 0, length);;) {
        while (p < length && !isBreak(p))
            ++p;
        // The last line has no terminator. A caret behind a final line break also ends here and
        // gets an empty line: "ab\n" with the caret at 3 gives {3, 0}.
        if (p >= length) {
            lines.push_back({start, length - start});
            break;
        }
        // A carriage return with its line feed is one terminator of two characters; counted singly
        // they would give an empty line between them.
        const qsizetype terminator = text.at(p) == u'\r' && p + 1 < length && text.at(p + 1) == u'\n' ? 2 : 1;
        const qsizetype next = p + terminator;
        lines.push_back({start, next - start - (includingLineBreaks ? 0 : terminator)});
        // A selection that ends right behind a line break does not take in the next line: in
        // "ab\ncd" the selection 0 to 3 gives the first line alone.
        if (next >= selection.upperBound())
            break;
        start = p = next;
    }
    return lines;
}

std::optional<QUrl> NoteEditorTextView::attachmentURL(const QString& link) {
    return delegate_ ? delegate_->fileURL(link) : std::nullopt;
}

// Runs at construction and after each debounced change. The payload is copied once, so the whole
// style comes from one state of the preferences.
void NoteEditorTextView::applyStyle() {
    const DevicePreference::Payload prefs = DevicePreference::shared().payload();
    // The formatter's switches and the code theme are set before the base call, so text formatted
    // during that call already goes by them.
    formatter().strikeCompleteTask = prefs.editorStrikeCompleteTask;
    const QString codeTheme = CodeHighlighter::themeFor(prefs.editorCodeTheme, theme().isDarkTheme());
    formatter().codeTheme = codeTheme;
    // The highlighter is a shared object, so the theme set here is not this view's alone.
    CodeHighlighter::shared().setTheme(codeTheme);
    NoteLayoutView::applyStyle(EditorStyle::style(prefs.editorStyleName, theme().isDarkTheme()),
                               editorFont(prefs), prefs.editorCodeFontFamily);
    if (delegate_)
        delegate_->noteTextViewDidApplyStyle();
}

// Rounded up so that a fraction of a pixel does not cut the last line: a layout of 100.2 counts as
// 101, and an origin of 8 and an inset of 8 make it 117.
int NoteEditorTextView::usedHeight() {
    return int(std::ceil(noteLayout().height(sizesToContent_))) + textContainerOrigin().y() +
           textContainerInset().height();
}

QSize NoteEditorTextView::sizeHint() const {
    auto* self = const_cast<NoteEditorTextView*>(this);
    return {NoteLayoutView::sizeHint().width(), self->usedHeight()};
}

// A view sized to its content must not be squeezed by a Qt layout, as it has no scroll bar to
// reach the rest. One that scrolls may shrink to nothing.
QSize NoteEditorTextView::minimumSizeHint() const {
    return {0, sizesToContent_ ? sizeHint().height() : 0};
}

// Reported once the current burst of changes is over, when the height changed.
void NoteEditorTextView::textLayoutDidChange() {
    // The first change of a burst queues the report; the others find the flag set and leave. The
    // report measures when it runs, so it takes in the later changes too.
    if (std::exchange(layoutReportPending_, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before anything else, so that a layout change caused by the delegate below
            // queues a report of its own. As the call is bound to this object, Qt drops it if the
            // view is destroyed first.
            layoutReportPending_ = false;
            const int height = usedHeight();
            // Changes that leave the height alone end here, so they cause neither a new geometry
            // pass nor a call to the delegate.
            if (height == lastHeight_)
                return;
            lastHeight_ = height;
            updateGeometry();
            if (delegate_)
                delegate_->noteTextViewDidCompleteLayout();
        },
        Qt::QueuedConnection);
}

// Built anew from the text attributes on each call, so the result holds until the next edit. The
// box is the run with a task status, the mark the one character that toggleTask replaces.
std::vector<NoteEditorTextView::Task> NoteEditorTextView::tasks() const {
    std::vector<Task> found;
    auto& storage = const_cast<NoteEditorTextView*>(this)->textStorage();
    const QString& text = storage.string();
    storage.enumerateAttributes({0, storage.length()}, [&](const TextAttributes& attributes, CMRange run) {
        const bool* checked = attributes.get<bool>(A::taskStatus);
        if (!checked)
            return;
        // One box can be split into runs by its other attributes. Adjoining runs are joined: {4,
        // 1} followed by {5, 2} becomes {4, 3}.
        if (!found.empty() && found.back().box.upperBound() == run.location) {
            found.back().box.length += run.length;
            return;
        }
        found.push_back({run, -1, *checked});
    });
    for (Task& task : found) {
        // The mark is the character behind the opening bracket: for "[ ]" at 4 the box is {4, 3}
        // and the mark 5. Without a bracket that has a character after it inside the box, the
        // start of the box is taken.
        const qsizetype open = text.indexOf(u'[', task.box.location);
        task.mark = open >= 0 && open + 1 < task.box.upperBound() ? open + 1 : task.box.location;
    }
    return found;
}

std::optional<NoteEditorTextView::Task> NoteEditorTextView::taskAt(qsizetype position) const {
    for (const Task& task : tasks())
        if (position >= task.box.location && position < task.box.upperBound())
            return task;
    return std::nullopt;
}

// Works on the drawn markers, and asks for the tasks of the text only once a box is hit. That
// matters since each mouse move comes through here.
std::optional<NoteEditorTextView::Task> NoteEditorTextView::taskAtPoint(QPointF viewportPoint) {
    const QPointF point = contentPoint(viewportPoint);
    NoteLayout& layout = noteLayout();
    // The hit position serves to find the block; whether the pointer is really on the box is
    // decided by the marker's frame and line.
    const qsizetype position = layout.hitTest(point);
    // The box's cell across its line's height: the box drawn and the room around it.
    for (const NoteLayout::CellPlacement& marker : layout.markers(layout.blockIndexAt(position)))
        if (dynamic_cast<const TaskAttachmentCell*>(marker.marker.get()) &&
            point.x() >= marker.frame.left() && point.x() < marker.frame.right() &&
            point.y() >= marker.line.top() && point.y() < marker.line.bottom())
            return taskAt(marker.range.location);
    return std::nullopt;
}

// Gives the box in viewport coordinates. Empty when no task marker drawn in that block starts
// where the task does, as with a task from before an edit.
std::optional<QRectF> NoteEditorTextView::taskBoxRect(const Task& task) {
    NoteLayout& layout = noteLayout();
    for (const NoteLayout::CellPlacement& marker : layout.markers(layout.blockIndexAt(task.box.location)))
        if (const auto* cell = dynamic_cast<const TaskAttachmentCell*>(marker.marker.get());
            cell && marker.range.location == task.box.location) {
            const QRectF box =
                CellPainting::taskBoxRect(marker.frame, {marker.line, 0, 0, {}}, cell->gutterWidth);
            // From layout to viewport: add the container's origin and take off the scroll. A top
            // of 500 with an origin of 8 and a scroll of 300 comes to 208.
            return box.translated(QPointF(textContainerOrigin()) - QPointF(0, verticalScrollBar()->value()));
        }
    return std::nullopt;
}

// Ticks or clears the task around the position and returns false when there is none. The lookup is
// made afresh, so the position may be the mark or another place in the box.
bool NoteEditorTextView::toggleTask(qsizetype position) {
    const std::optional<Task> task = taskAt(position);
    if (!task)
        return false;
    // A read-only view takes the change for this one edit.
    const bool wasReadOnly = isReadOnly();
    setReadOnly(false);
    // Read before the edit, which may move the selection.
    const CMRange keep = selectedRange();
    const qsizetype caret = caretPosition();
    // One character takes the place of one, so the positions kept above are still right
    // afterwards.
    replaceCharacters({{task->mark, 1}}, {task->checked ? QStringLiteral(" ") : QStringLiteral("x")});
    // The anchor is the end of the selection opposite the caret. For 3 to 8 with the caret at 3
    // this sets anchor 8 and caret 3, which keeps the direction.
    setSelection(caret == keep.location ? keep.upperBound() : keep.location, caret);
    setReadOnly(wasReadOnly);
    if (delegate_)
        delegate_->textDidChange();
    return true;
}

// The order of the tests decides what a click means: a task box first, whatever modifiers are
// held, then modified clicks for the base, then attachments, then link markers, and last the
// caret.
void NoteEditorTextView::mousePressEvent(QMouseEvent* event) {
    commitComposition(); // before a ticked task edits the text
    if (event->button() != Qt::LeftButton)
        return NoteLayoutView::mousePressEvent(event);
    // Kept for the release, where it tells from which side the caret came to an overlay.
    locationBeforePress_ = selectedRange().location;
    if (const auto task = taskAtPoint(event->position())) {
        toggleTask(task->mark);
        event->accept();
        return;
    }
    if (event->modifiers() != Qt::NoModifier)
        return NoteLayoutView::mousePressEvent(event);
    // A drawn file or image opens in the preview panel; a click beside it places the caret.
    const QPointF point = contentPoint(event->position());
    // The hit gives a caret position between two characters. A click on the right half of an
    // attachment at 10 to 11 gives 11, so the character before it is tried as well.
    const qsizetype position = noteLayout().hitTest(point);
    for (const qsizetype p : {position, position - 1})
        if (const auto item = fileAttachmentAt(p); item && !item->isMath())
            if (const auto frame = attachmentFrame(item->range); frame && frame->contains(point)) {
                // Returns without the base's press handling, so opening a preview does not move
                // the caret. A formula is left out above and is clicked like text.
                quickLook(*item);
                event->accept();
                return;
            }
    // A link's marker opens the link for editing; the click still places the caret.
    if (delegate_ && !isReadOnly())
        for (const qsizetype p : {position, position - 1})
            if (isLinkMarker(p)) {
                delegate_->editLinkAttachment(p);
                break;
            }
    NoteLayoutView::mousePressEvent(event);
}

// True when the overlay at the index is drawn by a link cell. A missing attribute, attachment or
// cell each end in false, as a dynamic_cast of null is null.
bool NoteEditorTextView::isLinkMarker(qsizetype index) const {
    if (index < 0 || index >= string().size())
        return false;
    auto& storage = const_cast<NoteEditorTextView*>(this)->textStorage();
    const auto value = storage.attribute(TextAttribute::overlayAttachment, index);
    const auto* ref = value ? std::get_if<AttachmentRef>(&*value) : nullptr;
    return ref && ref->attachment && dynamic_cast<const LinkAttachmentCell*>(ref->attachment->cell().get());
}

// A drag is taken as it is until the button is let go.
void NoteEditorTextView::mouseReleaseEvent(QMouseEvent* event) {
    // The base goes first, so that the selection is final when it is snapped.
    NoteLayoutView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        snapSelectionOutOfOverlays(locationBeforePress_);
}

// Keeps the selection from ending inside an overlay, whose characters are drawn as one thing. A
// range grows to take in the whole run, a caret goes to one of its edges.
void NoteEditorTextView::snapSelectionOutOfOverlays(qsizetype previousLocation) {
    const auto runAround = [this](qsizetype index) -> std::optional<CMRange> {
        return index >= 0 && index < string().size() ? overlayRunAt(index) : std::nullopt;
    };
    const CMRange selection = selectedRange();
    if (selection.length > 0) {
        qsizetype lower = selection.location;
        qsizetype upper = selection.upperBound();
        // With an overlay over 10 to 14, a selection of 4 to 12 becomes 4 to 14.
        if (const auto run = runAround(upper))
            upper = std::max(upper, run->upperBound());
        if (const auto run = runAround(lower))
            lower = std::min(lower, run->location);
        if (lower != selection.location || upper != selection.upperBound()) {
            // The direction is kept, so that extending the selection further still moves the same
            // end.
            const bool forward = caretPosition() >= anchorPosition();
            setSelection(forward ? lower : upper, forward ? upper : lower);
        }
        return;
    }
    // Both edges of a run are fine for a caret, so the test below is strict on either side.
    const qsizetype caret = selection.location;
    if (const auto run = runAround(caret); run && caret > run->location && caret < run->upperBound()) {
        // The caret goes on in the direction it was moving. With a run over 10 to 14, coming from
        // 15 to 13 leads to 10, and coming from 9 to 11 leads to 14.
        const qsizetype to = caret < previousLocation ? run->location : run->upperBound();
        setSelection(to, to);
    }
}

// The frame is in layout coordinates, so callers compare it with a point from contentPoint and not
// with a raw event position. An empty or outdated range has no frame.
std::optional<QRectF> NoteEditorTextView::attachmentFrame(CMRange range) {
    if (range.length <= 0 || range.upperBound() > string().size())
        return std::nullopt;
    // A picture: the room the layout gave it.
    for (const NoteLayout::CellPlacement& cell :
         noteLayout().cells(noteLayout().blockIndexAt(range.location)))
        if (cell.range.location == range.location && !cell.frame.isEmpty())
            return cell.frame;
    // With no drawn cell for the range, the frame is made from the caret positions at its two
    // ends.
    const QRectF first = noteLayout().caretRect(range.location);
    const QRectF last = noteLayout().caretRect(range.upperBound());
    if (qFuzzyCompare(first.top(), last.top()))
        return QRectF(QPointF(first.left(), first.top()), QPointF(last.left(), last.bottom()));
    // Over several lines: the bounding box of them all.
    return QRectF(QPointF(0, first.top()), QPointF(noteLayout().width(), last.bottom()));
}

void NoteEditorTextView::mouseMoveEvent(QMouseEvent* event) {
    // A link shows the hand only while no button is held, so that the cursor stays a text cursor
    // when a selection is dragged across it. A task box shows it in either case.
    const bool hand = taskAtPoint(event->position()) ||
                      (event->buttons() == Qt::NoButton && linkAtPoint(event->position()));
    viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::IBeamCursor);
    updateToolTip(event->position());
    NoteLayoutView::mouseMoveEvent(event);
}

void NoteEditorTextView::updateToolTip(QPointF viewportPoint) {
    auto& storage = textStorage();
    const qsizetype position = noteLayout().hitTest(contentPoint(viewportPoint));
    // The run under the pointer: the hit position is a caret's, so the
    // character before it is the one under the pointer's right half.
    for (const qsizetype p : {position, position - 1}) {
        // At the start of the text the character before is -1, and at the end the hit position is
        // the length; neither has attributes.
        if (p < 0 || p >= storage.length())
            continue;
        CMRange run;
        const auto value = storage.attribute(TextAttribute::toolTip, p, nullptr, &run);
        const QString* text = value ? std::get_if<QString>(&*value) : nullptr;
        if (!text || text->isEmpty())
            continue;
        // When the run starts and ends on one line, the rectangle is stretched to its end, so the
        // popover belongs to the whole run and not to one caret place.
        QRect rect = cursorRect(run.location);
        const QRect end = cursorRect(run.upperBound());
        if (end.top() == rect.top())
            rect.setRight(end.right());
        // The hit test gives the nearest position even for a pointer beside the text, so the
        // pointer must also be on the rectangle.
        if (!rect.adjusted(0, 0, 1, 1).contains(viewportPoint.toPoint()))
            continue;
        if (!tooltipPopover_)
            tooltipPopover_ = std::make_unique<TooltipPopover>();
        tooltipPopover_->tooltip = *text;
        tooltipPopover_->updateText();
        tooltipPopover_->show(rect, viewport());
        return;
    }
    // Reached when no run with a tooltip is under the pointer.
    if (tooltipPopover_ && tooltipPopover_->isVisible())
        tooltipPopover_->hide();
}

// The menu comes from the first that has one: the attachment at the pointer, the delegate, and
// then the view's own edit commands.
void NoteEditorTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = nullptr;
    const QPointF point = contentPoint(event->pos());
    const qsizetype position = noteLayout().hitTest(point);
    // Of two attachments side by side, the one drawn under the pointer.
    std::optional<AttachmentItem> found;
    for (const qsizetype p : {position, position - 1})
        if (const auto item = fileAttachmentAt(p)) {
            const auto frame = attachmentFrame(item->range);
            if (frame && frame->contains(point)) {
                found = item;
                break;
            }
            // Kept as second choice: if neither neighbour is drawn under the pointer, the first
            // one found still gets its menu.
            if (!found)
                found = item;
        }
    if (found)
        menu = attachmentMenu(*found);
    if (!menu && delegate_)
        menu = delegate_->contextMenu(event->globalPos());
    if (!menu) {
        // The view's own: the edit commands that apply here and now.
        menu = new QMenu(this);
        const bool hasSelection = selectedRange().length > 0;
        const auto add = [&](const char* key, QKeySequence::StandardKey shortcut, bool enabled, auto&& run) {
            QAction* action = menu->addAction(localizedString(QString::fromLatin1(key)), this, run);
            action->setShortcut(shortcut);
            action->setEnabled(enabled);
        };
        add("menu.undo", QKeySequence::Undo, !isReadOnly() && undoStack()->canUndo(),
            [this] { undoStack()->undo(); });
        add("menu.redo", QKeySequence::Redo, !isReadOnly() && undoStack()->canRedo(),
            [this] { undoStack()->redo(); });
        menu->addSeparator();
        // The command is sent as the key press of its shortcut, so it goes through keyPressEvent
        // like the real key, with the same handling of overlays and list numbers.
        const auto send = [this](QKeySequence::StandardKey key) {
            const QKeyCombination combination = QKeySequence(key)[0];
            QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
            keyPressEvent(&press);
        };
        add("menu.cut", QKeySequence::Cut, hasSelection && !isReadOnly(),
            [send] { send(QKeySequence::Cut); });
        add("menu.copy", QKeySequence::Copy, hasSelection, [send] { send(QKeySequence::Copy); });
        add("menu.paste", QKeySequence::Paste, !isReadOnly(), [send] { send(QKeySequence::Paste); });
        menu->addSeparator();
        add("menu.selectAll", QKeySequence::SelectAll, !string().isEmpty(),
            [send] { send(QKeySequence::SelectAll); });
    }
    // popup returns at once while the menu is still open, so the menu deletes itself when it
    // closes. This holds for a menu from the delegate as well.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// Finds the overlay with a file behind it, for image and file cells; any other cell gives nothing.
// The range covers the whole run, also when the index is in the middle of it.
std::optional<NoteEditorTextView::AttachmentItem>
NoteEditorTextView::fileAttachmentAt(qsizetype index) const {
    if (index < 0 || index >= string().size())
        return std::nullopt;
    auto& storage = const_cast<NoteEditorTextView*>(this)->textStorage();
    CMRange range;
    const auto value = storage.attribute(TextAttribute::overlayAttachment, index, nullptr, &range);
    const auto* ref = value ? std::get_if<AttachmentRef>(&*value) : nullptr;
    const AttachmentCell* cell = ref && ref->attachment ? ref->attachment->cell().get() : nullptr;
    std::optional<QUrl> url;
    if (const auto* image = dynamic_cast<const ImageAttachmentCell*>(cell))
        url = image->url;
    else if (const auto* file = dynamic_cast<const FileAttachmentCell*>(cell))
        url = file->url;
    // A cell may be there without a usable address, and then there is nothing to preview, open or
    // export.
    if (!url || !url->isValid())
        return std::nullopt;
    return AttachmentItem{*url, range};
}

// Selects the item first, so the user sees what the menu is about. The actions hold copies of the
// item, since they run after this method has returned.
QMenu* NoteEditorTextView::attachmentMenu(const AttachmentItem& item) {
    setSelection(item.range.location, item.range.upperBound());
    auto* menu = new QMenu(this);
    const auto add = [&](const char* key, auto&& run) {
        return menu->addAction(localizedString(QString::fromLatin1(key)), this, run);
    };
    if (item.isMath()) {
        if (!isReadOnly())
            add("ui.edit", [this, item] { editMath(item); });
        add("ui.saveAs", [this, item] { saveMathAs(item); });
        return menu;
    }
    add("panel.quickLook", [this, item] { quickLook(item); });
    // Opening with another program, revealing and exporting need a path on disk, so an address of
    // another kind gets the preview alone here.
    if (item.url.isLocalFile()) {
        menu->addAction(OpenWithMenu::openWithMenuItem(item.url.toLocalFile(), menu));
        menu->addAction(OpenWithMenu::revealMenuItem({item.url.toLocalFile()}, menu));
        add("panel.assetExport", [this, url = item.url] { exportAttachment(url); });
    }
    if (!isReadOnly()) {
        menu->addSeparator();
        add("ui.delete", [this, item] {
            // The menu selected it; the text may have changed since.
            if (fileAttachmentAt(item.range.location) != item)
                return;
            // Taking out the attachment can change the list around it, so the numbers are checked
            // after the deletion.
            ListNumberFixScope scope(*this);
            replaceCharacters({item.range}, {QString()});
        });
    }
    return menu;
}

void NoteEditorTextView::quickLook(const AttachmentItem& item) {
    // Set before the panel comes up, because the title and address methods answer from this item.
    // Without it they give an empty title and address.
    quickLookingItem_ = item;
    if (PreviewPanel::shared()->makeKeyAndOrderFront(this))
        PreviewPanel::shared()->reloadData();
}

void NoteEditorTextView::endPreviewPanelControl(PreviewPanel* panel) {
    Q_UNUSED(panel)
    quickLookingItem_.reset();
}

QString NoteEditorTextView::previewItemTitle() const {
    return quickLookingItem_ ? quickLookingItem_->url.fileName() : QString();
}

QUrl NoteEditorTextView::previewItemURL() const {
    return quickLookingItem_ ? quickLookingItem_->url : QUrl();
}

// The result tells whether the key was used. False for all but the plain left and right arrows,
// and also when there is no further attachment to show.
bool NoteEditorTextView::previewPanelHandleEvent(PreviewPanel* panel, QKeyEvent* event) {
    Q_UNUSED(panel)
    if (!quickLookingItem_ || event->type() != QEvent::KeyPress || event->modifiers() != Qt::NoModifier)
        return false;
    if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)
        return false;
    return showAdjacentAttachment(event->key() == Qt::Key_Right);
}

// Steps from the item in the preview to the next or previous one in the text, going round at the
// ends. The text's selection follows along.
bool NoteEditorTextView::showAdjacentAttachment(bool forward) {
    if (!quickLookingItem_)
        return false;
    // Images and attachment links in text order.
    std::vector<CMRange> candidates;
    CMDocument& document = ast();
    document.node()->iterator()->enumerate([&](const CMNode::Ptr& node, CMEventType event) {
        // Containers are met on the way in and again on the way out; taking the enter event alone
        // lists each node once. Returning false goes on with the walk.
        if (event != CMEventType::enter)
            return false;
        const bool image = node->type() == CMNodeType::image;
        const bool attachmentLink = node->type() == CMNodeType::link && node->linkUrl() &&
                                    node->linkUrl()->scheme() == QLatin1String("vidur");
        if (image || attachmentLink)
            if (const auto range = document.contentNSRange(node))
                candidates.push_back(*range);
        return false;
    });
    const auto count = qsizetype(candidates.size());
    if (count == 0)
        return false;
    // The item is looked up by its range. After an edit has moved it, it may not be found, and the
    // search then starts from the first candidate.
    const auto found = std::find(candidates.begin(), candidates.end(), quickLookingItem_->range);
    const qsizetype current = found == candidates.end() ? 0 : found - candidates.begin();
    // With the current item found, the steps stop short of coming back to it. When it is not
    // found, one step more also tries candidate 0, where the count began.
    for (qsizetype step = 1; step < count + (found == candidates.end() ? 1 : 0); ++step) {
        // The remainder of a negative number is negative in C++, hence the added count: from 0
        // backwards among 3, -1 % 3 is -1, and (-1 + 3) % 3 is 2.
        const qsizetype index = ((current + (forward ? step : -step)) % count + count) % count;
        // A node in the parse need not be drawn as an attachment with a file; such candidates are
        // passed over.
        const auto item = fileAttachmentAt(candidates[size_t(index)].location);
        if (!item)
            continue;
        setSelection(item->range.location, item->range.upperBound());
        quickLookingItem_ = item;
        PreviewPanel::shared()->reloadData();
        return true;
    }
    return false;
}

// The file may have gone since the menu was opened, so it is looked for again. A hidden view opens
// no panel over its window.
void NoteEditorTextView::exportAttachment(const QUrl& file) {
    if (!file.isLocalFile() || !QFileInfo(file.toLocalFile()).isFile() || !isVisible())
        return;
    auto panel = std::make_shared<ExportPanel>(file.fileName(), QList<ExportPanel::Format>{},
                                               QStringLiteral("ExportNoteFile"));
    exportPanel_ = panel;
    // The callback holds a copy of the address and not the view, so it does not depend on the view
    // still being there.
    panel->begin(window(), [file](const std::optional<QUrl>& to, const std::optional<ExportPanel::Format>&) {
        ExportPanel::copyFile(file, to);
    });
}

// Puts the selection where the formula can be changed. The range may date from before an edit, so
// its end is checked against the text.
void NoteEditorTextView::editMath(const AttachmentItem& item) {
    const QString& text = string();
    const CMRange range = item.range;
    if (range.upperBound() > text.size())
        return;
    if (text.mid(range.location, 2) == QLatin1String("$$")) {
        qsizetype at = range.upperBound() - 3;
        while (at > range.location && (text.at(at) == u'\n' || text.at(at) == u'\r'))
            --at;
        // A range of fewer than three characters would otherwise put the caret before the formula.
        at = std::max(at, range.location);
        setSelection(at, at);
    } else if (range.length >= 2) {
        // The selection leaves out the single delimiter on each side: "$x+y$" at 4 to 9 selects 5
        // to 8.
        setSelection(range.location + 1, range.upperBound() - 1);
    } else {
        setSelection(range.location, range.upperBound());
    }
}

MathPreviewPopover* NoteEditorTextView::mathPreviewPopover() const {
    return mathPreviewPopover_.data();
}

// Brings the preview in line with the selection: shown while a formula with content is open and
// the view has focus, hidden otherwise.
void NoteEditorTextView::updateMathEditing() {
    auto& storage = textStorage();
    // The open formula at an end of the selection; a caret at either edge of
    // one is in it, as the formatter keeps it open there.
    const auto openAt = [&](qsizetype index) -> std::optional<CMRange> {
        // At the right edge of a formula the character at the index lies behind it, so the one
        // before is asked as well.
        for (const qsizetype at : {index, index - 1}) {
            CMRange run;
            if (at >= 0 && at < storage.length() &&
                storage.attribute(TextAttribute::editingMath, at, nullptr, &run))
                return run;
        }
        return std::nullopt;
    };
    const CMRange selection = selectedRange();
    // The start of the selection is asked first; its end counts only when there is no open formula
    // at the start.
    std::optional<CMRange> open = openAt(selection.location);
    if (!open && selection.length > 0)
        open = openAt(selection.upperBound());
    if (!open || !hasFocus()) {
        if (mathPreviewPopover_)
            mathPreviewPopover_->hide();
        return;
    }
    const MarkdownFormatter::MathRange math = MarkdownFormatter::mathRange(string(), *open);
    const QString tex = string().mid(math.contentRange.location, math.contentRange.length);
    // An opened formula with nothing but blanks in it would give an empty preview.
    if (tex.trimmed().isEmpty()) {
        if (mathPreviewPopover_)
            mathPreviewPopover_->hide();
        return;
    }
    QRect rect = cursorRect(open->location);
    const QRect end = cursorRect(open->upperBound());
    // Takes in both ends of the formula, so the popover is placed by all of it, also when it runs
    // over several lines.
    rect = rect.united(end);
    if (!mathPreviewPopover_)
        mathPreviewPopover_ = new MathPreviewPopover(this);
    mathPreviewPopover_->show(tex, math.isDisplay, rect, viewport());
}

void NoteEditorTextView::saveMathAs(const AttachmentItem& item) {
    const QString& text = string();
    if (item.range.upperBound() > text.size())
        return;
    const bool display = text.mid(item.range.location, 2) == QLatin1String("$$");
    // A display formula has two dollars on each side, an inline one has one. "$$x$$" has length 5,
    // so one character from offset 2 is left.
    const qsizetype trim = display ? 2 : 1;
    // Too short to hold both delimiters, so the length below would be negative.
    if (item.range.length < 2 * trim)
        return;
    const QString source = text.mid(item.range.location + trim, item.range.length - 2 * trim);
    QPointer<NoteEditorTextView> self = this;
    QPointer<QWidget> window = this->window();
    // The result comes through a callback, by which time the view or its window may be gone. The
    // window is required for the panel, the view just to remember it.
    NoteJSBridge::shared().renderMath(
        source, 16, !display, [self, window](const NoteJSBridge::Result& result) {
            const QString* svg = std::get_if<QString>(&result);
            if (!svg || !window)
                return;
            const QByteArray data = svg->toUtf8();
            // A file name takes no slash, which some locales' dates have.
            const QDateTime now = QDateTime::currentDateTime();
            QString stamp = QLocale().toString(now.date(), QStringLiteral("MMM d, yyyy")) + u' ' +
                            QLocale().toString(now.time(), QStringLiteral("h:mm:ss AP"));
            stamp.replace(u'/', u'-');
            auto panel =
                std::make_shared<ExportPanel>(QStringLiteral("math_") + stamp + QStringLiteral(".svg"),
                                              QList<ExportPanel::Format>{}, QStringLiteral("ExportNoteFile"));
            if (self)
                self->exportPanel_ = panel;
            // The picture's bytes are copied into the callback, which runs after this one has
            // ended.
            panel->begin(
                window, [data](const std::optional<QUrl>& to, const std::optional<ExportPanel::Format>&) {
                    if (!to)
                        return;
                    // QSaveFile writes beside the target and puts the new file in place on commit,
                    // so a write that fails leaves an existing file as it was.
                    QSaveFile file(to->toLocalFile());
                    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
                        return;
                    // The reveal hook may be unset, so it is tested before the call.
                    if (Workspace::shared().revealFiles)
                        Workspace::shared().revealFiles({to->toLocalFile()});
                });
        });
}

// The offering application ranks its forms: text before any picture is pasted
// as text. A file manager's text of the files it offers does not count.
bool NoteEditorTextView::textComesFirst(const QMimeData* data) {
    // One local file in the data is enough to make it a matter of files, whatever text comes
    // along.
    const QList<QUrl> urls = data->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        return false;
    for (const QString& format : data->formats()) {
        // Compared by prefix, so that a form with a charset behind it counts too. Whichever of
        // plain text or a readable picture comes first in the list decides.
        if (format.startsWith(QStringLiteral("text/plain")))
            return data->hasText() && !data->text().isEmpty();
        if (imageOf(data, format))
            return false;
    }
    return false;
}

// Gives files, or else a picture, to the delegate to insert. True means the data was of this kind
// and the caller must not insert it a second time as text.
bool NoteEditorTextView::handOverFiles(const QMimeData* data) {
    if (!data || isReadOnly())
        return false;
    bool handed = false;
    // Several files are handed over one by one in their given order; folders and remote addresses
    // are passed over.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
            if (delegate_)
                delegate_->insertFile(url);
            handed = true;
        }
    if (handed)
        return true;
    // Looked at after the files, so a picture offered along with a file does not go in twice.
    if (const auto image = imageOf(data)) {
        if (delegate_)
            delegate_->insertImage(image->first, image->second);
        return true;
    }
    return false;
}

// Text that ranks first goes to the base, files and pictures go to the delegate, and the rest
// falls to the base again. The two base calls are edits of the view's own and run in a list number
// scope.
bool NoteEditorTextView::insertFromMimeData(const QMimeData* data) {
    if (data && !isReadOnly() && textComesFirst(data)) {
        ListNumberFixScope scope(*this);
        return NoteLayoutView::insertFromMimeData(data);
    }
    if (handOverFiles(data))
        return true;
    ListNumberFixScope scope(*this);
    return NoteLayoutView::insertFromMimeData(data);
}

std::optional<CMRange> NoteEditorTextView::overlayRunAt(qsizetype index) const {
    CMRange longest;
    auto& storage = const_cast<NoteEditorTextView*>(this)->textStorage();
    if (!storage.attribute(TextAttribute::overlayAttachment, index, nullptr, &longest))
        return std::nullopt;
    return longest;
}

// A key that cannot edit may still move the caret into an overlay, so the selection is snapped
// after it. An editing key gets its selection widened before the base acts on it.
void NoteEditorTextView::keyPressEvent(QKeyEvent* event) {
    if (!isEditingKey(event)) {
        const CMRange before = selectedRange();
        NoteLayoutView::keyPressEvent(event);
        // Snapping after a key that moved nothing could change a selection the user had left as it
        // was.
        if (selectedRange() != before)
            snapSelectionOutOfOverlays(before.location);
        return;
    }
    // A deletion takes an overlay's whole run.
    const bool backward =
        event->key() == Qt::Key_Backspace && !event->matches(QKeySequence::DeleteStartOfWord);
    const bool forward = event->matches(QKeySequence::Delete);
    // The overlay's run is selected first, and the base then deletes that selection. Otherwise one
    // character would go and a broken piece of its source would stay.
    if ((backward || forward) && !isReadOnly())
        if (const auto run = NoteTyping::expandSelectionOverOverlays(
                selectedRange(), string().size(), backward,
                [this](qsizetype index) { return overlayRunAt(index); }))
            setSelection(run->location, run->upperBound());
    ListNumberFixScope scope(*this);
    NoteLayoutView::keyPressEvent(event);
}

void NoteEditorTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text can change a list just as typed text does, so it gets the same check.
    ListNumberFixScope scope(*this);
    NoteLayoutView::inputMethodEvent(event);
}

void NoteEditorTextView::beginListNumberFix() {
    // Scopes can nest, as when a paste happens during a key press: the depth goes 0, 1, 2, and the
    // count is noted at the first step alone.
    if (listFixDepth_++ == 0)
        changeCountAtFix_ = changeCount_;
}

// An edit that the view made on its own (typed, pasted, composed) is checked
// afterwards, on the parse it made anyway; one that needs corrections is taken
// back and made again together with them.
void NoteEditorTextView::endListNumberFix() {
    // The depth is lowered in any case, as it comes first in the condition. Then the check is
    // skipped for an inner scope, during a correction of the view's own, and when the text has not
    // changed since the outermost scope began.
    if (--listFixDepth_ > 0 || fixingListNumber_ || isReadOnly() || changeCount_ == changeCountAtFix_)
        return;
    const auto edited = formatter().lastEditedRange();
    const auto span = edited ? NoteTyping::orderedListSpan(formatter().document(), *edited) : std::nullopt;
    if (!span)
        return;
    const auto fixes = NoteTyping::listNumberFixes(formatter().document(), *span);
    if (fixes.empty())
        return;
    // A copy, as the undo below changes the view's text.
    const QString after = string();
    // From the anchor to the caret with a sign, in the form SelectionCommand expects.
    const CMRange selection{anchorPosition(), caretPosition() - anchorPosition()};
    // Undo gives the formatter the text before: the parse of `after` goes with it.
    auto fixed = formatter().document().withNumbersReplaced(fixes);
    // The undo is a change made by the correction itself; the flag keeps it from starting a second
    // one.
    fixingListNumber_ = true;
    undoStack()->undo();
    fixingListNumber_ = false;
    // After the undo the view has the selection from before the edit, which a later undo of the
    // new group must bring back.
    const CMRange before{anchorPosition(), caretPosition() - anchorPosition()};
    replaceWithFixes(after, fixes, before, selection, std::move(fixed));
}

// For edits whose text is known beforehand: the corrections are worked out on the text to be, so
// nothing has to be taken back. The selection is meant for the text after the edit but before the
// corrections. False means that nothing was changed.
bool NoteEditorTextView::replaceCharactersFixingLists(CMRange range, const QString& replacement,
                                                      CMRange selection) {
    if (isReadOnly() || range.location < 0 || range.upperBound() > string().size())
        return false;
    QString after = string();
    after.replace(range.location, range.length, replacement);
    const CMRange edited{range.location, replacement.size()};
    // The parse of the text to be is only made when an ordered list is near.
    std::vector<NoteTyping::TextReplacement> fixes;
    std::unique_ptr<CMDocument> parsed;
    std::unique_ptr<CMDocument> fixed;
    if (NoteTyping::orderedListSpan(formatter().document(), range) ||
        NoteTyping::startsWithOrderedMarker(replacement)) {
        try {
            // Inside a list's items only they are parsed again.
            CMDocument& shown = formatter().document();
            // The shown parse can be carried over only if it belongs to the present text; if it
            // lags behind, or gives no result, the new text is parsed whole.
            parsed = shown.content() == string() ? shown.edited(range, replacement) : nullptr;
            if (!parsed)
                parsed = std::make_unique<CMDocument>(after);
            if (const auto span = NoteTyping::orderedListSpan(*parsed, edited))
                fixes = NoteTyping::listNumberFixes(*parsed, *span);
            // The text with its numbers corrected, moved from this parse; none when it must be parsed.
            fixed = parsed->withNumbersReplaced(fixes);
        } catch (const std::exception& error) {
            // The edit itself does not depend on this parse. If it failed before any fixes were
            // found, the text is replaced below without renumbering.
            AppLog::error(QStringLiteral("[NoteEditor] Failed to parse content while fixing number list: ") +
                          QString::fromUtf8(error.what()));
        }
    }
    if (fixes.empty()) {
        // Nothing to fix: the parse made to look is the formatter's, not a second one.
        formatter().offerDocument(std::move(parsed));
        // Replacing nothing with nothing counts as done without touching the text, and the
        // selection is still set.
        const bool replaced =
            (range.length == 0 && replacement.isEmpty()) || replaceCharacters({range}, {replacement});
        // Takes back the offer if the replacement did not use it, so a later edit with another
        // text does not meet this parse.
        formatter().offerDocument(nullptr);
        if (!replaced)
            return false;
        setSelection(selection.location, selection.upperBound());
        return true;
    }
    replaceWithFixes(after, fixes, {anchorPosition(), caretPosition() - anchorPosition()}, selection,
                     std::move(fixed));
    return true;
}

// Turns the current text into `after` with the fixes applied, as one undo step. The view must
// still have the text before the edit; the fixes and selectionAfter are positions in `after`. With
// "1. a\n2. b" shown, `after` as "1. a\n2. x\n2. b" and a fix of {10, 1} to "3", it inserts "x\n3.
// " at 8.
void NoteEditorTextView::replaceWithFixes(const QString& after,
                                          const std::vector<NoteTyping::TextReplacement>& fixes,
                                          CMRange selectionBefore, CMRange selectionAfter,
                                          std::unique_ptr<CMDocument> fixed) {
    // Moves a position in `after` by the growth of the fixes before it. When "9" at 5 becomes
    // "10", position 8 goes to 9, while position 5 stays.
    const auto mapped = [&](qsizetype position) {
        qsizetype result = position;
        for (const auto& fix : fixes)
            if (fix.range.location < position)
                result += fix.string.size() - fix.range.length;
        return result;
    };
    // The edit itself (from the first difference to the last) and each number
    // apart from it: the renumbered items keep their styling and take their new numbers.
    const QString& current = string();
    qsizetype head = 0;
    while (head < current.size() && head < after.size() && current.at(head) == after.at(head))
        ++head;
    // Counts equal characters from the end, but not into those already counted from the front.
    // From "aa" to "aaa" the front takes 2 and leaves nothing for the tail, so the edit is one
    // character inserted at 2.
    qsizetype tail = 0;
    while (tail < current.size() - head && tail < after.size() - head &&
           current.at(current.size() - 1 - tail) == after.at(after.size() - 1 - tail))
        ++tail;
    // Negative when the edit made the text shorter.
    const qsizetype growth = after.size() - current.size();
    qsizetype editStart = head; // in the text after the edit
    qsizetype editEnd = after.size() - tail;
    // A fix that lies across an edge of the edit would overlap with it, so the edit is widened to
    // hold it: a fix over 10 to 12 makes an edit of 11 to 13 start at 10. Widening can reach
    // another fix, so the loop runs until nothing grows.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& fix : fixes)
            if (fix.range.location < editEnd && editStart < fix.range.upperBound() &&
                (fix.range.location < editStart || fix.range.upperBound() > editEnd)) {
                editStart = std::min(editStart, fix.range.location);
                editEnd = std::max(editEnd, fix.range.upperBound());
                grew = true;
            }
    }
    std::vector<CMRange> ranges;
    QStringList strings;
    bool editPlaced = false;
    // Called where the edit belongs among the fixes, so that with fixes in text order the ranges
    // come out in text order too.
    const auto placeEdit = [&] {
        editPlaced = true;
        if (editStart == editEnd && growth == 0)
            return; // nothing but numbers changed
        QString replacement = after.mid(editStart, editEnd - editStart);
        // From last to first, because a replacement of another length moves what is behind it and
        // not the offsets before it.
        for (auto fix = fixes.rbegin(); fix != fixes.rend(); ++fix)
            if (fix->range.location >= editStart && fix->range.upperBound() <= editEnd)
                replacement.replace(fix->range.location - editStart, fix->range.length, fix->string);
        // The length is counted in the old text: the new length less the growth. An edit of 8 to
        // 13 with a growth of 5 replaces {8, 0}; a deletion of 3 characters at 8 replaces {8, 3}.
        ranges.push_back({editStart, editEnd - growth - editStart});
        strings << replacement;
    };
    for (const auto& fix : fixes) {
        // Already worked into the replacement of the edit.
        if (fix.range.location >= editStart && fix.range.upperBound() <= editEnd)
            continue;
        if (fix.range.location >= editEnd && !editPlaced)
            placeEdit();
        // All ranges refer to the text before the edit, so a fix behind it is moved back by the
        // growth: with a growth of 5, position 15 in `after` is 10 in the old text.
        ranges.push_back(fix.range.location >= editEnd
                             ? CMRange{fix.range.location - growth, fix.range.length}
                             : fix.range);
        strings << fix.string;
    }
    if (!editPlaced)
        placeEdit();
    // The changes made here must not set off another check of the list numbers.
    fixingListNumber_ = true;
    undoStack()->beginMacro(QString());
    // Pushed before the text change, so undo reaches it last and sets the old selection when the
    // old text is back. Pushing runs redo at once, which starts the scroll hold.
    undoStack()->push(new SelectionCommand(this, std::nullopt, selectionBefore));
    // This is the parse of the final text, so the formatter need not make its own; it may be null,
    // and then the formatter has to parse.
    formatter().offerDocument(std::move(fixed));
    replaceCharacters(ranges, strings);
    formatter().offerDocument(nullptr);
    const qsizetype anchor = mapped(selectionAfter.location);
    // Pushed last, so redo sets the selection when all numbers are in place. Both ends are mapped
    // apart, as a number between them may have grown.
    undoStack()->push(new SelectionCommand(
        this, CMRange{anchor, mapped(selectionAfter.upperBound()) - anchor}, std::nullopt));
    undoStack()->endMacro();
    fixingListNumber_ = false;
    // What is typed next begins an undo step of its own and does not merge with this group.
    breakUndoCoalescing();
}

void NoteEditorTextView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    const QStringList formats = data->formats();
    // Goes by the names of the forms and decodes nothing, as the drag has only just come in;
    // whether the data can be used shows at the drop.
    const bool image =
        data->hasImage() || std::any_of(formats.begin(), formats.end(), [](const QString& format) {
            return format.startsWith(QStringLiteral("image/"));
        });
    if (isReadOnly() || !(data->hasText() || data->hasUrls() || image)) {
        event->ignore();
        return;
    }
    // Set to copy whatever the source proposes, as in the move and the drop.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void NoteEditorTextView::dragMoveEvent(QDragMoveEvent* event) {
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    // The caret shows where the drop lands.
    const qsizetype at = noteLayout().hitTest(contentPoint(event->position()));
    setSelection(at, at);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void NoteEditorTextView::dropEvent(QDropEvent* event) {
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    const qsizetype at = noteLayout().hitTest(contentPoint(event->position()));
    // Insertion takes place at the selection, so the caret is put under the pointer once more; the
    // last move event may have been elsewhere.
    setSelection(at, at);
    if (insertFromMimeData(event->mimeData())) {
        // A copy: a move would let the source delete the dropped file.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else
        event->ignore();
}

// Footnote and heading links move the caret within the note; others are the base's.
void NoteEditorTextView::clickedOnLink(const QString& link, qsizetype index) {
    const auto moveTo = [this](qsizetype position) { setSelection(position, position); };
    CMDocument& document = ast();
    const QString definition = QStringLiteral("#/definition/");
    const QString reference = QStringLiteral("#/reference/");
    if (link.startsWith(definition)) {
        // For "#/definition/1" this is "[^1]:". With the bracket and colon included, note 1 does
        // not match the definition of note 12.
        const QString wanted = QStringLiteral("[^") + QString(link).remove(definition) + QStringLiteral("]:");
        for (const CMNode::Ptr& footnote : document.footnotes()) {
            const auto source = document.contentNSRange(footnote);
            if (!source ||
                !QStringView(document.content()).mid(source->location, source->length).startsWith(wanted))
                continue;
            // A footnote without a content range is passed over and the search goes on.
            if (const auto content = document.footnoteContentRange(footnote)) {
                moveTo(content->location);
                return;
            }
        }
    } else if (link.startsWith(reference)) {
        const QString wanted = QStringLiteral("[^") + QString(link).remove(reference) + QStringLiteral("]");
        // Returning true ends the walk, so the caret goes to the first reference in the text when
        // a note is cited more than once.
        document.node()->iterator()->enumerate([&](const CMNode::Ptr& node, CMEventType) {
            if (node->type() != CMNodeType::footnoteReference)
                return false;
            const auto source = document.contentNSRange(node);
            if (!source || QStringView(document.content()).mid(source->location, source->length) != wanted)
                return false;
            moveTo(source->location);
            return true;
        });
    } else if (link.startsWith(u'#')) {
        const auto& headings = document.headingContentRanges();
        // The fragment is put in lower case for the lookup, and the caret goes to the end of the
        // heading's content. An unknown heading leaves the caret where it is.
        if (const auto it = headings.constFind(link.mid(1).toLower()); it != headings.constEnd())
            moveTo(it->upperBound());
    } else {
        NoteLayoutView::clickedOnLink(link, index);
    }
}

} // namespace lv

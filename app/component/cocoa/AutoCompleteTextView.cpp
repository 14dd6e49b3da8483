/*
 * Ranks an owner's candidates against the word at the caret, shows them in one popover shared by
 * the whole application, and replaces the word with the chosen row. showCompletions finds the
 * word, asks the provider, ranks, then fills and places the popover and makes the view its target.
 * Key presses steer the popover while this view is its target, and acceptSelection writes the row
 * into that view. The replace range is stored when the list opens and holds offsets into the text
 * of that moment. Mouse presses, focus loss, hiding and destruction close the list.
 */
#include "app/component/cocoa/AutoCompleteTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

QFont listFont() {
    QFont font = QApplication::font();
    font.setPixelSize(13);
    return font;
}

bool isBoundary(QChar c, AutoCompleteTextView::Boundary boundary) {
    // A QTextDocument ends its lines with U+2029.
    const bool lineFeed = c == QChar(0x000A) || c == QChar(0x2029);
    switch (boundary) {
    case AutoCompleteTextView::Boundary::lines:
        return lineFeed;
    case AutoCompleteTextView::Boundary::commas:
        return lineFeed || c == QChar(0x002C) || c == QChar(0xFF0C) || c == QChar(0x3001);
    // Leaves the switch for the widest test, below: spaces, control characters and punctuation all
    // end a word, so "well-known" counts as two words.
    case AutoCompleteTextView::Boundary::words:
        break;
    }
    return c.isSpace() || c.category() == QChar::Other_Control || c.isPunct();
}

} // namespace

// The list: rows painted from their marked texts; it never takes the focus.
class CompletionList : public QWidget {
public:
    std::vector<AutoCompleteTextView::Row> rows;
    int selected = -1;
    std::function<void()> onDoubleClick;

    CompletionList() { setFocusPolicy(Qt::NoFocus); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const QPalette& p = palette();
        painter.fillRect(event->rect(), p.color(QPalette::Base));
        // Only rows touching the exposed area are drawn: an area from y 60 to 110 gives rows 2 to
        // 4 at 25 pixels each.
        const int first = std::max(0, event->rect().top() / AutoCompleteTextView::rowHeight);
        const int last = std::min(int(rows.size()) - 1, event->rect().bottom() / AutoCompleteTextView::rowHeight);
        for (int i = first; i <= last; ++i) {
            const QRect r(0, i * AutoCompleteTextView::rowHeight, width(), AutoCompleteTextView::rowHeight);
            const bool isSelected = i == selected;
            if (isSelected)
                painter.fillRect(r, p.color(QPalette::Highlight));
            QTextLayout layout(rows[size_t(i)].text, listFont());
            QList<QTextLayout::FormatRange> formats = rows[size_t(i)].formats;
            if (isSelected)
                for (auto& f : formats)
                    f.format.setForeground(p.color(QPalette::HighlightedText));
            layout.setFormats(formats);
            QTextOption option;
            option.setWrapMode(QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            layout.endLayout();
            painter.setPen(isSelected ? p.color(QPalette::HighlightedText) : p.color(QPalette::Text));
            painter.save();
            // The six pixels kept free on each side are part of what listWidth adds to the
            // measured text; longer text is cut off here.
            painter.setClipRect(r.adjusted(6, 0, -6, 0));
            layout.draw(&painter, QPointF(6, r.top() + (r.height() - line.height()) / 2));
            painter.restore();
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        const int row = int(event->position().y()) / AutoCompleteTextView::rowHeight;
        if (row >= 0 && row < int(rows.size())) {
            selected = row;
            update();
        }
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        mousePressEvent(event);
        if (onDoubleClick)
            onDoubleClick();
    }
};

// One frameless window for the application that shows the list of the view it
// serves; a tool tip window, so the focus stays in the text.
class AutoCompletePopover : public QWidget {
public:
    // Made on first use and never deleted, so it outlives the views. Every view reaches it through
    // hideCompletions, even in its destructor, so a QApplication must still exist then.
    static AutoCompletePopover& shared() {
        static auto* popover = new AutoCompletePopover;
        return *popover;
    }

    QPointer<AutoCompleteTextView> target;
    std::pair<int, int> replaceRange{0, 0};
    QScrollArea* scrollView;
    CompletionList* list;

    AutoCompletePopover() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
        setObjectName(QStringLiteral("AutoCompletePopover"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        scrollView = new QScrollArea(this);
        scrollView->setFrameShape(QFrame::StyledPanel);
        scrollView->setFocusPolicy(Qt::NoFocus);
        scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list = new CompletionList;
        list->onDoubleClick = [this] { acceptSelection(); };
        scrollView->setWidget(list);
    }

    void selectNext() {
        if (list->rows.empty())
            return;
        // With nothing selected the last row stands in as the current one, so the step wraps to
        // row 0; with three rows, row 2 also goes to 0.
        const int current = list->selected < 0 ? int(list->rows.size()) - 1 : list->selected;
        select(current + 1 >= int(list->rows.size()) ? 0 : current + 1);
    }
    void selectPrevious() {
        if (list->rows.empty())
            return;
        const int current = std::max(0, list->selected);
        select(current - 1 < 0 ? int(list->rows.size()) - 1 : current - 1);
    }
    void select(int row) {
        list->selected = row;
        list->update();
        // Aims at the row's middle with half a row of margin, which brings the whole row into
        // view: row 9 aims at 237 and covers 225 to 249.
        scrollView->ensureVisible(0, row * AutoCompleteTextView::rowHeight + AutoCompleteTextView::rowHeight / 2, 0,
                                  AutoCompleteTextView::rowHeight / 2);
    }
    void acceptSelection() {
        // Copied because hideCompletions clears target, and as a QPointer it turns null should the
        // view be destroyed during the edit.
        QPointer<AutoCompleteTextView> view = target;
        if (view && list->selected >= 0 && list->selected < int(list->rows.size())) {
            const QString text = view->toPlainText();
            // The stored range is cut to the present length because the text may have become
            // shorter since the list opened. Narrowing keeps the blanks around the word, so in
            // "red, green" the space after the comma stays.
            const auto [start, end] = AutoCompleteTextView::narrowed(
                text, std::min<int>(replaceRange.first, int(text.size())),
                std::min<int>(replaceRange.second, int(text.size())));
            // One undo step for the whole replacement.
            QTextCursor cursor = view->textCursor();
            cursor.beginEditBlock();
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.insertText(list->rows[size_t(list->selected)].text);
            cursor.endEditBlock();
            view->setTextCursor(cursor);
        }
        if (view)
            view->hideCompletions();
    }
};

AutoCompleteTextView::AutoCompleteTextView(QWidget* parent) : LvTextView(parent) {}

// Without this the popover would stay on screen: its target would turn null, and hideCompletions
// of other views ignores a list that is not theirs.
AutoCompleteTextView::~AutoCompleteTextView() {
    hideCompletions();
}

// Walks outwards from the caret to the nearest boundary on each side. In "red, green" with the
// caret at 7, commas gives [4, 10) with the leading space, while words gives [5, 10). A caret
// between two boundaries gives an empty range.
std::pair<int, int> AutoCompleteTextView::wordRange(const QString& text, int caret, Boundary boundary) {
    caret = std::clamp(caret, 0, int(text.size()));
    int start = caret;
    while (start > 0 && !isBoundary(text.at(start - 1), boundary))
        --start;
    int end = caret;
    while (end < text.size() && !isBoundary(text.at(end), boundary))
        ++end;
    return {start, end};
}

// Position i must lie inside candidates. The reference stays good until a call brings a different
// list, which drops the stored transforms. An owner that edits its list detaches it from the copy
// held here, so the address differs and the cache starts over.
const StringHighlighter::Transform& AutoCompleteTextView::TransformCache::at(const QStringList& candidates,
                                                                             qsizetype i) {
    // Held here, the list cannot change nor its storage be reused under the same address.
    if (candidates.constData() != candidates_.constData() || candidates.size() != candidates_.size()) {
        candidates_ = candidates;
        transforms_.clear();
        transforms_.resize(size_t(candidates.size()));
        made_ = 0;
    }
    auto& transform = transforms_[size_t(i)];
    if (!transform) {
        transform = std::make_unique<StringHighlighter::Transform>(candidates.at(i));
        ++made_;
    }
    return *transform;
}

// The word is stripped of spaces and lowercased before matching, so "New Yo" is looked up as
// "newyo". An empty query matches nothing: the result is then empty, or every candidate when force
// is set.
std::vector<AutoCompleteTextView::Row>
AutoCompleteTextView::rankCompletions(const QString& word, const QStringList& candidates, bool force,
                                      TransformCache& cache, const QTextCharFormat& style) {
    QString query = word;
    query.remove(QLatin1Char(' '));
    query = query.toLower();
    // Rows stay where they were made; only (score, position) pairs are sorted.
    std::vector<Row> found;
    std::vector<std::pair<int, int>> order;
    if (!query.isEmpty()) {
        found.reserve(size_t(candidates.size()));
        order.reserve(size_t(candidates.size()));
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            const QString& candidate = candidates.at(i);
            if (candidate.isEmpty())
                continue;
            const auto match = cache.at(candidates, i).match(query);
            if (!match)
                continue;
            order.emplace_back(match->score, int(found.size()));
            found.push_back(
                {candidate, StringHighlighter::attributedString(candidate, match->matched, style)});
        }
    }
    std::vector<Row> rows;
    if (found.empty() && force) {
        rows.reserve(size_t(candidates.size()));
        for (const QString& candidate : candidates)
            rows.push_back({candidate, {}});
        return rows;
    }
    // Stable, so equal scores keep the provider's order: scores 5, 9, 5 come out as positions 1,
    // 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    rows.reserve(found.size());
    for (const auto& [score, at] : order)
        rows.push_back(std::move(found[size_t(at)]));
    return rows;
}

int AutoCompleteTextView::listWidth(const std::vector<Row>& rows) {
    const Row* longest = nullptr;
    for (const Row& row : rows)
        if (!longest || row.text.size() > longest->text.size())
            longest = &row;
    const double measured = longest ? QFontMetricsF(listFont()).boundingRect(longest->text).width() : 0;
    // Twelve of the 12.5 pixels cover the two side margins left by paintEvent: 150.2 becomes 163,
    // and an empty list gets the minimum of 120.
    return std::clamp(int(std::ceil(measured + 12.5)), 120, 300);
}

// At most eight rows show, 200 pixels. For a word at y 900, 20 high, on a screen from 0 to 1000, a
// list below would end at 1124, so it goes above, at 696. With room on neither side it stays below
// and shrinks to what is left, but to no less than 10.
AutoCompleteTextView::Placement AutoCompleteTextView::placement(const QRect& word, const QRect& screen, int width,
                                                                int rowCount) {
    int height = std::min(rowCount, 8) * rowHeight;
    const int wordBottom = word.top() + word.height();
    const int screenBottom = screen.top() + screen.height();
    bool above = false;
    if (wordBottom + 4 + height > screenBottom) {
        if (word.top() - 4 - height >= screen.top())
            above = true;
        else
            height = std::max(screenBottom - wordBottom - 4, 10);
    }
    int x = word.left();
    const int screenRight = screen.left() + screen.width();
    if (x + width > screenRight)
        x = std::max(screenRight - width, screen.left());
    const int y = above ? word.top() - 4 - height : wordBottom + 4;
    return {QRect(x, y, width, height), above};
}

// end must not exceed the text length, as the second loop reads the character before it. A range
// of blanks alone collapses to its end: two spaces in [0, 2) give [2, 2).
std::pair<int, int> AutoCompleteTextView::narrowed(const QString& text, int start, int end) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && start < text.size() && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return {start, end};
}

// force opens the list even for an empty word or one without matches; otherwise either case closes
// a list that is open for this view.
void AutoCompleteTextView::showCompletions(bool force) {
    if (!completionProvider || !window() || !window()->screen() || isReadOnly())
        return;
    const QString text = toPlainText();
    const int caret = textCursor().selectionStart();
    const auto [start, end] = wordRange(text, caret,
                                        completeAtLineBoundary    ? Boundary::lines
                                        : completeAtCommaBoundary ? Boundary::commas
                                                                  : Boundary::words);
    if (start == end && !force) {
        hideCompletions();
        return;
    }
    const QStringList candidates = completionProvider();
    if (candidates.isEmpty()) {
        hideCompletions();
        return;
    }
    auto rows = rankCompletions(text.mid(start, end - start), candidates, force, transforms_, highlighter_.style());
    if (rows.empty()) {
        hideCompletions();
        return;
    }
    auto& popover = AutoCompletePopover::shared();
    popover.replaceRange = {start, end};
    popover.list->rows = std::move(rows);
    popover.list->selected = 0;
    const int count = int(popover.list->rows.size());
    const int width = listWidth(popover.list->rows);

    // The word's rectangle on the screen, from its first to its last character.
    QTextCursor from(document());
    from.setPosition(start);
    QTextCursor to(document());
    to.setPosition(end);
    // The union covers both ends, so for a word broken over two lines the list goes below the
    // second. cursorRect is in viewport coordinates, hence the mapping.
    QRect wordRect = cursorRect(from).united(cursorRect(to));
    wordRect.moveTopLeft(viewport()->mapToGlobal(wordRect.topLeft()));
    const Placement place = placement(wordRect, window()->screen()->geometry(), width, count);

    popover.list->setFixedSize(width, count * rowHeight);
    // A list that fits has no scroll bar (the frame's two points would call one up).
    popover.scrollView->setVerticalScrollBarPolicy(place.frame.height() >= count * rowHeight ? Qt::ScrollBarAlwaysOff
                                                                                             : Qt::ScrollBarAsNeeded);
    popover.scrollView->setGeometry(0, 0, place.frame.width(), place.frame.height());
    popover.scrollView->verticalScrollBar()->setValue(0);
    popover.setGeometry(place.frame);
    popover.target = this;
    popover.show();
    popover.list->update();
}

// Returns true when it closed a list. A list that another view is showing is left alone, though
// the popover is shared.
bool AutoCompleteTextView::hideCompletions() {
    auto& popover = AutoCompletePopover::shared();
    if (!popover.isVisible() || popover.target != this)
        return false;
    popover.target = nullptr;
    popover.hide();
    return true;
}

bool AutoCompleteTextView::isShowingCompletions() const {
    auto& popover = AutoCompletePopover::shared();
    return popover.isVisible() && popover.target == this;
}

std::vector<AutoCompleteTextView::Row> AutoCompleteTextView::completionRows() const {
    return isShowingCompletions() ? AutoCompletePopover::shared().list->rows : std::vector<Row>();
}

std::optional<int> AutoCompleteTextView::selectedCompletionRow() const {
    if (!isShowingCompletions() || AutoCompletePopover::shared().list->selected < 0)
        return std::nullopt;
    return AutoCompletePopover::shared().list->selected;
}

void AutoCompleteTextView::keyPressEvent(QKeyEvent* event) {
    // Cleared for every key press, so keys used by the list, and Left or Right, leave it false.
    keyEventShouldComplete = false;
    if (!completionProvider) {
        LvTextView::keyPressEvent(event);
        return;
    }
    auto& popover = AutoCompletePopover::shared();
    const bool serving = isShowingCompletions();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        if (serving) {
            popover.acceptSelection();
            return;
        }
        break;
    case Qt::Key_Escape:
    case Qt::Key_F5:
        if (serving)
            hideCompletions();
        else
            showCompletions(true);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        hideCompletions();
        LvTextView::keyPressEvent(event);
        return;
    case Qt::Key_Down:
        if (serving) {
            popover.selectNext();
            return;
        }
        break;
    case Qt::Key_Up:
        if (serving) {
            popover.selectPrevious();
            return;
        }
        break;
    default:
        break;
    }
    // Set before the base class call, because the text changes inside it and a handler of that
    // change must find the flag already set. Shift alone does not prevent it.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        keyEventShouldComplete = true;
    LvTextView::keyPressEvent(event);
}

void AutoCompleteTextView::mousePressEvent(QMouseEvent* event) {
    hideCompletions();
    LvTextView::mousePressEvent(event);
}

// The popover refuses the focus, so picking a row with the mouse does not by itself close the list
// here.
void AutoCompleteTextView::focusOutEvent(QFocusEvent* event) {
    hideCompletions();
    LvTextView::focusOutEvent(event);
}

// The popover is a window of its own and would stay on screen when the view is hidden.
void AutoCompleteTextView::hideEvent(QHideEvent* event) {
    hideCompletions();
    LvTextView::hideEvent(event);
}

} // namespace lv

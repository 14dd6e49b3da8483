/*
 * Searches the document's text as the user types and shows the outcome in the page view. An edit
 * goes to queryChanged(), which hands the worker three callbacks: the first empties the results,
 * the second collects matches, the last publishes them to the view's layout and the count label.
 * Stepping then moves the current match within those results without a new find. Two delayed work
 * items, one for the loading label and one for the flash of the current match, outlive the call
 * that made them, so the paths that end or replace a search cancel them.
 */
#include "app/previewer/pdf/PDFSearchBox.h"

#include "app/previewer/pdf/CustomPDFView.h"
#include "app/util/LocalizedString.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/pdf/PDFWorker.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

#include <chrono>

namespace lv {

using namespace std::chrono_literals;

PDFSearchBox::PDFSearchBox(QWidget* parent)
    : QFrame(parent), textInput_(new QLineEdit(this)), countLabel_(new QLabel(this)),
      loading_(new QLabel(this)), prev_(new QToolButton(this)), next_(new QToolButton(this)),
      close_(new QToolButton(this)) {
    setObjectName(QStringLiteral("PDFSearchBox"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFrameShape(QFrame::StyledPanel);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(3);
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setOffset(0, 1);
    setGraphicsEffect(shadow);
    textInput_->setPlaceholderText(localizedString(QStringLiteral("ui.search")));
    textInput_->setFrame(false);
    // Return and Escape must be seen before the line edit handles them.
    textInput_->installEventFilter(this);
    countLabel_->setForegroundRole(QPalette::PlaceholderText);
    countLabel_->setAlignment(Qt::AlignCenter);
    countLabel_->hide();
    loading_->setText(QStringLiteral("…"));
    loading_->setForegroundRole(QPalette::PlaceholderText);
    loading_->hide();
    const auto setUp = [this](QToolButton* button, QStyle::StandardPixmap icon,
                              void (PDFSearchBox::*action)()) {
        button->setIcon(style()->standardIcon(icon));
        button->setAutoRaise(true);
        button->setFixedSize(18, 18);
        button->setIconSize(QSize(14, 14));
        connect(button, &QToolButton::clicked, this, action);
    };
    setUp(prev_, QStyle::SP_ArrowUp, &PDFSearchBox::searchPrev);
    setUp(next_, QStyle::SP_ArrowDown, &PDFSearchBox::searchNext);
    setUp(close_, QStyle::SP_TitleBarCloseButton, &PDFSearchBox::hideBar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedSize(1, 10);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    row->addWidget(textInput_, 1);
    row->addWidget(countLabel_);
    row->addWidget(loading_);
    row->addWidget(divider);
    row->addWidget(prev_);
    row->addWidget(next_);
    row->addWidget(close_);
    setFixedWidth(274);
    // textEdited is sent for typing but not for clear(), so emptying the field in showFindBar()
    // and hideBar() does not come back into queryChanged().
    connect(textInput_, &QLineEdit::textEdited, this, &PDFSearchBox::queryChanged);
    hide();
}

PDFSearchBox::~PDFSearchBox() {
    cancelFind();
    if (highlightWorkItem_)
        highlightWorkItem_->cancel();
}

void PDFSearchBox::setWorker(std::shared_ptr<pdf::PDFWorker> worker) {
    // The running find belongs to the old worker, so it is cancelled while worker_ still points
    // there.
    cancelFind();
    worker_ = std::move(worker);
}

bool PDFSearchBox::isFindRunning() const {
    return worker_ && worker_->isFinding();
}

void PDFSearchBox::cancelFind() {
    if (worker_)
        worker_->cancelFind();
    // Without this the label could still appear up to 250 ms after the find was stopped.
    if (loadingWorkItem_)
        loadingWorkItem_->cancel();
    loading_->hide();
}

void PDFSearchBox::performFind(int tag) {
    if (tag == 1)
        showFindBar();
    else if (tag == 2)
        searchNext();
    else if (tag == 3)
        searchPrev();
}

void PDFSearchBox::showFindBar() {
    // A bar already shown keeps its query, matches and count; asking for it again just moves the
    // focus to the field.
    if (isHidden()) {
        show();
        raise();
        results_.clear();
        textInput_->clear();
        countLabel_->clear();
        countLabel_->hide();
        loading_->hide();
    }
    textInput_->setFocus(Qt::OtherFocusReason);
}

void PDFSearchBox::queryChanged(const QString& text) {
    // A flash still waiting would select a match of the previous query again.
    if (highlightWorkItem_) {
        highlightWorkItem_->cancel();
        highlightWorkItem_.reset();
    }
    if (!text.isEmpty()) {
        if (!pdfView_ || !pdfView_->document() || !worker_)
            return;
        // The worker may answer after the box is gone. The guard wraps a member function so that a
        // late call finds a null pointer and does nothing.
        QPointer<PDFSearchBox> self(this);
        const auto guard = [self](auto member) {
            return [self, member](auto&&... args) {
                if (self)
                    (self.data()->*member)(std::forward<decltype(args)>(args)...);
            };
        };
        worker_->find(text, {guard(&PDFSearchBox::findDidBegin), guard(&PDFSearchBox::addMatches),
                             guard(&PDFSearchBox::findDidEnd)});
        return;
    }
    // An emptied query stops the find first, so that no more matches are added to the results
    // cleared below.
    cancelFind();
    countLabel_->hide();
    results_.clear();
    clearHighlights();
}

void PDFSearchBox::clearHighlights() {
    if (!pdfView_)
        return;
    pdfView_->layout().setHighlightedSelections({});
    pdfView_->layout().setCurrentSelection({});
}

void PDFSearchBox::findDidBegin() {
    if (loadingWorkItem_)
        loadingWorkItem_->cancel();
    // The label waits 250 ms, so a find that ends sooner never makes it flicker; findDidEnd()
    // cancels the item.
    QPointer<QLabel> loading(loading_);
    loadingWorkItem_ = dispatch::DispatchWorkItem([loading] {
        if (loading)
            loading->show();
    });
    dispatch::DispatchQueue::main().asyncAfter(250ms, *loadingWorkItem_);
    countLabel_->hide();
    results_.begin();
}

void PDFSearchBox::addMatches(std::vector<pdf::PDFPageSelection> matches) {
    // Without a view the viewed page is -1, which no page index equals.
    const int viewed = pdfView_ ? pdfView_->layout().currentPage() : -1;
    for (pdf::PDFPageSelection& match : matches)
        results_.add(std::move(match), viewed);
}

void PDFSearchBox::findDidEnd() {
    if (loadingWorkItem_)
        loadingWorkItem_->cancel();
    loading_->hide();
    const auto current = results_.end();
    // Nothing found: the highlights of the previous query are still on the pages and have to go.
    if (!current || !pdfView_) {
        countLabel_->hide();
        clearHighlights();
        return;
    }
    pdf::PDFView& layout = pdfView_->layout();
    layout.setCurrentSelection({*current});
    layout.scrollSelectionToVisible(*current);
    layout.setHighlightedSelections(results_.matches());
    countLabel_->setText(results_.countText());
    countLabel_->show();
    if (highlightWorkItem_)
        highlightWorkItem_->cancel();
    // A short flash of the current match.
    QPointer<CustomPDFView> view(pdfView_);
    // The match is copied into the item, since results_ may be cleared or refilled before the 150
    // ms are over. Taking the selection away and setting it again is what makes the flash.
    highlightWorkItem_ = dispatch::DispatchWorkItem([view, match = *current] {
        if (!view)
            return;
        view->layout().setCurrentSelection({});
        view->layout().setCurrentSelection({match});
    });
    dispatch::DispatchQueue::main().asyncAfter(150ms, *highlightWorkItem_);
}

void PDFSearchBox::stepMatch(int by) {
    // The highlights set by findDidEnd() stay as they are; a step changes the current selection,
    // the scroll position and the count. With no match to step to, nothing changes.
    const auto match = results_.step(by);
    if (!match || !pdfView_)
        return;
    pdf::PDFView& layout = pdfView_->layout();
    layout.setCurrentSelection({*match});
    layout.scrollSelectionToVisible(*match);
    countLabel_->setText(results_.countText());
}

void PDFSearchBox::hideBar() {
    hide();
    // Its matches would bring highlights back to a closed bar.
    cancelFind();
    results_.clear();
    textInput_->clear();
    countLabel_->clear();
    countLabel_->hide();
    clearHighlights();
    if (highlightWorkItem_) {
        highlightWorkItem_->cancel();
        highlightWorkItem_.reset();
    }
}

bool PDFSearchBox::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the key from the line edit. Key_Enter is the keypad's key, and Shift
    // with either one steps backwards.
    if (watched == textInput_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            hideBar();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                searchPrev();
            else
                searchNext();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace lv

/*
 * Draws PDF pages in a scroll area from images a worker renders, and turns mouse and key input
 * into text selections, link clicks and annotation edits. view_ holds layout, zoom, scroll
 * position and selection; its callbacks lead to a repaint, and each paint asks the worker for what
 * the visible pages still lack. Reported page edits go through pageEdited and updateEdited, which
 * has the worker take the changed annotations or, failing that, reread the document, and end in
 * editedPagesUpdated. Worker answers are compared with the current worker, so those for an earlier
 * document are dropped. While saving_ is set, a write runs on another thread and input starts no
 * edits.
 */
#include "app/previewer/pdf/CustomPDFView.h"

#include "app/previewer/FilePreviewController.h"
#include "app/previewer/pdf/PDFAnnotationWidgets.h"
#include "app/previewer/pdf/PDFReaderRules.h"
#include "app/util/LocalizedString.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/pdf/PDFWorker.h"

#include <poppler/qt6/poppler-qt6.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include <cmath>

namespace lv {

CustomPDFView::CustomPDFView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves with no button pressed would not arrive, and hovering over notes and
    // links depends on them.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    view_.setLayoutHandler([this] { layoutChanged(); });
    view_.setChangeHandler([this] {
        placeOverlays();
        viewport()->update();
    });
    view_.setPageChangeHandler([this] { emit currentPageChanged(); });
    editor_.activated = [this](const pdf::PDFAnnotation& annotation) { activated(annotation); };
    editor_.deactivating = [this] { deactivating(); };
    connect(&editor_, &PDFAnnotationEditor::pageEdited, this, &CustomPDFView::pageEdited);
    // The handles follow whatever new bounds the editor reports. The resizer takes its rectangle
    // in document coordinates, so the scroll position is passed to it separately.
    connect(&editor_, &PDFAnnotationEditor::boundsChanged, this, [this] {
        if (editor_.activeAnnotation() && resizer_)
            resizer_->setContentRect(frameInDocumentView(*editor_.activeAnnotation()), 1.0);
    });
    highlightEditing_.changed = [this](const PDFHighlightUpdate& update) {
        editor_.applyHighlightUpdate(update);
    };
    highlightEditing_.pageTouched = [this](int page) { pageEdited(page); };
    // Only while that selection is still the one shown.
    const auto stillShown = [this](const std::vector<pdf::PDFPageSelection>& selection) {
        const auto& shown = view_.currentSelection();
        // The form with two end iterators also compares the lengths, so a selection with an extra
        // page does not match. Colour is left out of the comparison on purpose: a recoloured copy
        // still counts as the selection shown.
        return std::equal(shown.begin(), shown.end(), selection.begin(), selection.end(),
                          [](const pdf::PDFPageSelection& a, const pdf::PDFPageSelection& b) {
                              return a.pageIndex == b.pageIndex && a.selection.bounds == b.selection.bounds;
                          });
    };
    highlightEditing_.selectionRecolored = [this,
                                            stillShown](const std::vector<pdf::PDFPageSelection>& selection) {
        if (stillShown(selection))
            view_.setCurrentSelection(selection);
    };
    // The mark now shows the text; the selection would linger through later edits.
    highlightEditing_.selectionMarked = [this,
                                         stillShown](const std::vector<pdf::PDFPageSelection>& selection) {
        if (stillShown(selection))
            view_.setCurrentSelection({});
    };
}

// The callbacks capture this. The members are destroyed after this body has run, so a callback
// fired during their destruction would reach a view that is already partly gone.
CustomPDFView::~CustomPDFView() {
    editor_.deactivating = nullptr;
    highlightEditing_.changed = nullptr;
    highlightEditing_.pageTouched = nullptr;
    highlightEditing_.selectionRecolored = nullptr;
    highlightEditing_.selectionMarked = nullptr;
    if (textPopover_)
        textPopover_->textChanged = nullptr;
}

// Switches to another document, or to none when the pointer is null. The order matters: editing is
// closed while document_ and editor_ still refer to the old document, then everything kept per
// page is dropped, and the layout is built last.
void CustomPDFView::setDocument(std::shared_ptr<LvPDFDocument> document,
                                std::shared_ptr<pdf::PDFWorker> worker, const QString& path,
                                const std::optional<pdf::PDFDocument::FirstPage>& first) {
    QObject::disconnect(bookmarkConnection_);
    // What the popovers hold goes to the document it was made for, first.
    closeEditing();
    editor_.setActiveAnnotation(std::nullopt);
    redrawPages_.clear();
    hover_.forgetAll();
    // An update under way answers the old worker only.
    updating_ = false;
    updateAgain_ = false;
    document_ = std::move(document);
    editor_.setDocument(document_.get());
    highlightEditing_.setDocument(document_.get());
    worker_ = std::move(worker);
    path_ = path;
    // The cache and the request sets are keyed by page index alone, so page 3 of the old document
    // would otherwise pass for page 3 of the new one.
    cache_.clear();
    cachedBytes_ = 0;
    pending_.clear();
    links_.clear();
    linksPending_.clear();
    dragStart_.reset();
    dragPage_.reset();
    dragPoint_.reset();
    pressedLink_.reset();
    // A view never shown has no layout yet: its pages are not visible.
    view_.setViewportSize(isVisible() ? QSizeF(viewport()->size()) : QSizeF());
    // With a first page given, view_ can lay out from that; setPageGeometries can replace the
    // layout later.
    if (first && document_)
        view_.setDocument(document_.get(), *first);
    else
        view_.setDocument(document_.get());
    // The ribbon is drawn during painting, so a repaint is all a bookmark change needs. The
    // connection is kept so that the next call can cut it from this document.
    if (document_)
        bookmarkConnection_ = connect(document_.get(), &LvPDFDocument::PDFDocumentBookmarkChanged, viewport(),
                                      qOverload<>(&QWidget::update));
    layoutChanged();
}

// Replaces the page boxes. Raising the generation makes link answers still under way fail the
// check in requestImages, and emptying both link tables lets the next paint ask again.
void CustomPDFView::setPageGeometries(std::vector<pdf::PDFView::PageGeometry> pages) {
    ++geometryGeneration_;
    links_.clear();
    linksPending_.clear();
    // The worker is given the pages first, because the vector is moved into view_ afterwards.
    if (worker_)
        worker_->setPages(pages);
    view_.setPageGeometries(std::move(pages));
    viewport()->update();
}

// Image pixels per PDF point, counting the screen's own ratio: a scale of 1.5 on a screen with
// ratio 2 gives 3, so a page 612 points wide needs an image 1836 pixels wide.
double CustomPDFView::pixelsPerPoint() const {
    return view_.scaleFactor() * devicePixelRatioF();
}

// True when the page's image has the scale now needed, give or take rounding. editedPagesUpdated
// sets the stored scale to -1, which matches no real scale, so an edited page counts as lacking an
// image although the old one can still be drawn.
bool CustomPDFView::hasCurrentImage(int page) const {
    const auto found = cache_.find(page);
    return found != cache_.end() && std::abs(found->second.pixelsPerPoint - pixelsPerPoint()) < 1e-9;
}

void CustomPDFView::layoutChanged() {
    syncScrollBars();
    placeOverlays();
    viewport()->update();
}

// Changing a bar's range or value can call scrollContentsBy, which would write the bar's whole
// number back into view_. The flag prevents that: a position of 10.6 shows as 11 on the bar while
// view_ keeps 10.6.
void CustomPDFView::syncScrollBars() {
    syncing_ = true;
    const QSizeF total = view_.documentSize(), visible = view_.viewportSize();
    // Rounded up so that the last fraction of a pixel can be reached: 1000.2 wide in a viewport of
    // 600 gives a range of 0 to 401. A document smaller than the viewport gives 0 to 0.
    horizontalScrollBar()->setRange(0, int(std::max(0.0, std::ceil(total.width() - visible.width()))));
    horizontalScrollBar()->setPageStep(int(visible.width()));
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, int(std::max(0.0, std::ceil(total.height() - visible.height()))));
    verticalScrollBar()->setPageStep(int(visible.height()));
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setValue(int(std::lround(view_.scrollPosition().x())));
    verticalScrollBar()->setValue(int(std::lround(view_.scrollPosition().y())));
    syncing_ = false;
}

void CustomPDFView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The bars' ranges are computed from this size, so view_ has to learn it before layoutChanged
    // runs.
    view_.setViewportSize(viewport()->size());
    layoutChanged();
}

// setDocument gives a hidden view an empty size, so the layout for the real size is made here,
// when the view appears.
void CustomPDFView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    view_.setViewportSize(viewport()->size());
    layoutChanged();
}

// The distances passed in are ignored, because the bars already hold the new position. The base
// class is not called and the whole viewport is repainted instead of shifting its old pixels.
void CustomPDFView::scrollContentsBy(int, int) {
    if (syncing_)
        return;
    view_.setScrollPosition(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    // A drag that scrolls (by the wheel or past an edge) selects up to where the pointer is now.
    if (dragPoint_ && dragStart_ && dragPage_)
        updateSelection(*dragPoint_);
    placeOverlays();
    viewport()->update();
}

// Paints each visible page from the bottom up: white paper, image, highlighted selections, current
// selection, bookmark ribbon; the frame of an active highlight comes last, over all pages. Missing
// images and links are requested at the end, so scrolling or zooming needs no request of its own,
// just a repaint.
void CustomPDFView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Window));
    const QPointF scroll = view_.scrollPosition();
    const double ppp = pixelsPerPoint();
    bool imageDrawn = false;
    for (int page : view_.visiblePages()) {
        // Page rectangles are in document coordinates; taking off the scroll position gives the
        // place in the viewport.
        const QRectF shown = view_.pageRect(page).translated(-scroll);
        painter.fillRect(shown, Qt::white);
        if (auto found = cache_.find(page); found != cache_.end()) {
            // A counter raised at each use serves as the time of last use, by which trimCache
            // picks the image to drop.
            found->second.lastUse = ++useClock_;
            // An image of another scale stands in, stretched, until the new one comes.
            const bool current = std::abs(found->second.pixelsPerPoint - ppp) < 1e-9;
            painter.setRenderHint(QPainter::SmoothPixmapTransform, !current);
            painter.drawImage(shown, found->second.image);
            imageDrawn = imageDrawn || current;
        }
        // Fills the parts of a selection that lie on this page, in their own colour or the given
        // one. A part without separate rectangles is filled over its whole bounds.
        const auto drawSelections = [&](const std::vector<pdf::PDFPageSelection>& selections,
                                        const QColor& fallback) {
            for (const pdf::PDFPageSelection& selection : selections) {
                if (selection.pageIndex != page)
                    continue;
                const QColor colour = selection.color.value_or(fallback);
                const std::vector<QRectF> rects = selection.rects.empty()
                                                      ? std::vector<QRectF>{selection.selection.bounds}
                                                      : selection.rects;
                for (const QRectF& rect : rects)
                    painter.fillRect(view_.convertRectFromPage(rect, page), colour);
            }
        };
        QColor selectionColour = palette().color(QPalette::Highlight);
        selectionColour.setAlphaF(0.45f);
        // An alpha of 153 out of 255 is 60 per cent, so the text stays readable beneath the
        // yellow.
        drawSelections(view_.highlightedSelections(), QColor(255, 255, 0, 153));
        drawSelections(view_.currentSelection(), selectionColour);
        drawBadge(painter, page, shown);
    }
    // The frame around the active mark, 2 pixels wide at every zoom.
    if (const auto& active = editor_.activeAnnotation(); active && inEditMode_ && isHighlightType(*active)) {
        // The helper adds the scroll position and this line takes it off again, which leaves
        // viewport coordinates.
        const QRectF frame = frameInDocumentView(*active).translated(-scroll);
        painter.setPen(QPen(QColor::fromRgbF(0, 0.5150874f, 1), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame);
    }
    requestImages();
    if (imageDrawn)
        emit imagePainted();
}

// Draws a ribbon with a notch cut into its lower edge: the middle point lies 30 per cent of the
// height above the bottom, so 6 pixels up on a badge 20 high.
void CustomPDFView::drawBadge(QPainter& painter, int page, const QRectF& shown) const {
    if (!document_ || !document_->isPageBookmarked(page))
        return;
    const QRectF badge = PDFReaderRules::bookmarkBadgeRect(view_.pages()[size_t(page)], view_.scaleFactor())
                             .translated(shown.topLeft());
    QPainterPath ribbon;
    ribbon.moveTo(badge.topLeft());
    ribbon.lineTo(badge.topRight());
    ribbon.lineTo(badge.bottomRight());
    ribbon.lineTo(badge.center().x(), badge.bottom() - badge.height() * 0.3);
    ribbon.lineTo(badge.bottomLeft());
    ribbon.closeSubpath();
    // Saved and restored so that antialiasing does not carry over to the pages painted after this
    // one.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ribbon, QColor(220, 50, 47));
    painter.restore();
}

// Asks the worker for the image and links each visible page lacks. It runs at every paint, so the
// two pending sets are what keeps one page from being requested again and again while its answer
// is under way.
void CustomPDFView::requestImages() {
    if (!worker_)
        return;
    const std::vector<int> visible = view_.visiblePages();
    worker_->setWantedPages(std::set<int>(visible.begin(), visible.end()));
    const double ppp = pixelsPerPoint();
    // The callbacks hold weak references, so a waiting answer keeps neither the worker nor the
    // view alive.
    std::weak_ptr<pdf::PDFWorker> weakWorker = worker_;
    QPointer<CustomPDFView> self(this);
    for (int page : visible) {
        if (!hasCurrentImage(page) && !pending_.count(page)) {
            pending_.insert(page);
            worker_->render(page, ppp, true, [self, weakWorker, page, ppp](QImage image) {
                // An answer for a document shown before is dropped.
                if (self && weakWorker.lock() == self->worker_)
                    self->receiveImage(page, ppp, image);
            });
        }
        if (!links_.count(page) && !linksPending_.count(page)) {
            linksPending_.insert(page);
            worker_->links(page, [self, weakWorker, page,
                                  geometry = geometryGeneration_](std::vector<pdf::PDFLink> links) {
                // Links placed with the first-page layout's boxes are asked for again.
                if (!self || weakWorker.lock() != self->worker_ || geometry != self->geometryGeneration_)
                    return;
                self->linksPending_.erase(page);
                // An empty list is stored too. It marks the page as answered, so a page without
                // links is not asked for again at each paint.
                self->links_[page] = std::move(links);
            });
        }
    }
}

// Stores a rendered page and repaints. The pending mark goes first, even for a null image, so that
// a later paint can ask again; a null image causes no repaint itself, which avoids an endless
// round of failing requests.
void CustomPDFView::receiveImage(int page, double ppp, const QImage& image) {
    pending_.erase(page);
    if (image.isNull())
        return;
    // The size of the image about to be replaced is taken off first: with 40 MB cached, a 10 MB
    // image replaced by one of 16 MB leaves the total at 46 MB.
    if (auto found = cache_.find(page); found != cache_.end())
        cachedBytes_ -= found->second.image.sizeInBytes();
    cache_[page] = CachedPage{image, ppp, ++useClock_};
    cachedBytes_ += image.sizeInBytes();
    trimCache();
    viewport()->update();
    emit imagesChanged();
}

// Drops the images used longest ago until the total fits the limit, sparing visible pages. With a
// limit of 100 MB, 60 MB visible and 30 and 20 MB hidden, the older hidden 30 MB goes and the
// remaining 80 MB fit.
void CustomPDFView::trimCache() {
    const std::vector<int> visible = view_.visiblePages();
    while (cachedBytes_ > cacheLimit_) {
        auto oldest = cache_.end();
        for (auto it = cache_.begin(); it != cache_.end(); ++it)
            if (std::find(visible.begin(), visible.end(), it->first) == visible.end() &&
                (oldest == cache_.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        // What is left is all visible. It stays although it exceeds the limit, since dropping it
        // would make the next paint request it again.
        if (oldest == cache_.end())
            break;
        cachedBytes_ -= oldest->second.image.sizeInBytes();
        cache_.erase(oldest);
    }
}

// Finds the link under a viewport point, comparing in page space, where link bounds are kept.
// Until the worker has answered for a page it has no links here; where links overlap, the first in
// the list wins.
std::optional<pdf::PDFLink> CustomPDFView::linkAt(const QPointF& viewPoint) const {
    const auto page = view_.pageAt(viewPoint);
    if (!page)
        return std::nullopt;
    const auto found = links_.find(*page);
    if (found == links_.end())
        return std::nullopt;
    const QPointF point = view_.convertToPage(viewPoint, *page);
    for (const pdf::PDFLink& link : found->second)
        if (link.bounds.contains(point))
            return link;
    return std::nullopt;
}

// Decides what a left press begins, in this order: activating an annotation in edit mode, nothing
// on a note outside it, selecting a line on a third click, pressing a link, or starting a text
// selection. State left by an earlier press is cleared first, so a branch that returns early
// cannot be mistaken for a selection drag.
void CustomPDFView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    selectionIsChanging_ = false;
    resizerDrag_ = false;
    textPopoverAtRelease_ = false;
    pressedLink_.reset();
    dragStart_.reset();
    dragPage_.reset();
    const auto annotation = topmostAnnotation(event->position());
    if (document_ && inEditMode_ && !saving_ && annotation) {
        // While this is set, activated puts off the text popover of a note and mouseReleaseEvent
        // shows it, so the popover does not open in the middle of a possible drag.
        pressing_ = true;
        editor_.setActiveAnnotation(annotation);
        pressing_ = false;
        // activated shows the handles for marks other than highlights, so the same press can go
        // straight on as a drag.
        if (resizer_ && resizer_->isVisible()) {
            resizer_->beginDrag(event->globalPosition(), true);
            resizerDrag_ = true;
        }
        return;
    }
    // Outside edit mode a click on a note does nothing.
    if (!inEditMode_ && annotation &&
        (isType(*annotation, PDFAnnotationTypeName::text) ||
         isType(*annotation, PDFAnnotationTypeName::popup)))
        return;
    // A third click soon after a double click on the same place selects the line.
    if (lastDoubleClick_ && lastDoubleClick_->timer.elapsed() < QApplication::doubleClickInterval() &&
        (event->position() - lastDoubleClick_->at).manhattanLength() < QApplication::startDragDistance()) {
        // Used up at once, so one double click leads to one line selection at most.
        lastDoubleClick_.reset();
        selectAt(event->position(), true);
        return;
    }
    // The link is merely remembered here; it is activated on release, and only if the pointer is
    // still on it.
    pressedLink_ = linkAt(event->position());
    if (!pressedLink_) {
        // Kept as a page point: the start stays put while the drag scrolls.
        const int page = view_.pageNearest(event->position());
        // The nearest page is used, so a drag may begin in the margin or between pages. A negative
        // index means there is no page to start from.
        if (page >= 0) {
            dragPage_ = page;
            dragStart_ = view_.convertToPage(event->position(), page);
        }
        if (!view_.currentSelection().empty())
            view_.setCurrentSelection({});
        if (highlightPopover_ && highlightPopover_->isShown())
            highlightPopover_->hide();
    }
    editor_.setActiveAnnotation(std::nullopt);
}

// With the left button down this continues a resizer drag or a text selection; without it, it sets
// the cursor and, outside edit mode, opens or closes the preview of a note.
void CustomPDFView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        if (resizerDrag_ && resizer_) {
            resizer_->dragTo(event->globalPosition(), false);
            return;
        }
        if (dragStart_ && dragPage_) {
            dragPoint_ = event->position();
            // Selecting comes before scrolling. If the pages then move, scrollContentsBy selects
            // again up to the same pointer position.
            updateSelection(event->position());
            scrollWhileDragging();
        }
        return;
    }
    const auto annotation = document_ ? topmostAnnotation(event->position()) : std::nullopt;
    if (inEditMode_) {
        viewport()->setCursor(annotation ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return;
    }
    // Hovering a note shows its text; leaving it closes the preview.
    if (annotation && (isType(*annotation, PDFAnnotationTypeName::text) ||
                       isType(*annotation, PDFAnnotationTypeName::popup))) {
        if (const auto page = annotation->page())
            textPopover().show(anchorFor(annotation->bounds(), page->index()), viewport(), *annotation,
                               false);
    } else if (textPopover_ && textPopover_->isShown()) {
        textPopover_->close();
    }
    viewport()->setCursor(linkAt(event->position()) ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

// Ends what the press began: the resizer gets its last step, marked by true where the moves pass
// false, a postponed note popover opens, a link is activated, or a finished selection in edit mode
// gets the highlight popover.
void CustomPDFView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    if (resizerDrag_ && resizer_) {
        resizerDrag_ = false;
        resizer_->dragTo(event->globalPosition(), true);
    }
    // Reads the flag and clears it in one step, so the popover opens for one release only.
    if (std::exchange(textPopoverAtRelease_, false)) {
        if (const auto& active = editor_.activeAnnotation())
            if (const auto page = active->page())
                textPopover().show(anchorFor(active->bounds(), page->index()), viewport(), *active, true);
        return;
    }
    if (pressedLink_) {
        const auto link = linkAt(event->position());
        // linkAt returns a copy, so the bounds tell whether press and release met the same link.
        // Sliding off a link before letting go cancels the click.
        if (link && link->bounds == pressedLink_->bounds)
            emit linkActivated(*link);
    }
    pressedLink_.reset();
    dragStart_.reset();
    dragPoint_.reset();
    // selectAt sets this flag as well, so releasing after a double or triple click offers
    // highlighting just as a drag does.
    if (inEditMode_ && selectionIsChanging_) {
        selectionIsChanging_ = false;
        if (!view_.currentSelection().empty())
            showHighlightPopover(view_.currentSelection());
    }
}

// Selects from the page point where the drag began to the pointer, over several pages if they
// differ. The nearest page is taken for the end, so the pointer may leave the pages. An empty
// result replaces the old selection too.
void CustomPDFView::updateSelection(const QPointF& to) {
    if (!document_ || !dragStart_ || !dragPage_)
        return;
    const int toPage = view_.pageNearest(to);
    if (toPage < 0)
        return;
    auto selection = view_.selectionBetween(*dragPage_, *dragStart_, toPage, view_.convertToPage(to, toPage));
    // Asked before the selection is moved away, after which its content can no longer be relied
    // on.
    const bool any = !selection.empty();
    view_.setCurrentSelection(std::move(selection));
    if (inEditMode_ && any)
        selectionIsChanging_ = true;
}

void CustomPDFView::scrollWhileDragging() {
    if (!dragPoint_)
        return;
    // Past the top or bottom edge the pages come along, as far as the pointer went.
    const double y = dragPoint_->y(), height = viewport()->height();
    // In a viewport 600 high, a pointer at 630 scrolls down by 30, one at -12 scrolls up by 12,
    // and one inside does not scroll. This runs on mouse moves, so a pointer held still outside
    // the edge does not keep scrolling.
    const double by = y < 0 ? y : y > height ? y - height : 0;
    if (by == 0)
        return;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::lround(by)));
}

// Selects the word or line at a point. Unlike a drag it needs the point to lie on a page; off the
// pages the selection stays as it is, while on a page a point without text clears it.
void CustomPDFView::selectAt(const QPointF& viewPoint, bool line) {
    const auto pageIndex = view_.pageAt(viewPoint);
    if (!document_ || !pageIndex)
        return;
    const auto page = document_->page(*pageIndex);
    if (!page)
        return;
    const QPointF point = view_.convertToPage(viewPoint, *pageIndex);
    const auto selection = line ? page->selectionForLine(point) : page->selectionForWord(point);
    if (!selection) {
        view_.setCurrentSelection({});
        return;
    }
    view_.setCurrentSelection(
        {{*pageIndex, *selection,
          selection->lines.empty() ? std::vector<QRectF>{selection->bounds} : selection->lines}});
    if (inEditMode_)
        selectionIsChanging_ = true;
}

// Selects a word, unless a link or annotation lies there. The place and time are noted so that
// mousePressEvent can recognise a third click and widen the selection to the line.
void CustomPDFView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || linkAt(event->position()) ||
        topmostAnnotation(event->position()))
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    setFocus(Qt::MouseFocusReason);
    selectAt(event->position(), false);
    lastDoubleClick_ = DoubleClick{event->position(), {}};
    lastDoubleClick_->timer.start();
}

// Joins the text of the selection's parts with line breaks, so a selection running from one page
// to the next has a break where the page changes.
QString CustomPDFView::selectedText() const {
    QStringList parts;
    for (const pdf::PDFPageSelection& part : view_.currentSelection())
        parts << part.selection.string;
    return parts.join(u'\n');
}

void CustomPDFView::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// Ctrl with the wheel zooms by one step for each event, whatever the size of the turn. A sideways
// turn with Ctrl held changes nothing, but the event is still used up.
void CustomPDFView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->angleDelta().y() > 0)
            view_.zoomIn();
        else if (event->angleDelta().y() < 0)
            view_.zoomOut();
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

bool CustomPDFView::event(QEvent* event) {
    // The window's Copy would take the key first: the selected text is copied here.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        // Accepting the override makes Qt send the key on as an ordinary key press, which
        // keyPressEvent handles. With no text selected it is not accepted, and the window's own
        // shortcut can run.
        event->accept();
        return true;
    }
    // Delete removes the active annotation here, not an item of the window.
    if (event->type() == QEvent::ShortcutOverride && inEditMode_ && editor_.activeAnnotation()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void CustomPDFView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (inEditMode_ && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) &&
        event->modifiers() == Qt::NoModifier) {
        // A copy is taken because deleting can change the editor's active annotation while the
        // call is using it. The key is used up even when nothing is active or a save is running.
        if (const auto active = editor_.activeAnnotation(); active && !saving_)
            editor_.deleteAnnotation(*active);
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        undo();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        redo();
        return;
    }
    if (event->matches(QKeySequence::ZoomIn)) {
        view_.zoomIn();
        return;
    }
    if (event->matches(QKeySequence::ZoomOut)) {
        view_.zoomOut();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Builds the menu without showing it, and the caller owns it. Its actions capture this view, so
// the menu must not outlive it.
std::unique_ptr<QMenu> CustomPDFView::contextMenu(const QPoint& viewPoint) {
    auto menu = std::make_unique<QMenu>();
    QAction* copy = menu->addAction(localizedString(QStringLiteral("ui.copy")), [this] { copySelection(); });
    copy->setEnabled(!selectedText().isEmpty());
    menu->addSeparator();
    menu->addAction(localizedString(QStringLiteral("filedisplay.toolbar.zoomIn")),
                    [this] { view_.zoomIn(); });
    menu->addAction(localizedString(QStringLiteral("filedisplay.toolbar.zoomOut")),
                    [this] { view_.zoomOut(); });
    menu->addAction(localizedString(QStringLiteral("filedisplay.toolbar.zoomExact")),
                    [this] { view_.setScaleFactor(1.0); });
    menu->addAction(localizedString(QStringLiteral("filedisplay.toolbar.zoomToFit")),
                    [this] { view_.setAutoScales(true); });
    if (extendContextMenu) {
        // The page under the pointer, or the nearest one.
        std::optional<int> page = view_.pageAt(viewPoint);
        // Between pages or beside them the current page is passed on; with no pages at all the
        // callback gets an empty value.
        if (!page && view_.currentPage() >= 0)
            page = view_.currentPage();
        extendContextMenu(*menu, page);
    }
    return menu;
}

void CustomPDFView::contextMenuEvent(QContextMenuEvent* event) {
    if (!document_)
        return;
    const auto menu = contextMenu(viewport()->mapFrom(this, event->pos()));
    menu->exec(event->globalPos());
}

// Prints a file from disk through a Poppler document of its own, one sheet for each page. It
// returns false for a file that cannot be loaded, is locked or has no pages, and when the printer
// fails. A page that gives no image is skipped, but its sheet has already been started and stays
// blank.
bool CustomPDFView::printDocument(const QString& path, QPrinter& printer) {
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() == 0)
        return false;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Beyond 300 dots an inch Poppler only makes the images larger.
    const double dpi = std::min(printer.resolution(), 300);
    const QRectF target = printer.pageLayout().paintRectPixels(printer.resolution());
    for (int i = 0; i < document->numPages(); ++i) {
        if (i > 0 && !printer.newPage())
            return false;
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        QImage image = page->renderToImage(dpi, dpi);
        if (image.isNull())
            continue;
        // A page lying across the paper is turned by a quarter, so a portrait page fills a
        // landscape sheet instead of shrinking to its height.
        if ((image.width() > image.height()) != (target.width() > target.height()))
            image = image.transformed(QTransform().rotate(90));
        // An image of 2550 by 3300 on a printable area of 4800 by 6400 grows to about 4800 by
        // 6212, which leaves 94 above and below. The area's own offset is not added, because the
        // painter's origin already lies at its corner.
        const QSizeF fitted = QSizeF(image.size()).scaled(target.size().toSize(), Qt::KeepAspectRatio);
        const QRectF placed(
            QPointF((target.width() - fitted.width()) / 2, (target.height() - fitted.height()) / 2), fitted);
        painter.drawImage(placed, image);
    }
    return painter.end();
}

// The file at path_ is printed, so edits not yet saved do not appear on paper.
void CustomPDFView::startPrinting() {
    if (path_.isEmpty())
        return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    printDocument(path_, printer);
}

// Writes the document on a background queue and answers on the main thread. The future yields
// false at once when there is nothing to save or a save is already running, true after a
// successful write, and the error text after a failed one.
EnhancedFuture<bool, QString> CustomPDFView::saveChanges() {
    using Future = EnhancedFuture<bool, QString>;
    if (!document_ || saving_ || (!editor_.isDirty() && !document_->bookmarksChanged()))
        return Future::resolved(false);
    saving_ = true;
    QPointer<CustomPDFView> self(this);
    // This reference keeps the document alive until the write ends, even if the view shows another
    // one by then or is gone.
    std::shared_ptr<LvPDFDocument> document = document_;
    const QString path = path_;
    return Future([&](const Future::Promise& promise) {
        // Counted up before the work is queued, so there is no moment in which a pending write
        // goes unnoticed.
        FilePreviewController::writeStarted();
        dispatch::DispatchQueue::global().async([self, document, path, promise]() mutable {
            QString error;
            bool written = false;
            {
                // Counted down however the write ends: the quit waits while the count is up.
                struct Ends {
                    ~Ends() { FilePreviewController::writeEnded(); }
                } ends;
                written = document->write(path, &error);
            }
            // The document is let go on the main thread, which owns it.
            dispatch::DispatchQueue::main().async(
                [self, document = std::move(document), written, error, promise] {
                    if (self && self->document_ == document) {
                        self->saving_ = false;
                        // After a failed write the dirty mark and the undo history stay, so the
                        // edits can still be undone or saved again.
                        if (written) {
                            self->editor_.clearDirty();
                            self->editor_.undoStack().clear();
                        }
                    } else if (self) {
                        // Another document is shown by now. Input is unlocked, but its dirty mark
                        // and undo history are left alone because the finished write was not its
                        // own.
                        self->saving_ = false;
                    }
                    promise(written ? Future::Outcome::success(true) : Future::Outcome::failure(error));
                });
        });
    });
}

void CustomPDFView::setInEditMode(bool on) {
    if (on) {
        inEditMode_ = true;
        // The history starts empty, so undo cannot reach back to before this stretch of editing.
        editor_.undoStack().clear();
        return;
    }
    if (!inEditMode_)
        return;
    selectionIsChanging_ = false;
    // Popovers close before the annotation is given up: text handed over while one closes is
    // accepted only for the annotation that is still active.
    closeEditing();
    editor_.setActiveAnnotation(std::nullopt);
    inEditMode_ = false;
    viewport()->update();
}

void CustomPDFView::closeEditing() {
    if (textPopover_ && textPopover_->isShown())
        textPopover_->close();
    if (highlightPopover_ && highlightPopover_->isShown())
        highlightPopover_->hide();
}

void CustomPDFView::undo() {
    if (inEditMode_ && !saving_) {
        // Popovers are closed before the step, so that none stays open on a state that is about to
        // change beneath it.
        closeEditing();
        editor_.undoStack().undo();
    }
}

void CustomPDFView::redo() {
    if (inEditMode_ && !saving_) {
        closeEditing();
        editor_.undoStack().redo();
    }
}

// Outside edit mode neither action is claimed, which leaves undo and redo to other responders.
bool CustomPDFView::respondsToAction(const Selector& action) const {
    return inEditMode_ && (action == "undo:" || action == "redo:");
}

bool CustomPDFView::validateAction(const Selector& action) const {
    if (saving_)
        return false;
    if (action == "undo:")
        return const_cast<PDFAnnotationEditor&>(editor_).undoStack().canUndo();
    if (action == "redo:")
        return const_cast<PDFAnnotationEditor&>(editor_).undoStack().canRedo();
    return true;
}

void CustomPDFView::performAction(const Selector& action, const ActionSender&) {
    if (action == "undo:")
        undo();
    else if (action == "redo:")
        redo();
}

// Finds the uppermost annotation under a viewport point through hover_, which works in page space
// and is told by pageEdited which pages to forget. During a save there is none, so presses and
// hovering behave as on plain text.
std::optional<pdf::PDFAnnotation> CustomPDFView::topmostAnnotation(const QPointF& viewPoint) const {
    // A write holds the document until it ends: the pointer does not wait for it.
    if (!document_ || saving_)
        return std::nullopt;
    const auto pageIndex = view_.pageAt(viewPoint);
    if (!pageIndex)
        return std::nullopt;
    return hover_.topmost(*document_, *pageIndex, view_.convertToPage(viewPoint, *pageIndex));
}

// convertRectFromPage gives viewport coordinates; adding the scroll position makes them
// independent of scrolling. A mark at y 20 in a view scrolled by 300 lies at 320. An annotation
// without a page gives an empty rectangle.
QRectF CustomPDFView::frameInDocumentView(const pdf::PDFAnnotation& annotation) const {
    const auto page = annotation.page();
    if (!page)
        return {};
    return view_.convertRectFromPage(annotation.bounds(), page->index()).translated(view_.scrollPosition());
}

// Rounds outwards to whole pixels, so the anchor covers the mark completely.
QRect CustomPDFView::anchorFor(const QRectF& pageRect, int page) const {
    return view_.convertRectFromPage(pageRect, page).toAlignedRect();
}

// Made at first use as a child of the viewport, so that it moves and is deleted with it.
ResizerControl& CustomPDFView::resizer() {
    if (!resizer_) {
        resizer_ = new ResizerControl(viewport());
        resizer_->setObjectName(QStringLiteral("ResizerControl"));
        connect(resizer_, &ResizerControl::frameChanged, this, &CustomPDFView::resizerFrameChanged);
    }
    return *resizer_;
}

TextPopover& CustomPDFView::textPopover() {
    if (!textPopover_) {
        textPopover_ = std::make_unique<TextPopover>();
        textPopover_->textChanged = [this](const pdf::PDFAnnotation& annotation, const QString& text) {
            // A text that arrives for an annotation no longer active is dropped, so a late change
            // cannot land on a mark the user has left.
            if (editor_.activeAnnotation() && *editor_.activeAnnotation() == annotation)
                editor_.changeContents(annotation, text);
        };
        connect(textPopover_.get(), &TextPopover::deleteAction, this, [this] {
            if (const auto active = editor_.activeAnnotation(); active && !saving_)
                editor_.deleteAnnotation(*active);
        });
    }
    return *textPopover_;
}

HighlightPopover& CustomPDFView::highlightPopover() {
    if (!highlightPopover_)
        highlightPopover_ = std::make_unique<HighlightPopover>(highlightEditing_);
    return *highlightPopover_;
}

void CustomPDFView::deactivating() {
    if (resizer_)
        resizer_->hide();
    closeEditing();
    viewport()->update();
}

// Shows what belongs to a newly active annotation. A highlight gets the frame drawn by paintEvent
// and the highlight popover; other marks get the resizer, and a note also its text popover, at
// once or, during a press, on release.
void CustomPDFView::activated(const pdf::PDFAnnotation& annotation) {
    const auto page = annotation.page();
    if (isHighlightType(annotation)) {
        viewport()->update();
        showHighlightPopover(annotation);
        return;
    }
    resizer().setContentRect(frameInDocumentView(annotation), 1.0);
    resizer_->setScrollOffset(view_.scrollPosition());
    resizer_->show();
    resizer_->raise();
    if (page && (isType(annotation, PDFAnnotationTypeName::text) ||
                 isType(annotation, PDFAnnotationTypeName::popup))) {
        if (pressing_)
            textPopoverAtRelease_ = true;
        else
            textPopover().show(anchorFor(annotation.bounds(), page->index()), viewport(), annotation, true);
    }
}

// Runs after scrolling, zooming and layout changes to keep visible handles on their mark. The
// rectangle is computed anew because the scale may have changed, which the scroll offset alone
// would not cover.
void CustomPDFView::placeOverlays() {
    if (!resizer_ || !resizer_->isVisible())
        return;
    if (const auto& active = editor_.activeAnnotation())
        resizer_->setContentRect(frameInDocumentView(*active), 1.0);
    resizer_->setScrollOffset(view_.scrollPosition());
}

// Turns a step of the handles into a change of the annotation's bounds. Both rectangles arrive in
// document coordinates and go to the editor in page space.
void CustomPDFView::resizerFrameChanged(const QRectF& old, const QRectF& current, bool resizing) {
    const auto& active = editor_.activeAnnotation();
    if (!active || !document_)
        return;
    const auto page = active->page();
    if (!page)
        return;
    const int index = page->index();
    // Document coordinates to page space; turning the corners over also
    // flips y, which stands in for mirroring about the start's centre line.
    const auto toPage = [&](const QRectF& rect) {
        const QPointF scroll = view_.scrollPosition();
        const QPointF a = view_.convertToPage(rect.topLeft() - scroll, index);
        const QPointF b = view_.convertToPage(rect.bottomRight() - scroll, index);
        // Page y runs upwards, so the corners come out upside down: on an unrotated page 792
        // points high, at scale 1 and document y 0, a frame from 100 to 120 gives 692 and 672, a
        // height of -20. Normalizing makes it 672 to 692.
        return QRectF(a, b).normalized();
    };
    const QRectF from = toPage(old);
    const QRectF to = PDFAnnotationEditor::keptOnPage(toPage(current), page->bounds());
    // Copied, because active refers to the editor's own value, which may change during
    // changeBounds while the annotation is still needed below.
    const pdf::PDFAnnotation annotation = *active;
    editor_.changeBounds(annotation, from, to, resizing);
    if (textPopover_ && textPopover_->isShown() && textPopover_->annotation() &&
        *textPopover_->annotation() == annotation)
        textPopover_->show(anchorFor(annotation.bounds(), index), viewport(), annotation, true);
}

void CustomPDFView::showHighlightPopover(const pdf::PDFAnnotation& annotation) {
    const auto page = annotation.page();
    if (!page || !document_)
        return;
    // Showing a popover again that is already open for this annotation would start it afresh, so
    // it is left as it is.
    if (highlightPopover_ && highlightPopover_->isShown() && highlightEditing_.annotation() &&
        *highlightEditing_.annotation() == annotation)
        return;
    highlightPopover().show(anchorFor(annotation.bounds(), page->index()), viewport(), annotation, {});
}

// Opens the highlight popover beside one part of the selection: the one on the current page, else
// the first on a visible page, else the first of all. For pages 3 to 5 with page 6 current and
// pages 5 and 6 visible, that is the part on page 5.
void CustomPDFView::showHighlightPopover(const std::vector<pdf::PDFPageSelection>& selection) {
    if (selection.empty())
        return;
    const pdf::PDFPageSelection* anchor = nullptr;
    for (const auto& part : selection)
        if (part.pageIndex == view_.currentPage())
            anchor = &part;
    const std::vector<int> visible = view_.visiblePages();
    for (const auto& part : selection)
        if (!anchor && std::find(visible.begin(), visible.end(), part.pageIndex) != visible.end())
            anchor = &part;
    if (!anchor)
        anchor = &selection.front();
    highlightPopover().show(anchorFor(anchor->selection.bounds, anchor->pageIndex), viewport(), std::nullopt,
                            selection);
    if (textPopover_ && textPopover_->isShown())
        textPopover_->close();
}

// Notes an edited page and starts an update unless one is under way. The page is recorded before
// any early return, so an edit put off during a drag is taken along by the next update.
void CustomPDFView::pageEdited(int page) {
    hover_.forgetPage(page);
    redrawPages_.insert(page);
    // When the whole document, read for a page Poppler cannot update, took
    // longer than a frame, a drag's steps wait for its end; the handles follow
    // the pointer meanwhile.
    if (resizer_ && resizer_->isDragging() && serialiseMs_ > frameBudgetMs)
        return;
    if (updating_) {
        updateAgain_ = true;
        return;
    }
    // Set before the timer fires, so that later edits of the same turn join this update instead of
    // starting a second one.
    updating_ = true;
    // Edits of one turn (a drag's steps, an update's pages) make one update.
    QTimer::singleShot(0, this, &CustomPDFView::updateEdited);
}

void CustomPDFView::updateEdited() {
    if (!document_ || !worker_) {
        updating_ = false;
        redrawPages_.clear();
        return;
    }
    // Poppler's page takes the layer's annotations of that page on the
    // worker; the main thread reads only the edited pages' entries.
    std::set<int> pages = std::move(redrawPages_);
    // A moved-from set has no guaranteed content, so it is emptied explicitly.
    redrawPages_.clear();
    // Shared by the answers of one update: the last of them to arrive ends it, and a single
    // failure makes the whole document be read again for all its pages.
    struct Turn {
        std::set<int> pages;
        size_t answers = 0;
        bool ok = true;
    };
    auto turn = std::make_shared<Turn>();
    turn->pages = pages;
    QPointer<CustomPDFView> self(this);
    std::weak_ptr<pdf::PDFWorker> weakWorker = worker_;
    for (int index : pages) {
        const auto page = document_->page(index);
        if (!page || page->hasInlineAnnotations()) {
            // Such a page counts as answered and failed at once. With pages 2 and 5 edited and 5
            // refused here, the worker's answer for page 2 is the second of two and leads to the
            // reload.
            turn->ok = false;
            ++turn->answers;
            continue;
        }
        worker_->updateAnnotations(index, pdf::PDFWorker::annotationStates(*page),
                                   [self, weakWorker, turn](bool ok) {
                                       turn->ok = turn->ok && ok;
                                       if (++turn->answers < turn->pages.size())
                                           return;
                                       // For a document shown before, nothing more is to be done:
                                       // setDocument has already reset the update flags.
                                       if (!self || weakWorker.lock() != self->worker_)
                                           return;
                                       if (turn->ok)
                                           self->editedPagesUpdated(turn->pages);
                                       else
                                           self->reloadDocument(turn->pages);
                                   });
    }
    // A further round can find nothing to do: edits of pages 2 and 3 in one turn ask for another
    // round, yet the first takes both. When every page was refused in the loop above, no worker
    // answer will come, so the reload starts here.
    if (pages.empty())
        editedPagesUpdated(pages);
    else if (turn->answers == pages.size())
        reloadDocument(pages);
}

void CustomPDFView::reloadDocument(std::set<int> pages) {
    // A page Poppler could not make as the layer holds it (a subtype it
    // cannot add, annotations written inside the page's array): it reads
    // the whole edited document instead.
    QElapsedTimer serialising;
    serialising.start();
    const auto data = document_ ? document_->data() : std::nullopt;
    // This time decides in pageEdited whether the steps of a later drag still update the pages or
    // wait for its end.
    serialiseMs_ = double(serialising.nsecsElapsed()) / 1e6;
    if (!data || !worker_) {
        // The update is ended even without data; otherwise updating_ would stay set and no later
        // edit would reach the screen.
        editedPagesUpdated(pages);
        return;
    }
    ++documentReloads_;
    QPointer<CustomPDFView> self(this);
    std::weak_ptr<pdf::PDFWorker> weakWorker = worker_;
    // The result is not looked at, so the update ends after a failed reload as well.
    worker_->reload(*data, [self, weakWorker, pages](bool) {
        if (self && weakWorker.lock() == self->worker_)
            self->editedPagesUpdated(pages);
    });
}

// Ends an update: the edited pages are marked for rendering again, and if more edits came in
// meanwhile, the next round is started.
void CustomPDFView::editedPagesUpdated(const std::set<int>& pages) {
    for (int page : pages) {
        // The old image stands in, stretched if need be, until the new one comes.
        if (auto found = cache_.find(page); found != cache_.end())
            found->second.pixelsPerPoint = -1;
        // Without this, a request made before the edit would keep the next paint from asking for
        // the changed page.
        pending_.erase(page);
    }
    updating_ = false;
    if (updateAgain_) {
        updateAgain_ = false;
        updating_ = true;
        QTimer::singleShot(0, this, &CustomPDFView::updateEdited);
    }
    viewport()->update();
}

} // namespace lv

/*
 * Lays a document's pages out as one scrolling column and converts points between page space, the
 * turned page as shown, the column and the viewport. pages_ holds each page's unscaled box and
 * turn, and tops_ its scaled top edge at the same index, so whatever alters pages_ or scale_ must
 * end in relayout before positions are read. relayout passes on to setScrollPosition, which clamps
 * scroll_ and settles currentPage_. scroll_ is the column point at the viewport's top-left corner.
 * A place that has to survive a new layout is taken beforehand as a Destination in page space,
 * which neither scale nor page size changes.
 */
#include "platform/pdf/PDFView.h"

#include "platform/pdf/PDFDocument.h"

#include <algorithm>
#include <cmath>

namespace lv::pdf {

namespace {

// Each zoom step multiplies or divides the scale by this.
constexpr double zoomStep = 1.25;

} // namespace

// Maps page space, y upward, to the turned page at scale 1, with its origin at the top left and y
// downward. On a 612 by 792 page whose box starts at the origin, (100, 700) shows at (100, 92)
// unturned and at (700, 100) when turned by 90.
QPointF PDFView::shownPoint(const QPointF& point, const PageGeometry& page) {
    const double u = point.x() - page.bounds.left(), v = point.y() - page.bounds.top();
    const double w = page.bounds.width(), h = page.bounds.height();
    switch (page.rotation) {
    case 90:
        return {v, u};
    case 180:
        return {w - u, v};
    case 270:
        return {h - v, w - u};
    default:
        return {u, h - v};
    }
}

// The exact inverse of shownPoint, case by case; a change to one needs the matching change in the
// other. At 270, x = h - v and y = w - u, hence u = w - y and v = h - x.
QPointF PDFView::pagePoint(const QPointF& shown, const PageGeometry& page) {
    const double w = page.bounds.width(), h = page.bounds.height();
    double u = 0, v = 0;
    switch (page.rotation) {
    case 90:
        u = shown.y(), v = shown.x();
        break;
    case 180:
        u = w - shown.x(), v = shown.y();
        break;
    case 270:
        u = w - shown.y(), v = h - shown.x();
        break;
    default:
        u = shown.x(), v = h - shown.y();
        break;
    }
    return {page.bounds.left() + u, page.bounds.top() + v};
}

// Two opposite corners are enough because the turns are quarter turns. Either axis may come out
// reversed, so the rectangle is normalized.
QRectF PDFView::pageRectFromShown(const QRectF& shown, const PageGeometry& page) {
    return QRectF(pagePoint(shown.topLeft(), page), pagePoint(shown.bottomRight(), page)).normalized();
}

namespace {

// A page without a usable box still takes a place in the column.
PDFView::PageGeometry usable(PDFView::PageGeometry geometry) {
    // Only the box is replaced; the rotation stays.
    if (geometry.bounds.width() <= 0 || geometry.bounds.height() <= 0)
        geometry.bounds = QRectF(0, 0, 612, 792);
    return geometry;
}

} // namespace

std::vector<PDFView::PageGeometry> PDFView::pageGeometries(const PDFDocument& document) {
    std::vector<PageGeometry> pages;
    const int count = document.pageCount();
    pages.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const auto page = document.page(i);
        pages.push_back(usable({page->bounds(), page->rotation()}));
    }
    return pages;
}

// Loads a document of its own from the path, so no document already open is touched. A failed load
// gives an empty list, the same as a document without pages.
std::vector<PDFView::PageGeometry> PDFView::readPageGeometries(const QString& path,
                                                               const QByteArray& password) {
    PDFDocument document;
    if (!(password.isEmpty() ? document.load(path) : document.load(path, password)))
        return {};
    return pageGeometries(document);
}

// Setting the same document again keeps the scroll and selections, unless the layout is still
// provisional; then the real page boxes are read.
void PDFView::setDocument(PDFDocument* document) {
    if (document == document_ && !provisional_)
        return;
    provisional_ = false;
    adopt(document, document ? pageGeometries(*document) : std::vector<PageGeometry>{});
}

// Gives every page the first page's box and turn, so the column can be shown before the others are
// read. setPageGeometries later puts the real ones in place.
void PDFView::setDocument(PDFDocument* document, const PDFDocument::FirstPage& first) {
    provisional_ = true;
    adopt(document, std::vector<PageGeometry>(size_t(std::max(0, first.pageCount)),
                                              usable({first.bounds, first.rotation})));
}

void PDFView::adopt(PDFDocument* document, std::vector<PageGeometry> pages) {
    document_ = document;
    destination_.reset();
    selection_.clear();
    highlighted_.clear();
    pages_ = std::move(pages);
    scroll_ = {};
    // With -1 here, relayout reports a page change for any document that has pages, even if page 0
    // was current before.
    currentPage_ = -1;
    if (autoScales_)
        scale_ = fittingScale();
    relayout(std::nullopt);
    notify();
}

void PDFView::setPageGeometries(std::vector<PageGeometry> pages) {
    // Taken before pages_ is replaced, since it is worked out from the old boxes and tops.
    const auto keep = currentDestination();
    provisional_ = false;
    pages_ = std::move(pages);
    for (PageGeometry& page : pages_)
        page = usable(page);
    if (autoScales_)
        scale_ = fittingScale();
    // A place on a page the real count lacks falls back to the top.
    relayout(keep && keep->pageIndex < pageCount() ? keep : std::nullopt);
    notify();
}

// The scale at which the widest page fills the viewport between its side margins: 918 units of
// free width and a widest page of 612 give 1.5, before the limits apply. With no pages or no room
// it returns the present scale, so callers can assign the result unchecked.
double PDFView::fittingScale() const {
    double widest = 0;
    for (const PageGeometry& page : pages_)
        widest = std::max(widest, page.displaySize().width());
    if (widest <= 0 || viewport_.width() <= 2 * pageMargin)
        return scale_;
    return std::clamp((viewport_.width() - 2 * pageMargin) / widest, minimumScaleFactor, maximumScaleFactor);
}

// Rebuilds the column, then scrolls to `keep`; without one, scroll_ stays as it was apart from
// clamping.
void PDFView::relayout(const std::optional<Destination>& keep) {
    tops_.resize(pages_.size());
    double y = pageMargin, widest = 0;
    for (size_t i = 0; i < pages_.size(); ++i) {
        const QSizeF size = pages_[i].displaySize() * scale_;
        tops_[i] = y;
        y += size.height() + pageMargin;
        widest = std::max(widest, size.width());
    }
    height_ = pages_.empty() ? 0 : y;
    columnWidth_ = pages_.empty() ? 0 : widest + 2 * pageMargin;
    // scrollFor reads tops_ and columnWidth_, so it has to come after both are rebuilt. In page
    // space y runs upward, so top() plus height is the rectangle's upper edge.
    if (keep)
        scroll_ =
            scrollFor(keep->pageIndex, QPointF(keep->rect.left(), keep->rect.top() + keep->rect.height()));
    setScrollPosition(scroll_);
    if (layoutChanged_)
        layoutChanged_();
}

// Never smaller than the viewport: a narrower column is then centred by pageRect, and its scroll
// range is zero.
QSizeF PDFView::documentSize() const {
    return {std::max(columnWidth_, viewport_.width()), std::max(height_, viewport_.height())};
}

QRectF PDFView::pageRect(int index) const {
    if (index < 0 || index >= pageCount())
        return {};
    const QSizeF size = pages_[size_t(index)].displaySize() * scale_;
    const double left = (documentSize().width() - size.width()) / 2;
    return {QPointF(left, tops_[size_t(index)]), size};
}

// Callers may pass any position; it is clamped here. The current page is updated before
// layoutChanged_ runs, so a listener sees both in step.
void PDFView::setScrollPosition(const QPointF& position) {
    const QSizeF total = documentSize();
    const QPointF clamped(std::clamp(position.x(), 0.0, std::max(0.0, total.width() - viewport_.width())),
                          std::clamp(position.y(), 0.0, std::max(0.0, total.height() - viewport_.height())));
    const bool moved = clamped != scroll_;
    scroll_ = clamped;
    updateCurrentPage();
    if (moved && layoutChanged_)
        layoutChanged_();
}

void PDFView::updateCurrentPage() {
    int page = -1;
    if (!pages_.empty()) {
        // The first page whose bottom lies below the top of the visible area.
        const double y = scroll_.y();
        // The last page stands when none ends below the top edge.
        page = pageCount() - 1;
        for (int i = 0; i < pageCount(); ++i)
            if (tops_[size_t(i)] + pages_[size_t(i)].displaySize().height() * scale_ > y) {
                page = i;
                break;
            }
    }
    if (page == currentPage_)
        return;
    currentPage_ = page;
    if (pageChanged_)
        pageChanged_();
}

std::vector<int> PDFView::visiblePages() const {
    std::vector<int> out;
    if (viewport_.isEmpty())
        return out;
    const double top = scroll_.y(), bottom = scroll_.y() + viewport_.height();
    // The column is sorted by top: start at the first page that ends below the top.
    auto first = std::upper_bound(tops_.begin(), tops_.end(), top);
    // upper_bound finds the first page starting below the top, so the one before it may still
    // reach into view. With tops 10, 420 and 830, heights of 400 and a scroll of 415, the walk
    // starts at page 0, drops it because it ends at 410, and takes page 1.
    int i = std::max(0, int(first - tops_.begin()) - 1);
    for (; i < pageCount() && tops_[size_t(i)] < bottom; ++i)
        if (tops_[size_t(i)] + pages_[size_t(i)].displaySize().height() * scale_ > top)
            out.push_back(i);
    return out;
}

std::optional<int> PDFView::pageAt(const QPointF& viewPoint) const {
    const QPointF point = viewPoint + scroll_;
    for (int i : visiblePages())
        if (pageRect(i).contains(point))
            return i;
    return std::nullopt;
}

// Ignores x and splits the gap between two pages in half: with a margin of 10 and a page ending at
// 410, y 414 still belongs to it and 415 to the next.
int PDFView::pageNearest(const QPointF& viewPoint) const {
    if (pages_.empty())
        return -1;
    const double y = viewPoint.y() + scroll_.y();
    // The first page whose bottom lies below the point; past the last, the last.
    for (int i = 0; i < pageCount(); ++i)
        if (y < tops_[size_t(i)] + pages_[size_t(i)].displaySize().height() * scale_ + pageMargin / 2)
            return i;
    return pageCount() - 1;
}

std::vector<PDFPageSelection> PDFView::selectionBetween(int fromPage, const QPointF& from, int toPage,
                                                        const QPointF& to) const {
    std::vector<PDFPageSelection> out;
    if (!document_ || fromPage < 0 || toPage < 0 || fromPage >= pageCount() || toPage >= pageCount())
        return out;
    std::optional<QPointF> start = from, end = to;
    // An upward drag is turned round, pages and points together. From page 4 to page 2, page 2
    // runs from `to` to its end, page 3 is taken whole, and page 4 runs from its start to `from`.
    if (toPage < fromPage) {
        std::swap(fromPage, toPage);
        std::swap(start, end);
    }
    for (int i = fromPage; i <= toPage; ++i) {
        const auto page = document_->page(i);
        if (!page)
            continue;
        const auto part =
            page->selectionBetween(i == fromPage ? start : std::nullopt, i == toPage ? end : std::nullopt);
        if (part)
            out.push_back({i, *part, part->lines.empty() ? std::vector<QRectF>{part->bounds} : part->lines});
    }
    return out;
}

QPointF PDFView::convertFromPage(const QPointF& pagePoint, int pageIndex) const {
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    // Turn first, then scale, then the page's place in the column, then the scroll; convertToPage
    // undoes these in reverse order.
    return pageRect(pageIndex).topLeft() + shownPoint(pagePoint, pages_[size_t(pageIndex)]) * scale_ -
           scroll_;
}

QPointF PDFView::convertToPage(const QPointF& viewPoint, int pageIndex) const {
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    const QPointF shown = (viewPoint + scroll_ - pageRect(pageIndex).topLeft()) / scale_;
    return pagePoint(shown, pages_[size_t(pageIndex)]);
}

QRectF PDFView::convertRectFromPage(const QRectF& rect, int pageIndex) const {
    return QRectF(convertFromPage(rect.topLeft(), pageIndex), convertFromPage(rect.bottomRight(), pageIndex))
        .normalized();
}

QPointF PDFView::scrollFor(int pageIndex, const QPointF& point) const {
    if (pageIndex < 0 || pageIndex >= pageCount())
        return scroll_;
    // Adding scroll_ cancels the subtraction in convertFromPage, leaving a column position that
    // doesn't depend on the present scroll.
    return convertFromPage(point, pageIndex) + scroll_;
}

// The destination is recorded as asked for, even if clamping stops the scroll short or the index
// is out of range; the overload taking a point ignores such an index altogether.
void PDFView::go(const QRectF& rect, const PDFPage& page) {
    destination_ = Destination{page.index(), rect};
    if (page.index() >= 0 && page.index() < pageCount()) {
        // The rectangle's top-left corner as it shows on the (possibly turned) page.
        const QRectF shown = convertRectFromPage(rect, page.index());
        setScrollPosition(shown.topLeft() + scroll_);
    }
    notify();
}

void PDFView::go(int pageIndex, const QPointF& point) {
    if (pageIndex < 0 || pageIndex >= pageCount())
        return;
    destination_ = Destination{pageIndex, QRectF(point, QSizeF(0, 0))};
    setScrollPosition(scrollFor(pageIndex, point));
    notify();
}

void PDFView::goToPage(int pageIndex) {
    // The corner shown at the top left depends on the turn: the box's upper left when unturned,
    // its lower left at 90.
    if (pageIndex >= 0 && pageIndex < pageCount())
        go(pageIndex, pagePoint(QPointF(0, 0), pages_[size_t(pageIndex)]));
}

std::optional<PDFView::Destination> PDFView::currentDestination() const {
    if (currentPage_ < 0 || viewport_.isEmpty())
        return std::nullopt;
    const QRectF shown = pageRect(currentPage_).translated(-scroll_);
    // The viewport's origin, moved to the nearest point of the page. If the page starts 94 to the
    // right of the viewport's edge, x becomes 94, so the result lies on the page and not in the
    // margin.
    const QPointF corner(std::clamp(0.0, shown.left(), shown.right()),
                         std::clamp(0.0, shown.top(), shown.bottom()));
    return Destination{currentPage_, QRectF(convertToPage(corner, currentPage_), QSizeF(0, 0))};
}

void PDFView::setCurrentSelection(std::vector<PDFPageSelection> selection) {
    selection_ = std::move(selection);
    notify();
}

void PDFView::setHighlightedSelections(std::vector<PDFPageSelection> selections) {
    highlighted_ = std::move(selections);
    notify();
}

// Brings the selection's first line into view. Each axis moves only if the line sticks out along
// it, and then centres it: at scroll 1000 in a viewport 600 high, a line shown from 900 to 920
// gives 1000 + 910 - 300 = 1610.
void PDFView::scrollSelectionToVisible(const PDFPageSelection& selection) {
    const QRectF pageSpace = selection.rects.empty() ? selection.selection.bounds : selection.rects.front();
    if (pageSpace.isNull() || selection.pageIndex < 0 || selection.pageIndex >= pageCount())
        return;
    const QRectF shown = convertRectFromPage(pageSpace, selection.pageIndex);
    const QRectF visible(QPointF(0, 0), viewport_);
    if (visible.contains(shown))
        return;
    QPointF target = scroll_;
    if (shown.top() < 0 || shown.bottom() > viewport_.height())
        target.setY(scroll_.y() + shown.center().y() - viewport_.height() / 2);
    if (shown.left() < 0 || shown.right() > viewport_.width())
        target.setX(scroll_.x() + shown.center().x() - viewport_.width() / 2);
    setScrollPosition(target);
}

// `change` must be what alters the scale or viewport, because the place, page and width test have
// to be measured against the old layout. Vertically the place at the top edge is kept; only the
// horizontal position is recentred.
void PDFView::relayoutKeepingCentre(const std::function<void()>& change) {
    const auto keep = currentDestination();
    // A page shown whole across stays centred: a wider page elsewhere (a
    // turned one) would otherwise leave it at the left edge.
    const int page = currentPage_;
    const QRectF shown = page >= 0 ? pageRect(page).translated(-scroll_) : QRectF();
    const bool whole = page >= 0 && shown.left() >= 0 && shown.right() <= viewport_.width();
    change();
    relayout(keep);
    // Uses the page noted earlier, as relayout may have changed currentPage_.
    if (whole && page < pageCount())
        setScrollPosition(QPointF(pageRect(page).center().x() - viewport_.width() / 2, scroll_.y()));
}

void PDFView::setViewportSize(const QSizeF& size) {
    if (size == viewport_)
        return;
    relayoutKeepingCentre([&] {
        viewport_ = size;
        if (autoScales_)
            scale_ = fittingScale();
    });
}

void PDFView::setScaleFactor(double scale) {
    // Comes before the early return, so asking for the scale already in use still stops the fit
    // from following the viewport.
    autoScales_ = false;
    const double clamped = std::clamp(scale, minimumScaleFactor, maximumScaleFactor);
    // NaN compares false with both limits, so clamp would let it through to the layout.
    if (std::isnan(scale) || clamped == scale_)
        return;
    relayoutKeepingCentre([&] { scale_ = clamped; });
}

// Turning it off leaves the scale as it is. Turning it on without pages or viewport width changes
// nothing yet; adopt, setPageGeometries and setViewportSize fit again later.
void PDFView::setAutoScales(bool on) {
    autoScales_ = on;
    if (!on)
        return;
    const double fit = fittingScale();
    if (fit == scale_)
        return;
    relayoutKeepingCentre([&] { scale_ = fit; });
}

// Goes through setScaleFactor, so a zoom step ends automatic fitting and stops at the limits.
void PDFView::zoomIn() {
    setScaleFactor(scale_ * zoomStep);
}

void PDFView::zoomOut() {
    setScaleFactor(scale_ / zoomStep);
}

} // namespace lv::pdf

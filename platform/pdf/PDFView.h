#pragma once

#include "platform/pdf/PDFDocument.h"
#include "platform/pdf/PDFPage.h"
#include "platform/pdf/PDFSelection.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

namespace lv::pdf {

// Text chosen on one page of a multi-page selection. `rects` are the marked
// lines in page space (a find match's boxes); `color` none draws in the
// view's own selection colour.
struct PDFPageSelection {
    int pageIndex = 0;
    PDFSelection selection;
    std::vector<QRectF> rects = {};
    std::optional<QColor> color = std::nullopt;
};

// Where a view on a PDF document is and what is selected in it: the pages in
// one column, their scale, the scrolled position and the visible part. The
// reader's widget draws from this state and scrolls when it changes;
// navigation code works on it alone, so it runs and is tested without a
// window. View coordinates are device-independent pixels from the top left of
// the visible area; document coordinates from the top left of the column.
class PDFView {
public:
    static constexpr double minimumScaleFactor = 0.1;
    static constexpr double maximumScaleFactor = 4.0;
    // Space around and between pages, in view pixels at any scale.
    static constexpr double pageMargin = 8;

    struct PageGeometry {
        QRectF bounds; // the crop box in page space
        int rotation = 0;
        // The page as shown upright, in points.
        QSizeF displaySize() const {
            return rotation % 180 == 0 ? bounds.size() : QSizeF(bounds.height(), bounds.width());
        }
    };

    // A point of the page as it shows upright (in points from the top left of
    // the turned page, as Poppler reports links, destinations and matches) in
    // page space, and back.
    static QPointF pagePoint(const QPointF& shownPoint, const PageGeometry& page);
    static QPointF shownPoint(const QPointF& pagePoint, const PageGeometry& page);
    static QRectF pageRectFromShown(const QRectF& shown, const PageGeometry& page);

    PDFDocument* document() const { return document_; }
    // A new document drops the destination and the selections of the old one
    // and lays out its pages from their crop boxes and rotations.
    void setDocument(PDFDocument* document);
    // The first page shows before every page is read: the document's pages
    // laid out shaped like its first until setPageGeometries() brings them all.
    void setDocument(PDFDocument* document, const PDFDocument::FirstPage& first);
    // Every page's geometry (from readPageGeometries); the place shown stays.
    void setPageGeometries(std::vector<PageGeometry> pages);
    // Whether the layout still waits for setPageGeometries().
    bool isProvisional() const { return provisional_; }
    // The crop box and rotation of every page of the file, read with a qpdf
    // document of its own, so any thread may call it; empty when the file
    // does not open.
    static std::vector<PageGeometry> readPageGeometries(const QString& path, const QByteArray& password = {});
    // The same from a document already open, on the thread that owns it.
    static std::vector<PageGeometry> pageGeometries(const PDFDocument& document);
    int pageCount() const { return int(pages_.size()); }
    const std::vector<PageGeometry>& pages() const { return pages_; }

    // go(to:on:): the page region to bring into sight; its top-left corner
    // comes to the top left of the visible area as far as scrolling allows.
    void go(const QRectF& rect, const PDFPage& page);
    void go(int pageIndex, const QPointF& point);
    // The page's top-left corner as it shows (turned or not); nothing outside the pages.
    void goToPage(int pageIndex);
    struct Destination {
        int pageIndex = 0;
        QRectF rect;
    };
    // The last place gone to.
    std::optional<Destination> destination() const { return destination_; }
    // Where the view is now: the page under the top of the visible area and
    // the page point at its top-left corner (clamped to the page). Absent
    // without pages or before the first layout.
    std::optional<Destination> currentDestination() const;

    const std::vector<PDFPageSelection>& currentSelection() const { return selection_; }
    void setCurrentSelection(std::vector<PDFPageSelection> selection);
    const std::vector<PDFPageSelection>& highlightedSelections() const { return highlighted_; }
    void setHighlightedSelections(std::vector<PDFPageSelection> selections);
    // Brings the selection's first rectangle into sight, moving only as far as needed.
    void scrollSelectionToVisible(const PDFPageSelection& selection);

    // The size of the visible area; none (empty) until the widget is laid out.
    QSizeF viewportSize() const { return viewport_; }
    void setViewportSize(const QSizeF& size);

    double scaleFactor() const { return scale_; }
    // Clamped to 0.1 ..< 4.0; turns automatic scaling off. The place shown stays.
    void setScaleFactor(double scale);
    // On: the scale follows the visible width so the widest page fits.
    bool autoScales() const { return autoScales_; }
    void setAutoScales(bool on);
    void zoomIn();
    void zoomOut();

    QSizeF documentSize() const;
    // A page's rectangle in document coordinates.
    QRectF pageRect(int index) const;
    QPointF scrollPosition() const { return scroll_; }
    // Clamped to the scrollable range.
    void setScrollPosition(const QPointF& position);

    // The page under the top of the visible area (the next one below when the
    // top falls between pages); -1 without pages.
    int currentPage() const { return currentPage_; }
    // Pages meeting the visible area, top to bottom; empty before the first layout.
    std::vector<int> visiblePages() const;
    // The page under a view point, if any.
    std::optional<int> pageAt(const QPointF& viewPoint) const;
    // The page under a view point or, between or beside pages, the nearest
    // one in the column; -1 without pages.
    int pageNearest(const QPointF& viewPoint) const;
    // The text a drag from one page point to another selects: the rest of the
    // first page, every page between whole, the last page up to its point;
    // pages in order whichever way the drag went. Pages without text are left out.
    std::vector<PDFPageSelection> selectionBetween(int fromPage, const QPointF& from, int toPage,
                                                   const QPointF& to) const;
    QPointF convertFromPage(const QPointF& pagePoint, int pageIndex) const;
    QPointF convertToPage(const QPointF& viewPoint, int pageIndex) const;
    // A page-space rectangle as it shows in the view (rotation applied).
    QRectF convertRectFromPage(const QRectF& pageRect, int pageIndex) const;

    // Called after the destination or the selections changed.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }
    // Called after the scale, the scrolled position or the layout changed.
    void setLayoutHandler(std::function<void()> handler) { layoutChanged_ = std::move(handler); }
    // Called when currentPage() becomes another page.
    void setPageChangeHandler(std::function<void()> handler) { pageChanged_ = std::move(handler); }

private:
    void notify() const {
        if (changed_)
            changed_();
    }
    void relayout(const std::optional<Destination>& keep);
    // relayout() after the change, a page wholly in view across kept centred.
    void relayoutKeepingCentre(const std::function<void()>& change);
    void adopt(PDFDocument* document, std::vector<PageGeometry> pages);
    double fittingScale() const;
    void updateCurrentPage();
    QPointF scrollFor(int pageIndex, const QPointF& point) const;

    PDFDocument* document_ = nullptr;
    std::vector<PageGeometry> pages_;
    // Top of each page in document coordinates at the current scale.
    std::vector<double> tops_;
    double columnWidth_ = 0;
    double height_ = 0;
    QSizeF viewport_;
    QPointF scroll_;
    double scale_ = 1;
    bool autoScales_ = false;
    bool provisional_ = false;
    int currentPage_ = -1;
    std::optional<Destination> destination_;
    std::vector<PDFPageSelection> selection_;
    std::vector<PDFPageSelection> highlighted_;
    std::function<void()> changed_;
    std::function<void()> layoutChanged_;
    std::function<void()> pageChanged_;
};

} // namespace lv::pdf

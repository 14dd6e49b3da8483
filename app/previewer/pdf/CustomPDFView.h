#pragma once

#include "app/previewer/pdf/PDFAnnotationEditor.h"
#include "app/previewer/pdf/PDFHighlightEditing.h"
#include "app/previewer/pdf/PDFHoverIndex.h"
#include "app/window/library/ActionRegistry.h"
#include "lib/util/EnhancedFuture.h"
#include "platform/pdf/PDFLink.h"
#include "platform/pdf/PDFView.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QMenu;
class QPrinter;

namespace lv {

class LvPDFDocument;
class HighlightPopover;
class ResizerControl;
class TextPopover;
namespace pdf {
class PDFWorker;
}

// The reader's page view: draws the pages that the layout (pdf::PDFView) puts
// in sight from images the worker renders, the find highlights, the text
// selection and the bookmark badges; selects text by dragging, follows links,
// zooms. The main thread never waits for a page: until its image arrives a
// page shows its last image scaled, or blank paper.
class CustomPDFView : public QAbstractScrollArea, public ActionHandler {
    Q_OBJECT
public:
    explicit CustomPDFView(QWidget* parent = nullptr);
    ~CustomPDFView() override;

    pdf::PDFView& layout() { return view_; }
    const pdf::PDFView& layout() const { return view_; }

    LvPDFDocument* document() const { return document_.get(); }
    // The document, its file and the worker that draws it (none to clear). A
    // save that is still running keeps its document alive until it ends.
    // With `first`, the pages are laid out shaped like the first page until
    // the layout's setPageGeometries() brings them all.
    void setDocument(std::shared_ptr<LvPDFDocument> document, std::shared_ptr<pdf::PDFWorker> worker,
                     const QString& path,
                     const std::optional<pdf::PDFDocument::FirstPage>& first = std::nullopt);
    const QString& path() const { return path_; }
    // Every page's box once read, for the layout and the worker.
    void setPageGeometries(std::vector<pdf::PDFView::PageGeometry> pages);

    // In edit mode a press selects an annotation (and moves a note), Delete
    // removes it and a dragged text selection offers markup. Entering clears
    // the history; leaving closes both popovers, which commits their edits.
    bool inEditMode() const { return inEditMode_; }
    void setInEditMode(bool on);
    bool isDirty() const { return editor_.isDirty(); }
    PDFAnnotationEditor& editor() { return editor_; }
    // Closes the popovers, committing what they hold, whatever is active.
    void closeEditing();
    void undo();
    void redo();

    // The annotation a press at the view point would take, topmost first.
    std::optional<pdf::PDFAnnotation> topmostAnnotation(const QPointF& viewPoint) const;
    // The annotation's rectangle in document coordinates (viewport plus scroll).
    QRectF frameInDocumentView(const pdf::PDFAnnotation& annotation) const;
    // The handles' drag reports, in document coordinates.
    void resizerFrameChanged(const QRectF& old, const QRectF& current, bool resizing);
    void showHighlightPopover(const pdf::PDFAnnotation& annotation);
    void showHighlightPopover(const std::vector<pdf::PDFPageSelection>& selection);
    // Made on first use.
    ResizerControl& resizer();
    TextPopover& textPopover();
    HighlightPopover& highlightPopover();
    bool hasHighlightPopover() const { return highlightPopover_ != nullptr; }
    bool hasTextPopover() const { return textPopover_ != nullptr; }
    // Pages whose drawing waits for Poppler to read the edited document.
    bool isRedrawPending() const { return !redrawPages_.empty() || updating_; }
    // Times Poppler read the whole edited document again because a page's
    // own update fell short.
    int documentReloads() const { return documentReloads_; }
    const std::shared_ptr<pdf::PDFWorker>& worker() const { return worker_; }

    bool respondsToAction(const Selector& action) const override;
    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;
    // Writes the document over its file on a worker thread when annotations or
    // bookmarks changed; true when it wrote, false when there was nothing to
    // write. The dirty state is cleared only after the file is written; a
    // failure keeps it and gives the reason. Bookmark edits wait meanwhile.
    EnhancedFuture<bool, QString> saveChanges();
    bool isSaving() const { return saving_; }
    const PDFHoverIndex& hoverIndex() const { return hover_; }

    // The pixmap cache's bound in bytes, and what it holds now.
    void setCacheLimit(qint64 bytes) { cacheLimit_ = bytes; }
    qint64 cachedBytes() const { return cachedBytes_; }
    // Pages with a drawn image at the current scale (for tests and benchmarks).
    bool hasCurrentImage(int page) const;
    // Asks the worker for the visible pages' images it lacks; painting does
    // this too, but a reader that has just opened asks before its first paint.
    void requestImages();

    // The selected text, lines joined by line feeds.
    QString selectedText() const;
    void copySelection() const;

    // Adds the reader's items to the context menu, after the view's own.
    std::function<void(QMenu& menu, std::optional<int> page)> extendContextMenu;
    // The menu the view would show at a view point.
    std::unique_ptr<QMenu> contextMenu(const QPoint& viewPoint);

    // Prints every page, drawn by Poppler at the printer's resolution; pages
    // wider than high are turned to suit portrait paper.
    static bool printDocument(const QString& path, QPrinter& printer);
    void startPrinting();

signals:
    void currentPageChanged();
    void linkActivated(const lv::pdf::PDFLink& link);
    void imagesChanged();
    // A paint drew a page from its image at the current scale.
    void imagePainted();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A double click selects the word, a third click the line.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct CachedPage {
        QImage image;
        double pixelsPerPoint = 0;
        quint64 lastUse = 0;
    };
    void layoutChanged();
    void syncScrollBars();
    void receiveImage(int page, double pixelsPerPoint, const QImage& image);
    void trimCache();
    double pixelsPerPoint() const;
    std::optional<pdf::PDFLink> linkAt(const QPointF& viewPoint) const;
    void updateSelection(const QPointF& to);
    void scrollWhileDragging();
    void selectAt(const QPointF& viewPoint, bool line);
    void drawBadge(QPainter& painter, int page, const QRectF& shown) const;
    void activated(const pdf::PDFAnnotation& annotation);
    void deactivating();
    void placeOverlays();
    void pageEdited(int page);
    void updateEdited();
    void reloadDocument(std::set<int> pages);
    void editedPagesUpdated(const std::set<int>& pages);
    QRect anchorFor(const QRectF& pageRect, int page) const;

    pdf::PDFView view_;
    std::shared_ptr<LvPDFDocument> document_;
    QMetaObject::Connection bookmarkConnection_;
    std::shared_ptr<pdf::PDFWorker> worker_;
    QString path_;
    std::map<int, CachedPage> cache_;
    qint64 cachedBytes_ = 0;
    qint64 cacheLimit_ = 192ll * 1024 * 1024;
    quint64 useClock_ = 0;
    std::set<int> pending_;
    std::map<int, std::vector<pdf::PDFLink>> links_;
    std::set<int> linksPending_;
    quint64 geometryGeneration_ = 0;
    bool syncing_ = false;
    bool inEditMode_ = false;
    bool saving_ = false;
    PDFAnnotationEditor editor_;
    PDFHighlightEditing highlightEditing_;
    ResizerControl* resizer_ = nullptr;
    std::unique_ptr<TextPopover> textPopover_;
    std::unique_ptr<HighlightPopover> highlightPopover_;
    bool selectionIsChanging_ = false;
    bool resizerDrag_ = false;
    // A popup would take the mouse from a drag: a note's text shows at release.
    bool pressing_ = false;
    bool textPopoverAtRelease_ = false;
    std::set<int> redrawPages_;
    mutable PDFHoverIndex hover_;
    bool updating_ = false;
    bool updateAgain_ = false;
    int documentReloads_ = 0;
    // The main thread's time for the document's bytes at the last reload.
    double serialiseMs_ = 0;
    static constexpr double frameBudgetMs = 8;
    // Where a drag started, as a point of its page, and where the pointer is.
    std::optional<QPointF> dragStart_;
    std::optional<int> dragPage_;
    std::optional<QPointF> dragPoint_;
    struct DoubleClick {
        QPointF at;
        QElapsedTimer timer;
    };
    std::optional<DoubleClick> lastDoubleClick_;
    std::optional<pdf::PDFLink> pressedLink_;
};

} // namespace lv

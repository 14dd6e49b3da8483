#include "app/previewer/pdf/CustomPDFView.h"

#include "app/previewer/pdf/PDFReaderRules.h"
#include "app/util/LocalizedString.h"
#include "lib/fulltext/LvPDFDocument.h"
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

#include <cmath>

namespace lv {

CustomPDFView::CustomPDFView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    view_.setLayoutHandler([this] { layoutChanged(); });
    view_.setChangeHandler([this] { viewport()->update(); });
    view_.setPageChangeHandler([this] { emit currentPageChanged(); });
}

CustomPDFView::~CustomPDFView() = default;

void CustomPDFView::setDocument(std::shared_ptr<LvPDFDocument> document,
                                std::shared_ptr<pdf::PDFWorker> worker, const QString& path,
                                const std::optional<pdf::PDFDocument::FirstPage>& first) {
    QObject::disconnect(bookmarkConnection_);
    document_ = std::move(document);
    worker_ = std::move(worker);
    path_ = path;
    cache_.clear();
    cachedBytes_ = 0;
    pending_.clear();
    links_.clear();
    linksPending_.clear();
    dragStart_.reset();
    pressedLink_.reset();
    isDirty_ = false;
    // A view never shown has no layout yet: its pages are not visible.
    view_.setViewportSize(isVisible() ? QSizeF(viewport()->size()) : QSizeF());
    if (first && document_)
        view_.setDocument(document_.get(), *first);
    else
        view_.setDocument(document_.get());
    if (document_)
        bookmarkConnection_ = connect(document_.get(), &LvPDFDocument::PDFDocumentBookmarkChanged, viewport(),
                                      qOverload<>(&QWidget::update));
    layoutChanged();
}

void CustomPDFView::setPageGeometries(std::vector<pdf::PDFView::PageGeometry> pages) {
    ++geometryGeneration_;
    links_.clear();
    linksPending_.clear();
    if (worker_)
        worker_->setPages(pages);
    view_.setPageGeometries(std::move(pages));
    viewport()->update();
}

double CustomPDFView::pixelsPerPoint() const {
    return view_.scaleFactor() * devicePixelRatioF();
}

bool CustomPDFView::hasCurrentImage(int page) const {
    const auto found = cache_.find(page);
    return found != cache_.end() && std::abs(found->second.pixelsPerPoint - pixelsPerPoint()) < 1e-9;
}

void CustomPDFView::layoutChanged() {
    syncScrollBars();
    viewport()->update();
}

void CustomPDFView::syncScrollBars() {
    syncing_ = true;
    const QSizeF total = view_.documentSize(), visible = view_.viewportSize();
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
    view_.setViewportSize(viewport()->size());
    layoutChanged();
}

void CustomPDFView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    view_.setViewportSize(viewport()->size());
    layoutChanged();
}

void CustomPDFView::scrollContentsBy(int, int) {
    if (syncing_)
        return;
    view_.setScrollPosition(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    viewport()->update();
}

void CustomPDFView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Window));
    const QPointF scroll = view_.scrollPosition();
    const double ppp = pixelsPerPoint();
    for (int page : view_.visiblePages()) {
        const QRectF shown = view_.pageRect(page).translated(-scroll);
        painter.fillRect(shown, Qt::white);
        if (auto found = cache_.find(page); found != cache_.end()) {
            found->second.lastUse = ++useClock_;
            // An image of another scale stands in, stretched, until the new one comes.
            painter.setRenderHint(QPainter::SmoothPixmapTransform,
                                  std::abs(found->second.pixelsPerPoint - ppp) > 1e-9);
            painter.drawImage(shown, found->second.image);
        }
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
        drawSelections(view_.highlightedSelections(), QColor(255, 255, 0, 153));
        drawSelections(view_.currentSelection(), selectionColour);
        drawBadge(painter, page, shown);
    }
    requestImages();
}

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
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ribbon, QColor(220, 50, 47));
    painter.restore();
}

void CustomPDFView::requestImages() {
    if (!worker_)
        return;
    const std::vector<int> visible = view_.visiblePages();
    worker_->setWantedPages(std::set<int>(visible.begin(), visible.end()));
    const double ppp = pixelsPerPoint();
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
                self->links_[page] = std::move(links);
            });
        }
    }
}

void CustomPDFView::receiveImage(int page, double ppp, const QImage& image) {
    pending_.erase(page);
    if (image.isNull())
        return;
    if (auto found = cache_.find(page); found != cache_.end())
        cachedBytes_ -= found->second.image.sizeInBytes();
    cache_[page] = CachedPage{image, ppp, ++useClock_};
    cachedBytes_ += image.sizeInBytes();
    trimCache();
    viewport()->update();
    emit imagesChanged();
}

void CustomPDFView::trimCache() {
    const std::vector<int> visible = view_.visiblePages();
    while (cachedBytes_ > cacheLimit_) {
        auto oldest = cache_.end();
        for (auto it = cache_.begin(); it != cache_.end(); ++it)
            if (std::find(visible.begin(), visible.end(), it->first) == visible.end() &&
                (oldest == cache_.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == cache_.end())
            break;
        cachedBytes_ -= oldest->second.image.sizeInBytes();
        cache_.erase(oldest);
    }
}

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

void CustomPDFView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    pressedLink_ = linkAt(event->position());
    dragStart_.reset();
    dragPage_.reset();
    if (pressedLink_)
        return;
    dragStart_ = event->position();
    dragPage_ = view_.pageAt(event->position());
    if (!view_.currentSelection().empty())
        view_.setCurrentSelection({});
}

void CustomPDFView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        if (dragStart_ && dragPage_)
            updateSelection(event->position());
        return;
    }
    viewport()->setCursor(linkAt(event->position()) ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void CustomPDFView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    if (pressedLink_) {
        const auto link = linkAt(event->position());
        if (link && link->bounds == pressedLink_->bounds)
            emit linkActivated(*link);
    }
    pressedLink_.reset();
    dragStart_.reset();
}

void CustomPDFView::updateSelection(const QPointF& to) {
    if (!document_ || !dragStart_ || !dragPage_)
        return;
    const QPointF a = view_.convertToPage(*dragStart_, *dragPage_), b = view_.convertToPage(to, *dragPage_);
    const QRectF region = QRectF(a, b).normalized();
    const auto page = document_->page(*dragPage_);
    if (!page)
        return;
    const auto selection = page->selection(region);
    if (!selection) {
        view_.setCurrentSelection({});
        return;
    }
    view_.setCurrentSelection({{*dragPage_, *selection, {selection->bounds}}});
}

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
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void CustomPDFView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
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
        if ((image.width() > image.height()) != (target.width() > target.height()))
            image = image.transformed(QTransform().rotate(90));
        const QSizeF fitted = QSizeF(image.size()).scaled(target.size().toSize(), Qt::KeepAspectRatio);
        const QRectF placed(
            QPointF((target.width() - fitted.width()) / 2, (target.height() - fitted.height()) / 2), fitted);
        painter.drawImage(placed, image);
    }
    return painter.end();
}

void CustomPDFView::startPrinting() {
    if (path_.isEmpty())
        return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    printDocument(path_, printer);
}

EnhancedFuture<bool, QString> CustomPDFView::saveChanges() {
    using Future = EnhancedFuture<bool, QString>;
    if (!document_ || saving_ || (!isDirty_ && !document_->bookmarksChanged()))
        return Future::resolved(false);
    saving_ = true;
    QPointer<CustomPDFView> self(this);
    std::shared_ptr<LvPDFDocument> document = document_;
    const QString path = path_;
    return Future([&](const Future::Promise& promise) {
        dispatch::DispatchQueue::global().async([self, document, path, promise]() mutable {
            QString error;
            const bool written = document->write(path, &error);
            // The document is let go on the main thread, which owns it.
            dispatch::DispatchQueue::main().async(
                [self, document = std::move(document), written, error, promise] {
                    if (self && self->document_ == document) {
                        self->saving_ = false;
                        if (written)
                            self->isDirty_ = false;
                    } else if (self) {
                        self->saving_ = false;
                    }
                    promise(written ? Future::Outcome::success(true) : Future::Outcome::failure(error));
                });
        });
    });
}

} // namespace lv

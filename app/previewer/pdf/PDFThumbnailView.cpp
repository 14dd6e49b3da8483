/*
 * Lists the document's pages as small images that are rendered on demand. When the list paints a
 * row, the model answers with a cached image or with a blank one while it asks the worker; the
 * reply is cached and announced, which paints the row again. The page view supplies the page
 * geometry, the current page and the proportions for the thumbnail size. Rows are filled in
 * setWorker() from the view's layout, so the view has to be set before the worker for the list to
 * have rows.
 */
#include "app/previewer/pdf/PDFThumbnailView.h"

#include "app/previewer/pdf/CustomPDFView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/pdf/PDFWorker.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QPointer>

#include <cmath>
#include <map>
#include <set>

namespace lv {

// Pages as rows; a row's image is asked of the worker when the view first
// paints it and kept while the thumbnail size stays.
class ThumbnailModel : public QAbstractListModel {
public:
    explicit ThumbnailModel(QObject* parent) : QAbstractListModel(parent) {}

    std::shared_ptr<pdf::PDFWorker> worker;
    std::vector<pdf::PDFView::PageGeometry> pages;
    QSize size{80, 104};
    std::map<int, QImage> images;
    // Rows asked for and not yet answered, so that repeated paints do not queue the same render
    // twice.
    std::set<int> pending;

    void reset(std::shared_ptr<pdf::PDFWorker> w, std::vector<pdf::PDFView::PageGeometry> p) {
        beginResetModel();
        worker = std::move(w);
        pages = std::move(p);
        images.clear();
        pending.clear();
        endResetModel();
    }
    void setSize(const QSize& s) {
        if (s == size)
            return;
        // Row heights follow from the size as well, so the rows are reset along with the images.
        // Clearing pending lets them be asked for again at the new size.
        beginResetModel();
        size = s;
        images.clear();
        pending.clear();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(pages.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const int row = index.row();
        if (!index.isValid() || row >= int(pages.size()))
            return {};
        if (role == Qt::DisplayRole)
            return QString::number(row + 1);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignHCenter | Qt::AlignBottom);
        // Room for the image, its margins and the page number: at a width of 140, a page of 612 by
        // 792 points is 181 high and the row asks for 160 by 209.
        if (role == Qt::SizeHintRole)
            return QSize(size.width() + 20, pageSize(row).height() + 28);
        if (role != Qt::DecorationRole)
            return {};
        if (auto found = images.find(row); found != images.end())
            return found->second;
        // data() is const, yet painting is what triggers the render. The blank image holds the
        // place until dataChanged() brings the row back here.
        const_cast<ThumbnailModel*>(this)->request(row);
        QImage blank(pageSize(row), QImage::Format_RGB32);
        blank.fill(Qt::white);
        return blank;
    }
    QSize pageSize(int row) const {
        const QSizeF shown = pages[size_t(row)].displaySize();
        return QSize(size.width(),
                     std::max(1, int(std::lround(shown.height() * size.width() / shown.width()))));
    }
    void request(int row) {
        if (!worker || pending.count(row))
            return;
        pending.insert(row);
        // Pixels per point: 140 pixels for a page 612 points wide give about 0.229.
        const double ppp = size.width() / pages[size_t(row)].displaySize().width();
        QPointer<QAbstractListModel> self(this);
        const QSize asked = size;
        worker->render(row, ppp, false, [self, this, row, asked](QImage image) {
            // self is tested first, because size may not be read once the model is gone. A reply
            // for an earlier size is dropped; setSize() has already freed its row.
            if (!self || asked != size)
                return;
            pending.erase(row);
            // The row has left pending, so a failed render is tried again at the next paint.
            if (image.isNull())
                return;
            images[row] = image;
            emit dataChanged(index(row), index(row), {Qt::DecorationRole});
        });
    }
};

PDFThumbnailView::PDFThumbnailView(QWidget* parent)
    : QListView(parent), model_(new ThumbnailModel(this)),
      updateDebouncer_(Debouncer::milliseconds(100, Debouncer::Mode::both, dispatch::DispatchQueue::main())) {
    setModel(model_);
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setSpacing(4);
    setIconSize(model_->size);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!pdfView_ || !index.isValid())
            return;
        pdfView_->layout().goToPage(index.row());
    });
}

PDFThumbnailView::~PDFThumbnailView() = default;

void PDFThumbnailView::setWorker(std::shared_ptr<pdf::PDFWorker> worker) {
    model_->reset(std::move(worker),
                  pdfView_ ? pdfView_->layout().pages() : std::vector<pdf::PDFView::PageGeometry>{});
    updateThumbnailSize();
    selectCurrentPage();
}

void PDFThumbnailView::setPdfView(CustomPDFView* view) {
    // The old view must be disconnected before the pointer changes, or its scrolling would go on
    // moving the selection.
    if (pdfView_)
        disconnect(pdfView_, &CustomPDFView::currentPageChanged, this, nullptr);
    pdfView_ = view;
    // The thumbnail of the page shown is the selected one, as the view scrolls.
    if (pdfView_)
        connect(pdfView_, &CustomPDFView::currentPageChanged, this, &PDFThumbnailView::selectCurrentPage);
    updateThumbnailSize();
    selectCurrentPage();
}

void PDFThumbnailView::selectCurrentPage() {
    const int page = pdfView_ ? pdfView_->layout().currentPage() : -1;
    if (page < 0 || page >= model_->rowCount({})) {
        clearSelection();
        return;
    }
    const QModelIndex index = model_->index(page);
    // Returning here also leaves the list's scroll position alone when the row is already
    // selected.
    if (currentIndex() == index && selectionModel()->isSelected(index))
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

QSize PDFThumbnailView::thumbnailSize() const {
    return model_->size;
}

void PDFThumbnailView::updateThumbnailSize() {
    // Sized by the second page; a one-page document keeps the size it has.
    if (!pdfView_ || pdfView_->layout().pageCount() < 2)
        return;
    const QSizeF page = pdfView_->layout().pages()[1].displaySize();
    // A list 200 pixels wide gives 140, and with a second page of 612 by 792 points the size is
    // 140 by 181. The width is never below 1.
    const int width = std::max(1, int(std::lround(double(this->width()))) - 60);
    const QSize size(width, int(std::lround(page.height() * width / std::max(1.0, page.width()))));
    if (size == model_->size)
        return;
    model_->setSize(size);
    setIconSize(size);
    // The model's reset took the selection: the shown page's row is chosen again.
    selectCurrentPage();
}

void PDFThumbnailView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    QPointer<PDFThumbnailView> self(this);
    // The size change resets the model and renders anew, so a run of resize events goes through
    // the 100 ms debouncer. The list may be gone when the call comes.
    updateDebouncer_.run([self] {
        if (self)
            self->updateThumbnailSize();
    });
}

} // namespace lv

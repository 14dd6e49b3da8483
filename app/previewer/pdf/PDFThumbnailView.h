#pragma once

#include "app/previewer/pdf/PDFPreviewerSidebarView.h"
#include "lib/util/Debouncer.h"

#include <QListView>

#include <memory>

namespace lv {

namespace pdf {
class PDFWorker;
}
class ThumbnailModel;

// The thumbnail tab: every page small, drawn by the reader's worker as the
// rows come into sight; a click goes to the page, and the page the view
// shows is the selected row. The thumbnails are as wide
// as the view less 60 pixels, as high as the second page's proportions ask.
class PDFThumbnailView : public QListView, public PDFPreviewerSidebarView {
    Q_OBJECT
public:
    explicit PDFThumbnailView(QWidget* parent = nullptr);
    ~PDFThumbnailView() override;

    void setWorker(std::shared_ptr<pdf::PDFWorker> worker);
    void setPdfView(CustomPDFView* view) override;
    void setPdfDocument(LvPDFDocument* document) override { document_ = document; }
    void currentPageChanged() override {}

    void updateThumbnailSize();
    // Selects and shows the thumbnail of the view's current page.
    void selectCurrentPage();
    QSize thumbnailSize() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ThumbnailModel* model_;
    CustomPDFView* pdfView_ = nullptr;
    LvPDFDocument* document_ = nullptr;
    Debouncer updateDebouncer_;
};

} // namespace lv

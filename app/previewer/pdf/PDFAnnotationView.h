#pragma once

#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFPreviewerSidebarView.h"
#include "lib/store/FTAnnotation.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;

namespace lv {

class AnnotationListCoordinator;

// The annotation tab of the reader's sidebar: the open document's
// annotations as cards by page, kept current page by page as the page view
// edits them; a click takes the page view to the annotation.
class PDFAnnotationView : public QWidget, public PDFPreviewerSidebarView {
    Q_OBJECT
public:
    explicit PDFAnnotationView(QWidget* parent = nullptr);
    ~PDFAnnotationView() override;

    void setPdfView(CustomPDFView* view) override { pdfView_ = view; }
    void setPdfDocument(LvPDFDocument* document) override;
    // The list does not follow the page.
    void currentPageChanged() override {}

    void reloadAnnotations();
    void reloadAnnotations(int pageIndex);
    void goTo(const FTAnnotation& annotation);

    AnnotationListCoordinator& coordinator() { return *coordinator_; }
    QLabel* hint() const { return hint_; }
    // The records the list shows, shapes included; none while the hint shows.
    const std::optional<std::vector<FTAnnotation>>& currentDataset() const { return currentDataset_; }

private:
    // With a page, the list shown already keeps the other pages' cards.
    void showRecords(std::vector<FTAnnotation> records, std::optional<int> page = std::nullopt);

    QLabel* hint_ = nullptr;
    AnnotationListCoordinator* coordinator_ = nullptr;
    QPointer<CustomPDFView> pdfView_;
    QPointer<LvPDFDocument> document_;
    QMetaObject::Connection updates_;
    std::optional<std::vector<FTAnnotation>> currentDataset_;
};

} // namespace lv

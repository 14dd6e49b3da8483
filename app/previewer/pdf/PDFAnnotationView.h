#pragma once

#include "app/previewer/annotation/AnnotationData.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFPreviewerSidebarView.h"
#include "lib/store/FTAnnotation.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <set>

class QLabel;

namespace lv {

class AnnotationListCoordinator;

// The annotation tab of the reader's sidebar: the open document's
// annotations as cards by page, kept current page by page as the page view
// edits them; a click takes the page view to the annotation. The annotations
// are read on a worker, within a bound: a file of very many keeps the window
// answering. Reads asked for while one runs are gathered into the next.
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
    // What the list shows; none while the hint shows.
    const std::shared_ptr<const AnnotationData>& data() const { return data_; }
    // Whether a read runs or waits: the list may not show the document yet.
    bool isReading() const { return reading_ || wholePending_ || !pagesPending_.empty(); }

    // How long reading a document's annotations may take before the list gives up.
    static std::chrono::milliseconds& readingBound();
    // The most cards the list shows: 2,000 take about 60 ms of the main thread
    // to make and lay out (pdfedit_bench); 100,000 took 6 s, the window gone.
    static constexpr size_t maxListedMarks = 2'000;

private:
    // With a page, the list shown already keeps the other pages' cards.
    void showData(std::shared_ptr<const AnnotationData> data, std::optional<int> page = std::nullopt);
    void readNext();
    void showTooMany();

    QLabel* hint_ = nullptr;
    AnnotationListCoordinator* coordinator_ = nullptr;
    QPointer<CustomPDFView> pdfView_;
    QPointer<LvPDFDocument> document_;
    QMetaObject::Connection updates_;
    std::shared_ptr<const AnnotationData> data_;
    // Answers of reads of an earlier document are dropped.
    quint64 documentGeneration_ = 0;
    bool reading_ = false;
    bool wholePending_ = false;
    std::set<int> pagesPending_;
};

} // namespace lv

#include "app/previewer/pdf/PDFAnnotationView.h"

#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/util/LocalizedString.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace lv {

PDFAnnotationView::PDFAnnotationView(QWidget* parent)
    : QWidget(parent), hint_(new QLabel(localizedString(QStringLiteral("filedisplay.empty.anno")), this)),
      coordinator_(new AnnotationListCoordinator(nullptr, this)) {
    hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    // 15 points below the top; only one of the hint and the list shows.
    hint_->setContentsMargins(0, 15, 0, 0);
    coordinator_->setAction([this](const FTAnnotation* annotation) {
        if (annotation)
            goTo(*annotation);
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hint_, 1);
    layout->addWidget(coordinator_->scrollView(), 1);
    reloadAnnotations();
}

PDFAnnotationView::~PDFAnnotationView() = default;

void PDFAnnotationView::setPdfDocument(LvPDFDocument* document) {
    QObject::disconnect(updates_);
    document_ = document;
    // Only this document's notices count.
    if (document)
        updates_ = connect(document, &LvPDFDocument::PDFAnnotationUpdated, this,
                           qOverload<int>(&PDFAnnotationView::reloadAnnotations));
    reloadAnnotations();
}

void PDFAnnotationView::showRecords(std::vector<FTAnnotation> records, std::optional<int> page) {
    auto data = AnnotationData::make(std::nullopt, records, false);
    if (data && !data->annotations().empty()) {
        currentDataset_ = std::move(records);
        hint_->hide();
        coordinator_->scrollView()->show();
        if (page && coordinator_->showTitle())
            coordinator_->updatePage({data}, *page);
        else
            coordinator_->update({data}, true, false);
        return;
    }
    currentDataset_.reset();
    hint_->show();
    coordinator_->scrollView()->hide();
    coordinator_->update({}, true, false);
}

void PDFAnnotationView::reloadAnnotations() {
    showRecords(document_ ? getParsedAnnotations(*document_) : std::vector<FTAnnotation>{});
}

void PDFAnnotationView::reloadAnnotations(int pageIndex) {
    if (!document_)
        return;
    if (!currentDataset_) {
        reloadAnnotations();
        return;
    }
    const auto page = document_->page(pageIndex);
    if (!page)
        return;
    // The list is replaced either way: its records move instead of copying.
    std::vector<FTAnnotation> records;
    records.reserve(currentDataset_->size());
    for (FTAnnotation& record : *currentDataset_)
        if (record.pageIndex != pageIndex)
            records.push_back(std::move(record));
    currentDataset_.reset();
    for (FTAnnotation& record : getParsedAnnotations(*page))
        records.push_back(std::move(record));
    showRecords(std::move(records), pageIndex);
}

void PDFAnnotationView::goTo(const FTAnnotation& record) {
    if (!document_ || !pdfView_)
        return;
    if (const auto annotation = pdfAnnotation(record, document_))
        go(pdfView_->layout(), *annotation);
}

} // namespace lv

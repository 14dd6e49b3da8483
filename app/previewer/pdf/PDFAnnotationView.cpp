#include "app/previewer/pdf/PDFAnnotationView.h"

#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/util/LocalizedString.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"

#include <QLabel>
#include <QVBoxLayout>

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

void PDFAnnotationView::showData(std::shared_ptr<const AnnotationData> data, std::optional<int> page) {
    data_ = std::move(data);
    if (data_) {
        hint_->hide();
        coordinator_->scrollView()->show();
        if (page && coordinator_->showTitle())
            coordinator_->updatePage({data_}, *page);
        else
            coordinator_->update({data_}, true, false);
        return;
    }
    hint_->show();
    coordinator_->scrollView()->hide();
    coordinator_->update({}, true, false);
}

void PDFAnnotationView::reloadAnnotations() {
    showData(document_ ? AnnotationData::make(std::nullopt, getParsedAnnotations(*document_), false)
                       : nullptr);
}

void PDFAnnotationView::reloadAnnotations(int pageIndex) {
    if (!document_)
        return;
    if (!data_) {
        reloadAnnotations();
        return;
    }
    const auto page = document_->page(pageIndex);
    if (!page)
        return;
    // Only the page's records are read and copied; the others are shared.
    showData(data_->withPage(pageIndex, getParsedAnnotations(*page), false), pageIndex);
}

void PDFAnnotationView::goTo(const FTAnnotation& record) {
    if (!document_ || !pdfView_)
        return;
    if (const auto annotation = pdfAnnotation(record, document_))
        go(pdfView_->layout(), *annotation);
}

} // namespace lv

#include "platform/pdf/PDFView.h"

namespace lv::pdf {

void PDFView::setDocument(PDFDocument* document) {
    if (document == document_)
        return;
    document_ = document;
    destination_.reset();
    selection_.clear();
    notify();
}

void PDFView::go(const QRectF& rect, const PDFPage& page) {
    destination_ = Destination{page.index(), rect};
    notify();
}

void PDFView::setCurrentSelection(std::vector<PDFPageSelection> selection) {
    selection_ = std::move(selection);
    notify();
}

} // namespace lv::pdf

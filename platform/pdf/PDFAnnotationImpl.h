#pragma once

// Shared by the files of the PDF layer; not for its users.

#include "platform/pdf/PDFAnnotation.h"
#include "platform/pdf/PDFDocumentImpl.h"

namespace lv::pdf {

struct PDFAnnotation::Impl {
    std::shared_ptr<PDFDocumentState> document;
    int pageIndex = 0;
    QPDFObjectHandle object;
};

QRectF rectangleOf(QPDFObjectHandle array);

} // namespace lv::pdf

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
// A page object's /Rotate (inherited too) as one of 0, 90, 180, 270.
int rotationOf(QPDFObjectHandle page);

} // namespace lv::pdf

#pragma once

namespace lv {

class CustomPDFView;
class LvPDFDocument;

// A side view of the PDF reader's sidebar. Setting the document makes the
// view reload from it; currentPageChanged() follows the page view's page.
class PDFPreviewerSidebarView {
public:
    virtual ~PDFPreviewerSidebarView() = default;
    virtual void setPdfView(CustomPDFView* view) = 0;
    virtual void setPdfDocument(LvPDFDocument* document) = 0;
    virtual void currentPageChanged() = 0;
};

} // namespace lv

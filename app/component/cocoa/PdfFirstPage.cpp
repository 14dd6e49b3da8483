#include "app/component/cocoa/PdfFirstPage.h"

#include <poppler-qt6.h>

#include <memory>

namespace lv {

QImage pdfFirstPage(const QString& path, double dpi) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    std::unique_ptr<Poppler::Page> page = document->page(0);
    return page ? page->renderToImage(dpi, dpi) : QImage();
}

} // namespace lv

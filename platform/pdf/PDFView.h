#pragma once

#include "platform/pdf/PDFPage.h"
#include "platform/pdf/PDFSelection.h"

#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

namespace lv::pdf {

class PDFDocument;

// Text chosen on one page of a multi-page selection.
struct PDFPageSelection {
    int pageIndex = 0;
    PDFSelection selection;
};

// Where a view on a PDF document is and what is selected in it. The reader's
// widget draws from this state and scrolls when it changes; navigation code
// works on it alone, so it runs and is tested without a window.
class PDFView {
public:
    PDFDocument* document() const { return document_; }
    // A new document drops the destination and the selection of the old one.
    void setDocument(PDFDocument* document);

    // go(to:on:): the page region to bring into sight.
    void go(const QRectF& rect, const PDFPage& page);
    struct Destination {
        int pageIndex = 0;
        QRectF rect;
    };
    std::optional<Destination> destination() const { return destination_; }

    const std::vector<PDFPageSelection>& currentSelection() const { return selection_; }
    void setCurrentSelection(std::vector<PDFPageSelection> selection);

    // Called after the destination or the selection changed.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    void notify() const {
        if (changed_)
            changed_();
    }
    PDFDocument* document_ = nullptr;
    std::optional<Destination> destination_;
    std::vector<PDFPageSelection> selection_;
    std::function<void()> changed_;
};

} // namespace lv::pdf

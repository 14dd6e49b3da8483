#pragma once

#include <QPointF>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace lv::pdf {

// A place in a document: a page and, when the file names one, the point of
// the page (page space) to bring to the top left of the view.
struct PDFDestination {
    int pageIndex = 0;
    std::optional<QPointF> point;
    friend bool operator==(const PDFDestination&, const PDFDestination&) = default;
};

// One entry of a document's outline (its table of contents); the root has no
// label and holds the top-level entries.
struct PDFOutline {
    QString label;
    std::optional<PDFDestination> destination;
    // A web address instead of a place in the document.
    QUrl url;
    // The file asks for the entry to show expanded.
    bool isOpen = false;
    std::vector<PDFOutline> children;
};

} // namespace lv::pdf

#pragma once

#include <QRectF>
#include <QString>

#include <vector>

namespace lv::pdf {

// The text of a page region: the characters whose boxes meet the region, their
// bounding box in page space, and how many separate runs of text they form.
struct PDFSelection {
    QString string;
    QRectF bounds;
    int numberOfTextRanges = 0;
    // The bounding box of the selected characters of each line, in reading order.
    std::vector<QRectF> lines;
};

} // namespace lv::pdf

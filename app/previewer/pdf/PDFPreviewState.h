#pragma once

#include <QByteArray>
#include <QPointF>
#include <QStringList>

#include <optional>

namespace lv {

// The PDF reader's view state, kept per attachment by the file display: a
// JSON object with exactly the keys "zoomFactor" (-1 while the view scales
// itself), "visiblePoint" ([x, y] in page space), "visiblePage" and
// "expandedOutlines" (outline labels).
struct PDFPreviewState {
    double zoomFactor = -1;
    QPointF visiblePoint;
    int visiblePage = 0;
    QStringList expandedOutlines;

    // None for no data, damaged data, a missing key or a key of the wrong type.
    static std::optional<PDFPreviewState> decoded(const std::optional<QByteArray>& data);
    // None when a number cannot be written (not finite).
    std::optional<QByteArray> encoded() const;
    bool operator==(const PDFPreviewState&) const = default;
};

} // namespace lv

#pragma once

#include "platform/pdf/PDFAnnotation.h"
#include "platform/pdf/PDFPage.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;

namespace lv {

// A squiggly mark: written to the file as a text-markup annotation /Squiggly
// with its quadrilateral points and its author under /T; a mark spanning
// several lines draws its own zig-zags.
class PDFAnnotationSquiggly {
public:
    explicit PDFAnnotationSquiggly(pdf::PDFAnnotation annotation);
    // A new mark at the end of the page's annotations.
    static PDFAnnotationSquiggly create(pdf::PDFPage& page, const QRectF& bounds,
                                        const std::vector<QPointF>& quadrilateralPoints, const QColor& color);

    const pdf::PDFAnnotation& annotation() const { return annotation_; }

    std::optional<QString> userName() const { return annotation_.userName(); }
    // An absent or empty name keeps the one there is.
    void setUserName(const std::optional<QString>& name);

    // Draws one zig-zag per marked line in page space, stroked in the mark's
    // colour with round caps and joins and the painter's pen width; false, with
    // nothing drawn, for a mark of one line, which the page's own drawing shows.
    bool draw(QPainter& painter) const;

private:
    pdf::PDFAnnotation annotation_;
};

// What every annotation offers the reader's popovers.
namespace PDFAnnotationExtra {
void setPopupWithGenericType(pdf::PDFAnnotation& annotation, const pdf::PDFAnnotation& popup);
// Sets the note; no undo step is recorded.
void addNote(pdf::PDFAnnotation& annotation, const QString& note);
} // namespace PDFAnnotationExtra

} // namespace lv

/*
 * Creates, draws and edits one squiggly text-markup annotation. A new mark is first added to the
 * page, then coloured and wrapped. Drawing reads the bounds, points and colour back from that
 * annotation, so the wrapper holds no second copy of them. Two free functions pass a popup or a
 * note on to an annotation of any type.
 */
#include "lib/fulltext/gui/PDFAnnotationSquiggly.h"

#include "lib/util/gui/PathHelpers.h"

#include <QPainter>
#include <QPainterPath>

namespace lv {

PDFAnnotationSquiggly::PDFAnnotationSquiggly(pdf::PDFAnnotation annotation)
    : annotation_(std::move(annotation)) {}

PDFAnnotationSquiggly PDFAnnotationSquiggly::create(pdf::PDFPage& page, const QRectF& bounds,
                                                    const std::vector<QPointF>& quadrilateralPoints,
                                                    const QColor& color) {
    pdf::PDFAnnotation annotation =
        page.addAnnotation(QStringLiteral("Squiggly"), bounds, quadrilateralPoints);
    annotation.setColor(color);
    return PDFAnnotationSquiggly(std::move(annotation));
}

void PDFAnnotationSquiggly::setUserName(const std::optional<QString>& name) {
    if (name && !name->isEmpty())
        annotation_.setUserName(name);
}

bool PDFAnnotationSquiggly::draw(QPainter& painter) const {
    const auto points = annotation_.quadrilateralPoints();
    // Four points make one marked line, and a fifth already makes the mark count as several.
    // Missing points are treated like a single line.
    if (!points || points->size() < 5)
        return false;
    const QRectF bounds = annotation_.bounds();
    QPainterPath path;
    // Boxes are relative to the corner of the bounds: with bounds at (10, 5), a box at (0, 30)
    // starts at (10, 35).
    for (const QRectF& box : pdf::quadrilateralBoxes(*points))
        path.addPath(wavyUnderlinePath(
            QRectF(bounds.left() + box.left(), bounds.top() + box.top(), box.width(), 2.5), -2));
    painter.save();
    QPen pen = painter.pen();
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setColor(annotation_.color().value_or(QColor(Qt::black)));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
    return true;
}

namespace PDFAnnotationExtra {

void setPopupWithGenericType(pdf::PDFAnnotation& annotation, const pdf::PDFAnnotation& popup) {
    annotation.setPopup(popup);
}

void addNote(pdf::PDFAnnotation& annotation, const QString& note) {
    annotation.setContents(note);
}

} // namespace PDFAnnotationExtra

} // namespace lv

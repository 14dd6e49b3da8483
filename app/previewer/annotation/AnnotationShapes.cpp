/*
 * Works out the shapes behind a card's text from its laid-out lines. lineRects reads line
 * rectangles in text coordinates; full-width ones suit noteBox, used ones suit highlightOutline.
 * The latter grows them, shifts them into the card, merges them in unionOutlines and hands each
 * merged outline to addRoundedOutline. Nothing is kept between calls, so the rectangles are right
 * only for the width the document has when lineRects runs.
 */
#include "app/previewer/annotation/AnnotationShapes.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>

namespace lv::AnnotationShapes {

namespace {
constexpr double scale = 1000000.0;
constexpr double epsilon = 0.000001;
constexpr qreal maxRadius = 10;
} // namespace

std::vector<QRectF> lineRects(const ParsedAnnoData& data, TextRange range, bool fullLines) {
    std::vector<QRectF> rects;
    if (range.length <= 0)
        return rects;
    QTextDocument* doc = data.text();
    const int end = range.location + range.length;
    for (QTextBlock block = doc->findBlock(range.location); block.isValid() && block.position() < end;
         block = block.next()) {
        const QRectF blockRect = doc->documentLayout()->blockBoundingRect(block);
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = block.position() + line.textStart();
            // An empty paragraph has a line of length 0; counting it as 1 keeps it when the range
            // starts there. At position 5 it spans 5 to 6, while a span of 5 to 5 would fail the
            // test against a range from 5.
            const int lineEnd = lineStart + std::max(line.textLength(), 1);
            // Both ends are half-open. A line only partly inside the range still gives its whole
            // rectangle.
            if (lineEnd <= range.location || lineStart >= end)
                continue;
            // Line positions are relative to their block, so the block's own offset is added.
            const qreal top = blockRect.top() + line.y();
            if (fullLines)
                rects.emplace_back(0, top, doc->textWidth(), line.height());
            else
                rects.emplace_back(blockRect.left() + line.x(), top, line.naturalTextWidth(), line.height());
        }
    }
    return rects;
}

QPainterPath noteBox(const std::vector<QRectF>& fullLines, qreal cardWidth) {
    QPainterPath path;
    if (fullLines.empty())
        return path;
    // Relies on the lines being in top-to-bottom order, as lineRects returns them.
    const qreal minY = fullLines.front().top();
    const qreal maxY = fullLines.back().bottom();
    path.addRoundedRect(QRectF(10.5, minY + 9, cardWidth - 21, maxY - minY), 1, 1);
    return path;
}

std::vector<std::vector<QPointF>> unionOutlines(const std::vector<QRectF>& rects) {
    using namespace ClipperLib;
    // Clipper works on integers, so six decimals are kept by scaling: 7.25 becomes 7250000.
    auto toInt = [](qreal v) { return cInt(std::trunc(double(v) * scale)); };
    Clipper clipper;
    for (const QRectF& r : rects) {
        Path p{{toInt(r.left()), toInt(r.top())},
               {toInt(r.right()), toInt(r.top())},
               {toInt(r.right()), toInt(r.bottom())},
               {toInt(r.left()), toInt(r.bottom())}};
        clipper.AddPath(p, ptSubject, true);
    }
    Paths solution;
    // With the non-zero rule, an area covered by two rectangles has winding 2 and stays filled;
    // even-odd on the subject would cut it out.
    clipper.Execute(ctUnion, solution, pftNonZero, pftEvenOdd);
    std::vector<std::vector<QPointF>> outlines;
    for (const Path& p : solution) {
        std::vector<QPointF> points;
        points.reserve(p.size());
        for (const IntPoint& ip : p)
            points.emplace_back(float(double(ip.X) / scale), float(double(ip.Y) / scale));
        if (!points.empty())
            outlines.push_back(std::move(points));
    }
    return outlines;
}

void addRoundedOutline(QPainterPath& path, const std::vector<QPointF>& outline) {
    const size_t n = outline.size();
    if (n == 0)
        return;
    std::vector<QPointF> p = outline;
    // The first two points are repeated so that the loop sees every corner with both neighbours,
    // the last one being the first point again.
    p.push_back(p[0]);
    p.push_back(p[1]);
    // Starting at the middle of an edge leaves the first corner free to be rounded like the
    // others.
    path.moveTo((p[0] + p[1]) / 2);
    for (size_t j = 2; j <= n + 1; ++j) {
        const QPointF a = p[j - 2], b = p[j - 1], c = p[j];
        // Twice the signed area of the triangle a, b, c: near zero means the three are in line, so
        // there is no corner to round.
        const double area = a.x() * (b.y() - c.y()) + b.x() * (c.y() - a.y()) + c.x() * (a.y() - b.y());
        if (std::abs(area) < epsilon) {
            path.lineTo(b);
            continue;
        }
        QPointF entry, exit;
        // Edges are taken as horizontal or vertical, which holds for unions of upright rectangles.
        // Each curve stops at 10 points or at the middle of the edge, so neighbouring curves
        // cannot overlap. For (0,0), (30,0), (30,12) it runs from (20,0) to (30,6).
        if (std::abs(a.y() - b.y()) < epsilon) {
            const qreal mx = (a.x() + b.x()) / 2;
            entry = {a.x() < b.x() ? std::max(mx, b.x() - maxRadius) : std::min(mx, b.x() + maxRadius),
                     b.y()};
            const qreal my = (b.y() + c.y()) / 2;
            exit = {b.x(), b.y() < c.y() ? std::min(my, b.y() + maxRadius) : std::max(my, b.y() - maxRadius)};
        } else {
            const qreal my = (a.y() + b.y()) / 2;
            entry = {b.x(),
                     a.y() < b.y() ? std::max(my, b.y() - maxRadius) : std::min(my, b.y() + maxRadius)};
            const qreal mx = (b.x() + c.x()) / 2;
            exit = {b.x() < c.x() ? std::min(mx, b.x() + maxRadius) : std::max(mx, b.x() - maxRadius), c.y()};
        }
        path.lineTo(entry);
        path.cubicTo(b, b, exit);
    }
    path.closeSubpath();
}

QPainterPath highlightOutline(const std::vector<QRectF>& usedLines) {
    std::vector<QRectF> grown;
    grown.reserve(usedLines.size());
    // A line from (0,0) to (50,17) becomes (7,7) to (63,26). Growing by 1 up and down also joins
    // lines with a gap of less than 2 between them.
    for (const QRectF& r : usedLines)
        grown.push_back(r.adjusted(-3, -1, 3, 1).translated(textInsetX, textInsetY));
    QPainterPath path;
    // Each outline closes on itself: outlines that do not touch stay apart.
    for (const auto& outline : unionOutlines(grown))
        addRoundedOutline(path, outline);
    return path;
}

} // namespace lv::AnnotationShapes

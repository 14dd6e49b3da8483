/*
 * Turns a PDF page's annotations into index records and finds the live annotation behind a record
 * again. Text markups first get a rectangle per line, marks that run on from one another are
 * grouped by those rectangles, and each group's text is then read from its quadrilaterals. The
 * finished records are sorted as a reader would meet them, but each keeps the place it had in the
 * page's own list, which the way back relies on. A deadline is handed down as a callback that
 * throws, so a slow page ends the whole reading without a partial result.
 */
#include "lib/fulltext/PDFAnnotationParsing.h"

#include "lib/util/Regex.h"
#include "lib/util/StringHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>

namespace lv {

const PDFAnnotationTypeName PDFAnnotationTypeName::highlight{QStringLiteral("Highlight")};
const PDFAnnotationTypeName PDFAnnotationTypeName::strikeOut{QStringLiteral("StrikeOut")};
const PDFAnnotationTypeName PDFAnnotationTypeName::squiggly{QStringLiteral("Squiggly")};
const PDFAnnotationTypeName PDFAnnotationTypeName::underline{QStringLiteral("Underline")};
const PDFAnnotationTypeName PDFAnnotationTypeName::freeText{QStringLiteral("FreeText")};
const PDFAnnotationTypeName PDFAnnotationTypeName::text{QStringLiteral("Text")};
const PDFAnnotationTypeName PDFAnnotationTypeName::popup{QStringLiteral("Popup")};

namespace PDFAnnotationTypes {

const QSet<QString>& highlightTypes() {
    // Built from its own literals on the first call, so it does not depend on the constants above
    // being initialized yet. A name changed there has to be changed here as well.
    static const QSet<QString> set{QStringLiteral("Highlight"), QStringLiteral("StrikeOut"),
                                   QStringLiteral("Squiggly"), QStringLiteral("Underline")};
    return set;
}
const QSet<QString>& textTypes() {
    static const QSet<QString> set{QStringLiteral("FreeText"), QStringLiteral("Text")};
    return set;
}
const QSet<QString>& shapeTypes() {
    static const QSet<QString> set{QStringLiteral("Stamp"), QStringLiteral("Square"),
                                   QStringLiteral("Circle"), QStringLiteral("Polygon"),
                                   QStringLiteral("Ink")};
    return set;
}
const QSet<QString>& indexedAnnotationTypes() {
    // Popup is in none of the three sets, so a popup never becomes a record of its own.
    static const QSet<QString> set = highlightTypes() + textTypes() + shapeTypes();
    return set;
}

} // namespace PDFAnnotationTypes

namespace {

// Used as an absolute tolerance. Neighbouring doubles of 1 or more are at least this far apart, so
// for such coordinates "less than epsilon" means exactly equal.
constexpr double epsilon = std::numeric_limits<double>::epsilon();

double minX(const QRectF& r) {
    return r.left();
}
double maxX(const QRectF& r) {
    return r.left() + r.width();
}
// Page space has y upward, so QRectF's top() holds the lower edge here and top() + height() the
// upper one.
double minY(const QRectF& r) {
    return r.top();
}
double maxY(const QRectF& r) {
    return r.top() + r.height();
}

// Takes the plain minimum and maximum of the edges. QRectF::united would ignore a null rectangle,
// while here its position still counts.
QRectF unionOf(const QRectF& a, const QRectF& b) {
    const double left = std::min(minX(a), minX(b)), bottom = std::min(minY(a), minY(b));
    return {left, bottom, std::max(maxX(a), maxX(b)) - left, std::max(maxY(a), maxY(b)) - bottom};
}

// b goes on where a ends, on the same line.
bool continuesOnLine(const QRectF& a, const QRectF& b, double tolerance) {
    // The gap may be up to tolerance times the height: with height 10 and tolerance 0.2, a ending
    // at 100 is continued by a b starting at 102 or before. Overlap is allowed to any depth as
    // long as b does not start left of a. With equal left ends each continues the other.
    return std::abs(a.height() - b.height()) < epsilon && std::abs(minY(a) - minY(b)) < epsilon &&
           minX(b) - maxX(a) <= tolerance * a.height() &&
           (minX(b) > minX(a) || std::abs(minX(b) - minX(a)) < epsilon);
}

// M followed by N, the meeting rectangles joined.
std::vector<QRectF> joinAfter(const std::vector<QRectF>& m, const std::vector<QRectF>& n) {
    // Both lists must be non-empty. Three lines followed by two give four, as the last of M and
    // the first of N become one.
    std::vector<QRectF> out(m.begin(), m.end() - 1);
    out.push_back(unionOf(m.back(), n.front()));
    out.insert(out.end(), n.begin() + 1, n.end());
    return out;
}

using Quadrilateral = std::array<QPointF, 4>;

// The mark's quadrilaterals in page space; a last group of fewer than four
// points names no line.
std::vector<Quadrilateral> pageQuadrilaterals(const pdf::PDFAnnotation& annotation) {
    std::vector<Quadrilateral> out;
    const auto points = annotation.quadrilateralPoints();
    if (!points)
        return out;
    // The quadrilateral points are relative to the lower left corner of the annotation's bounds,
    // so that corner is added to each.
    const QPointF origin(minX(annotation.bounds()), minY(annotation.bounds()));
    // Adding 4 to start, not taking 4 from the size, keeps the unsigned arithmetic from wrapping
    // on short lists. Ten points give two quadrilaterals and the last two points are dropped.
    for (size_t start = 0; start + 4 <= points->size(); start += 4)
        out.push_back({origin + (*points)[start], origin + (*points)[start + 1],
                       origin + (*points)[start + 2], origin + (*points)[start + 3]});
    return out;
}

QString framedText(const QString& text) {
    static const Regex blankLines(QStringLiteral("[\\n\\s]+\\n"));
    QString out = text;
    // Carriage returns become newlines first, so the pattern sees a single kind of line end.
    // "a\r\n \nb" turns into "a\n\n \nb" and then "a\nb"; spaces before a line end go with it,
    // while a lone newline between words stays.
    out.replace(u'\r', u'\n');
    return replacingOccurrences(out, blankLines, QStringLiteral("\n"));
}

DbColor dbColor(const std::optional<QColor>& color) {
    if (!color)
        return DbColor{};
    const QColor rgb = color->toRgb();
    return DbColor{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

std::optional<QString> trimmed(const std::optional<QString>& text) {
    return text ? std::optional(trim(*text)) : std::nullopt;
}

// a comes before b: the same line left to right, else the higher first.
bool precedes(const QRectF& a, const QRectF& b) {
    // With heights 10 and 12 the tolerance is 3.6, so tops at 700 and 697 share a line. This is
    // not transitive: at height 10, tops 100, 97.5 and 95 pair up as neighbours, yet the first and
    // last are on different lines.
    const double t = 0.3 * std::max(a.height(), b.height());
    if (std::abs(maxY(a) - maxY(b)) < t)
        return minX(a) <= minX(b);
    return maxY(a) >= maxY(b);
}

// Each record's line, counted from the top, when the page's lines stand plainly
// apart: the tops of a line's marks closer than 0.3 of its smallest height, and
// the lines at least 0.3 of the page's tallest mark apart. `precedes` then
// orders by line and left edge alone. Absent otherwise.
std::optional<std::vector<size_t>> plainLines(const std::vector<QRectF>& bounds) {
    double tallest = 0;
    for (const QRectF& r : bounds) {
        // Written as a negated comparison so that a NaN height is refused along with zero and
        // negative ones.
        if (!std::isfinite(maxY(r)) || !std::isfinite(minX(r)) || !(r.height() > 0))
            return std::nullopt;
        tallest = std::max(tallest, r.height());
    }
    std::vector<size_t> byTop(bounds.size());
    std::iota(byTop.begin(), byTop.end(), size_t(0));
    std::sort(byTop.begin(), byTop.end(),
              [&](size_t a, size_t b) { return maxY(bounds[a]) > maxY(bounds[b]); });
    std::vector<size_t> line(bounds.size());
    const double apart = 0.3 * tallest;
    size_t current = 0;
    double top = 0, bottom = 0, lowest = 0;
    for (size_t k = 0; k < byTop.size(); ++k) {
        const QRectF& r = bounds[byTop[k]];
        if (k == 0 || bottom - maxY(r) >= apart) {
            // Small drops can add up, so the finished line's whole spread is tested too. At height
            // 10, tops 700, 698 and 696 never drop by 3 at once but spread over 4, and the page is
            // given up as not plain.
            if (k > 0 && !(top - bottom < 0.3 * lowest))
                return std::nullopt;
            current += k > 0;
            top = bottom = maxY(r);
            lowest = r.height();
        } else {
            bottom = maxY(r);
            lowest = std::min(lowest, r.height());
        }
        line[byTop[k]] = current;
    }
    // No later mark closes the last line, so its spread is tested here. An empty page passes and
    // gives an empty list.
    if (!byTop.empty() && !(top - bottom < 0.3 * lowest))
        return std::nullopt;
    return line;
}

} // namespace

// The result is a permutation: its element k is the index in bounds of the record to be read at
// place k.
std::vector<size_t> readingOrder(const std::vector<QRectF>& bounds, const std::function<void()>& check) {
    std::vector<size_t> order(bounds.size());
    std::iota(order.begin(), order.end(), size_t(0));
    if (const auto line = plainLines(bounds)) {
        // What the insertion below makes of such a page; equal places end in
        // reverse, as a later record moves ahead of its equals.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const auto key = [&](size_t i) { return std::tuple((*line)[i], minX(bounds[i])); };
            return key(a) != key(b) ? key(a) < key(b) : a > b;
        });
        return order;
    }
    // The relation is no strict weak order, so no std::sort: each record moves
    // forward while it precedes the one before it.
    size_t steps = 0;
    for (size_t i = 1; i < order.size(); ++i) {
        for (size_t j = i; j > 0 && precedes(bounds[order[j]], bounds[order[j - 1]]); --j) {
            std::swap(order[j], order[j - 1]);
            // An insertion can need a number of swaps that grows with the square of the records,
            // so the callback runs within the loop. A thousand records in fully reversed order
            // take 499,500 swaps and seven calls.
            if (++steps % 65536 == 0)
                check();
        }
    }
    return order;
}

namespace {

// The page's box turned as the page is shown, y still upward: a turned page
// reads from the top of its turned lines, not of page space.
QRectF asShown(const QRectF& box, int rotation) {
    // A quarter turn maps (x, y) to (y, -x): at 90, a box at (100, 200) of 10 by 50 becomes one at
    // (200, -110) of 50 by 10. Negative coordinates do no harm, as the boxes are only compared
    // with each other. Values other than 90, 180 and 270 leave the box unturned.
    switch (rotation) {
    case 90:
        return {box.top(), -box.left() - box.width(), box.height(), box.width()};
    case 180:
        return {-box.left() - box.width(), -box.top() - box.height(), box.width(), box.height()};
    case 270:
        return {-box.top() - box.height(), box.left(), box.height(), box.width()};
    default:
        return box;
    }
}

void putInReadingOrder(std::vector<FTAnnotation>& records, int rotation, const std::function<void()>& check) {
    std::vector<QRectF> bounds;
    bounds.reserve(records.size());
    for (const FTAnnotation& r : records)
        bounds.push_back(asShown(r.bounds, rotation));
    std::vector<FTAnnotation> sorted;
    sorted.reserve(records.size());
    // The order is computed in full before the first record is moved, so a throw from check leaves
    // records as they were. Each index comes up once, so no record is moved from twice.
    for (size_t i : readingOrder(bounds, check))
        sorted.push_back(std::move(records[i]));
    records = std::move(sorted);
}

} // namespace

bool isType(const pdf::PDFAnnotation& annotation, const PDFAnnotationTypeName& name) {
    const auto type = annotation.type();
    return type && *type == name.rawValue;
}

bool isHighlightType(const pdf::PDFAnnotation& annotation) {
    const auto type = annotation.type();
    if (!type)
        return false;
    if (*type == PDFAnnotationTypeName::squiggly.rawValue) {
        const auto points = annotation.quadrilateralPoints();
        return points && !points->empty();
    }
    // A highlight, underline or strikeout without points passes here but gets no rectangles later.
    // It then joins nothing and becomes a record only if it has contents.
    return PDFAnnotationTypes::highlightTypes().contains(*type);
}

std::vector<QRectF> coercedSubRects(const pdf::PDFAnnotation& annotation) {
    const auto page = annotation.page();
    // The pointer refers to the local optional and is valid for this call only. Without a page the
    // rectangles get their margin but are not grown against the text.
    return coercedSubRects(annotation, page ? &*page : nullptr);
}

std::vector<QRectF> coercedSubRects(const pdf::PDFAnnotation& annotation, const pdf::PDFPage* page) {
    std::vector<QRectF> out;
    const auto points = annotation.quadrilateralPoints();
    if (!points || points->size() < 4)
        return out;
    const QRectF bounds = annotation.bounds();
    const double ox = minX(bounds), oy = minY(bounds);
    for (const QRectF& box : pdf::quadrilateralBoxes(*points)) {
        const double h = box.height();
        const double p = 0.1 * h;
        QRectF r(ox + box.left() - p, oy + box.top() - p, box.width() + 2 * p, h + 2 * p);
        if (page) {
            for (int attempt = 0; attempt < 6; ++attempt) {
                if (const auto selection = page->selection(r)) {
                    const double k = selection->numberOfTextRanges >= 2 ? 0.5 : 2;
                    // The frame fits when the text found fills more than half its height and is
                    // not much narrower. For a frame 12 high, the text must be over 6 high and
                    // less than 24 narrower, or less than 6 when it has two or more ranges.
                    if (r.height() - selection->bounds.height() < 0.5 * r.height() &&
                        r.width() - selection->bounds.width() < k * r.height())
                        break;
                }
                // Grows up and down only, the width staying. After six misses a line of height 10
                // ends with a frame of 24, which is kept without another test.
                r = QRectF(r.left(), r.top() - p, r.width(), r.height() + 2 * p);
            }
        }
        out.push_back(r);
    }
    return out;
}

namespace {

// What two marks must share to be joined into one record, read once per mark.
struct MarkKey {
    // Absent and empty are different values to the comparison of the optionals, so a mark without
    // contents does not join one whose contents are an empty string.
    std::optional<QString> type, contents, userName;
    std::optional<QColor> color;
    friend bool operator==(const MarkKey&, const MarkKey&) = default;
};

// Coarser than the comparison: absent text hashes like empty text, and colour by its 8-bit
// channels. That only causes collisions; equal keys still hash alike.
size_t qHash(const MarkKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.type.value_or(QString()), key.contents.value_or(QString()),
                      key.userName.value_or(QString()), key.color ? key.color->rgba() : 0u);
}

void checkDeadline(const AnnotationDeadline& deadline) {
    if (deadline && std::chrono::steady_clock::now() > *deadline)
        throw AnnotationTimeout();
}

} // namespace

std::vector<FTAnnotation> getParsedAnnotations(const pdf::PDFPage& page) {
    return getParsedAnnotations(page, std::nullopt);
}

namespace {

// n continuing m, or m continuing n: the joined lines. A one-line list is
// tested with its annotation's bounds.
std::optional<std::vector<QRectF>> joinedLines(const std::vector<QRectF>& m, const QRectF& mBounds,
                                               const std::vector<QRectF>& n, const QRectF& nBounds) {
    // Neither list may be empty. When each could continue the other, M comes first, which settles
    // the order of the joined lines.
    if (continuesOnLine(m.back(), n.front(), 0.2))
        return joinAfter(m, n);
    if (continuesOnLine(n.back(), m.front(), 0.2))
        return joinAfter(n, m);
    // Rectangles of one line may have been grown by different amounts, say to 12 and 14 high, and
    // fail the exact height test above. The annotations' own bounds can still agree, so they get a
    // second try. The joined result is built from the rectangles all the same.
    if (m.size() == 1 || n.size() == 1) {
        const QRectF mFirst = m.size() == 1 ? mBounds : m.front();
        const QRectF mLast = m.size() == 1 ? mBounds : m.back();
        const QRectF nFirst = n.size() == 1 ? nBounds : n.front();
        const QRectF nLast = n.size() == 1 ? nBounds : n.back();
        if (continuesOnLine(mLast, nFirst, 0.2))
            return joinAfter(m, n);
        if (continuesOnLine(nLast, mFirst, 0.2))
            return joinAfter(n, m);
    }
    return std::nullopt;
}

// The rectangles a list is joined by: its first and last, and the bounds
// when it has one line.
std::vector<QRectF> joiningEdges(const std::vector<QRectF>& rects, const QRectF& bounds) {
    // A one-line list gives the same rectangle twice. The search tolerates this, since a mark
    // already found is passed over.
    std::vector<QRectF> out{rects.front(), rects.back()};
    if (rects.size() == 1)
        out.push_back(bounds);
    return out;
}

// Rectangles continue one another only with tops and heights within epsilon,
// so in the same or a neighbouring cell of whole units. Not finite: joins
// nothing.
using LineCell = std::tuple<size_t, double, double>;
std::optional<LineCell> lineCell(size_t kind, const QRectF& r) {
    if (!std::isfinite(r.top()) || !std::isfinite(r.height()))
        return std::nullopt;
    // The kind leads the key, so marks of different type, contents, author or colour never meet.
    // Tops a hair below and exactly at 700 fall into cells 699 and 700, which is why lookups must
    // also visit the neighbouring cells.
    return LineCell{kind, std::floor(r.top()), std::floor(r.height())};
}

// A cell's joining edges by their left end. A rectangle continues another only
// with its left end from just before the other's up to the other's reach (its
// right end and tolerance), and a left end not finite joins nothing.
struct CellEdges {
    std::vector<std::pair<double, size_t>> byLeft; // left end, mark
    double widest = 0;                             // the longest reach past a left end
};

double reachOf(const QRectF& r) {
    // The 0.2 must stay equal to the tolerance joinedLines passes. If that alone were raised, the
    // search window would be too short and marks that should join would not be found.
    return maxX(r) + 0.2 * r.height();
}

} // namespace

std::vector<std::vector<size_t>> joinedMarks(const std::vector<JoinableMark>& marks,
                                             const std::function<void()>& check) {
    const size_t n = marks.size();
    // Filled once and not updated as marks join. Entries of marks already taken stay in it and are
    // skipped through the merged flags.
    std::map<LineCell, CellEdges> byCell;
    for (size_t i = 0; i < n; ++i) {
        if (marks[i].rects.empty())
            continue;
        for (const QRectF& edge : joiningEdges(marks[i].rects, marks[i].bounds)) {
            const auto cell = lineCell(marks[i].kind, edge);
            if (!cell || !std::isfinite(minX(edge)))
                continue;
            CellEdges& edges = byCell[*cell];
            edges.byLeft.emplace_back(minX(edge), i);
            if (const double past = reachOf(edge) - minX(edge); past > edges.widest)
                edges.widest = past;
        }
    }
    for (auto& [cell, edges] : byCell)
        std::sort(edges.byLeft.begin(), edges.byLeft.end());
    std::vector<bool> merged(n, false);
    std::vector<std::vector<size_t>> out(n);
    size_t steps = 0;
    for (size_t i = 0; i < n; ++i) {
        if (merged[i] || marks[i].rects.empty())
            continue;
        std::vector<QRectF> m = marks[i].rects;
        out[i].push_back(i);
        // Each join can give m a new first or last line, so the search starts over from its new
        // edges until nothing continues it.
        for (;;) {
            // The earliest later mark that continues m; every such mark has an
            // edge in a cell next to one of m's, its left end near that edge.
            size_t best = n;
            std::optional<std::vector<QRectF>> bestLines;
            for (const QRectF& edge : joiningEdges(m, marks[i].bounds)) {
                const auto cell = lineCell(marks[i].kind, edge);
                if (!cell || !std::isfinite(minX(edge)))
                    continue;
                const auto [kind, top, height] = *cell;
                const double reach = reachOf(edge);
                for (const double t : {top - 1, top, top + 1}) {
                    for (const double h : {height - 1, height, height + 1}) {
                        const auto found = byCell.find(LineCell{kind, t, h});
                        if (found == byCell.end())
                            continue;
                        const CellEdges& edges = found->second;
                        // Wide of the mark, for the rounding of either test.
                        const double slack = 1e-6 * (1 + std::abs(minX(edge)) + edges.widest +
                                                     (std::isnan(reach) ? 0 : std::abs(reach)));
                        // The window opens as far left as the longest reach in the cell, since an
                        // edge starting there could still extend to this one. With a widest reach
                        // of 55 and an edge at 200 it begins near 145.
                        const double from = minX(edge) - std::max(edges.widest, epsilon) - slack;
                        const double to =
                            (std::isnan(reach) ? minX(edge) : std::max(reach, minX(edge))) + epsilon + slack;
                        for (auto it = std::lower_bound(edges.byLeft.begin(), edges.byLeft.end(),
                                                        std::pair(from, size_t(0)));
                             it != edges.byLeft.end() && !(it->first > to); ++it) {
                            if (++steps % 4096 == 0)
                                check();
                            const size_t j = it->second;
                            // Marks before i have finished their own search or been taken, so each
                            // pair is tried from its earlier mark. Passing over j at or above best
                            // leaves the lowest match as the winner, whatever the order of the
                            // cells.
                            if (j <= i || j >= best || merged[j])
                                continue;
                            if (auto lines =
                                    joinedLines(m, marks[i].bounds, marks[j].rects, marks[j].bounds)) {
                                best = j;
                                bestLines = std::move(lines);
                            }
                        }
                    }
                }
            }
            if (best == n)
                break;
            m = std::move(*bestLines);
            merged[best] = true;
            out[i].push_back(best);
        }
    }
    return out;
}

std::vector<FTAnnotation> getParsedAnnotations(const pdf::PDFPage& page, const AnnotationDeadline& deadline) {
    const int pageIndex = page.index();
    const std::vector<pdf::PDFAnnotation> annotations = page.annotations();
    const size_t n = annotations.size();
    // Stays parallel to annotations, so an index means the same mark in marks, quadrilaterals and
    // joined. Entries for other annotation types keep no rectangles and so take no part in
    // joining.
    std::vector<JoinableMark> marks(n);
    // The rectangles decide which marks join; the text is taken from the
    // quadrilaterals themselves, the grown rectangles reaching into the
    // neighbouring lines.
    std::vector<std::vector<Quadrilateral>> quadrilaterals(n);
    QHash<MarkKey, size_t> kinds;
    for (size_t i = 0; i < n; ++i) {
        if (i % 256 == 0)
            checkDeadline(deadline);
        const pdf::PDFAnnotation& a = annotations[i];
        if (!isHighlightType(a))
            continue;
        marks[i].rects = coercedSubRects(a, &page);
        if (marks[i].rects.empty())
            continue;
        quadrilaterals[i] = pageQuadrilaterals(a);
        marks[i].bounds = a.bounds();
        const MarkKey key{a.type(), a.contents(), a.userName(), a.color()};
        auto kind = kinds.constFind(key);
        // A new key gets the map's size before the insertion, which numbers the kinds 0, 1, 2 and
        // so on.
        if (kind == kinds.constEnd())
            kind = kinds.insert(key, size_t(kinds.size()));
        marks[i].kind = *kind;
    }
    const std::vector<std::vector<size_t>> joined = joinedMarks(marks, [&] { checkDeadline(deadline); });

    std::vector<FTAnnotation> result;
    for (size_t i = 0; i < n; ++i) {
        const pdf::PDFAnnotation& annotation = annotations[i];
        const auto type = annotation.type();
        // An empty group alone does not mean the mark was taken by an earlier one, as marks
        // without rectangles have an empty group too. Hence both tests.
        const bool merged = !marks[i].rects.empty() && joined[i].empty();
        if (merged || !type || !PDFAnnotationTypes::indexedAnnotationTypes().contains(*type))
            continue;
        std::optional<QString> related;
        if (!marks[i].rects.empty()) {
            std::vector<Quadrilateral> marked;
            for (size_t j : joined[i])
                marked.insert(marked.end(), quadrilaterals[j].begin(), quadrilaterals[j].end());
            related = page.markedText(marked);
        } else if (PDFAnnotationTypes::shapeTypes().contains(*type) &&
                   (!annotation.interiorColor() || annotation.interiorColor()->alphaF() <= 0.8 + 1e-4)) {
            // Only shapes without a fill, or with one at most 0.8 opaque, take the text beneath
            // them. The added 1e-4 keeps a fill of 0.8 on this side when its alpha comes back
            // slightly high from rounding.
            const auto selection = page.selection(annotation.bounds());
            if (selection && !selection->string.isEmpty())
                related = framedText(selection->string);
        }
        // Tests for presence, not for emptiness: contents that are there but empty still make a
        // record.
        if (!related && !annotation.contents())
            continue;
        // For a joined group, everything but the related text comes from its first mark, including
        // the bounds and the place i. pdfAnnotation compares just these, so it leads back to that
        // first mark.
        result.emplace_back(*type, pageIndex, qint64(i), annotation.modificationDate(), annotation.userName(),
                            annotation.bounds(), trimmed(annotation.contents()), trimmed(related),
                            dbColor(annotation.color()));
    }
    putInReadingOrder(result, page.rotation(), [&] { checkDeadline(deadline); });
    return result;
}

std::vector<FTAnnotation> parsedAnnotationsOfPages(const pdf::PDFDocument& document, int first, int end) {
    return parsedAnnotationsOfPages(document, first, end, std::nullopt);
}

std::vector<FTAnnotation> parsedAnnotationsOfPages(const pdf::PDFDocument& document, int first, int end,
                                                   const AnnotationDeadline& deadline) {
    std::vector<FTAnnotation> out;
    // The range is clamped to the document: -2 to 100 on ten pages reads pages 0 to 9, and an end
    // at or before first reads none.
    for (int index = std::max(0, first); index < std::min(end, document.pageCount()); ++index) {
        checkDeadline(deadline);
        if (const auto page = document.page(index)) {
            std::vector<FTAnnotation> records = getParsedAnnotations(*page, deadline);
            out.insert(out.end(), std::make_move_iterator(records.begin()),
                       std::make_move_iterator(records.end()));
        }
    }
    return out;
}

std::vector<FTAnnotation> getParsedAnnotations(const pdf::PDFDocument& document) {
    return getParsedAnnotations(document, std::nullopt);
}

std::vector<FTAnnotation> getParsedAnnotations(const pdf::PDFDocument& document,
                                               const AnnotationDeadline& deadline) {
    std::vector<FTAnnotation> out = parsedAnnotationsOfPages(document, 0, document.pageCount(), deadline);
    // Done after all pages are gathered, because the place counts across pages. The page-range
    // functions leave this numbering to their caller.
    for (size_t i = 0; i < out.size(); ++i)
        out[i].index = qint64(i);
    return out;
}

void safeRemoveAnnotation(pdf::PDFPage& page, const pdf::PDFAnnotation& annotation) {
    // The popup is reached through the annotation, so it is dealt with first. One that is on no
    // page is left alone.
    if (const auto popup = annotation.popup(); popup && popup->page())
        page.removeAnnotation(*popup);
    page.removeAnnotation(annotation);
}

void go(pdf::PDFView& view, const pdf::PDFAnnotation& annotation) {
    const auto page = annotation.page();
    if (!page)
        return;
    // Comes before the type checks, so annotations that are not text markups are brought into view
    // too, without touching the selection.
    view.go(annotation.bounds(), *page);
    const auto type = annotation.type();
    if (!type || !view.document() || !PDFAnnotationTypes::highlightTypes().contains(*type))
        return;
    // One part per marked line, of the characters the mark's text is made
    // of: the grown rectangles would take in the neighbouring lines.
    std::vector<pdf::PDFPageSelection> selection;
    for (const Quadrilateral& quadrilateral : pageQuadrilaterals(annotation))
        if (auto part = page->markedSelection({quadrilateral}))
            selection.push_back({page->index(), std::move(*part)});
    // One part is added per quadrilateral that yields text. A markup without quadrilaterals hands
    // over an empty selection.
    view.setCurrentSelection(std::move(selection));
}

std::optional<pdf::PDFAnnotation> pdfAnnotation(const FTAnnotation& record,
                                                const pdf::PDFDocument* document) {
    if (!document)
        return std::nullopt;
    const auto page = document->page(int(record.pageIndex));
    if (!page)
        return std::nullopt;
    const std::vector<pdf::PDFAnnotation> annotations = page->annotations();
    // The range is checked on the signed value, before the conversion to size_t would turn a
    // negative place into a huge one.
    if (record.indexInPage < 0 || record.indexInPage >= qint64(annotations.size()))
        return std::nullopt;
    const pdf::PDFAnnotation& live = annotations[size_t(record.indexInPage)];
    // Stored bounds keep four fraction digits.
    const QRectF b = live.bounds();
    // Rounding to four digits moves a value by at most 0.00005, well inside 0.001. A NaN
    // coordinate is close to nothing, so such a record finds no annotation.
    const auto close = [](double x, double y) { return std::abs(x - y) < 1e-3; };
    if (live.type() != record.type || !close(b.left(), record.bounds.left()) ||
        !close(b.top(), record.bounds.top()) || !close(b.width(), record.bounds.width()) ||
        !close(b.height(), record.bounds.height()))
        return std::nullopt;
    return live;
}

} // namespace lv

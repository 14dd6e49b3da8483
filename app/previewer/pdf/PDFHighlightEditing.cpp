/*
 * Turns a highlight, or a fresh text selection, into marks of a chosen kind and colour, and works
 * out the geometry of the resize handles. show() takes a target, select() and applyColor() put
 * replacement marks on the pages at once and keep them as the working copy, and commit() reports
 * the old and new marks in one update before it forgets the target. Showing a different target
 * commits the previous one first. The text popover model follows a similar cycle for a single
 * note, and the geometry functions keep no state.
 */
#include "app/previewer/pdf/PDFHighlightEditing.h"

#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/gui/PDFAnnotationSquiggly.h"

#include <QDateTime>
#include <QSettings>

#include <algorithm>

namespace lv {

namespace {

const QString colorKey = QStringLiteral("PDFDefaultAnnoColor");

// The colour is left out on purpose: applyKind() makes the held selection transparent, and
// comparing colours would then take the same selection for a new one. Lists of different length
// are unequal.
bool sameSelection(const std::vector<pdf::PDFPageSelection>& a, const std::vector<pdf::PDFPageSelection>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.pageIndex == y.pageIndex && x.selection.bounds == y.selection.bounds &&
               x.selection.string == y.selection.string;
    });
}

// A missing colour does not count as clear; only an explicit one with zero alpha does.
bool isClear(const std::optional<QColor>& color) {
    return color && color->alpha() == 0;
}

} // namespace

const std::array<PDFAnnotationTypeName, 4>& PDFHighlightEditing::kinds() {
    static const std::array<PDFAnnotationTypeName, 4> all{
        PDFAnnotationTypeName::highlight, PDFAnnotationTypeName::underline, PDFAnnotationTypeName::strikeOut,
        PDFAnnotationTypeName::squiggly};
    return all;
}

QColor PDFHighlightEditing::defaultColor() {
    return QColor::fromRgbF(0.007092567f, 0.7547898f, 1.0f);
}

QColor PDFHighlightEditing::storedColor() {
    const QString text = QSettings().value(colorKey).toString();
    const QColor color = text.isEmpty() ? QColor() : QColor::fromString(text);
    return color.isValid() ? color : defaultColor();
}

void PDFHighlightEditing::storeColor(const QColor& color) {
    // The alpha is not written, so a translucent colour comes back opaque.
    QSettings().setValue(colorKey, color.name(QColor::HexRgb));
}

// For bounds starting at (10, 0) and a line at (10, 20), 100 wide and 12 high, the points are (0,
// 32), (100, 32), (0, 20) and (100, 20).
std::array<QPointF, 4> PDFHighlightEditing::lineQuad(const QRectF& line, const QPointF& origin) {
    // Page space grows upward: bottom() is the line's top edge, which PDF
    // readers take from the first two points.
    const QRectF r = line.translated(-origin);
    return {QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()), QPointF(r.left(), r.top()),
            QPointF(r.right(), r.top())};
}

void PDFHighlightEditing::show(const std::optional<pdf::PDFAnnotation>& annotation,
                               const std::vector<pdf::PDFPageSelection>& selection) {
    const bool otherAnnotation = annotation_ && (!annotation || !(*annotation == *annotation_));
    const bool otherSelection = !selection_.empty() && !sameSelection(selection_, selection);
    // Has to run before the fields below are overwritten, since commit() builds its update from
    // the old target.
    if (otherAnnotation || otherSelection)
        commit();
    annotation_ = annotation;
    annotationPage_.reset();
    // The page number is noted now because applyKind() takes the annotation off its page, while
    // the replacement and the final update still need to know where it was.
    if (annotation)
        if (const auto page = annotation->page())
            annotationPage_ = page->index();
    selection_ = selection;
    workingCopy_.clear();
    selectionColor_.reset();
    selectedKind_.reset();
    if (annotation) {
        // An annotation of another type leaves no kind chosen, and one without a colour leaves the
        // last colour in place.
        if (const auto type = annotation->type())
            for (const PDFAnnotationTypeName& kind : kinds())
                if (kind.rawValue == *type)
                    selectedKind_ = kind;
        if (const auto color = annotation->color())
            color_ = *color;
    }
}

void PDFHighlightEditing::select(const PDFAnnotationTypeName& kind) {
    // Compared with what is on the page now: the first working mark, or the annotation itself
    // before any change. A fresh selection without marks never counts as unchanged, so the first
    // pick creates them.
    const bool unchanged =
        workingCopy_.empty() ? annotation_ && isType(*annotation_, kind) : isType(workingCopy_.front(), kind);
    selectedKind_ = kind;
    if (!unchanged)
        applyKind(kind);
}

void PDFHighlightEditing::applyColor(const QColor& color) {
    // Before any replacement exists, a colour for a fresh selection, or one the annotation already
    // has, is only remembered. A different colour replaces the annotation by a mark of the same
    // kind. Once there are working marks they are recoloured in place, together with their popups.
    if (workingCopy_.empty()) {
        if (!annotation_ || annotation_->color() == color) {
            color_ = color;
            return;
        }
        color_ = color;
        applyKind(
            PDFAnnotationTypeName{annotation_->type().value_or(PDFAnnotationTypeName::highlight.rawValue)});
    }
    color_ = color;
    for (pdf::PDFAnnotation& mark : workingCopy_) {
        stamp(mark);
        if (auto popup = mark.popup())
            popup->setColor(color_);
        if (const auto page = mark.page(); page && pageTouched)
            pageTouched(page->index());
    }
}

void PDFHighlightEditing::stamp(pdf::PDFAnnotation& annotation) const {
    annotation.setColor(color_);
    annotation.setModificationDate(QDateTime::currentDateTimeUtc());
}

// The points are relative to the origin of the bounds. A squiggly mark has its own way of being
// created; the other kinds go straight to the page.
pdf::PDFAnnotation PDFHighlightEditing::make(pdf::PDFPage& page, const PDFAnnotationTypeName& kind,
                                             const QRectF& bounds, const std::vector<QPointF>& quads) const {
    pdf::PDFAnnotation mark = kind == PDFAnnotationTypeName::squiggly
                                  ? PDFAnnotationSquiggly::create(page, bounds, quads, color_).annotation()
                                  : page.addAnnotation(kind.rawValue, bounds, quads);
    stamp(mark);
    // A mark restyled stays its author's; only a new one is the user's.
    if (annotation_)
        mark.takeAuthorship(*annotation_);
    else
        mark.setUserName(fullUserName());
    return mark;
}

void PDFHighlightEditing::applyKind(const PDFAnnotationTypeName& kind) {
    // Marks from an earlier pick go first, so that changing from highlight to underline does not
    // leave both on the page.
    for (const pdf::PDFAnnotation& mark : workingCopy_)
        if (auto page = mark.page()) {
            safeRemoveAnnotation(*page, mark);
            if (pageTouched)
                pageTouched(page->index());
        }
    workingCopy_.clear();
    if (!document_)
        return;
    if (annotation_) {
        if (auto page = annotation_->page())
            safeRemoveAnnotation(*page, *annotation_);
        // Looked up by the number saved in show(), since the original has just been taken off its
        // page.
        auto page = annotationPage_ ? document_->page(*annotationPage_) : std::nullopt;
        if (!page)
            return;
        pdf::PDFAnnotation mark = make(*page, kind, annotation_->bounds(),
                                       annotation_->quadrilateralPoints().value_or(std::vector<QPointF>{}));
        // The new mark starts without a note, so the original's text is carried over and its popup
        // gets the current colour.
        if (const auto contents = annotation_->contents(); contents && !contents->isEmpty()) {
            PDFAnnotationExtra::addNote(mark, *contents);
            if (auto popup = mark.popup())
                popup->setColor(color_);
        }
        workingCopy_.push_back(mark);
        if (pageTouched)
            pageTouched(page->index());
        return;
    }
    if (selection_.empty())
        return;
    // Done only on the first pick. By the second one the selection is already transparent, and
    // saving that colour would lose the one commit() has to restore.
    if (!isClear(selection_.front().color)) {
        selectionColor_ = selection_.front().color;
        for (pdf::PDFPageSelection& part : selection_)
            part.color = QColor(Qt::transparent);
        if (selectionRecolored)
            selectionRecolored(selection_);
    }
    for (const pdf::PDFPageSelection& part : selection_) {
        auto page = document_->page(part.pageIndex);
        if (!page)
            continue;
        const QRectF bounds = part.selection.bounds;
        std::vector<QPointF> quads;
        // A selection without separate lines is marked as one line covering its bounds. Each line
        // adds four points, so three lines give twelve.
        const std::vector<QRectF> lines =
            part.selection.lines.empty() ? std::vector<QRectF>{bounds} : part.selection.lines;
        for (const QRectF& line : lines)
            for (const QPointF& point : lineQuad(line, bounds.topLeft()))
                quads.push_back(point);
        workingCopy_.push_back(make(*page, kind, bounds, quads));
        if (pageTouched)
            pageTouched(part.pageIndex);
    }
}

void PDFHighlightEditing::commit() {
    if (!selection_.empty() && isClear(selection_.front().color)) {
        // The outer optional tells whether a colour was saved, the inner one is that colour and
        // may itself be none. In both empty cases the parts end up without a colour of their own.
        for (pdf::PDFPageSelection& part : selection_)
            part.color = selectionColor_.value_or(std::nullopt);
        if (selectionRecolored)
            selectionRecolored(selection_);
    }
    if (!workingCopy_.empty() && !selection_.empty() && selectionMarked)
        selectionMarked(selection_);
    if (!workingCopy_.empty()) {
        PDFHighlightUpdate update;
        // The original is reported as deleted only when a working copy replaced it; a target that
        // was merely looked at sends nothing.
        if (annotation_ && annotationPage_)
            update.deleted.emplace_back(*annotationPage_, *annotation_);
        for (const pdf::PDFAnnotation& mark : workingCopy_)
            if (const auto page = mark.page())
                update.added.emplace_back(page->index(), mark);
        // Emptied before the callback, so a commit() made from inside it finds no marks and does
        // not send the update twice.
        workingCopy_.clear();
        if (changed)
            changed(update);
    }
    workingCopy_.clear();
    selectionColor_.reset();
    annotation_.reset();
    annotationPage_.reset();
    selection_.clear();
    selectedKind_.reset();
}

bool PDFTextPopoverModel::show(const pdf::PDFAnnotation& annotation, bool editable) {
    // Showing the loaded note again changes nothing, not even whether it is editable.
    if (annotation_ && *annotation_ == annotation)
        return false;
    annotation_ = annotation;
    editable_ = editable;
    return true;
}

std::optional<QString> PDFTextPopoverModel::close(const QString& shownText) {
    if (!annotation_)
        return std::nullopt;
    // Read before the note is forgotten. A second close finds no note and returns nothing, while a
    // note without contents returns the text even when it is empty.
    const auto contents = annotation_->contents();
    annotation_.reset();
    if (!contents || *contents != shownText)
        return shownText;
    return std::nullopt;
}

namespace PDFResizerGeometry {

QRectF frame(const QRectF& content, double scale) {
    // The margin on each side is 8 times the scale but at least 8. At scale 2, content at (100,
    // 100) sized 50 by 20 gets the frame (84, 84) sized 82 by 52.
    const double k = std::max(16.0, 16.0 * scale), h = k / 2;
    return QRectF(content.left() - h, content.top() - h, content.width() + k, content.height() + k);
}

Layout layout(const QRectF& content, double scale) {
    Layout out;
    const QRectF bounds(QPointF(), frame(content, scale).size());
    // The inset equals the frame's margin, so the border has the content's size again: (16, 16)
    // sized 50 by 20 in the example of frame(). The knobs are centred on this border and reach
    // into the margin.
    const double inset = std::max(8.0 * scale, 8.0);
    const QRectF b = bounds.adjusted(inset, inset, -inset, -inset);
    out.rects[0] = b;
    const double side = 16 * scale;
    const auto knob = [side](double x, double y) { return QRectF(x - side / 2, y - side / 2, side, side); };
    const double midX = b.center().x(), midY = b.center().y();
    out.rects[1] = knob(b.left(), b.top());
    out.rects[2] = knob(midX, b.top());
    out.rects[3] = knob(b.right(), b.top());
    out.rects[4] = knob(b.left(), midY);
    out.rects[5] = knob(b.right(), midY);
    out.rects[6] = knob(b.left(), b.bottom());
    out.rects[7] = knob(midX, b.bottom());
    out.rects[8] = knob(b.right(), b.bottom());
    // Below twice a knob's side the middle knobs would overlap the corner ones, so they are
    // hidden. At scale 2 the limit is 64.
    const bool narrow = content.width() < 32 * scale, low = content.height() < 32 * scale;
    out.hidden[2] = out.hidden[7] = narrow;
    out.hidden[4] = out.hidden[5] = low;
    return out;
}

std::optional<int> hit(const Layout& layout, const QPointF& point) {
    // Runs backwards so that the knobs win over the border, whose rectangle covers the whole
    // content. A point on a hidden knob can still hit the border.
    for (int i = 8; i >= 0; --i)
        if (!layout.hidden[size_t(i)] && layout.rects[size_t(i)].contains(point))
            return i;
    return std::nullopt;
}

QRectF dragged(int part, const QRectF& r0, double dx, double dy) {
    // The border, and a part number outside 1 to 8, moves the whole rectangle and keeps its size.
    if (part <= 0 || part > 8)
        return r0.translated(dx, dy);
    constexpr double least = 10;
    // Which corner moves, and along which axes.
    const bool left = part == 1 || part == 2 || part == 4 || part == 6;
    const bool top = part == 1 || part == 2 || part == 3 || part == 4 || part == 5;
    const bool movesX = part != 2 && part != 7, movesY = part != 4 && part != 5;
    // Parts 2 and 4 move the top-left corner, 5 the top-right, 7 the bottom-left.
    const bool leftCorner = left || part == 7, topCorner = top;
    // The corner opposite the moving one stays fixed, and the moving one stops 10 short of it, so
    // the rectangle cannot flip. Dragging part 8 of a 100 by 50 rectangle at (0, 0) by (-200, 5)
    // gives x = max(-100, 10) = 10 and y = 55, so it becomes 10 by 55.
    const QPointF anchor(leftCorner ? r0.right() : r0.left(), topCorner ? r0.bottom() : r0.top());
    QPointF moving(leftCorner ? r0.left() : r0.right(), topCorner ? r0.top() : r0.bottom());
    if (movesX)
        moving.rx() = leftCorner ? std::min(moving.x() + dx, anchor.x() - least)
                                 : std::max(moving.x() + dx, anchor.x() + least);
    if (movesY)
        moving.ry() = topCorner ? std::min(moving.y() + dy, anchor.y() - least)
                                : std::max(moving.y() + dy, anchor.y() + least);
    // The anchor may be the right or bottom corner, which gives a negative width or height until
    // it is normalized.
    return QRectF(anchor, moving).normalized();
}

} // namespace PDFResizerGeometry

} // namespace lv

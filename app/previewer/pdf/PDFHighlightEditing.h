#pragma once

#include "app/previewer/pdf/PDFAnnotationEditor.h"
#include "lib/fulltext/PDFAnnotationParsing.h"
#include "platform/pdf/PDFView.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace lv {

class LvPDFDocument;

// The highlight popover without its widgets: the target (an annotation or a
// fresh selection), the working copy of replacement marks put on the pages
// at once, and the one update sent when the target is let go.
class PDFHighlightEditing {
public:
    // The four kinds, in the popover's order.
    static const std::array<PDFAnnotationTypeName, 4>& kinds();
    // The colour of a new mark when none valid is stored.
    static QColor defaultColor();
    // "PDFDefaultAnnoColor" as hex; the default colour when missing or invalid.
    static QColor storedColor();
    static void storeColor(const QColor& color);

    explicit PDFHighlightEditing(LvPDFDocument* document = nullptr) : document_(document) {}
    void setDocument(LvPDFDocument* document) { document_ = document; }

    // Sent once per target with changes, from commit().
    std::function<void(const PDFHighlightUpdate&)> changed;
    // The selection's colour changed (made clear while a kind shows, restored at commit).
    std::function<void(const std::vector<pdf::PDFPageSelection>&)> selectionRecolored;
    // The selection became a mark and is shown no more (at the commit).
    std::function<void(const std::vector<pdf::PDFPageSelection>&)> selectionMarked;
    // A page's annotations changed while the working copy was rebuilt.
    std::function<void(int pageIndex)> pageTouched;

    // Takes the target, committing the previous one when it differs.
    void show(const std::optional<pdf::PDFAnnotation>& annotation,
              const std::vector<pdf::PDFPageSelection>& selection);
    // The kind shown as chosen: the annotation's own, or the last one picked.
    std::optional<PDFAnnotationTypeName> selectedKind() const { return selectedKind_; }
    void select(const PDFAnnotationTypeName& kind);
    void applyColor(const QColor& color);
    void commit();

    QColor color() const { return color_; }
    const std::optional<pdf::PDFAnnotation>& annotation() const { return annotation_; }
    const std::vector<pdf::PDFPageSelection>& selection() const { return selection_; }
    const std::vector<pdf::PDFAnnotation>& workingCopy() const { return workingCopy_; }
    bool hasTarget() const { return annotation_ || !selection_.empty(); }

    // The points of a line relative to the mark's origin, top edge first as
    // PDF readers expect: (minX, maxY), (maxX, maxY), (minX, minY), (maxX, minY).
    static std::array<QPointF, 4> lineQuad(const QRectF& line, const QPointF& origin);

private:
    void applyKind(const PDFAnnotationTypeName& kind);
    void stamp(pdf::PDFAnnotation& annotation) const;
    pdf::PDFAnnotation make(pdf::PDFPage& page, const PDFAnnotationTypeName& kind, const QRectF& bounds,
                            const std::vector<QPointF>& quads) const;

    LvPDFDocument* document_ = nullptr;
    std::optional<pdf::PDFAnnotation> annotation_;
    std::optional<int> annotationPage_;
    std::vector<pdf::PDFPageSelection> selection_;
    std::optional<std::optional<QColor>> selectionColor_;
    std::vector<pdf::PDFAnnotation> workingCopy_;
    std::optional<PDFAnnotationTypeName> selectedKind_;
    QColor color_ = storedColor();
};

// The text popover without its widgets: which note is loaded and whether a
// closing sends its text.
class PDFTextPopoverModel {
public:
    // True when the note was not loaded already: its text, a fresh history
    // and the editability are then taken anew.
    bool show(const pdf::PDFAnnotation& annotation, bool editable);
    // The text to send on closing: when the note has no contents or they
    // differ from the text shown. Forgets the note.
    std::optional<QString> close(const QString& shownText);
    const std::optional<pdf::PDFAnnotation>& annotation() const { return annotation_; }
    bool editable() const { return editable_; }

private:
    std::optional<pdf::PDFAnnotation> annotation_;
    bool editable_ = false;
};

// The eight handles' geometry in the coordinates of the control's parent
// (y downward). Index 0 is the border, 1 to 8 the knobs: top-left, top,
// top-right, left, right, bottom-left, bottom, bottom-right.
namespace PDFResizerGeometry {
// The control's frame around the content rectangle.
QRectF frame(const QRectF& content, double scale);
struct Layout {
    std::array<QRectF, 9> rects; // in the control's own coordinates
    std::array<bool, 9> hidden{};
};
Layout layout(const QRectF& content, double scale);
// The topmost part under the point (control coordinates), or none.
std::optional<int> hit(const Layout& layout, const QPointF& point);
// The content rectangle after a drag of (dx, dy) on the part, from r0.
QRectF dragged(int part, const QRectF& r0, double dx, double dy);
} // namespace PDFResizerGeometry

} // namespace lv

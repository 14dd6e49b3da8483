#pragma once

#include "platform/pdf/PDFSelection.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace lv::pdf {

class PDFAnnotation;
struct PDFDocumentState;
struct PageText;

// One page of a PDFDocument. Page space is PDF user space: origin at the lower
// left, y upward; a QRectF here is (minX, minY, width, height).
class PDFPage {
public:
    PDFPage(std::shared_ptr<PDFDocumentState> document, int index);

    int index() const { return index_; }
    // The crop box (the media box when there is none).
    QRectF bounds() const;
    // The page's /Rotate, one of 0, 90, 180, 270.
    int rotation() const;

    // The /Annots array in order, popups and links included, so a position in
    // it means the same to every reader of the file.
    std::vector<PDFAnnotation> annotations() const;
    // The length of /Annots, without reading its entries.
    size_t annotationCount() const;
    // A new annotation at the end of /Annots; quadrilateral points relative to
    // the origin of bounds, as quadrilateralPoints() gives them.
    PDFAnnotation addAnnotation(const QString& type, const QRectF& bounds,
                                const std::vector<QPointF>& quadrilateralPoints = {});
    // Puts an annotation of this page that was removed back at the end of
    // /Annots; false when it belongs to another page or is there already.
    bool addAnnotation(const PDFAnnotation& annotation);
    // Removes the annotation from /Annots; false when it is not on this page.
    bool removeAnnotation(const PDFAnnotation& annotation);
    // Whether an entry of /Annots is written inside the array rather than
    // as an object of its own.
    bool hasInlineAnnotations() const;
    // Absent when no character's box meets the region.
    std::optional<PDFSelection> selection(const QRectF& region) const;
    // The text in reading order between two page points, as a drag selects it:
    // each point stands for the caret place beside the character nearest it.
    // No `from` starts at the page's first character, no `to` runs to its
    // last. Absent when that holds no character.
    std::optional<PDFSelection> selectionBetween(const std::optional<QPointF>& from,
                                                 const std::optional<QPointF>& to) const;
    // The word, or the whole line, under the point or nearest it.
    std::optional<PDFSelection> selectionForWord(const QPointF& point) const;
    std::optional<PDFSelection> selectionForLine(const QPointF& point) const;
    // The text a reader shows under a mark: the characters whose box's centre
    // lies inside one of the quadrilaterals (page space, corners in any order),
    // each once, the mark's lines from the top and each line in reading order,
    // joined into running text.
    QString markedText(const std::vector<std::array<QPointF, 4>>& quadrilaterals) const;
    // The same characters as a selection: markedText as its string, their
    // boxes; absent when no character is marked.
    std::optional<PDFSelection>
    markedSelection(const std::vector<std::array<QPointF, 4>>& quadrilaterals) const;

    friend bool operator==(const PDFPage& a, const PDFPage& b) {
        return a.document_ == b.document_ && a.index_ == b.index_;
    }

private:
    friend class PDFAnnotation;
    std::shared_ptr<const PageText> pageText() const;
    std::shared_ptr<PDFDocumentState> document_;
    int index_ = 0;
};

} // namespace lv::pdf

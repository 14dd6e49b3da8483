#pragma once

#include "lib/store/FTAnnotation.h"
#include "platform/pdf/PDFAnnotation.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/pdf/PDFPage.h"
#include "platform/pdf/PDFView.h"

#include <QRectF>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lv {

// An annotation type name and the PDF subtype it stands for ("/" + the name).
struct PDFAnnotationTypeName {
    QString rawValue;
    QString subType() const { return u'/' + rawValue; }
    friend bool operator==(const PDFAnnotationTypeName&, const PDFAnnotationTypeName&) = default;

    static const PDFAnnotationTypeName highlight, strikeOut, squiggly, underline, freeText, text, popup;
};

namespace PDFAnnotationTypes {
const QSet<QString>& highlightTypes();
const QSet<QString>& textTypes();
const QSet<QString>& shapeTypes();
// The union of the three: the types that become records.
const QSet<QString>& indexedAnnotationTypes();
} // namespace PDFAnnotationTypes

bool isType(const pdf::PDFAnnotation& annotation, const PDFAnnotationTypeName& name);
// A squiggly counts only with quadrilaterals; the other text markups always.
bool isHighlightType(const pdf::PDFAnnotation& annotation);
// One rectangle per marked line, in page space, grown until it frames the
// line's text.
std::vector<QRectF> coercedSubRects(const pdf::PDFAnnotation& annotation);
// The same on the annotation's page, given: finding the page reads all of its annotations.
std::vector<QRectF> coercedSubRects(const pdf::PDFAnnotation& annotation, const pdf::PDFPage* page);

// When reading a file's annotations must end; past it the reading throws
// AnnotationTimeout. None: no bound.
using AnnotationDeadline = std::optional<std::chrono::steady_clock::time_point>;
struct AnnotationTimeout : std::runtime_error {
    AnnotationTimeout() : std::runtime_error("reading the annotations took too long") {}
};

// A text markup's lines, as they decide which marks join: its coerced
// rectangles (none: the mark never joins), its bounds, and a number shared
// only by marks of the same type, contents, author and colour.
struct JoinableMark {
    std::vector<QRectF> rects;
    QRectF bounds;
    size_t kind = 0;
};
// For each mark, the marks that continue it on a line, itself first and the
// others in the order they joined; empty for a mark joined to an earlier one
// and for a mark without rectangles. Each mark takes, again and again, the
// earliest later mark that continues it; only marks on the same lines, their
// ends near each other, are compared. `check` runs now and then.
std::vector<std::vector<size_t>> joinedMarks(const std::vector<JoinableMark>& marks,
                                             const std::function<void()>& check);

// Places in reading order, given the records' bounds: the same line (tops
// within 0.3 of the taller height) left to right, else the higher first.
// Pages whose lines stand plainly apart are sorted; others take each record
// forward while it comes before the one ahead, that relation being no strict
// weak order. `check` runs now and then.
std::vector<size_t> readingOrder(const std::vector<QRectF>& bounds, const std::function<void()>& check);

// The page's annotations as index records in reading order; marks that continue
// one another on a line make one record.
std::vector<FTAnnotation> getParsedAnnotations(const pdf::PDFPage& page);
std::vector<FTAnnotation> getParsedAnnotations(const pdf::PDFPage& page, const AnnotationDeadline& deadline);
// The records of the pages from first up to, not including, end, page after page.
std::vector<FTAnnotation> parsedAnnotationsOfPages(const pdf::PDFDocument& document, int first, int end);
std::vector<FTAnnotation> parsedAnnotationsOfPages(const pdf::PDFDocument& document, int first, int end,
                                                   const AnnotationDeadline& deadline);
// Every page's records, each numbered by its place in the whole list.
std::vector<FTAnnotation> getParsedAnnotations(const pdf::PDFDocument& document);
std::vector<FTAnnotation> getParsedAnnotations(const pdf::PDFDocument& document,
                                               const AnnotationDeadline& deadline);

// Brings the annotation into the view's sight on its page; a text markup's
// marked text becomes the view's selection. Nothing for one without a page.
void go(pdf::PDFView& view, const pdf::PDFAnnotation& annotation);

// Removes the annotation and, when it is on the page too, its popup; the
// annotation keeps its popup.
void safeRemoveAnnotation(pdf::PDFPage& page, const pdf::PDFAnnotation& annotation);

// The live annotation at the record's place, only while its type and bounds are
// still the record's: after the PDF changed, another annotation may stand there.
std::optional<pdf::PDFAnnotation> pdfAnnotation(const FTAnnotation& record, const pdf::PDFDocument* document);

} // namespace lv

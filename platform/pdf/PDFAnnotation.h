#pragma once

#include <QColor>
#include <QDateTime>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace lv::pdf {

class PDFPage;

// One entry of a page's /Annots array, read from the file's objects.
class PDFAnnotation {
public:
    ~PDFAnnotation();
    PDFAnnotation(const PDFAnnotation&);
    PDFAnnotation& operator=(const PDFAnnotation&);

    // The subtype without its slash ("Highlight", "Text", "Popup", ...).
    std::optional<QString> type() const;
    // /Rect in page space.
    QRectF bounds() const;
    // /QuadPoints relative to the origin of bounds(), four per marked line.
    std::optional<std::vector<QPointF>> quadrilateralPoints() const;
    std::optional<QString> contents() const;
    // /T
    std::optional<QString> userName() const;
    // /M; absent when it holds no real date ("D:00000000000000Z").
    std::optional<QDateTime> modificationDate() const;
    // /C and /IC, with /CA as alpha.
    std::optional<QColor> color() const;
    std::optional<QColor> interiorColor() const;
    std::optional<PDFAnnotation> popup() const;
    // Whether it carries its own appearance stream (/AP).
    bool hasAppearance() const;
    // Absent once removed from its page.
    std::optional<PDFPage> page() const;

    // Edits of the object, written with the document. An empty or absent text
    // removes the entry.
    void setContents(const std::optional<QString>& text);
    void setUserName(const std::optional<QString>& name);
    void setColor(const QColor& color);
    void setPopup(const PDFAnnotation& popup);
    // /Rect; quadrilateral points keep their place on the page.
    void setBounds(const QRectF& bounds);
    // /M as a PDF date in UTC.
    void setModificationDate(const QDateTime& date);
    // The author (/T) and creation date (/CreationDate) of another annotation
    // of the document, as it has them: a mark remade in another kind stays
    // its author's.
    void takeAuthorship(const PDFAnnotation& from);

    // The same object of the file.
    friend bool operator==(const PDFAnnotation& a, const PDFAnnotation& b);

private:
    friend class PDFPage;
    struct Impl;
    explicit PDFAnnotation(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A PDF date ("D:YYYYMMDDHHmmSSOHH'mm'", any tail left out) in UTC; absent
// when the text is no such date.
std::optional<QDateTime> pdfDate(const QString& text);

// Per complete group of four points, the box from the smallest to the largest
// x and y; points after the last complete group name no line.
std::vector<QRectF> quadrilateralBoxes(const std::vector<QPointF>& points);

} // namespace lv::pdf

/*
 * Reads and edits the entries of one annotation dictionary directly on qpdf's objects. An
 * annotation holds the shared document state, a page index and an object handle; a copy has its
 * own record but the same underlying object, so an edit through one is seen through the other and
 * goes out when the document is written. Readers and setters hold the document's access lock, and
 * some call others while holding it, so it has to be a lock that one thread can take repeatedly.
 * Text, colours and dates that are missing or of the wrong kind come back as absent, not as
 * errors.
 */
#include "platform/pdf/PDFAnnotation.h"

#include "platform/pdf/PDFAnnotationImpl.h"
#include "platform/pdf/PDFPage.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace lv::pdf {

namespace {

Q_LOGGING_CATEGORY(pdfLog, "lv.pdf")

std::optional<QString> textOf(QPDFObjectHandle value) {
    // A missing key arrives as a null object, which is no string either, so absent and wrongly
    // typed entries end here alike.
    if (!value.isString())
        return std::nullopt;
    return QString::fromStdString(value.getUTF8Value());
}

// The number of components picks the colour space: 1 is grey, 3 is RGB, 4 is CMYK, and other
// counts give no colour. For example [0 1 1 0] is CMYK and becomes pure red. Values outside 0 to 1
// are clamped, while a single item that is no number discards the whole colour.
std::optional<QColor> colorOf(QPDFObjectHandle components, QPDFObjectHandle alpha) {
    if (!components.isArray())
        return std::nullopt;
    std::vector<double> c;
    for (QPDFObjectHandle item : components.aitems()) {
        double v = 0;
        if (!item.getValueAsNumber(v))
            return std::nullopt;
        c.push_back(std::clamp(v, 0.0, 1.0));
    }
    QColor color;
    switch (c.size()) {
    case 1:
        color = QColor::fromRgbF(float(c[0]), float(c[0]), float(c[0]));
        break;
    case 3:
        color = QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]));
        break;
    case 4:
        color = QColor::fromCmykF(float(c[0]), float(c[1]), float(c[2]), float(c[3])).toRgb();
        break;
    default:
        // An empty array is "transparent": no colour.
        return std::nullopt;
    }
    // Stays fully opaque when there is no numeric alpha.
    double a = 1;
    if (alpha.getValueAsNumber(a))
        color.setAlphaF(float(std::clamp(a, 0.0, 1.0)));
    return color;
}

} // namespace

// Parses the fields with one pattern, checks their ranges, then converts to UTC.
// "D:20240131093000+01'00'" has an offset of 3600 seconds and becomes 08:30:00 UTC on 31 January
// 2024; "D:2024" becomes midnight on 1 January.
std::optional<QDateTime> pdfDate(const QString& text) {
    // Every field after the year may be left out; writers differ in the zone:
    // "Z" alone or followed by "00'00'", apostrophes after both parts, after the
    // hours only, or none at all.
    static const QRegularExpression grammar(
        QStringLiteral("^\\s*(?:D:)?(\\d{4})(\\d\\d)?(\\d\\d)?(\\d\\d)?(\\d\\d)?(\\d\\d)?"
                       "(?:([Zz+-])(?:(\\d\\d)'?(?:(\\d\\d)'?)?)?)?\\s*$"));
    const QRegularExpressionMatch match = grammar.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // An omitted group has length 0 and takes its default: 1 for month and day, 0 for the rest. A
    // written "00" is not omitted, so a month of 00 stays 0 and the date is refused below.
    const auto field = [&](int group, int absent) {
        return match.capturedLength(group) ? match.captured(group).toInt() : absent;
    };
    const QDate day(field(1, 0), field(2, 1), field(3, 1));
    const int hour = field(4, 0), minute = field(5, 0), second = field(6, 0);
    const int zoneHours = field(8, 0), zoneMinutes = field(9, 0);
    // The pattern checks only for digits, so ranges are checked here; this also refuses the
    // all-zero date that some files carry.
    if (day.year() < 1 || !day.isValid() || hour > 23 || minute > 59 || second > 59 || zoneHours > 23 ||
        zoneMinutes > 59)
        return std::nullopt;
    const QString sign = match.captured(7);
    const int offset = (sign == u'-' ? -1 : 1) * (zoneHours * 3600 + zoneMinutes * 60);
    // No zone: the date is taken as UTC, the same on every machine.
    const QDateTime local(day, QTime(hour, minute, second), Qt::OffsetFromUTC,
                          sign == u'Z' || sign == u'z' ? 0 : offset);
    if (!local.isValid())
        return std::nullopt;
    return local.toUTC();
}

// Sorting the x and y values separately makes the order of the corners irrelevant. The points
// (10,20), (50,20), (10,8), (50,8) give a box at (10,8), 40 wide and 12 high. With seven points
// only the first four are used.
std::vector<QRectF> quadrilateralBoxes(const std::vector<QPointF>& points) {
    std::vector<QRectF> out;
    for (size_t start = 0; start + 4 <= points.size(); start += 4) {
        double xs[4], ys[4];
        for (int k = 0; k < 4; ++k) {
            xs[k] = points[start + size_t(k)].x();
            ys[k] = points[start + size_t(k)].y();
        }
        std::sort(xs, xs + 4);
        std::sort(ys, ys + 4);
        out.emplace_back(xs[0], ys[0], xs[3] - xs[0], ys[3] - ys[0]);
    }
    return out;
}

PDFAnnotation::PDFAnnotation(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PDFAnnotation::~PDFAnnotation() = default;
// Copies the record, not the PDF object behind the handle. As the class declares copying and no
// moving, std::move copies too, and impl_ is not left null.
PDFAnnotation::PDFAnnotation(const PDFAnnotation& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
PDFAnnotation& PDFAnnotation::operator=(const PDFAnnotation& other) {
    *impl_ = *other.impl_;
    return *this;
}

bool operator==(const PDFAnnotation& a, const PDFAnnotation& b) {
    // Object numbers mean something only within one document, so the documents are compared first.
    if (a.impl_->document != b.impl_->document)
        return false;
    // Direct objects all report the number 0 0 and would look equal by it. Numbers therefore
    // decide only if at least one side is indirect; two direct objects must be the very same
    // object.
    if (a.impl_->object.isIndirect() || b.impl_->object.isIndirect())
        return a.impl_->object.getObjGen() == b.impl_->object.getObjGen();
    return a.impl_->object.isSameObjectAs(b.impl_->object);
}

std::optional<QString> PDFAnnotation::type() const {
    const std::lock_guard lock(impl_->document->access);
    QPDFObjectHandle subtype = impl_->object.getKey("/Subtype");
    if (!subtype.isName())
        return std::nullopt;
    return QString::fromStdString(subtype.getName().substr(1));
}

QRectF PDFAnnotation::bounds() const {
    const std::lock_guard lock(impl_->document->access);
    return rectangleOf(impl_->object.getKey("/Rect"));
}

std::optional<std::vector<QPointF>> PDFAnnotation::quadrilateralPoints() const {
    const std::lock_guard lock(impl_->document->access);
    QPDFObjectHandle quads = impl_->object.getKey("/QuadPoints");
    if (!quads.isArray())
        return std::nullopt;
    // The file stores page coordinates; callers get them relative to the box. With a left of 100
    // and a top of 200, the pair 110 215 becomes (10, 15). bounds() takes the lock held here once
    // more.
    const QRectF origin = bounds();
    std::vector<QPointF> points;
    const int count = quads.getArrayNItems();
    // A last x without its y is ignored, but a pair that is not numeric makes the whole answer
    // absent.
    for (int i = 0; i + 1 < count; i += 2) {
        double x = 0, y = 0;
        if (!quads.getArrayItem(i).getValueAsNumber(x) || !quads.getArrayItem(i + 1).getValueAsNumber(y))
            return std::nullopt;
        points.emplace_back(x - origin.left(), y - origin.top());
    }
    return points;
}

std::optional<QString> PDFAnnotation::contents() const {
    const std::lock_guard lock(impl_->document->access);
    return textOf(impl_->object.getKey("/Contents"));
}

std::optional<QString> PDFAnnotation::userName() const {
    const std::lock_guard lock(impl_->document->access);
    return textOf(impl_->object.getKey("/T"));
}

std::optional<QDateTime> PDFAnnotation::modificationDate() const {
    const std::lock_guard lock(impl_->document->access);
    const auto text = textOf(impl_->object.getKey("/M"));
    if (!text)
        return std::nullopt;
    // Only a date that is present but unreadable is logged; a missing one is ordinary.
    const auto date = pdfDate(*text);
    if (!date)
        qCWarning(pdfLog) << "an annotation's date" << *text << "is not a date";
    return date;
}

std::optional<QColor> PDFAnnotation::color() const {
    const std::lock_guard lock(impl_->document->access);
    return colorOf(impl_->object.getKey("/C"), impl_->object.getKey("/CA"));
}

std::optional<QColor> PDFAnnotation::interiorColor() const {
    const std::lock_guard lock(impl_->document->access);
    return colorOf(impl_->object.getKey("/IC"), impl_->object.getKey("/CA"));
}

bool PDFAnnotation::hasAppearance() const {
    const std::lock_guard lock(impl_->document->access);
    return impl_->object.getKey("/AP").isDictionary();
}

std::optional<PDFAnnotation> PDFAnnotation::popup() const {
    const std::lock_guard lock(impl_->document->access);
    QPDFObjectHandle popup = impl_->object.getKey("/Popup");
    if (!popup.isDictionary())
        return std::nullopt;
    // The copy keeps the document and page index and swaps only the object, so the popup is taken
    // to be on its parent's page.
    auto impl = std::make_unique<Impl>(*impl_);
    impl->object = popup;
    return PDFAnnotation(std::move(impl));
}

namespace {

// Removes the key for empty text, so that a later read gives absent and not an empty string.
// newUnicodeString expects UTF-8, which toStdString delivers.
void setText(QPDFObjectHandle object, const char* key, const std::optional<QString>& text) {
    if (text && !text->isEmpty())
        object.replaceKey(key, QPDFObjectHandle::newUnicodeString(text->toStdString()));
    else
        object.removeKey(key);
}

} // namespace

void PDFAnnotation::setContents(const std::optional<QString>& text) {
    const std::lock_guard lock(impl_->document->access);
    setText(impl_->object, "/Contents", text);
}

void PDFAnnotation::setUserName(const std::optional<QString>& name) {
    const std::lock_guard lock(impl_->document->access);
    setText(impl_->object, "/T", name);
}

void PDFAnnotation::setColor(const QColor& color) {
    const std::lock_guard lock(impl_->document->access);
    const QColor rgb = color.toRgb();
    impl_->object.replaceKey("/C", QPDFObjectHandle::newArray({QPDFObjectHandle::newReal(rgb.redF(), 4),
                                                               QPDFObjectHandle::newReal(rgb.greenF(), 4),
                                                               QPDFObjectHandle::newReal(rgb.blueF(), 4)}));
    // A missing /CA reads back as opaque, so full opacity needs no entry. An alpha of 128 is
    // stored as about 0.502. interiorColor() reads the same /CA, so this changes its alpha as
    // well.
    if (rgb.alpha() == 255)
        impl_->object.removeKey("/CA");
    else
        impl_->object.replaceKey("/CA", QPDFObjectHandle::newReal(rgb.alphaF(), 4));
}

void PDFAnnotation::setPopup(const PDFAnnotation& popup) {
    const std::lock_guard lock(impl_->document->access);
    // Stores the popup's own handle under this document's lock alone, so both annotations must
    // belong to the same document.
    impl_->object.replaceKey("/Popup", popup.impl_->object);
}

void PDFAnnotation::setBounds(const QRectF& bounds) {
    const std::lock_guard lock(impl_->document->access);
    const auto number = [](double v) { return QPDFObjectHandle::newReal(v, 4); };
    // A PDF rectangle holds two corners, not a size. /QuadPoints is left alone, so the relative
    // points change: if the left edge moves from 100 to 90, a point at x 110 is reported as 20
    // instead of 10.
    impl_->object.replaceKey("/Rect", QPDFObjectHandle::newArray({number(bounds.left()), number(bounds.top()),
                                                                  number(bounds.left() + bounds.width()),
                                                                  number(bounds.top() + bounds.height())}));
}

void PDFAnnotation::setModificationDate(const QDateTime& date) {
    const std::lock_guard lock(impl_->document->access);
    // An invalid date formats as empty text, which makes setText remove /M.
    const QString text = date.toUTC().toString(QStringLiteral("'D:'yyyyMMddHHmmss'Z'"));
    setText(impl_->object, "/M", text);
}

void PDFAnnotation::takeAuthorship(const PDFAnnotation& from) {
    const std::lock_guard lock(impl_->document->access);
    // A key the other annotation lacks is removed here too, so no mix of two authorships remains.
    for (const char* key : {"/T", "/CreationDate"}) {
        if (from.impl_->object.hasKey(key))
            impl_->object.replaceKey(key, from.impl_->object.getKey(key));
        else
            impl_->object.removeKey(key);
    }
}

std::optional<PDFPage> PDFAnnotation::page() const {
    const std::lock_guard lock(impl_->document->access);
    // The stored index alone does not prove that the annotation is still listed there, so the
    // page's annotations are searched for the same object.
    PDFPage page(impl_->document, impl_->pageIndex);
    for (const PDFAnnotation& annotation : page.annotations())
        if (annotation == *this)
            return page;
    return std::nullopt;
}

} // namespace lv::pdf

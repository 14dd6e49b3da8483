/*
 * Turns SVG bytes into a picture for a note, along with bytes from which the same picture can be
 * made again. matchSVGDecoder chooses the path: SVGDecoder parses the XML, works out the size,
 * drops outside references, draws the picture into a one-page PDF and wraps that with its vertical
 * alignment, while SVGPDFDecoder reads such a wrapped PDF back. Both paths rasterise through
 * imageFromPDF and end in container, so they give the same kind of result. Each failing step
 * returns none.
 */
#include "app/component/noteeditor/SVGDecoder.h"

#include "app/util/AppLog.h"
#include "lib/util/XmlParserSetup.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringDecoder>
#include <QSvgRenderer>

#include <poppler-qt6.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace lv {

namespace {

// Written by make and looked for by isSVGPDF; with other values here, data wrapped earlier would
// no longer be recognised.
const char magicBytes[4] = {char(0x99), char(0x88), char(0x77), char(0x66)};
const QString verticalAlignKey = QStringLiteral("verticalAlign");

// Numbers read in the C locale, whatever the process's.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// The number must take up the whole text. "12px" is refused because reading stops at the "p", and
// a leading blank is refused up front because the C functions would skip it.
template <typename Number, typename Read> std::optional<Number> readWhole(const QString& text, Read read) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front())))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const Number value = read(bytes.constData(), &end, cLocale());
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::optional<double> readDouble(const QString& text) {
    return readWhole<double>(text, strtod_l);
}

// libxml2 hands over a copy that must be released with xmlFree, so it is converted first. A
// missing attribute gives none, an empty one an empty string.
std::optional<QString> attribute(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return std::nullopt;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

// A reference the picture may follow: to a part of itself ("#id") or to
// bytes it carries ("data:").
bool isInsideReference(const xmlChar* value) {
    // Only the first five characters are lowered for the comparison, which spares a copy of a long
    // embedded picture.
    const QByteArray reference = QByteArray(reinterpret_cast<const char*>(value)).trimmed();
    return reference.startsWith('#') || reference.left(5).toLower() == "data:";
}

// Drops every href (xlink's or plain) that leads out of the document: Qt Svg
// would draw `<image xlink:href="file:///…">` from any file the user can read.
void dropOutsideReferences(xmlNodePtr root) {
    // An explicit stack instead of recursion, so deeply nested elements do not use up the call
    // stack. The root's own attributes are checked too.
    std::vector<xmlNodePtr> pending{root};
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        for (xmlAttrPtr attribute = node->properties; attribute;) {
            // Taken before the attribute may be removed, since xmlRemoveProp frees it together
            // with its next pointer.
            xmlAttrPtr next = attribute->next;
            // libxml2 keeps the prefix apart from the name, so this one test covers both "href"
            // and "xlink:href".
            if (xmlStrcmp(attribute->name, reinterpret_cast<const xmlChar*>("href")) == 0) {
                xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
                if (!value || !isInsideReference(value))
                    xmlRemoveProp(attribute);
                xmlFree(value);
            }
            attribute = next;
        }
        for (xmlNodePtr child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                pending.push_back(child);
    }
}

std::optional<QImage> imageFromPDF(const QByteArray& pdf) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked() || document->numPages() < 1)
        return std::nullopt;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    // Transparent where the picture draws nothing, as on a dark note.
    document->setRenderHint(Poppler::Document::IgnorePaperColor);
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return std::nullopt;
    // At 72 dpi a point is one pixel, so the scale alone decides how many pixels are drawn for
    // each point.
    const double dpi = 72.0 * SVGDecoder::backingScale;
    QImage image = page->renderToImage(dpi, dpi);
    if (image.isNull())
        return std::nullopt;
    // Makes the image's logical size equal the page size in points again; without it the picture
    // would show enlarged by the scale.
    image.setDevicePixelRatio(SVGDecoder::backingScale);
    return image;
}

NoteImageContainer container(QImage image, QByteArray data, float verticalAlign) {
    NoteImageContainer c;
    c.image = std::move(image);
    c.data = std::move(data);
    // A float, as the image cells read it.
    c.userInfo.insert(verticalAlignKey, QVariant::fromValue(verticalAlign));
    return c;
}

// The element-start callback of the sniff: the parse stops at the first "svg".
struct Sniff {
    xmlParserCtxtPtr context = nullptr;
    bool found = false;
};

// Compares the name as written, so "svg:svg" does not count, while an "svg" at any depth does.
void sniffStart(void* data, const xmlChar* name, const xmlChar**) {
    auto* context = static_cast<xmlParserCtxtPtr>(data);
    auto* sniff = static_cast<Sniff*>(context->_private);
    if (std::strcmp(reinterpret_cast<const char*>(name), "svg") == 0) {
        sniff->found = true;
        xmlStopParser(context);
    }
}

void quiet(void*, const char*, ...) {}

} // namespace

namespace SVGPDF {

// The size test comes first, so neither comparison reads past the end. The alignment in bytes 4 to
// 7 can hold any value and is not checked.
bool isSVGPDF(const QByteArray& data) {
    return data.size() >= 14 && std::memcmp(data.constData(), magicBytes, 4) == 0 &&
           std::memcmp(data.constData() + 8, "%PDF-", 5) == 0;
}

// Layout: the marker in bytes 0 to 3, the alignment in 4 to 7, the PDF from 8 on. isSVGPDF and
// SVGPDFDecoder::decode rely on these offsets and must change along with them.
QByteArray make(float verticalAlign, const QByteArray& pdf) {
    static_assert(sizeof(float) == 4);
    QByteArray out(magicBytes, 4);
    // Host order, which is little-endian on every processor the program runs on.
    out.append(reinterpret_cast<const char*>(&verticalAlign), 4);
    out.append(pdf);
    return out;
}

} // namespace SVGPDF

bool hasSvgTag(const QByteArray& data) {
    readyXmlParser();
    // The first-generation callbacks see names as written, prefix and all.
    xmlSAXHandler handler;
    // Zeroing also leaves the handler without the SAX2 mark, and that is what makes libxml2 call
    // startElement instead of the namespace-aware callback.
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = sniffStart;
    handler.warning = quiet;
    handler.error = quiet;
    handler.fatalError = quiet;
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    if (!context)
        return false;
    Sniff sniff;
    // Points into this stack frame, so the context has to be freed before the function returns.
    context->_private = &sniff;
    context->userData = context;
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    context->replaceEntities = 0;
    // The result is ignored on purpose: an "svg" seen before the input turns out malformed still
    // counts.
    xmlParseChunk(context, data.constData(), int(data.size()), 1);
    xmlFreeParserCtxt(context);
    return sniff.found;
}

// The fixed bytes are compared first, so a wrapped PDF never reaches the XML parser.
SVGDecoderKind matchSVGDecoder(const QByteArray& data) {
    if (SVGPDF::isSVGPDF(data))
        return SVGDecoderKind::svgPDF;
    return hasSvgTag(data) ? SVGDecoderKind::svg : SVGDecoderKind::none;
}

// Percentages and values with units such as "24px" give none, which decode turns into 0 and
// svgGeometry then treats as a missing size.
std::optional<double> svgNumberAttribute(const std::optional<QString>& text) {
    if (!text || text->endsWith(u'%'))
        return std::nullopt;
    // Read in single precision, then widened, as the stored alignment is.
    if (const auto value = readWhole<float>(*text, strtof_l))
        return double(*value);
    return std::nullopt;
}

SVGGeometry svgGeometry(double width, double height, const std::optional<QString>& viewBox) {
    // Both sides must be given for them to count; with only one, the viewBox decides and the given
    // side is ignored.
    if (width != 0 && height != 0)
        return {QRectF(0, 0, width, height), QRectF(0, 0, width, height)};
    const QRectF fallback(0, 0, 100, 100);
    if (!viewBox)
        return {fallback, fallback};
    QList<double> numbers;
    // Spaces only separate; tabs and line breaks stay inside a piece, which then reads as no number.
    for (const QString& piece : viewBox->split(u' ', Qt::SkipEmptyParts))
        if (const auto n = readDouble(piece))
            numbers << *n;
    // Pieces that are not numbers were skipped, so the count is the real test: "0,0,24,24" is a
    // single unreadable piece and ends in the 100 by 100 fallback.
    if (numbers.size() != 4)
        return {fallback, fallback};
    const QRectF crop(numbers[0], numbers[1], numbers[2], numbers[3]);
    // "10 20 30 40" gives the crop (10, 20, 30, 40) and a frame of 40 by 60. Normalizing keeps the
    // frame right for negative sizes; the crop is returned as written and normalized by decode.
    const QRectF normal = crop.normalized();
    return {QRectF(0, 0, normal.right(), normal.bottom()), crop, true};
}

const SVGDecoder& SVGDecoder::shared() {
    static const SVGDecoder decoder;
    return decoder;
}

std::optional<NoteImageContainer> SVGDecoder::decode(const QByteArray& data) const {
    readyXmlParser();
    // Clears what an earlier parse left, so the message logged below belongs to this one.
    xmlResetLastError();
    std::unique_ptr<xmlDoc, DocFree> document(
        xmlReadMemory(data.constData(), int(data.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document) {
        const xmlError* error = xmlGetLastError();
        AppLog::error(QStringLiteral("[SVGDecoder] Failed to decode: ") +
                      (error && error->message ? QString::fromUtf8(error->message).trimmed()
                                               : QStringLiteral("not XML")));
        return std::nullopt;
    }
    xmlNodePtr root = xmlDocGetRootElement(document.get());
    if (!root)
        return std::nullopt;
    const double width = svgNumberAttribute(attribute(root, "width")).value_or(0);
    const double height = svgNumberAttribute(attribute(root, "height")).value_or(0);
    const float verticalAlign = float(svgNumberAttribute(attribute(root, "vertical-align")).value_or(0));
    const std::optional<QString> viewBox = attribute(root, "viewBox");
    const SVGGeometry geometry = svgGeometry(width, height, viewBox);
    // Has to come before the dump, because the renderer sees only the dumped text.
    dropOutsideReferences(root);

    xmlChar* dumped = nullptr;
    int dumpedSize = 0;
    xmlDocDumpMemoryEnc(document.get(), &dumped, &dumpedSize, "UTF-8");
    if (!dumped)
        return std::nullopt;
    const QByteArray xml(reinterpret_cast<const char*>(dumped), dumpedSize);
    xmlFree(dumped);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(xml);
    if (utf8.hasError())
        return std::nullopt;

    QSvgRenderer renderer(text.toUtf8());
    if (!renderer.isValid()) {
        AppLog::error(QStringLiteral("Failed to parse svg: the renderer could not read the document"));
        return std::nullopt;
    }
    // An empty crop would leave a page without area, so it is refused before the writer is set up.
    const QRectF crop = geometry.crop.normalized();
    if (crop.isEmpty())
        return std::nullopt;
    // The picture fills its frame, or with a viewBox lies one unit a point.
    const QRectF drawn = geometry.fromViewBox ? geometry.crop : geometry.frame;

    QByteArray pdf;
    {
        // The writer and the buffer live only in this block, so the PDF is complete and closed
        // before it is read below.
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // One painter unit is then one point, so the crop's coordinates can be used without
        // scaling.
        writer.setResolution(72);
        // An exact match keeps Qt from snapping to a standard paper size of nearly the same
        // dimensions.
        writer.setPageSize(QPageSize(crop.size(), QPageSize::Point, QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setCreator(QStringLiteral("Lorvane"));
        QPainter painter;
        if (!painter.begin(&writer))
            return std::nullopt;
        // Moves the crop's corner to the page's origin: for a crop starting at (10, 20), what lies
        // there lands at (0, 0), and what falls outside the page is cut off.
        painter.translate(-crop.topLeft());
        renderer.render(&painter, drawn);
        painter.end();
    }
    auto image = imageFromPDF(pdf);
    if (!image)
        return std::nullopt;
    // The data handed back is the wrapped PDF, not the SVG that came in, so decoding it again
    // takes the SVGPDFDecoder path.
    return container(std::move(*image), SVGPDF::make(verticalAlign, pdf), verticalAlign);
}

const SVGPDFDecoder& SVGPDFDecoder::shared() {
    static const SVGPDFDecoder decoder;
    return decoder;
}

std::optional<NoteImageContainer> SVGPDFDecoder::decode(const QByteArray& data) const {
    // Checks only that the eight leading bytes are there; telling the format apart is left to
    // matchSVGDecoder.
    if (data.size() < 8)
        return std::nullopt;
    float verticalAlign = 0;
    // Copied rather than read through a float pointer, as the bytes need not be aligned for one.
    std::memcpy(&verticalAlign, data.constData() + 4, 4);
    auto image = imageFromPDF(data.mid(8));
    if (!image)
        return std::nullopt;
    // The input goes back unchanged, so decoding and storing again and again does not alter it.
    return container(std::move(*image), data, verticalAlign);
}

} // namespace lv

#pragma once

#include "app/component/noteeditor/NoteImageProcessing.h"

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <optional>

namespace lv {

// Rendered SVG as the note image cache keeps it: the magic 99 88 77 66, the
// vertical alignment as a little-endian float, then a PDF of the image.
namespace SVGPDF {
// At least 14 bytes, the magic, and "%PDF-" at bytes 8 to 12.
bool isSVGPDF(const QByteArray& data);
QByteArray make(float verticalAlign, const QByteArray& pdf);
} // namespace SVGPDF

// Whether an element named exactly "svg" starts in the data (a prefixed
// "svg:svg" does not count); the read stops there. No network, no entities.
bool hasSvgTag(const QByteArray& data);

// Which decoder takes the data: SVGPDF first (13 bytes read), then SVG text.
enum class SVGDecoderKind { none, svg, svgPDF };
SVGDecoderKind matchSVGDecoder(const QByteArray& data);

// A number attribute: the whole text one number in the C locale; none when
// absent, a percentage, or with a unit or anything else left over.
std::optional<double> svgNumberAttribute(const std::optional<QString>& text);

// Where the picture is drawn and which part of it becomes the image: width
// and height when both are set, else a viewBox of exactly four numbers, else
// 100 by 100.
struct SVGGeometry {
    QRectF frame;
    QRectF crop;
    bool fromViewBox = false; // the picture is drawn one viewBox unit a point
};
SVGGeometry svgGeometry(double width, double height, const std::optional<QString>& viewBox);

// SVG text to an image drawn from a PDF of the crop rectangle, with the
// SVGPDF bytes as the container's data and "verticalAlign" in its user info.
// Safe on any thread.
class SVGDecoder {
public:
    static const SVGDecoder& shared();
    std::optional<NoteImageContainer> decode(const QByteArray& data) const;
    // The pixels an image gets per point.
    static constexpr double backingScale = 2.0;
};

// SVGPDF bytes back to the image, without reading any SVG.
class SVGPDFDecoder {
public:
    static const SVGPDFDecoder& shared();
    std::optional<NoteImageContainer> decode(const QByteArray& data) const;
};

} // namespace lv

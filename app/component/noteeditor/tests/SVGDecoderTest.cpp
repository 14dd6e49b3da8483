/*
 * Feeds byte strings to the SVG decoders and checks what comes out, from sniffing the kind to
 * single pixels. An SVG passes through SVGDecoder, which gives an image at twice the picture's
 * size together with bytes that hold a header and a PDF. Those bytes are then sniffed again and
 * given to SVGPDFDecoder, as happens when a picture returns from the cache, and must give an equal
 * picture. The remaining tests pin the geometry rules, transparency, references to outside files
 * and input that gives no image.
 */
#include "app/component/noteeditor/SVGDecoder.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <cstring>

#include <gtest/gtest.h>

namespace lv {
namespace {

// The four bytes that open the stored form. A four-byte float with the vertical alignment follows
// them, and the PDF starts at byte 8.
QByteArray magic() {
    return QByteArray::fromHex("99887766");
}

// The first two rows stand on either side of the length limit: 4 + 4 + 5 = 13 bytes are too few,
// and one more byte makes it an SVGPDF. For the rest an element named exactly svg decides, at any
// depth, so a prefixed or upper-case name does not count.
TEST(SVGDecoding, TheMatchingRuleSniffsSVGPDFThenAnSvgElement) {
    const struct {
        QByteArray data;
        SVGDecoderKind kind;
    } cases[] = {
        {magic() + QByteArray(4, '\0') + "%PDF-", SVGDecoderKind::none}, // 13 bytes: no SVGPDF, no XML
        {magic() + QByteArray(4, '\0') + "%PDF-1", SVGDecoderKind::svgPDF},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", SVGDecoderKind::svg},
        {"<?xml version='1.0'?><html><body><svg></svg></body></html>", SVGDecoderKind::svg},
        {"<svg><g></svg", SVGDecoderKind::svg}, // broken, but the element started
        {"<svg:svg xmlns:svg='http://www.w3.org/2000/svg'/>", SVGDecoderKind::none},
        {"<SVG/>", SVGDecoderKind::none},
        {"<html><p>no picture</p></html>", SVGDecoderKind::none},
        {"\x89PNG\r\n\x1a\n", SVGDecoderKind::none},
        // An external entity is neither fetched nor read.
        {"<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><x>&e;</x>", SVGDecoderKind::none},
    };
    // The failure message prints the data as hex because some rows hold zero or other unprintable
    // bytes.
    for (const auto& c : cases)
        EXPECT_EQ(matchSVGDecoder(c.data), c.kind) << c.data.toHex().constData();
}

// An attribute counts only if the whole text is a number: "1e2" gives 100, while "20px", "50%" and
// a leading space give no value, just like an absent attribute.
TEST(SVGDecoding, NumberAttributesAndGeometry) {
    const struct {
        std::optional<QString> text;
        std::optional<double> value;
    } numbers[] = {
        {QStringLiteral("20"), 20},    {QStringLiteral("-3.5"), -3.5},
        {QStringLiteral("1e2"), 100},  {QStringLiteral("20px"), {}},
        {QStringLiteral("50%"), {}},   {QStringLiteral(" 5"), {}},
        {QStringLiteral(""), {}},      {std::nullopt, {}},
        {QStringLiteral("2.1ex"), {}},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(svgNumberAttribute(n.text), n.value) << n.text.value_or("<absent>").toStdString();

    const QRectF square(0, 0, 100, 100);
    // Width and height win over the viewBox only when both are non-zero. Otherwise the viewBox is
    // the crop, and the frame reaches from the origin to its far corner: "10 20 30 40" gives 10 +
    // 30 = 40 by 20 + 40 = 60. Runs of spaces may separate the numbers, but commas, a tab or a
    // missing number lead to the 100 by 100 square.
    const struct {
        double width, height;
        std::optional<QString> viewBox;
        QRectF frame, crop;
    } shapes[] = {
        {20, 10, QStringLiteral("0 0 5 5"), {0, 0, 20, 10}, {0, 0, 20, 10}},
        {0, 0, std::nullopt, square, square},
        {20, 0, std::nullopt, square, square},
        {0, 0, QStringLiteral("0 0 24 24"), {0, 0, 24, 24}, {0, 0, 24, 24}},
        {20, 0, QStringLiteral("10 20 30 40"), {0, 0, 40, 60}, {10, 20, 30, 40}},
        {0, 0, QStringLiteral("  10   20 30 40 "), {0, 0, 40, 60}, {10, 20, 30, 40}},
        {0, 0, QStringLiteral("0,0,24,24"), square, square},
        {0, 0, QStringLiteral("0 0 24"), square, square},
        {0, 0, QStringLiteral("0\t0 24 24"), square, square},
    };
    for (const auto& s : shapes) {
        const SVGGeometry g = svgGeometry(s.width, s.height, s.viewBox);
        EXPECT_EQ(g.frame, s.frame) << s.viewBox.value_or("<none>").toStdString();
        EXPECT_EQ(g.crop, s.crop) << s.viewBox.value_or("<none>").toStdString();
    }
}

TEST(SVGDecoding, AnSvgBecomesAPdfBackedImageThatComesBackFromItsBytes) {
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10' vertical-align='-2.5' "
        "viewBox='0 0 20 10'><rect x='0' y='0' width='20' height='10' fill='#ff0000'/></svg>";
    const auto decoded = SVGDecoder::shared().decode(svg);
    ASSERT_TRUE(decoded);
    // The 20 by 10 picture is drawn at two pixels per unit, hence 40 by 20 pixels with a device
    // pixel ratio of 2.
    EXPECT_EQ(decoded->image.size(), QSize(40, 20));
    EXPECT_EQ(decoded->image.devicePixelRatio(), 2.0);
    EXPECT_EQ(decoded->image.pixelColor(20, 10).red(), 255);
    EXPECT_EQ(decoded->userInfo.value("verticalAlign").typeId(), QMetaType::Float);
    EXPECT_EQ(decoded->userInfo.value("verticalAlign").toDouble(), -2.5);
    EXPECT_TRUE(decoded->type.isEmpty());
    EXPECT_FALSE(decoded->isPreview);
    ASSERT_TRUE(decoded->data);
    const QByteArray bytes = *decoded->data;
    EXPECT_EQ(bytes.left(4), magic());
    float stored = 0;
    // Copied out rather than read through a cast pointer, since the float's bytes need not be
    // aligned. This check reads in the machine's own byte order; the hex comparison below fixes
    // the stored order.
    std::memcpy(&stored, bytes.constData() + 4, 4);
    EXPECT_EQ(stored, -2.5f);
    EXPECT_EQ(bytes.mid(4, 4), QByteArray::fromHex("000020c0")); // little-endian -2.5
    EXPECT_TRUE(bytes.mid(8).startsWith("%PDF-"));

    // From the cache: the bytes pick the SVGPDF decoder and give the same image.
    ASSERT_EQ(matchSVGDecoder(bytes), SVGDecoderKind::svgPDF);
    const auto again = SVGPDFDecoder::shared().decode(bytes);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->image.size(), QSize(40, 20));
    EXPECT_EQ(again->userInfo.value("verticalAlign").toDouble(), -2.5);
    // The second decoder hands back the bytes it was given, so an image read from the cache can be
    // stored again unchanged.
    EXPECT_EQ(again->data, bytes);
}

// The blue rectangle covers only the left half, 10 of 20 units, which is 20 of 40 pixels. Pixel 5
// therefore lies inside it and pixel 35 outside. The transparency has to survive the way through
// the PDF bytes as well, so both decoders are checked.
TEST(SVGDecoding, WhereThePictureDrawsNothingStaysTransparent) {
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                           "<rect x='0' y='0' width='10' height='10' fill='#0000ff'/></svg>";
    const auto decoded = SVGDecoder::shared().decode(svg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image.pixelColor(5, 10).blue(), 255);
    EXPECT_EQ(decoded->image.pixelColor(35, 10).alpha(), 0); // no paper behind a formula on a dark note
    const auto again = SVGPDFDecoder::shared().decode(*decoded->data);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->image.pixelColor(35, 10).alpha(), 0);
}

TEST(SVGDecoding, AViewBoxCropsToItsRectangleAndNoAlignmentIsZero) {
    // Red inside the viewBox 10 20 30 40, blue around it.
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='10 20 30 40'>"
                           "<rect x='0' y='0' width='100' height='100' fill='#0000ff'/>"
                           "<rect x='10' y='20' width='30' height='40' fill='#ff0000'/></svg>";
    const auto decoded = SVGDecoder::shared().decode(svg);
    ASSERT_TRUE(decoded);
    // The image has the size of the crop, 30 by 40 units at two pixels each, and not that of the
    // 40 by 60 frame.
    EXPECT_EQ(decoded->image.size(), QSize(60, 80));
    // The points lie near two opposite corners and in the middle, so a shifted crop shows up. An
    // origin 5 units too far left, for instance, would put 10 columns of blue pixels under the
    // first point.
    for (const QPoint p : {QPoint(2, 2), QPoint(30, 40), QPoint(57, 77)})
        EXPECT_EQ(decoded->image.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
    EXPECT_EQ(decoded->userInfo.value("verticalAlign").toDouble(), 0.0);
    // A missing alignment is still stored as four zero bytes rather than left out.
    EXPECT_EQ(decoded->data->mid(4, 4), QByteArray(4, '\0'));
}

// A picture in a note must not show the user's files: an image by absolute
// path, file address or plain href draws nothing; one it carries still draws.
TEST(SVGDecoding, ReferencesOutsideTheDocumentAreNotFollowed) {
    QTemporaryDir dir;
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString secret = dir.filePath("secret.png");
    ASSERT_TRUE(red.save(secret, "PNG"));
    const QByteArray path = secret.toUtf8();
    const QByteArray url = QUrl::fromLocalFile(secret).toEncoded();
    const QByteArray head =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='10' height='10'>";
    // The same file is named in several ways: by address and by path with a leading space, through
    // xlink:href and through href, and inside nested groups.
    for (const QByteArray& image :
         {"<image width='10' height='10' xlink:href='" + url + "'/>",
          "<image width='10' height='10' xlink:href=' " + path + "'/>",
          "<image width='10' height='10' href='" + url + "'/>",
          "<g><g><image width='10' height='10' xlink:href='" + url + "'/></g></g>"}) {
        SCOPED_TRACE(image.toStdString());
        const auto decoded = SVGDecoder::shared().decode(head + image + "</svg>");
        // Decoding must still succeed; only the reference is dropped. Pixel (10, 10) is the middle
        // of the 20 by 20 result, which the image would cover if it were drawn.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->image.pixelColor(10, 10).alpha(), 0);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    const auto carried = SVGDecoder::shared().decode(
        head + "<image width='10' height='10' xlink:href='data:image/png;base64," + png.toBase64() +
        "'/></svg>");
    ASSERT_TRUE(carried);
    const QColor drawn = carried->image.pixelColor(10, 10);
    // Limits instead of exact red leave room for small colour changes while the embedded picture
    // is drawn.
    EXPECT_TRUE(drawn.red() > 240 && drawn.green() < 16 && drawn.alpha() == 255)
        << drawn.name().toStdString();
}

// A recognised kind does not promise an image: the first input here is the broken SVG that the
// sniffing test accepts as svg.
TEST(SVGDecoding, WhatCannotBeReadGivesNoImage) {
    EXPECT_FALSE(SVGDecoder::shared().decode("<svg><g></svg"));
    EXPECT_FALSE(SVGDecoder::shared().decode(""));
    EXPECT_FALSE(SVGPDFDecoder::shared().decode(magic() + QByteArray(4, '\0') + "%PDF-broken"));
}

TEST(SVGDecoding, MathJaxOutputDecodes) {
    // LV_SOURCE_DIR must name the source root. When it is unset the path starts at "/app" and the
    // test stops at the open check.
    QFile file(qEnvironmentVariable("LV_SOURCE_DIR") +
               "/app/component/noteeditor/tests/svg/mathjax-fraction.svg");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    ASSERT_EQ(matchSVGDecoder(svg), SVGDecoderKind::svg);
    const auto decoded = SVGDecoder::shared().decode(svg);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->image.isNull());
    // Something is drawn: not every pixel is the same.
    const QImage image = decoded->image.convertToFormat(QImage::Format_ARGB32);
    // The top left pixel is the reference, and both loops end at the first pixel that differs from
    // it.
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; ++y)
        for (int x = 0; x < image.width() && !varied; ++x)
            varied = image.pixel(x, y) != image.pixel(0, 0);
    EXPECT_TRUE(varied);
    EXPECT_LT(decoded->userInfo.value("verticalAlign").toDouble(), 0.0);
}

} // namespace
} // namespace lv

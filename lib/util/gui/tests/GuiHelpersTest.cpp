/*
 * Exercises the colour, path, font and image helpers through their return values, log messages and
 * written files. A global environment creates one QGuiApplication before the first test and
 * destroys it after the last, and the tests share nothing else of their own. Path tests inspect
 * the elements of the built path. Image tests write into a temporary directory and read the result
 * back with Qt's own readers, so they depend on the image format plugins Qt finds at run time.
 */
#include "lib/util/gui/ColorHelpers.h"
#include "lib/util/gui/FontHelpers.h"
#include "lib/util/gui/ImageWriter.h"
#include "lib/util/gui/PathHelpers.h"

#include "lib/util/tests/LogCapture.h"
#include "lib/util/tests/QtPrinters.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace lv {
namespace {

// Fonts need a running QGuiApplication (on the offscreen platform in tests).
class GuiEnvironment : public ::testing::Environment {
public:
    // QGuiApplication keeps references to argc and argv, so these are static and outlive it. The
    // platform must be set before the constructor runs, because that is where it is read; a value
    // already in the environment wins.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "util_gui_tests";
        static char* argv[] = {name, nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    // Destroys the application while the test program is still running normally, not during the
    // destruction of static objects.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};
// GoogleTest takes ownership of the environment. The variable exists only so that the registration
// runs during static initialisation, before the tests start.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

TEST(HexColor, ParsingTable) {
    const QColor expected = QColor::fromRgb(0xaa, 0xbb, 0xcc);
    // All three spell the same opaque colour: a short form doubles each digit (#abc is #aabbcc),
    // the # may be left out, letter case does not matter, and eight digits carry alpha last, here
    // FF.
    for (const char* text : {"#abc", "aabbcc", "#AABBCCFF"}) {
        const auto color = colorFromHex(text);
        ASSERT_TRUE(color.has_value()) << text;
        EXPECT_EQ(color->rgba(), expected.rgba()) << text;
    }
    test::LogCapture log;
    // Four digits are no short form with alpha, and one bad digit spoils the whole text. Each
    // refusal, the empty text included, logs exactly one message.
    EXPECT_EQ(colorFromHex("#abcd"), std::nullopt);
    EXPECT_EQ(colorFromHex("12345G78"), std::nullopt);
    EXPECT_EQ(colorFromHex(""), std::nullopt);
    EXPECT_EQ(log.messages(), (QStringList{"Invalid hex color: #abcd", "Invalid hex color: 12345G78",
                                           "Invalid hex color: "}));
    EXPECT_EQ(colorFromHex("#11223380")->alpha(), 0x80);
}

TEST(HexColor, Writing) {
    // Half of 255 is 127.5 and the expected digits are 7f, or 127: the fraction is cut off, not
    // rounded up. Alpha digits appear only when the colour is not opaque.
    EXPECT_EQ(hexString(QColor::fromRgbF(1, 0.5, 0)), "#ff7f00");
    EXPECT_EQ(hexString(QColor::fromRgbF(1, 0.5, 0, 0.5)), "#ff7f007f");
    EXPECT_EQ(hexString(QColor()), "#00000000");
    for (const char* text : {"#000000", "#ffffff", "#12ab7f", "#01020304"}) {
        EXPECT_EQ(hexString(*colorFromHex(text)), text);
    }
}

TEST(ColorArithmetic, BrightnessAndTextColour) {
    EXPECT_DOUBLE_EQ(brightness(Qt::white), 1.0);
    EXPECT_DOUBLE_EQ(brightness(Qt::black), 0.0);
    // An invalid colour counts as being as bright as white.
    EXPECT_DOUBLE_EQ(brightness(QColor()), 1.0);

    const QColor onWhite = suitableTextColor(Qt::white);
    EXPECT_NEAR(onWhite.valueF(), 0.3, 1e-4);
    const QColor nearWhite = QColor::fromRgbF(0.9332515f, 0.93338567f, 0.93322223f);
    EXPECT_EQ(suitableTextColor(Qt::black), nearWhite);
    // Grey 0.5 has brightness 0.5 (within float precision) and is not above it.
    const QColor grey = QColor::fromRgbF(0.5, 0.5, 0.5);
    EXPECT_NEAR(brightness(grey), 0.5, 1e-4);
    // Comparing the two conditions, not a fixed colour, keeps the test valid whichever side of 0.5
    // the stored grey lands on.
    EXPECT_EQ(suitableTextColor(grey).rgba() == nearWhite.rgba(), brightness(grey) <= 0.5);
}

TEST(ColorArithmetic, LightenAndDarkenScaleHsbBrightness) {
    const QColor base = QColor::fromHsvF(0.6f, 0.5f, 0.5f);
    // The amount is relative to the current value: 0.5 * 1.2 = 0.6 and 0.5 * 0.8 = 0.4. Hue and
    // saturation stay as they were.
    EXPECT_NEAR(lighten(base, 0.2).valueF(), 0.6, 1e-4);
    EXPECT_NEAR(darken(base, 0.2).valueF(), 0.4, 1e-4);
    EXPECT_NEAR(lighten(base, 0.2).hsvHueF(), 0.6, 1e-3);
    EXPECT_NEAR(lighten(base, 0.2).hsvSaturationF(), 0.5, 1e-3);
    // 0.5 * (1 + 5) would be 3, so the value is capped at 1.
    EXPECT_NEAR(lighten(base, 5).valueF(), 1.0, 1e-6);
    EXPECT_NEAR(darken(Qt::white, 0.5).valueF(), 0.5, 1e-4);
    EXPECT_FALSE(lighten(QColor(), 0.3).isValid());
}

// A cubic takes three path elements, one CurveToElement and two CurveToDataElement. Leaving out
// the data elements gives one entry per move, line or curve.
std::vector<QPainterPath::ElementType> kinds(const QPainterPath& path) {
    std::vector<QPainterPath::ElementType> result;
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).type != QPainterPath::CurveToDataElement) {
            result.push_back(path.elementAt(i).type);
        }
    }
    return result;
}

TEST(Paths, RoundedRectangleCorners) {
    using E = QPainterPath::ElementType;
    const QRectF rect(0, 0, 100, 50);
    const QPainterPath plain = roundedRectPath(rect, {0});
    // Three lines come from the corners and the fourth from closing the path.
    EXPECT_EQ(kinds(plain), (std::vector<E>{E::MoveToElement, E::LineToElement, E::LineToElement,
                                            E::LineToElement, E::LineToElement}));
    EXPECT_EQ(plain.boundingRect(), rect);
    // [4, 0]: only (minX,minY) and (maxX,maxY) are rounded.
    const QPainterPath two = roundedRectPath(rect, {4, 0});
    EXPECT_EQ(two.elementAt(0).x, 4);
    // The walk is (4,0), (100,0), (100,46), curve to (96,50), (0,50), (0,4), curve to (4,0). It
    // ends on its start, so closing adds no line.
    EXPECT_EQ(kinds(two),
              (std::vector<E>{E::MoveToElement, E::LineToElement, E::LineToElement, E::CurveToElement,
                              E::LineToElement, E::LineToElement, E::CurveToElement}));
    // The curve of radius 4 passes through (0.5, 0.5), which leaves (0.2, 0.2) outside. Its mirror
    // point at the square corner stays inside.
    EXPECT_FALSE(two.contains(QPointF(0.2, 0.2)));
    EXPECT_TRUE(two.contains(QPointF(99.8, 0.2)));
    EXPECT_EQ(roundedRectPath(rect, {}).boundingRect(), rect);
}

TEST(Paths, WavyUnderline) {
    const QPainterPath wave = wavyUnderlinePath(QRectF(0, 0, 10, 5), 2.5);
    std::vector<QPointF> points;
    for (int i = 0; i < wave.elementCount(); ++i) {
        points.emplace_back(wave.elementAt(i).x, wave.elementAt(i).y);
    }
    // QPainterPath drops the zero-length first segment onto the start point.
    EXPECT_EQ(points, (std::vector<QPointF>{{0, 5}, {3, 7.5}, {6, 5}, {9, 7.5}}));
    // With zero width only x = 4 is visited, and that line falls on the start point, so just the
    // move remains.
    EXPECT_EQ(wavyUnderlinePath(QRectF(4, 0, 0, 2), -2).elementCount(), 1);
    EXPECT_EQ(wavyUnderlineStyle, 17);
}

TEST(Fonts, FallbackAndSpaceWidthCache) {
    // An unknown family still gives a usable font in the requested size.
    const QFont fallback = namedOrSystem("No Such Font Family 12345", 17);
    EXPECT_EQ(fallback.pointSizeF(), 17);
    EXPECT_EQ(spaceWidth(fallback, 0), 0);
    const double four = spaceWidth(fallback, 4);
    EXPECT_GT(four, 0);
    EXPECT_EQ(spaceWidth(fallback, 4), four);
    QFont bigger = fallback;
    bigger.setPointSizeF(34);
    // A cached width must not be reused for another size of the same font.
    EXPECT_GT(spaceWidth(bigger, 4), four);
}

QImage filled(QColor color) {
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Reports the format Qt recognises in the written file, which can differ from the file's suffix:
// "out.JPG" reads back as png.
QByteArray formatOf(const QString& path) {
    return QImageReader(path).format();
}

TEST(ImageWriter, FormatByExactExtension) {
    QTemporaryDir dir;
    const QImage image = filled(Qt::red);
    struct Case {
        QString extension;
        QByteArray format;
    };
    // The match is case-sensitive and "jpeg" is not a known spelling, so "JPG" and "jpeg" both
    // fall back to png.
    const Case cases[] = {{"png", "png"}, {"jpg", "jpeg"},  {"JPG", "png"}, {"jpeg", "png"},
                          {"bmp", "bmp"}, {"tiff", "tiff"}, {"gif", "gif"}};
    for (const Case& c : cases) {
        const QString path = dir.filePath("out." + c.extension);
        const auto result = saveTo(image, path, c.extension);
        ASSERT_TRUE(result.isSuccess()) << c.extension.toStdString();
        EXPECT_TRUE(result.value()) << c.extension.toStdString();
        EXPECT_EQ(formatOf(path), c.format) << c.extension.toStdString();
    }
    // A null image is a successful call with the answer false; a path that cannot be written is a
    // failure.
    EXPECT_FALSE(saveTo(QImage(), dir.filePath("null.png"), "png").value());
    EXPECT_TRUE(saveTo(image, dir.filePath("missing/x.png"), "png").isFailure());
}

TEST(ImageWriter, AnimatedGifKeepsFramesAndDelays) {
    QTemporaryDir dir;
    const QString path = dir.filePath("anim.gif");
    // Delays go in as seconds and are read back below as milliseconds.
    const ImageFrames frames{{filled(Qt::red), filled(Qt::green), filled(Qt::blue)}, {0.1, 0.2, 0.5}};
    ASSERT_TRUE(saveTo(frames, path, "gif").value());
    QImageReader reader(path);
    EXPECT_EQ(reader.imageCount(), 3);
    EXPECT_EQ(reader.loopCount(), -1); // forever
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue};
    const int delays[] = {100, 200, 500};
    for (int i = 0; i < 3; ++i) {
        const QImage frame = reader.read();
        ASSERT_FALSE(frame.isNull()) << i;
        EXPECT_EQ(frame.pixelColor(3, 3).rgb(), expected[i].rgb()) << i;
        // Asked after read(), the reader gives the delay of the frame just read, so the order of
        // these calls matters.
        EXPECT_EQ(reader.nextImageDelay(), delays[i]) << i;
    }

    // More than 256 colours go through the quantiser and still come out close.
    QImage gradient(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // 64 * 64 gives 4096 different colours, far beyond a GIF palette. The corner at (63,
            // 63) is 63 * 4 = 252 in red and green, and the tolerance of 12 is three gradient
            // steps.
            gradient.setPixelColor(x, y, QColor(x * 4, y * 4, 128));
        }
    }
    ASSERT_TRUE(saveTo(gradient, dir.filePath("many.gif"), "gif").value());
    const QColor corner = QImage(dir.filePath("many.gif")).pixelColor(63, 63);
    EXPECT_NEAR(corner.red(), 252, 12);
    EXPECT_NEAR(corner.green(), 252, 12);
}

} // namespace
} // namespace lv

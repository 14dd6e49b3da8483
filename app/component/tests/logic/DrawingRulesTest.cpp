/*
 * Checks the drawing and layout rules of small widgets: spinner arcs, line metrics, button looks,
 * star ratings, background shapes and table row colours. Most rules are tested as plain functions
 * against tables of inputs and expected numbers, without showing a window. Where the painted
 * result matters, the widget is rendered into a transparent image and single pixels are read back.
 * The last test switches the shared theme and sets it back to light, as that setting outlasts the
 * test.
 */
#include "app/component/cocoa/BackgroundView.h"
#include "app/component/cocoa/GenericTableRowView.h"
#include "app/component/cocoa/LineMetrics.h"
#include "app/component/cocoa/LvTextField.h"
#include "app/component/cocoa/Palette.h"
#include "app/component/cocoa/TrackingRatingView.h"
#include "app/component/declarative/Spinner.h"
#include "app/component/declarative/UtilWindowButton.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTableView>

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(Spinner, ArcAtMomentsOfTheCycle) {
    struct Case {
        int ms;
        double start, end, rotation;
    };
    // The expected start grows with the square of the time, 688 * 688 * 0.0000005 = 0.236672, and
    // stops at 0.92. The end runs ahead of it and stops at 1, a full circle. The rotation is
    // 0.1944 degrees per millisecond and is not wrapped at 360: 1984 * 0.1944 = 385.6896.
    const Case cases[] = {
        {0, 0, 0.08, 0},
        {16, 0.000128, 0.080961, 3.1104},
        {688, 0.236672, 0.999459, 133.7472},
        {704, 0.247808, 1.0, 136.8576},
        {992, 0.492032, 1.0, 192.8448},
        {1984, 0.92, 1.0, 385.6896},
    };
    for (const auto& c : cases) {
        const Spinner::Arc arc = Spinner::arcAt(c.ms);
        // Start and end are rounded to six decimals in the table, hence the tolerance of one
        // millionth.
        EXPECT_NEAR(arc.start, c.start, 1e-6) << c.ms;
        EXPECT_NEAR(arc.end, c.end, 1e-6) << c.ms;
        EXPECT_NEAR(arc.rotation, c.rotation, 1e-4) << c.ms;
    }
    // 688 is the last tick before the end reaches the full circle.
    EXPECT_LT(Spinner::arcAt(688).end, 1.0);
}

TEST(Spinner, TicksWrapAndRunOnlyWhileShown) {
    Spinner spinner(std::nullopt, 2);
    EXPECT_FALSE(spinner.isTicking());
    // Calling tick() by hand moves the time without a timer or a shown widget. Each tick adds 16
    // ms, so 124 ticks reach 1984, the last moment of the cycle, and the next one starts again at
    // 0.
    for (int i = 0; i < 124; ++i)
        spinner.tick();
    EXPECT_EQ(spinner.timeElapsedMS(), 1984);
    spinner.tick();
    EXPECT_EQ(spinner.timeElapsedMS(), 0);
    spinner.show();
    EXPECT_TRUE(spinner.isTicking());
    spinner.hide();
    EXPECT_FALSE(spinner.isTicking());
}

TEST(Spinner, DefaultColourFollowsTheScheme) {
    Spinner spinner(std::nullopt, 2);
    // With no colour given, the spinner picks one from the palette's window colour: a light grey
    // on a dark window and a dark grey on a light one. A colour passed in wins over this.
    QPalette dark = spinner.palette();
    dark.setColor(QPalette::Window, QColor(0x1c, 0x1c, 0x1c));
    spinner.setPalette(dark);
    EXPECT_EQ(spinner.resolvedColor(), QColor(235, 240, 246));
    QPalette light = spinner.palette();
    light.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xf5));
    spinner.setPalette(light);
    EXPECT_EQ(spinner.resolvedColor(), QColor(85, 85, 85));
    Spinner own(QColor(Qt::red), 1);
    EXPECT_EQ(own.resolvedColor(), QColor(Qt::red));
}

TEST(Spinner, NonSquareFrameDrawsACircleOfTheShorterSide) {
    Spinner spinner(QColor(Qt::black), 2);
    spinner.resize(60, 20);
    QImage image(60, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The empty render flags leave out the window background, which is drawn by default. Without
    // that, the background could fill the frame and the alpha test below would not single out the
    // arc.
    spinner.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    int minX = 60, maxX = -1;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    // The first frame's arc (0 to 0.08 of the circle) lies at the right of a
    // circle of diameter 20 centred at x = 30.
    EXPECT_GE(minX, 30);
    EXPECT_LE(maxX, 40);
}

TEST(LineMetrics, SizesElevenToSixteen) {
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (int size = 11; size <= 16; ++size) {
        QFont system = QApplication::font();
        system.setPixelSize(size);
        const QFontMetricsF metrics(system);
        // The natural line height of the application font at this size; the expected heights below
        // are multiples of it.
        const double L = metrics.ascent() + metrics.descent() + metrics.leading();
        for (double m : {1.0, 1.3}) {
            QFont face = QApplication::font();
            face.setPixelSize(size);
            const LineMetrics lm = lineMetrics(face, m);
            EXPECT_NEAR(lm.glyphHeight, L, 1e-9) << size;
            EXPECT_NEAR(lm.lineHeight, m * L, 1e-9) << size;
            // The glyph box is centred in the line: as much room above the ascent
            // as below the descent.
            const double above = lm.baselineOffset - metrics.ascent();
            const double below = lm.lineHeight - lm.baselineOffset - metrics.descent();
            // The font's leading sits above the ascent, so it is taken off before the two sides
            // are compared. With L = 20 and a factor of 1.3 the extra 6 is split into 3 below the
            // descent and 3 plus the leading above the ascent.
            EXPECT_NEAR(above - metrics.leading(), below, 1e-9) << size;
            // Any face of a size has the application font's metrics.
            QFont other = mono;
            other.setPixelSize(size);
            EXPECT_NEAR(lineMetrics(other, m).lineHeight, lm.lineHeight, 1e-9) << size;
        }
        LvTextField field;
        QFont font = QApplication::font();
        font.setPixelSize(size);
        field.setTextFont(font);
        field.setPadding(QMarginsF(3, 2, 3, 4)); // left, top, right, bottom
        // Only the top and bottom padding count, and rounding comes after the sum: with L = 15 it
        // is 19.5 + 6 = 25.5, which gives 26.
        EXPECT_EQ(field.intrinsicHeight(), static_cast<int>(std::lround(1.3 * L + 2 + 4))) << size;
        EXPECT_EQ(field.height(), field.intrinsicHeight()) << size;
        EXPECT_EQ(field.sizeHint().width(), 0);
    }
}

TEST(UtilWindowButton, LooksByState) {
    struct Case {
        ColorScheme scheme;
        bool enabled, pressed, hovered;
        QColor text, fill, stroke;
        double width;
    };
    // The rows fix the precedence of the states. Disabled wins over pressed and hovered, and
    // pressed looks the same as hovered in the light scheme. The dark scheme has a stroke colour
    // but a width of 0.
    const Case cases[] = {
        {ColorScheme::light, true, false, false, color4B4B4B(), Qt::white, color4B4B4B(), 2},
        {ColorScheme::light, true, false, true, Qt::white, color505050(), color505050(), 2},
        {ColorScheme::light, true, true, false, Qt::white, color505050(), color505050(), 2},
        {ColorScheme::light, false, false, true, Qt::white, colorCCCCCC(), Qt::transparent, 2},
        {ColorScheme::dark, true, false, false, Qt::white, color333333(), color4B4B4B(), 0},
        {ColorScheme::dark, true, false, true, Qt::white, color505050(), color505050(), 0},
        {ColorScheme::dark, false, true, true, Qt::white, colorCCCCCC(), color4B4B4B(), 0},
    };
    for (const auto& c : cases) {
        const auto& look = UtilWindowButton::look(UtilWindowButton::style(c.scheme), c.enabled, c.pressed, c.hovered);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.fill, c.fill);
        EXPECT_EQ(look.stroke, c.stroke);
        EXPECT_EQ(look.strokeWidth, c.width);
    }
    const auto& light = UtilWindowButton::style(ColorScheme::light);
    const auto& dark = UtilWindowButton::style(ColorScheme::dark);
    EXPECT_EQ(light.cornerRadius, 21); // a capsule at height 42
    EXPECT_EQ(light.margin, QMargins(40, 0, 40, 0));
    EXPECT_EQ(dark.cornerRadius, 3);
    EXPECT_EQ(dark.margin, QMargins());
    // Comparing addresses and not values shows that repeated calls return the same object, so
    // references to a style such as the ones above stay usable.
    EXPECT_EQ(&light, &UtilWindowButton::style(ColorScheme::light)); // built once
}

TEST(TrackingRatingView, RatingUnderThePointer) {
    struct Case {
        double x, size;
        int rating;
    };
    // The first 30 percent of the first star means no rating: 6 of 20 and 4.8 of 16 are the first
    // positions that give 1. From there a star counts as soon as the pointer enters it, so 19.9
    // gives 1 and 20 gives 2. Positions outside the row are clamped to 0 and 5.
    const Case cases[] = {{0, 20, 0},  {5, 20, 0},   {5.99, 20, 0}, {6, 20, 1}, {7, 20, 1},    {19.9, 20, 1},
                          {20, 20, 2}, {99, 20, 5},  {100, 20, 5},  {4, 16, 0}, {4.8, 16, 1}, {79, 16, 5},
                          {-3, 20, 0}, {140, 20, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(TrackingRatingView::ratingAt(c.x, c.size), c.rating) << c.x << " at " << c.size;
    TrackingRatingView view(20);
    // Five stars side by side, each as wide as it is high.
    EXPECT_EQ(view.sizeHint(), QSize(100, 20));
    TrackingRatingView small(16);
    EXPECT_EQ(small.sizeHint(), QSize(80, 16));
}

TEST(BackgroundView, ConstraintsAndPaths) {
    BackgroundView line(std::nullopt, 1);
    EXPECT_FALSE(line.widthConstraint());
    EXPECT_EQ(line.heightConstraint(), 1.0);
    // A side without a constraint is reported as -1, Qt's way of saying that the hint has no
    // opinion on it.
    EXPECT_EQ(line.sizeHint(), QSize(-1, 1));
    // Clearing the height has to lift the maximum as well, or the view would stay locked at its
    // former height.
    line.setHeight(std::nullopt);
    EXPECT_FALSE(line.heightConstraint());
    EXPECT_EQ(line.maximumHeight(), QWIDGETSIZE_MAX);
    line.setHeight(3);
    EXPECT_EQ(line.heightConstraint(), 3.0);
    EXPECT_EQ(line.height(), 3);

    struct Case {
        const char* name;
        QList<double> radii;
        QColor color;
        bool cornerFilled; // pixel (1, 1) of a 40 by 30 view with 1 point insets
        QRgb inside;
    };
    const QRgb red = qRgb(255, 0, 0);
    const Case cases[] = {
        {"square", {}, Qt::red, true, red},
        {"radius 8", {8}, Qt::red, false, red},
        {"radius 3 each", {3, 3, 3, 3}, Qt::red, false, red},
        {"clear paints nothing", {8}, Qt::transparent, false, 0},
    };
    for (const auto& c : cases) {
        BackgroundView view;
        view.resize(40, 30);
        view.setInsets(QMarginsF(1, 1, 1, 1));
        view.setCornerRadius(c.radii);
        view.setColor(c.color);
        // The insets come off both sides: 40 - 2 = 38 and 30 - 2 = 28.
        EXPECT_EQ(view.contentBounds(), QRectF(1, 1, 38, 28)) << c.name;
        // A path exists just when radii are set, even for a transparent colour; a square
        // background has none.
        EXPECT_EQ(view.bezierPath().has_value(), !c.radii.isEmpty()) << c.name;
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        // A rounded corner leaves the corner pixel at most partly covered.
        EXPECT_EQ(qAlpha(image.pixel(1, 1)) == 255, c.cornerFilled) << c.name;
        EXPECT_EQ(image.pixel(20, 15), c.inside == 0 ? 0u : c.inside) << c.name;
        EXPECT_EQ(image.pixel(0, 0), 0u) << c.name; // the inset stays empty
    }
}

TEST(GenericTableRowView, SeparatorsOnlyInATableWithAGrid) {
    QTableView grid;
    grid.setShowGrid(true);
    QTableView plain;
    plain.setShowGrid(false);
    QListView list;
    // The function is handed the viewport, which is the parent of widgets placed in an item view,
    // and has to find the table from there. A list view has no grid setting, and a null parent is
    // allowed; both count as no grid.
    EXPECT_TRUE(GenericTableRowView::showsHorizontalGrid(grid.viewport()));
    EXPECT_FALSE(GenericTableRowView::showsHorizontalGrid(plain.viewport()));
    EXPECT_FALSE(GenericTableRowView::showsHorizontalGrid(list.viewport()));
    EXPECT_FALSE(GenericTableRowView::showsHorizontalGrid(nullptr));
    EXPECT_EQ(GenericTableRowView::reuseIdentifier(), QStringLiteral("GenericTableRow"));
}

TEST(GenericTableRowView, FollowsTheThemeNotThePalette) {
    test::useDarkTheme(false);
    GenericTableRowView row;
    // Until the theme colours are loaded, the row uses the application palette's highlight.
    EXPECT_EQ(row.selectBg(), QApplication::palette().color(QPalette::Active, QPalette::Highlight));
    row.updateThemeColors();
    row.followTheme();
    const QColor light = row.selectBg();
    test::useDarkTheme(true);
    // No call on the row stands between the theme switch and this check, so after followTheme()
    // the row has to pick up the change by itself.
    EXPECT_EQ(row.selectBg(), color4983E7());
    EXPECT_NE(row.selectBg(), light);
    test::useDarkTheme(false);
    EXPECT_EQ(row.selectBg(), light);
}

} // namespace
} // namespace lv

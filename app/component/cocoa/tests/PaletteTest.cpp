/*
 * Pins the palette's colour functions to a table of expected values. One test walks the table for
 * value and alpha, another walks it again to check that repeated calls return the same object. The
 * last uses its own short list to pair opaque colours with their translucent variants.
 */
#include "app/component/cocoa/Palette.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

struct PaletteCase {
    const char* name;
    // A function returning a reference, so the tests can compare the object's address as well as
    // its value.
    const QColor& (*color)();
    // Red, green and blue only, with the top byte zero; alpha is held apart.
    QRgb rgb;
    int alpha;
};

// The palette as the design lists it: name, red-green-blue, alpha of 255.
const PaletteCase paletteCases[] = {
    {"color1B1C1C", &color1B1C1C, 0x1B1C1C, 255},      {"color1C1C1C", &color1C1C1C, 0x1C1C1C, 255},
    {"color212324", &color212324, 0x212324, 255},      {"color262829", &color262829, 0x262829, 255},
    {"color2B2C30", &color2B2C30, 0x2B2C30, 255},      {"color303030", &color303030, 0x303030, 255},
    {"color333333", &color333333, 0x333333, 255},      {"color3399FF", &color3399FF, 0x3399FF, 255},
    {"color3399FF33", &color3399FF33, 0x3399FF, 0x33}, {"color3399FFCC", &color3399FFCC, 0x3399FF, 0xCC},
    {"color343536", &color343536, 0x343536, 255},      {"color37393A", &color37393A, 0x37393A, 255},
    {"color414243", &color414243, 0x414243, 255},      {"color4983E7", &color4983E7, 0x4983E7, 255},
    {"color4B4B4B", &color4B4B4B, 0x4B4B4B, 255},      {"color4C4F50", &color4C4F50, 0x4C4F50, 255},
    {"color505050", &color505050, 0x505050, 255},      {"color555555", &color555555, 0x555555, 255},
    {"color56B3FF", &color56B3FF, 0x56B3FF, 255},      {"color636363", &color636363, 0x636363, 255},
    {"color656565", &color656565, 0x656565, 255},      {"color656565B3", &color656565B3, 0x656565, 0xB3},
    {"color767682", &color767682, 0x767682, 255},      {"color777777", &color777777, 0x777777, 255},
    {"color808080", &color808080, 0x808080, 255},      {"color888888", &color888888, 0x888888, 255},
    {"color888888B2", &color888888B2, 0x888888, 0xB2}, {"color979EA2", &color979EA2, 0x979EA2, 255},
    {"color999999", &color999999, 0x999999, 255},      {"color9F9F9F", &color9F9F9F, 0x9F9F9F, 255},
    {"colorA5A5A5", &colorA5A5A5, 0xA5A5A5, 255},      {"colorB0B0B0", &colorB0B0B0, 0xB0B0B0, 255},
    {"colorB1B1B1", &colorB1B1B1, 0xB1B1B1, 255},      {"colorB4B4B4", &colorB4B4B4, 0xB4B4B4, 255},
    {"colorB7B7B7", &colorB7B7B7, 0xB7B7B7, 255},      {"colorC6CBCF", &colorC6CBCF, 0xC6CBCF, 255},
    {"colorC6CBCFB3", &colorC6CBCFB3, 0xC6CBCF, 0xB3}, {"colorCCCCCC", &colorCCCCCC, 0xCCCCCC, 255},
    {"colorDDDDDD", &colorDDDDDD, 0xDDDDDD, 255},      {"colorE2D1D1", &colorE2D1D1, 0xE2D1D1, 255},
    {"colorE2E4E6", &colorE2E4E6, 0xE2E4E6, 255},      {"colorE4E4E4", &colorE4E4E4, 0xE4E4E4, 255},
    {"colorEBF0F6", &colorEBF0F6, 0xEBF0F6, 255},      {"colorEDEDED", &colorEDEDED, 0xEDEDED, 255},
    {"colorEEEEEE", &colorEEEEEE, 0xEEEEEE, 255},      {"colorF3F3F3", &colorF3F3F3, 0xF3F3F3, 255},
    {"colorF5F5F5", &colorF5F5F5, 0xF5F5F5, 255},      {"colorF7F7F7", &colorF7F7F7, 0xF7F7F7, 255},
    {"colorF8F8F8", &colorF8F8F8, 0xF8F8F8, 255},      {"colorFFFFFFB2", &colorFFFFFFB2, 0xFFFFFF, 0xB2},
};
TEST(PaletteTest, EveryColourHasItsValueAndAlpha) {
    // Fixes the table's size, so a row dropped or added by accident fails here.
    EXPECT_EQ(std::size(paletteCases), 50u);
    for (const PaletteCase& c : paletteCases) {
        // Adds the row's name to a failure of any check in this pass of the loop.
        SCOPED_TRACE(c.name);
        const QColor& color = c.color();
        // QColor equality also compares the spec, so a colour stored as HSV would differ from its
        // RGB twin even with equal components.
        EXPECT_EQ(color.spec(), QColor::Rgb);
        // rgb() reports an opaque top byte whatever the alpha, so color3399FF33 gives 0xFF3399FF,
        // masked here to 0x3399FF.
        EXPECT_EQ(color.rgb() & 0xFFFFFF, c.rgb);
        EXPECT_EQ(color.alpha(), c.alpha);
        // Components are exactly n/255.
        EXPECT_EQ(color.alphaF(), float(c.alpha) / 255.0f);
    }
}

TEST(PaletteTest, EachReadReturnsTheSharedConstant) {
    for (const PaletteCase& c : paletteCases) {
        // Compares addresses, not values: a function that returned a different but equal object on
        // the second call would fail.
        EXPECT_EQ(&c.color(), &c.color()) << c.name;
    }
}

TEST(PaletteTest, VariantsDifferOnlyInAlpha) {
    struct Family {
        const QColor& (*opaque)();
        const QColor& (*translucent)();
        int alpha;
    };
    // The alphas are the decimal forms of the name endings: 0x33 is 51, 0xCC is 204, 0xB3 is 179
    // and 0xB2 is 178.
    const Family families[] = {{&color3399FF, &color3399FF33, 51},
                               {&color3399FF, &color3399FFCC, 204},
                               {&color656565, &color656565B3, 179},
                               {&color888888, &color888888B2, 178},
                               {&colorC6CBCF, &colorC6CBCFB3, 179}};
    for (const Family& f : families) {
        // rgb() ignores alpha, so this compares just the colour components; alpha is checked
        // separately below.
        EXPECT_EQ(f.opaque().rgb(), f.translucent().rgb());
        EXPECT_EQ(f.opaque().alpha(), 255);
        EXPECT_EQ(f.translucent().alpha(), f.alpha);
    }
    // One step apart in red, two distinct colours.
    EXPECT_EQ(color1C1C1C().red() - color1B1C1C().red(), 1);
    // Green is 0x1C in both, so red, 0x1C against 0x1B, is what tells them apart.
    EXPECT_EQ(color1C1C1C().green(), color1B1C1C().green());
}

} // namespace
} // namespace lv

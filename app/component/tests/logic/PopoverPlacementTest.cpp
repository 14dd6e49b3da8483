/*
 * Checks where a popover goes for a given target, screen, wanted size, alignment and preferred
 * side. One table drives one static function. The expected rectangles follow from the target's
 * edges, a margin of 10 and a fixed order of fallbacks: the preferred side, the opposite side,
 * then the preferred side with less height.
 */
#include "app/component/cocoa/Popovers.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using A = PopoverPlacement::Alignment;
using S = PopoverPlacement::Side;

struct PlaceCase {
    const char* name;
    QRectF target;
    QRectF screen;
    // The wanted size. The expected height may be smaller; the expected width stays as asked.
    QSizeF size;
    A alignment;
    S side;
    QRectF expected;
};

TEST(PopoverPlacement, AtEachScreenEdge) {
    const QRectF screen(0, 0, 1000, 800);
    // Differs from the first screen in x alone, so its margin puts the left limit at 1010 and not
    // at 10.
    const QRectF below(1000, 0, 1000, 800); // a second screen to the right
    // Below a target that ends at 320, 800 - 10 - 320 = 470 remains, so a height of 600 is cut to
    // 470. For a target that ends at 800 the remainder is -10, and the height stops at 0. Centring
    // puts the middle of the popover on the target's middle: 410 - 100 = 310.
    const PlaceCase cases[] = {
        {"room below", {100, 100, 80, 20}, screen, {200, 300}, A::leading, S::bottom, {100, 120, 200, 300}},
        {"near the bottom flips above", {100, 700, 80, 20}, screen, {200, 300}, A::leading, S::bottom, {100, 400, 200, 300}},
        {"no room either side: below, shortened", {100, 300, 80, 20}, screen, {200, 600}, A::leading, S::bottom, {100, 320, 200, 470}},
        {"top side with room", {100, 500, 80, 20}, screen, {200, 300}, A::leading, S::top, {100, 200, 200, 300}},
        {"near the top flips below", {100, 50, 80, 20}, screen, {200, 300}, A::leading, S::top, {100, 70, 200, 300}},
        {"no room either side: above, shortened", {100, 400, 80, 20}, screen, {200, 600}, A::leading, S::top, {100, 10, 200, 390}},
        {"centred on a narrow target", {400, 100, 20, 20}, screen, {200, 100}, A::center, S::bottom, {310, 120, 200, 100}},
        {"trailing", {400, 100, 100, 20}, screen, {200, 100}, A::trailing, S::bottom, {300, 120, 200, 100}},
        {"left edge keeps the margin", {0, 100, 50, 20}, screen, {200, 100}, A::leading, S::bottom, {10, 120, 200, 100}},
        {"centred past the left edge", {5, 100, 20, 20}, screen, {200, 100}, A::center, S::bottom, {10, 120, 200, 100}},
        {"right edge: no limit", {950, 100, 50, 20}, screen, {200, 100}, A::leading, S::bottom, {950, 120, 200, 100}},
        {"second screen, its own left margin", {1000, 700, 50, 20}, below, {200, 300}, A::leading, S::bottom, {1010, 400, 200, 300}},
        {"target at the very bottom: nothing fits", {100, 795, 50, 5}, screen, {200, 900}, A::leading, S::bottom, {100, 800, 200, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PopoverPlacement::place(c.target, c.screen, c.size, c.alignment, c.side), c.expected);
    }
}

} // namespace
} // namespace lv

/*
 * Checks the line-height rules of the layout delegate: measured font heights, multiples and fixed
 * heights, first-line offset and paragraph spacing. Most cases put known metrics into the
 * delegate's cache, so that the expected numbers do not depend on the installed fonts.
 */
#include "app/component/cocoa/LvLayoutManagerDelegate.h"
#include "app/util/tests/AppTestSupport.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Delegate = LvLayoutManagerDelegate;

// The application object is created first, since Qt's font classes need one.
QFont font(const char* family, double size) {
    test::app();
    QFont f{QString::fromUtf8(family)};
    f.setPointSizeF(size);
    return f;
}

// A line whose fonts are already measured, so the figures are the test's own.
Delegate::Line measuredLine(Delegate::Metrics metrics) {
    // The size 11.25 is used by no other test here, so the planted entry does not stand in for a
    // font that is really measured.
    Delegate::Line line;
    line.fonts = {font("DejaVu Sans", 11.25)};
    Delegate::metricsCache().insert(Delegate::fontSetKey(line.fonts), metrics);
    return line;
}

// The height is only bounded from below by the font's own metrics, as other scripts' fonts may
// make the line taller; 0.01 absorbs rounding.
TEST(LvLayoutManagerDelegate, LatinLinesAreAsTallAsTheScriptsTheSampleCallsUp) {
    const QFont latin = font("DejaVu Sans", 14);
    const double height = Delegate::lineHeight(latin);
    const QFontMetricsF own(latin);
    EXPECT_GE(height, own.ascent() + own.descent() + own.leading() - 0.01);
    EXPECT_EQ(Delegate::lineHeight(latin), height);
    // The same fonts in any order share one entry.
    const QFont serif = font("DejaVu Serif", 14);
    EXPECT_EQ(Delegate::fontSetKey({latin, serif}), Delegate::fontSetKey({serif, latin}));
}

TEST(LvLayoutManagerDelegate, LineFragmentTable) {
    // The measured height is 20 throughout. The multiples combine, 20 x 1.2 x 1.5 = 36, and a
    // paragraph multiple of 0 scales nothing. An offset of 10 on the first line makes 20 + 10 = 30
    // and moves the used rectangle down by 10. A proposal of 60 already exceeds the text, so it
    // comes back unchanged with its baseline of 0.
    const struct {
        const char* name;
        std::optional<double> preferred;
        double multiple;
        double paragraphMultiple;
        std::optional<double> firstLineOffset;
        double proposedY;
        double proposedHeight;
        bool changed;
        double height;
        double baseline;
        double usedY;
    } cases[] = {
        {"preferred 30 over measured 20", 30, 1, 0, std::nullopt, 40, 20, true, 30, 15, 40},
        {"paragraph 1.5 on delegate 1.2", std::nullopt, 1.2, 1.5, std::nullopt, 40, 20, true, 36, 18, 40},
        {"first line offset", std::nullopt, 1, 0, 10, 0, 20, true, 30, 20, 10},
        {"taller than text keeps its own", std::nullopt, 1, 0, std::nullopt, 40, 60, false, 60, 0, 40},
    };
    for (const auto& c : cases) {
        Delegate delegate;
        delegate.preferredLineHeight = c.preferred;
        delegate.lineHeightMultiple = c.multiple;
        delegate.firstLineOffset = c.firstLineOffset;
        Delegate::Line line = measuredLine({10, 20});
        line.paragraphs.push_back({.lineHeightMultiple = c.paragraphMultiple});
        Delegate::LineFragment fragment{QRectF(0, c.proposedY, 300, c.proposedHeight),
                                        QRectF(0, c.proposedY, 100, c.proposedHeight), 0};
        EXPECT_EQ(delegate.shouldSetLineFragment(fragment, line), c.changed) << c.name;
        EXPECT_DOUBLE_EQ(fragment.rect.height(), c.height) << c.name;
        EXPECT_DOUBLE_EQ(fragment.baselineOffset, c.baseline) << c.name;
        EXPECT_DOUBLE_EQ(fragment.usedRect.y(), c.usedY) << c.name;
    }
}

// The spacing after a paragraph needs a line feed at the line's end, 20 + 6 = 26, and the spacing
// before needs one ahead of it, 20 + 4 = 24. At the start of the text the spacing before is
// dropped, even with that flag set.
TEST(LvLayoutManagerDelegate, SpacingGoesOnlyWhereALineFeedIs) {
    Delegate delegate;
    const auto height = [&](bool endsInLineFeed, bool followsLineFeed, bool startsText) {
        Delegate::Line line = measuredLine({10, 20});
        line.paragraphs.push_back({.paragraphSpacing = 6, .paragraphSpacingBefore = 4});
        line.endsInLineFeed = endsInLineFeed;
        line.followsLineFeed = followsLineFeed;
        line.startsText = startsText;
        // The proposed height equals the measured one, so anything above 20 is spacing.
        Delegate::LineFragment fragment{QRectF(0, 40, 300, 20), QRectF(0, 40, 100, 20), 0};
        delegate.shouldSetLineFragment(fragment, line);
        return fragment.rect.height();
    };
    EXPECT_EQ(height(false, false, false), 20);
    EXPECT_EQ(height(true, false, false), 26);
    EXPECT_EQ(height(false, true, false), 24);
    EXPECT_EQ(height(false, true, true), 20);
}

// With no fonts there is nothing to measure, so the call reports no change and the height of 17
// survives.
TEST(LvLayoutManagerDelegate, ALineWithoutFontsKeepsItsProposal) {
    test::app();
    Delegate delegate;
    Delegate::LineFragment fragment{QRectF(0, 0, 300, 17), QRectF(0, 0, 100, 17), 3};
    EXPECT_FALSE(delegate.shouldSetLineFragment(fragment, {}));
    EXPECT_EQ(fragment.rect.height(), 17);
}

} // namespace
} // namespace lv

/*
 * Builds small attribute sets and paragraph styles by hand and checks the Qt formats made from
 * them. Paragraph measures go through qtBlockFormat, and fonts, colours and attached cells through
 * qtCharFormat. The last test ties sameCharFormat to qtCharFormat: two sets that the first calls
 * the same must give equal formats from the second, and sets it tells apart must give different
 * ones. The tests share no state, so they can run in any order.
 */
#include "app/component/noteeditor/text/QtTextFormats.h"
#include "app/component/noteeditor/text/AttachmentCells.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using A = TextAttribute;

// The head indent becomes the left margin, and the first line is stored relative to it: 0 - 28 =
// -28, which puts that line back at the edge. The negative tail indent turns into a positive right
// margin of 28, and the multiple 1.5 into 150 percent.
TEST(QtTextFormats, ParagraphIndentsBecomeMargins) {
    ParagraphStyle paragraph;
    paragraph.firstLineHeadIndent = 0;
    paragraph.headIndent = 28;
    paragraph.tailIndent = -28;
    paragraph.lineHeightMultiple = 1.5;
    paragraph.paragraphSpacing = 6;
    const QTextBlockFormat format = qtBlockFormat(paragraph);
    EXPECT_EQ(format.leftMargin(), 28);
    EXPECT_EQ(format.textIndent(), -28);
    EXPECT_EQ(format.rightMargin(), 28);
    EXPECT_EQ(format.bottomMargin(), 6);
    EXPECT_EQ(format.lineHeight(), 150);
    EXPECT_EQ(format.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
}

TEST(QtTextFormats, ObliquenessSlantsOnlyAnUprightFace) {
    QFont upright(QStringLiteral("DejaVu Sans"));
    QFont italic = upright;
    italic.setItalic(true);
    const QtTextFormatColors colors{Qt::gray, Qt::blue};
    // A character format keeps one slant flag: an oblique face reads back as slanted.
    EXPECT_TRUE(qtCharFormat({{A::font, upright}, {A::obliqueness, 0.2}}, colors).font().italic());
    EXPECT_TRUE(qtCharFormat({{A::font, italic}, {A::obliqueness, 0.2}}, colors).font().italic());
    // The control case: without it, a conversion that slanted every font would pass the two checks
    // above.
    EXPECT_FALSE(qtCharFormat({{A::font, upright}}, colors).font().italic());
}

// A zero-width empty cell is transparent even while markup is shown, whereas one of width 6 and a
// heading follow hideMarkup between gray and transparent. The task box takes the second colour,
// blue, although its row asks for hidden markup.
TEST(QtTextFormats, CellsShowOrHideTheirSource) {
    const QtTextFormatColors colors{Qt::gray, Qt::blue};
    const auto with = [](std::shared_ptr<const AttachmentCell> cell) {
        return TextAttributes{
            {A::overlayAttachment, AttachmentRef{std::make_shared<NoteTextAttachment>(cell)}}};
    };
    auto heading = std::make_shared<HeadingAttachmentCell>();
    const struct {
        const char* name;
        TextAttributes attributes;
        bool hideMarkup;
        QColor foreground;
    } cases[] = {
        {"hidden delimiter", with(std::make_shared<EmptyAttachmentCell>(0)), false, Qt::transparent},
        {"quote marker shown", with(std::make_shared<EmptyAttachmentCell>(6)), false, Qt::gray},
        {"quote marker hidden", with(std::make_shared<EmptyAttachmentCell>(6)), true, Qt::transparent},
        {"heading marks shown", with(heading), false, Qt::gray},
        {"heading marks hidden", with(heading), true, Qt::transparent},
        {"task box", with(std::make_shared<TaskAttachmentCell>()), true, Qt::blue},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qtCharFormat(c.attributes, colors, c.hideMarkup).foreground().color(), c.foreground)
            << c.name;
}

// Sets taken for one another make the same format: they may differ only in
// what paragraphs read, never in what the format is made from.
TEST(QtTextFormats, SetsDifferingOnlyInTheirParagraphMakeOneFormat) {
    const QtTextFormatColors colors{Qt::gray, Qt::blue};
    const QFont font(QStringLiteral("DejaVu Sans"));
    ParagraphStyle indented;
    indented.headIndent = 28;
    ParagraphStyle deeper;
    deeper.headIndent = 56;
    const TextAttributes base{{A::font, font}, {A::foregroundColor, QColor(Qt::black)}};
    // Starts from a copy of the base set, so the two sides of a row differ only in the attributes
    // named there.
    const auto plus = [&](std::initializer_list<std::pair<TextAttribute, TextAttributeValue>> values) {
        TextAttributes attributes = base;
        for (const auto& [key, value] : values)
            attributes.set(key, value);
        return attributes;
    };
    const struct {
        const char* name;
        TextAttributes a;
        TextAttributes b;
        bool same;
    } cases[] = {
        {"other indents", plus({{A::paragraphStyle, indented}}), plus({{A::paragraphStyle, deeper}}), true},
        {"an indent and none", plus({{A::paragraphStyle, indented}}), base, true},
        {"a reset paragraph", plus({{A::resetParagraph, true}}), base, true},
        {"other colours", plus({{A::paragraphStyle, indented}, {A::foregroundColor, QColor(Qt::red)}}),
         plus({{A::paragraphStyle, indented}}), false},
        {"a link", plus({{A::link, QStringLiteral("https://a.org")}}), base, false},
        {"a background", base, plus({{A::backgroundColor, QColor(Qt::yellow)}}), false},
        {"a cell",
         plus({{A::overlayAttachment, AttachmentRef{std::make_shared<NoteTextAttachment>(
                                          std::make_shared<EmptyAttachmentCell>(0))}}}),
         base, false},
    };
    for (const auto& c : cases) {
        // Both orders are tried because an attribute may be present on one side only. The
        // background row, for example, has its extra key in b, which a comparison walking only the
        // keys of a would miss.
        EXPECT_EQ(sameCharFormat(c.a, c.b), c.same) << c.name;
        EXPECT_EQ(sameCharFormat(c.b, c.a), c.same) << c.name;
        if (c.same)
            EXPECT_EQ(qtCharFormat(c.a, colors), qtCharFormat(c.b, colors)) << c.name;
        else
            EXPECT_NE(qtCharFormat(c.a, colors), qtCharFormat(c.b, colors)) << c.name;
    }
}

} // namespace
} // namespace lv

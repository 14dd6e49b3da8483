#include "app/component/noteeditor/text/QtTextFormats.h"
#include "app/component/noteeditor/text/AttachmentCells.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using A = TextAttribute;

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
    EXPECT_FALSE(qtCharFormat({{A::font, upright}}, colors).font().italic());
}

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

} // namespace
} // namespace lv

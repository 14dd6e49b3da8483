/*
 * Checks three behaviours of LvTextView: feature switches kept in QSettings, the font typing
 * starts with, and the paragraph format an empty line takes. The fixture clears the stored
 * switches before each test, since a toggle made in one test would otherwise reach views built in
 * the next. The two later tests run tables of cases and build a new view per row, so no row sees
 * another's fonts or text.
 */
#include "app/component/cocoa/LvTextView.h"
#include "app/util/tests/AppTestSupport.h"

#include <QSettings>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Feature = LvTextView::Feature;

class LvTextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        QSettings settings;
        // Removing the keys, rather than storing false, lets the first test see what a view does
        // with nothing stored.
        for (const Feature feature : LvTextView::features)
            settings.remove(LvTextView::settingsKey(feature));
    }
};

TEST_F(LvTextViewTest, SwitchesStartOffAndAToggleReachesLaterViews) {
    LvTextView first;
    for (const Feature feature : LvTextView::features)
        EXPECT_FALSE(first.isFeatureEnabled(feature)) << LvTextView::settingsKey(feature).toStdString();
    EXPECT_FALSE(first.isAutomaticLinkDetectionEnabled());
    first.toggleFeature(Feature::quoteSubstitution);
    EXPECT_TRUE(QSettings().value(QStringLiteral("tvAutoQuoteSub")).toBool());
    first.toggleAutomaticLinkDetection();
    EXPECT_FALSE(first.isAutomaticLinkDetectionEnabled());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("tvAutoTextComplete")));
    // A subclass's own setting is not the user's choice.
    first.setFeatureEnabled(Feature::grammarChecking, true);
    // Built after the changes to first, so its state can come only from the settings: the toggled
    // switch carries over, the one set directly on first does not.
    LvTextView later;
    EXPECT_TRUE(later.isFeatureEnabled(Feature::quoteSubstitution));
    EXPECT_FALSE(later.isFeatureEnabled(Feature::grammarChecking));
}

TEST_F(LvTextViewTest, TypedTextStartsInTheBaseFaceAtTheTypingSize) {
    QFont regular(QStringLiteral("DejaVu Sans"));
    regular.setPointSizeF(14);
    QFont bold = regular;
    bold.setWeight(QFont::Bold);
    bold.setPointSizeF(20);
    const struct {
        const char* name;
        bool setBase;
        QFont typing;
        QFont expected;
    } cases[] = {
        {"bold heading size", true, bold,
         [&] {
             // The base face at the typing size: bold 20 over a regular 14 base gives regular 20.
             QFont f = regular;
             f.setPointSizeF(20);
             return f;
         }()},
        {"base face", true, regular, regular},
        {"no base font", false, bold, bold},
    };
    for (const auto& c : cases) {
        LvTextView view;
        if (c.setBase)
            view.setFont(regular);
        QTextCharFormat format;
        format.setFont(c.typing, QTextCharFormat::FontPropertiesAll);
        // Both overlay marks go in so that the checks below prove typingAttributes() leaves them
        // out.
        format.setProperty(LvTextView::overlayAttachmentProperty, true);
        format.setProperty(LvTextView::breakableOverlayProperty, true);
        view.setCurrentCharFormat(format);
        const QTextCharFormat typing = view.typingAttributes();
        EXPECT_EQ(typing.font().weight(), c.expected.weight()) << c.name;
        EXPECT_DOUBLE_EQ(typing.font().pointSizeF(), c.expected.pointSizeF()) << c.name;
        EXPECT_FALSE(typing.hasProperty(LvTextView::overlayAttachmentProperty)) << c.name;
        EXPECT_FALSE(typing.hasProperty(LvTextView::breakableOverlayProperty)) << c.name;
    }
}

TEST_F(LvTextViewTest, AnEmptyLineStartsWithTheDefaultParagraph) {
    QTextBlockFormat indented;
    indented.setLeftMargin(30);
    QTextBlockFormat plain;
    plain.setLeftMargin(0);
    const struct {
        const char* name;
        const char* text;
        int caret;
        int anchor;
        bool reset;
    } cases[] = {
        {"between line feeds", "a\n\nb", 2, 2, true},   {"empty text", "", 0, 0, true},
        {"after a final line feed", "a\n", 2, 2, true}, {"inside a word", "abc", 1, 1, false},
        {"with a selection", "a\n\nb", 2, 1, false},
    };
    for (const auto& c : cases) {
        LvTextView view;
        view.setDefaultParagraphFormat(plain);
        view.setPlainText(QString::fromUtf8(c.text));
        QTextCursor all(view.document());
        all.select(QTextCursor::Document);
        // Applied after the text is set, so each block starts at margin 30 and a 0 below can come
        // only from the reset.
        all.setBlockFormat(indented);
        QTextCursor cursor(view.document());
        // Equal anchor and caret select nothing. In "a\n\nb" position 2 is the empty middle line;
        // anchor 1 keeps the caret there but adds a selection, which must prevent the reset.
        cursor.setPosition(c.anchor);
        cursor.setPosition(c.caret, QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);
        view.setTypingAttributes(QTextCharFormat());
        EXPECT_EQ(view.textCursor().block().blockFormat().leftMargin(), c.reset ? 0 : 30) << c.name;
    }
}

} // namespace
} // namespace lv

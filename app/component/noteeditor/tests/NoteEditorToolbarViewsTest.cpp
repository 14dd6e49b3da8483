// The toolbar's views on the offscreen platform: the highlight following the
// pointer over the buttons, the icons tinted in the theme's editor colours,
// the separators recoloured when the theme changes.
#include "app/component/noteeditor/NoteEditorToolbarViews.h"
#include "app/themes/DarkTheme.h"
#include "app/themes/LightTheme.h"
#include "lib/prefs/UIThemeManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

namespace lv {
namespace {

// Looked up anew on each call, so a comparison uses the theme in force at that moment. The cast to
// a reference throws if that theme is not an LvTheme.
const LvTheme& currentTheme() {
    return dynamic_cast<const LvTheme&>(UIThemeManager::shared().currentTheme());
}

// A picture opaque on its left half only.
QString halfImage(const QTemporaryDir& dir) {
    // The fill is a colour of its own, so a button that drew the picture without tinting it would
    // be noticed. The file is closed when the function returns, before a button reads it.
    const QString path = dir.filePath(QStringLiteral("half.svg"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">)"
               R"(<rect x="0" y="0" width="10" height="20" fill="#123456"/></svg>)");
    return path;
}

QImage drawn(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Clearing it, and rendering without the window
    // background, means that whatever stays transparent was not painted by the widget.
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Sent straight to the row in its own coordinates, so the result does not depend on where the real
// pointer is.
void moveTo(QWidget& stack, QPoint point) {
    QMouseEvent move(QEvent::MouseMove, point, stack.mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&stack, &move);
}

TEST(NoteEditorToolbarViews, TheHighlightFollowsThePointerAndStaysOverGaps) {
    NoteEditorToolbarStackView stack;
    NoteEditorToolbarButton* buttons[3];
    for (auto*& button : buttons)
        button = new NoteEditorToolbarButton(QStringLiteral(":/lv/images/noteeditor/editorInsertBold.svg"));
    stack.addView(buttons[0]);
    stack.addView(buttons[1]);
    stack.addView(new NoteEditorToolbarSeparator);
    stack.addView(buttons[2]);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    // One character for each button, its number or a dash, so a single comparison also catches two
    // buttons lit at once.
    const auto hovered = [&] {
        QString on;
        for (int i = 0; i < 3; ++i)
            on += buttons[i]->isHover() ? QChar(u'0' + i) : QChar(u'-');
        return on;
    };
    moveTo(stack, buttons[0]->geometry().center());
    EXPECT_EQ(hovered(), QStringLiteral("0--"));
    moveTo(stack, buttons[1]->geometry().center());
    EXPECT_EQ(hovered(), QStringLiteral("-1-"));
    // Between the second button and the third: the separator's gap.
    moveTo(stack, QPoint(buttons[1]->geometry().right() + 3, buttons[1]->geometry().center().y()));
    EXPECT_EQ(hovered(), QStringLiteral("-1-"));
    EXPECT_EQ(stack.lastHoverButton(), buttons[1]);
    // A move the button itself receives reaches the row too.
    QTest::mouseMove(buttons[2], buttons[2]->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return hovered() == QStringLiteral("--2"); }, 2000))
        << hovered().toStdString();
    // Only leaving the row clears the highlight, and the remembered button goes with it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&stack, &leave);
    EXPECT_EQ(hovered(), QStringLiteral("---"));
    EXPECT_EQ(stack.lastHoverButton(), nullptr);
}

TEST(NoteEditorToolbarViews, ButtonsTintTheirPicturesOpaquePartsOnly) {
    QTemporaryDir dir;
    NoteEditorToolbarButton button(halfImage(dir));
    // A 26 wide button leaves 3 on each side of the 20 wide picture. Its opaque half covers x 3 to
    // 12, so 6 is tinted, 18 lies in the empty half and 1 in the margin.
    EXPECT_EQ(button.size(), QSize(26, 26));
    QImage image = drawn(button);
    // The picture stands in a 20 × 20 square in the middle: x 3 to 22.
    EXPECT_EQ(image.pixelColor(6, 13), currentTheme().editor().toolbarButton);
    EXPECT_EQ(image.pixelColor(18, 13).alpha(), 0);
    EXPECT_EQ(image.pixelColor(1, 13).alpha(), 0);
    button.setHover(true);
    image = drawn(button);
    EXPECT_EQ(image.pixelColor(6, 13), currentTheme().editor().toolbarButtonHighlight);
    // No picture: nothing drawn, no failure.
    NoteEditorToolbarButton missing(dir.filePath(QStringLiteral("none.svg")));
    const QImage empty = drawn(missing);
    EXPECT_EQ(empty.pixelColor(13, 13).alpha(), 0);
}

TEST(NoteEditorToolbarViews, SeparatorsTakeTheThemesColourWhenItChanges) {
    auto& themes = UIThemeManager::shared();
    NoteEditorToolbarSeparator separator;
    EXPECT_EQ(separator.sizeHint().width(), 1);
    // Set explicitly, because the appearance the test starts with is not known. The separator
    // already exists, so it has to follow both changes.
    themes.setAppearance(UIThemeManager::Appearance::light);
    EXPECT_EQ(separator.color(), LightTheme::shared().editor().toolbarSeparator);
    themes.setAppearance(UIThemeManager::Appearance::dark);
    EXPECT_EQ(separator.color(), DarkTheme::shared().editor().toolbarSeparator);
    // Were the two colours equal, the checks above would pass without any recolouring.
    EXPECT_NE(LightTheme::shared().editor().toolbarSeparator, DarkTheme::shared().editor().toolbarSeparator);
    // The manager is shared, so the dark appearance must not stay behind for later tests.
    themes.setAppearance(UIThemeManager::Appearance::light);
}

} // namespace
} // namespace lv

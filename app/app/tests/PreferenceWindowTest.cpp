/*
 * Checks the preferences window through the way library windows open it: a content factory is
 * installed on PreferenceWindow, and LibraryWindowController::preferenceWindowFactory() then makes
 * the window for a store and a parent widget. The tests pass a null store, which their content
 * factories ignore, and a bare QWidget as the library window. The factory and the theme are shared
 * by the whole process, so the fixture sets the theme before each test and resets both afterwards.
 */
#include "app/app/PreferenceWindow.h"
#include "app/preferences/JabrefHelpWindowController.h"
#include "app/preferences/JabrefRule.h"

#include "app/themes/InterfaceThemes.h"
#include "app/util/tests/AppTestSupport.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/prefs/UIThemeManager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

class PreferenceWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        setupInterfaceThemes(nullptr);
        // A known start: the recolouring test needs light here, or its switch to dark would change
        // nothing.
        UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
    }
    void TearDown() override {
        // Drops the test's factory, which may hold references to locals of the test body, as the
        // one in the help test does.
        PreferenceWindow::installContentFactory({});
        UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
        // The choice is written on a background thread; not after the program ends.
        UIThemeManager::shared().waitForSettingsWrites();
    }
};

TEST_F(PreferenceWindowTest, WithoutPanesLibraryWindowsDoNotAnswerTheCommand) {
    PreferenceWindow::installContentFactory({});
    // An empty content factory must leave the library windows with an empty one too, not with one
    // that makes a window without content.
    EXPECT_FALSE(LibraryWindowController::preferenceWindowFactory());
    PreferenceWindow::installContentFactory(
        [](const std::shared_ptr<LvDbStore>&) { return new QLabel("panes"); });
    EXPECT_TRUE(LibraryWindowController::preferenceWindowFactory());
}

TEST_F(PreferenceWindowTest, AFixedWindowAboveItsLibraryWindowHiddenOnCloseAndRecoloured) {
    PreferenceWindow::installContentFactory(
        [](const std::shared_ptr<LvDbStore>&) { return new QLabel("panes"); });
    auto library = std::make_unique<QWidget>();
    library->show();
    // QPointer turns null when the widget is destroyed, which lets the checks below tell a hidden
    // window from a deleted one.
    QPointer<QWidget> window = LibraryWindowController::preferenceWindowFactory()(nullptr, library.get());
    ASSERT_TRUE(window);
    auto* prefs = qobject_cast<PreferenceWindow*>(window.data());
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(prefs->isWindow());
    EXPECT_EQ(prefs->parentWidget(), library.get());
    EXPECT_EQ(prefs->size(), QSize(640, 580));
    EXPECT_EQ(prefs->minimumSize(), prefs->maximumSize()); // not resizable
    ASSERT_TRUE(qobject_cast<QLabel*>(prefs->content()));
    prefs->show();
    const QColor light = prefs->palette().color(QPalette::Window);
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::dark);
    // Polled, so the test does not depend on the new palette being there as soon as setAppearance
    // returns.
    EXPECT_TRUE(test::waitUntil([&] { return prefs->palette().color(QPalette::Window) != light; }));
    prefs->close();
    EXPECT_FALSE(prefs->isVisible());
    EXPECT_TRUE(window); // only hidden
    // Qt deletes a widget's children with it, and the preferences window is a child of this one.
    library.reset();
    EXPECT_FALSE(window); // gone with its library window
}

// Ctrl+W and Esc close it as any window of its own; a field's own Esc is left alone.
TEST_F(PreferenceWindowTest, CtrlWAndEscapeCloseTheWindow) {
    // A line edit as content puts the keys into a text field first, so they must get past it to
    // reach the window.
    PreferenceWindow::installContentFactory(
        [](const std::shared_ptr<LvDbStore>&) { return new QLineEdit(QStringLiteral("field")); });
    auto library = std::make_unique<QWidget>();
    library->show();
    auto* prefs = qobject_cast<PreferenceWindow*>(
        LibraryWindowController::preferenceWindowFactory()(nullptr, library.get()));
    ASSERT_TRUE(prefs);
    // Both rounds use the same window, which works because closing only hides it.
    for (const QKeyCombination key :
         {QKeyCombination(Qt::ControlModifier, Qt::Key_W), QKeyCombination(Qt::Key_Escape)}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        int closed = 0;
        const auto connection = QObject::connect(prefs, &PreferenceWindow::closed, [&] { ++closed; });
        prefs->show();
        prefs->activateWindow();
        // The field gets the keyboard focus only in an active window, so this must come before
        // setFocus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(prefs));
        prefs->content()->setFocus();
        QTest::keyClick(prefs->content(), key.key(), key.keyboardModifiers());
        EXPECT_TRUE(test::waitUntil([&] { return !prefs->isVisible(); }));
        // Exactly one signal for each key press, even though the window stays alive for the next
        // round.
        EXPECT_EQ(closed, 1);
        // The lambda refers to this round's counter, which is gone when the next round starts.
        QObject::disconnect(connection);
    }
}

TEST_F(PreferenceWindowTest, ThePatternHelpOpensBesideTheWindowAndClosesWithIt) {
    // Removes a frame kept from an earlier run, so that the help opens at its default place, which
    // is measured below.
    QSettings().remove(JabrefHelpWindowController::frameAutosaveName);
    QString pattern = QStringLiteral("[auth]");
    JabrefRule* rule = nullptr;
    PreferenceWindow::installContentFactory([&](const std::shared_ptr<LvDbStore>&) {
        rule = new JabrefRule(Binding<QString>([&] { return pattern; }, [&](const QString& v) { pattern = v; }));
        return rule;
    });
    auto library = std::make_unique<QWidget>();
    library->show();
    QPointer<QWidget> prefs = LibraryWindowController::preferenceWindowFactory()(nullptr, library.get());
    // The content factory runs while the window is made, so the rule is set by now.
    ASSERT_TRUE(prefs && rule);
    prefs->show();
    ASSERT_TRUE(test::waitUntil([&] { return prefs->isVisible(); }));
    rule->showHelp();
    QPointer<JabrefHelpWindowController> help;
    ASSERT_TRUE(test::waitUntil([&] {
        // Asked again at each poll, since the help may not exist yet at the first one.
        help = JabrefHelpWindowController::current();
        return help && help->isVisible() && help->targetInput == rule->field();
    }));
    // Bottom level with the preferences window, 20 to its right; where the
    // screen ends before that spot does, moved in to lie whole on it.
    const QRect room = prefs->screen()->availableGeometry();
    const QRect frame = help->frameGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. A frame at 100 that is 640 wide ends
    // at 739, so the help starts at 760; on a screen ending at 1279, a help 600 wide is moved in
    // to 680.
    EXPECT_EQ(frame.left(), std::min(prefs->frameGeometry().right() + 1 + 20, room.right() - frame.width() + 1));
    EXPECT_TRUE(room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // The bottoms can only line up when the help fits between the top of the screen and the bottom
    // of the preferences window.
    if (frame.height() <= prefs->frameGeometry().bottom() - room.top() + 1) {
        EXPECT_NEAR(frame.bottom(), prefs->frameGeometry().bottom(), 4); // the platform's frame edges
    }
    // Hiding the preferences window (its close) closes the help.
    prefs->close();
    // The pointer turning null means the help is destroyed, not merely hidden.
    ASSERT_TRUE(test::waitUntil([&] { return !help; }));
    library.reset();
}

} // namespace
} // namespace lv

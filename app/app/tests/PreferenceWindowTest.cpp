#include "app/app/PreferenceWindow.h"

#include "app/themes/InterfaceThemes.h"
#include "app/util/tests/AppTestSupport.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/prefs/UIThemeManager.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace lv {
namespace {

class PreferenceWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        setupInterfaceThemes(nullptr);
        UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
    }
    void TearDown() override {
        PreferenceWindow::installContentFactory({});
        UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
        // The choice is written on a background thread; not after the program ends.
        UIThemeManager::shared().waitForSettingsWrites();
    }
};

TEST_F(PreferenceWindowTest, WithoutPanesLibraryWindowsDoNotAnswerTheCommand) {
    PreferenceWindow::installContentFactory({});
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
    EXPECT_TRUE(test::waitUntil([&] { return prefs->palette().color(QPalette::Window) != light; }));
    prefs->close();
    EXPECT_FALSE(prefs->isVisible());
    EXPECT_TRUE(window); // only hidden
    library.reset();
    EXPECT_FALSE(window); // gone with its library window
}

} // namespace
} // namespace lv

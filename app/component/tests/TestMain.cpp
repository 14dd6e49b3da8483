#include "app/themes/InterfaceThemes.h"
#include "lib/prefs/UIThemeManager.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Settings of this run stay in a folder of their own.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QApplication app(argc, argv);
    lv::setupInterfaceThemes(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    lv::UIThemeManager::shared().waitForSettingsWrites(); // before the settings folder goes
    return status;
}

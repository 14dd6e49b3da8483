#include "app/themes/InterfaceThemes.h"
#include "app/util/AppGlobals.h"
#include "lib/prefs/UIThemeManager.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Settings and the device file of this run stay in folders of their own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    lv::setAppSupportDirectory(home.path());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    lv::setupInterfaceThemes(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    lv::UIThemeManager::shared().waitForSettingsWrites();
    return status;
}

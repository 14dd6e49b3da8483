#pragma once

// Shared by the tests of this folder: each test starts with a fresh theme manager,
// no stored "theme" and the light palette.
#include "app/themes/ThemePalette.h"
#include "lib/prefs/UIThemeManager.h"

#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace lv {

class ThemeTestBase : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

private:
    static void reset() {
        UIThemeManager::shared().resetForTesting();
        QSettings(QStringLiteral("Lorvane"), QStringLiteral("Lorvane"))
            .remove(UIThemeManager::themeDefaultsKey);
        QApplication::setPalette(lightPalette());
    }
};

} // namespace lv

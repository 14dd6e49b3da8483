#include "app/themes/InterfaceThemes.h"

#include "app/themes/DarkTheme.h"
#include "app/themes/LightTheme.h"
#include "app/themes/ThemePalette.h"
#include "lib/prefs/UIThemeManager.h"
#include "platform/appearance/DesktopAppearance.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QToolTip>

namespace lv {

void setupInterfaceThemes() {
    // Reads the portal once, waiting at most a second; the application owns it.
    setupInterfaceThemes(new DesktopAppearance(qApp));
}

void setupInterfaceThemes(DesktopAppearance* desktop) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    UIThemeManager& manager = UIThemeManager::shared();
    const QPointer<DesktopAppearance> source = desktop;
    manager.setSystemAppearanceReader([source] { return source && source->isDark(); });
    if (desktop) {
        QObject::connect(desktop, &DesktopAppearance::colorSchemeChanged, &manager,
                         &UIThemeManager::systemAppearanceDidChange);
    }
    manager.setApplicationAppearanceHook(&applyApplicationAppearance);
    manager.setup(&LightTheme::shared(), &DarkTheme::shared());
}

void applyApplicationAppearance(bool isDark) {
    const QPalette& palette = isDark ? darkPalette() : lightPalette();
    QApplication::setPalette(palette);
    // Tool tips keep a palette of their own, light over a dark window unless set.
    QToolTip::setPalette(palette);
}

} // namespace lv

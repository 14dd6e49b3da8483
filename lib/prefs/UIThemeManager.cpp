/*
 * Keeps the interface theme in force, picks it from the user's light, dark or automatic choice,
 * and signals each change of theme or root font size. A choice made before setup() is only stored;
 * setup() waits for that write, reads the setting back and applies it. Afterwards each choice is
 * applied at once and then stored. Writing happens on a background thread that shares one pending
 * name with the callers under a mutex, while the theme state itself has no lock.
 */
#include "lib/prefs/UIThemeManager.h"

#include <QCoreApplication>
#include <QSettings>

#include <utility>

namespace lv {

namespace {

// The application's settings file, $XDG_CONFIG_HOME/Lorvane/Lorvane.conf, which the
// application shell uses too.
const QString settingsOrganization = QStringLiteral("Lorvane");
const QString settingsApplication = QStringLiteral("Lorvane");

// The theme in force until setup() runs.
class DefaultTheme final : public UITheme {
public:
    bool isDarkTheme() const override { return false; }
};

// Built on first use, so the manager's constructor can take its address whatever the order of
// static initialization.
const DefaultTheme& defaultTheme() {
    static const DefaultTheme theme;
    return theme;
}

} // namespace

UIThemeManager& UIThemeManager::shared() {
    // Never destroyed: theme users may outlive static destruction order.
    static UIThemeManager* const manager = new UIThemeManager;
    return *manager;
}

UIThemeManager::UIThemeManager()
    : fontSizes_{
          {ContentSizeCategory::extraSmall, 12},
          {ContentSizeCategory::small, 16},
          {ContentSizeCategory::medium, 20},
          {ContentSizeCategory::large, 24},
          {ContentSizeCategory::extraLarge, 28},
          {ContentSizeCategory::extraExtraLarge, 30},
          {ContentSizeCategory::extraExtraExtraLarge, 32},
          {ContentSizeCategory::accessibilityMedium, 33},
          {ContentSizeCategory::accessibilityLarge, 34},
          {ContentSizeCategory::accessibilityExtraLarge, 35},
          {ContentSizeCategory::accessibilityExtraExtraLarge, 36},
          {ContentSizeCategory::accessibilityExtraExtraExtraLarge, 37},
      },
      currentTheme_(&defaultTheme()) {
    // One thread is enough, as storeAppearance() never starts a second writer while one is
    // running.
    settingsWriter_.setMaxThreadCount(1);
}

void UIThemeManager::setup(const UITheme* lightTheme, const UITheme* darkTheme) {
    lightTheme_ = lightTheme;
    darkTheme_ = darkTheme;
    if (auto* app = QCoreApplication::instance()) {
        // Quitting waits for the last choice to reach the settings file. The unique connection
        // keeps repeated setup() calls from adding the slot again.
        connect(app, &QCoreApplication::aboutToQuit, this, &UIThemeManager::waitForSettingsWrites,
                Qt::UniqueConnection);
    }
    // A choice made before setup may still be on its way to the file.
    waitForSettingsWrites();
    const QSettings settings(settingsOrganization, settingsApplication);
    appearance_ = fromStoredName(settings.value(themeDefaultsKey).toString());
    isSetUp_ = true;
    // This also stores the choice again, so a missing or unknown setting is written back as
    // "auto".
    applyAppearance();
}

void UIThemeManager::setAppearance(Appearance appearance) {
    appearance_ = appearance;
    if (!isSetUp_) {
        // Without themes nothing can be applied; setup() restores this choice.
        storeAppearance();
        return;
    }
    applyAppearance();
}

// Without a reader the system counts as light.
UIThemeManager::Appearance UIThemeManager::systemAppearance() const {
    return systemIsDark_ && systemIsDark_() ? Appearance::dark : Appearance::light;
}

void UIThemeManager::setRootFontSize(double size) {
    rootFontSize_ = size;
    emit UIThemeDidChange();
}

// For example, large sets 24. A category without an entry gets defaultRootFontSize.
void UIThemeManager::setRootFontSize(ContentSizeCategory category) {
    const auto found = fontSizes_.find(category);
    setRootFontSize(found == fontSizes_.end() ? defaultRootFontSize : found->second);
}

void UIThemeManager::setSystemAppearanceReader(std::function<bool()> isDark) {
    systemIsDark_ = std::move(isDark);
}

// Has no effect while the user has chosen light or dark, since followSystemAppearance() returns
// early then.
void UIThemeManager::systemAppearanceDidChange() {
    followSystemAppearance();
}

void UIThemeManager::setApplicationAppearanceHook(std::function<void(bool)> hook) {
    applicationAppearanceHook_ = std::move(hook);
}

QString UIThemeManager::storedName(Appearance appearance) {
    switch (appearance) {
    case Appearance::light:
        return QStringLiteral("light");
    case Appearance::dark:
        return QStringLiteral("dark");
    case Appearance::automatic:
        break;
    }
    return QStringLiteral("auto");
}

// Compares with storedName() so that the texts are defined in one place. Anything else, including
// the empty string of a missing setting, means automatic.
UIThemeManager::Appearance UIThemeManager::fromStoredName(const QString& name) {
    if (name == storedName(Appearance::light)) {
        return Appearance::light;
    }
    if (name == storedName(Appearance::dark)) {
        return Appearance::dark;
    }
    return Appearance::automatic;
}

void UIThemeManager::waitForSettingsWrites() {
    settingsWriter_.waitForDone();
}

// Waits first so that a write begun earlier cannot land after the reset. The settings file is left
// alone, the font table is kept and no signal is sent.
void UIThemeManager::resetForTesting() {
    waitForSettingsWrites();
    appearance_ = Appearance::light;
    lightTheme_ = darkTheme_ = nullptr;
    currentTheme_ = &defaultTheme();
    rootFontSize_ = defaultRootFontSize;
    isSetUp_ = false;
    systemIsDark_ = nullptr;
    applicationAppearanceHook_ = nullptr;
}

void UIThemeManager::applyAppearance() {
    switch (appearance_) {
    case Appearance::light:
        setCurrentTheme(lightTheme_);
        break;
    case Appearance::dark:
        setCurrentTheme(darkTheme_);
        break;
    case Appearance::automatic:
        followSystemAppearance();
        break;
    }
    // Stores the choice and not the theme it led to, so automatic stays "auto" whether the system
    // is dark or light.
    storeAppearance();
}

void UIThemeManager::followSystemAppearance() {
    if (appearance_ != Appearance::automatic) {
        return;
    }
    setCurrentTheme(systemAppearance() == Appearance::dark ? darkTheme_ : lightTheme_);
}

void UIThemeManager::setCurrentTheme(const UITheme* theme) {
    if (theme == nullptr) {
        // Only before setup() or after a theme was taken away: keep what is shown.
        return;
    }
    // The theme is set before the hook and the signal, so both find the new one in place, and the
    // hook runs before the listeners. Both happen even if the theme is the same as before.
    currentTheme_ = theme;
    if (applicationAppearanceHook_) {
        applicationAppearanceHook_(theme->isDarkTheme());
    }
    emit UIThemeDidChange();
}

void UIThemeManager::storeAppearance() {
    QMutexLocker locker(&pendingMutex_);
    // Only the latest name is kept. If light, dark and automatic are chosen while one write is
    // running, the writer goes on with "auto" and skips the other two.
    pendingName_ = storedName(appearance_);
    if (writerBusy_) {
        return; // the running writer takes it next
    }
    writerBusy_ = true;
    settingsWriter_.start([this] {
        for (;;) {
            QString name;
            {
                QMutexLocker pending(&pendingMutex_);
                // Empty means nothing is pending, which works because storedName() never returns
                // an empty string. The busy flag is cleared under the same lock as this check;
                // otherwise a name stored in between would find the writer busy and never be
                // written.
                if (pendingName_.isEmpty()) {
                    writerBusy_ = false;
                    return;
                }
                name = std::exchange(pendingName_, QString());
            }
            // Runs outside the lock, so callers do not wait for the disk. The object is destroyed
            // at the end of each pass, which flushes the value to the file before the writer can
            // finish.
            QSettings settings(settingsOrganization, settingsApplication);
            settings.setValue(themeDefaultsKey, name);
        }
    });
}

} // namespace lv

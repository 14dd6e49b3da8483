#pragma once

#include "lib/prefs/UITheme.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>

namespace lv {

// Text-size categories of the interface and their root font sizes.
enum class ContentSizeCategory {
    extraSmall,
    small,
    medium,
    large,
    extraLarge,
    extraExtraLarge,
    extraExtraExtraLarge,
    accessibilityMedium,
    accessibilityLarge,
    accessibilityExtraLarge,
    accessibilityExtraExtraLarge,
    accessibilityExtraExtraExtraLarge,
};

// The one theme manager of the process: knows the light and the dark theme and the
// user's choice, makes one theme current, sets the application's look to match and
// announces every change with UIThemeDidChange. Main thread only.
//
// The manager stays on Qt Core: the desktop's setting comes in through a reader and
// a change call, and the application's look is set through a hook, both installed
// by the application.
class UIThemeManager : public QObject {
    Q_OBJECT
public:
    // `auto` is a keyword here: `automatic` is stored as "auto".
    enum class Appearance { light, dark, automatic };

    // Key of the chosen appearance in the application's settings.
    static inline const QString themeDefaultsKey = QStringLiteral("theme");
    static constexpr double defaultRootFontSize = 20;

    static UIThemeManager& shared();

    // Stores both themes, restores the stored appearance and applies it. A choice
    // made before this call was stored and is the one restored.
    void setup(const UITheme* lightTheme, const UITheme* darkTheme);

    Appearance appearance() const { return appearance_; }
    // Stores the choice and applies it; before setup() it is only stored.
    void setAppearance(Appearance appearance);
    Appearance systemAppearance() const;

    // Plain stored values; setting one applies nothing. A missing theme never becomes
    // current: applying an appearance whose theme is missing keeps the current one.
    const UITheme* lightTheme() const { return lightTheme_; }
    void setLightTheme(const UITheme* theme) { lightTheme_ = theme; }
    const UITheme* darkTheme() const { return darkTheme_; }
    void setDarkTheme(const UITheme* theme) { darkTheme_ = theme; }

    const UITheme& currentTheme() const { return *currentTheme_; }

    double rootFontSize() const { return rootFontSize_; }
    void setRootFontSize(double size);
    void setRootFontSize(ContentSizeCategory category);

    // Whether the desktop is dark; the default reader says light.
    void setSystemAppearanceReader(std::function<bool()> isDark);
    // The desktop's setting was announced (main thread): re-themes while automatic.
    void systemAppearanceDidChange();
    // Sets the application's look for a dark or a light theme; runs before every
    // UIThemeDidChange that a theme assignment sends.
    void setApplicationAppearanceHook(std::function<void(bool isDark)> hook);

    static QString storedName(Appearance appearance);
    // "light" and "dark" exactly; anything else is automatic.
    static Appearance fromStoredName(const QString& name);

    // "theme" is written off the interface thread (the settings file is replaced and
    // synced to disk); this waits until the writes made so far are on disk.
    void waitForSettingsWrites();

    // Back to the state of a new manager (no themes, light, default hooks); for tests.
    void resetForTesting();

signals:
    void UIThemeDidChange();

private:
    UIThemeManager();

    void applyAppearance();
    void followSystemAppearance();
    void setCurrentTheme(const UITheme* theme);
    void storeAppearance();

    const std::map<ContentSizeCategory, double> fontSizes_;
    Appearance appearance_ = Appearance::light;
    const UITheme* darkTheme_ = nullptr;
    const UITheme* lightTheme_ = nullptr;
    const UITheme* currentTheme_;
    double rootFontSize_ = defaultRootFontSize;
    bool isSetUp_ = false;
    std::function<bool()> systemIsDark_;
    std::function<void(bool)> applicationAppearanceHook_;
    // One writer thread; a burst of changes writes only the last value.
    QThreadPool settingsWriter_;
    QMutex pendingMutex_;
    QString pendingName_;     // guarded by pendingMutex_; empty when nothing waits
    bool writerBusy_ = false; // guarded by pendingMutex_
};

} // namespace lv

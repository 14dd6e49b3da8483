#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusVariant;

namespace lv {

// Whether the desktop asks for a dark interface, as the freedesktop settings portal
// says ("org.freedesktop.appearance" / "color-scheme": 1 is dark). Everything else,
// no bus, no portal, an error or a portal that does not answer in time, is light.
// The value is read once on creation, then kept current by the portal's signal,
// delivered on the thread that owns this object.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString colorSchemeKey = QStringLiteral("color-scheme");
    static constexpr uint darkColorScheme = 1;
    // D-Bus's own default is 25 s; launch must not wait that long.
    static constexpr int defaultReadTimeoutMs = 1000;

    // On the session bus.
    explicit DesktopAppearance(QObject* parent = nullptr);
    // On the given bus (tests use a private one).
    DesktopAppearance(const QDBusConnection& bus, int readTimeoutMs, QObject* parent = nullptr);

    bool isDark() const { return dark_; }

signals:
    // Every time the portal announces the colour scheme, even with an unchanged value.
    void colorSchemeChanged();

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void readInitialValue(int readTimeoutMs);

    QDBusConnection bus_;
    bool dark_ = false;
};

} // namespace lv

// A stand-in for xdg-desktop-portal's settings interface on a private bus. It answers
// Read as Debian 12's portal does (the value in two variants) and announces changes
// with SettingChanged. Arguments: the first colour scheme (a number), and "silent"
// to take Read calls without ever answering them. Its own interface
// "org.lorvane.test.FakePortal" has SetColorScheme(u), which stores and announces.
#include "platform/appearance/DesktopAppearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

const QString controlInterface = QStringLiteral("org.lorvane.test.FakePortal");

// Receives the raw calls made to the portal's path, so replies can be built by hand with the exact
// nesting of variants. It takes its names from DesktopAppearance, which keeps both sides of the
// test in step.
class FakeSettings : public QDBusVirtualObject {
public:
    FakeSettings(uint scheme, bool silent) : scheme_(scheme), silent_(silent) {}

    QString introspect(const QString&) const override { return {}; }

    // Returning true claims the message, even when nothing was sent back; false leaves it to
    // QtDBus to answer as unhandled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        using lv::DesktopAppearance;
        if (message.interface() == DesktopAppearance::settingsInterface && message.member() == "Read") {
            return read(message, connection);
        }
        if (message.interface() == controlInterface && message.member() == "SetColorScheme" &&
            message.arguments().size() == 1) {
            scheme_ = message.arguments().constFirst().toUInt();
            // The signal is sent before the reply. D-Bus keeps the order of messages from one
            // sender, so a caller that has the reply knows the announcement went out first.
            QDBusMessage signal = QDBusMessage::createSignal(DesktopAppearance::portalPath,
                                                             DesktopAppearance::settingsInterface,
                                                             QStringLiteral("SettingChanged"));
            // One variant around the number here, against two in read(): scheme 2 goes out as
            // variant(2), and the slot receives it as its QDBusVariant argument.
            signal << DesktopAppearance::appearanceNamespace << DesktopAppearance::colorSchemeKey
                   << QVariant::fromValue(QDBusVariant(QVariant(scheme_)));
            connection.send(signal);
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    bool read(const QDBusMessage& message, const QDBusConnection& connection) {
        using lv::DesktopAppearance;
        if (silent_) {
            // Keep the call pending for ever.
            message.setDelayedReply(true);
            // Claiming the call without a reply leaves the caller waiting until its own time
            // limit; false would end the wait with an error.
            return true;
        }
        const QVariantList args = message.arguments();
        if (args.size() != 2 || args[0].toString() != DesktopAppearance::appearanceNamespace ||
            args[1].toString() != DesktopAppearance::colorSchemeKey) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            return true;
        }
        // For scheme 1 the reply holds variant(variant(1)). The inner value goes through fromValue
        // so that it stays a variant of its own inside the outer one.
        const QDBusVariant inner{QVariant(scheme_)};
        const QDBusVariant outer{QVariant::fromValue(inner)};
        connection.send(message.createReply(QVariant::fromValue(outer)));
        return true;
    }

    uint scheme_;
    bool silent_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A missing or unreadable number gives 0.
    const uint scheme = args.size() > 1 ? args[1].toUInt() : 0;
    const bool silent = args.contains(QStringLiteral("silent"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeSettings settings(scheme, silent);
    // The object is registered before the name, so whoever sees the name on the bus can already
    // call it. The checks stop at the first failure, and then "ready" is never printed, which
    // startPortal() reports as false.
    if (!bus.isConnected() || !bus.registerVirtualObject(lv::DesktopAppearance::portalPath, &settings) ||
        !bus.registerService(lv::DesktopAppearance::portalService)) {
        std::fprintf(stderr, "fake portal: cannot register on the bus\n");
        return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is buffered, and exec() does not return while the portal serves; without
    // the flush the waiting test would not see the line.
    std::fflush(stdout);
    return app.exec();
}

#include "platform/appearance/DesktopAppearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace lv {

namespace {

// The portal wraps the value once in SettingChanged and, in Debian 12's version,
// twice in Read's answer: take variants off until a plain value remains.
QVariant unwrapped(QVariant value) {
    for (int depth = 0; depth < 8 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    return value;
}

bool isDarkScheme(const QVariant& value) {
    const QVariant plain = unwrapped(value);
    return plain.metaType() == QMetaType::fromType<uint>() &&
           plain.toUInt() == DesktopAppearance::darkColorScheme;
}

} // namespace

DesktopAppearance::DesktopAppearance(QObject* parent)
    : DesktopAppearance(QDBusConnection::sessionBus(), defaultReadTimeoutMs, parent) {}

DesktopAppearance::DesktopAppearance(const QDBusConnection& bus, int readTimeoutMs, QObject* parent)
    : QObject(parent), bus_(bus) {
    if (!bus_.isConnected()) {
        return;
    }
    // Subscribe before reading, so that a change between the two is not lost.
    // QtDBus registers its own types on first use; until then a slot taking a
    // QDBusVariant is refused (seen on a connection made with connectToBus).
    QDBusMetaType::typeToSignature(QMetaType::fromType<QDBusVariant>());
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readInitialValue(readTimeoutMs);
}

void DesktopAppearance::readInitialValue(int readTimeoutMs) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearanceNamespace << colorSchemeKey;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, readTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return;
    }
    dark_ = isDarkScheme(reply.arguments().constFirst());
}

void DesktopAppearance::onSettingChanged(const QString& nameSpace, const QString& key,
                                         const QDBusVariant& value) {
    if (nameSpace != appearanceNamespace || key != colorSchemeKey) {
        return;
    }
    dark_ = isDarkScheme(value.variant());
    emit colorSchemeChanged();
}

} // namespace lv

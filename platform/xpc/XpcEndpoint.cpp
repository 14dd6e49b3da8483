/*
 * Turns the address of an anonymous listener into a map for messages and back, and derives the
 * socket path that belongs to a uuid. A path read from a message is kept as it came;
 * connectToTarget compares it with the derived one before dialling.
 */
#include "platform/xpc/XpcEndpoint.h"

#include "platform/container/AppGroupContainer.h"

namespace lv::xpc {

namespace {
const QString pathKey = QStringLiteral("path");
const QString uuidKey = QStringLiteral("uuid");
} // namespace

QVariantMap XpcEndpoint::toVariant() const {
    return {{pathKey, path}, {uuidKey, uuid.toString(QUuid::WithoutBraces)}};
}

std::optional<XpcEndpoint> XpcEndpoint::fromVariant(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant path = map.value(pathKey);
    const QVariant uuid = map.value(uuidKey);
    if (path.typeId() != QMetaType::QString || uuid.typeId() != QMetaType::QString)
        return std::nullopt;
    const QUuid parsed = QUuid::fromString(uuid.toString());
    // fromString gives a null uuid for text it cannot parse, so bad text and the all-zero uuid are
    // both turned down.
    if (parsed.isNull())
        return std::nullopt;
    return XpcEndpoint{path.toString(), parsed};
}

QString XpcEndpoint::socketPathFor(const QUuid& uuid) {
    const QString dir = AppGroupContainer::runtimeDir();
    if (dir.isEmpty())
        return {};
    return dir + QStringLiteral("/anon-") + uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".sock");
}

} // namespace lv::xpc

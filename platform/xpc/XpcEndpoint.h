#pragma once

#include <QString>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace lv::xpc {

// The address of an anonymous listener, handed to other programs inside messages.
struct XpcEndpoint {
    QString path;
    QUuid uuid;

    QVariantMap toVariant() const;
    // None unless a map with both fields.
    static std::optional<XpcEndpoint> fromVariant(const QVariant& value);
    // The socket path an anonymous listener with this uuid has in the runtime
    // folder; empty when the folder is missing.
    static QString socketPathFor(const QUuid& uuid);

    bool operator==(const XpcEndpoint& other) const = default;
};

} // namespace lv::xpc

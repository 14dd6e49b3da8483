#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <variant>

namespace lv {

// What the add-in sends: a BSON document with "client" (UUID text), "type"
// and "data" (binary: the bytes of the type's payload document).
struct WSClientMessage {
    QUuid client;
    QString type;
    QByteArray data;

    static inline const QString connectType = QStringLiteral("V1.Client.Connect");

    // nullopt for bytes that are not such a document: a missing key, a value of
    // another BSON type, a client id that is not UUID text.
    static std::optional<WSClientMessage> decode(const QByteArray& bson);
};

// What the application pushes, each one BSON document with its fields in
// declaration order, "type" first.
namespace WSServerMessage::V1 {

struct ItemUpdate {
    static inline const QString type = QStringLiteral("V1.Server.ItemUpdate");
    QString libraryUuid;
    QString itemsJSON;
    QStringList deletion; // an array keyed "0", "1", ...
};

struct LibraryAvailabilityChange {
    static inline const QString type = QStringLiteral("V1.Server.LibraryAvailabilityChange");
};

struct CiteStyleChange {
    static inline const QString type = QStringLiteral("V1.Server.CiteStyleChange");
};

} // namespace WSServerMessage::V1

using EncodableServerMessage =
    std::variant<WSServerMessage::V1::ItemUpdate, WSServerMessage::V1::LibraryAvailabilityChange,
                 WSServerMessage::V1::CiteStyleChange>;

// The document's bytes, or nullopt with the reason.
std::optional<QByteArray> encodeServerMessage(const EncodableServerMessage& message, QString* error);

} // namespace lv

/*
 * Gives errors that cross between programs their text, their variant form and their
 * connection-level values. toVariant and fromVariant share one set of map keys, so that what one
 * side writes the other can check and read back.
 */
#include "platform/xpc/NSError.h"

namespace lv::xpc {

namespace {
const QString domainKey = QStringLiteral("domain");
const QString codeKey = QStringLiteral("code");
const QString userInfoKey = QStringLiteral("userInfo");
} // namespace

QString NSError::localizedDescription() const {
    const QString description = userInfo.value(NSLocalizedDescriptionKey).toString();
    if (!description.isEmpty())
        return description;
    // Without a description in userInfo, domain LvXPCConnection and code 4099 end the text with
    // "(LvXPCConnection error 4099.)".
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(domain).arg(code);
}

QString NSError::failureReason() const {
    return userInfo.value(NSLocalizedFailureReasonErrorKey).toString();
}

QVariantMap NSError::toVariant() const {
    return {{domainKey, domain}, {codeKey, code}, {userInfoKey, userInfo}};
}

std::optional<NSError> NSError::fromVariant(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant domain = map.value(domainKey);
    const QVariant code = map.value(codeKey);
    const QVariant info = map.value(userInfoKey);
    // Types must match exactly, nothing is converted: toVariant stores the code as qint64, which
    // is LongLong, and a code stored as a plain int is turned down.
    if (domain.typeId() != QMetaType::QString || code.typeId() != QMetaType::LongLong)
        return std::nullopt;
    // userInfo may be missing, and toMap then gives an empty map; if present it must be a map.
    if (info.isValid() && info.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return NSError{domain.toString(), code.toLongLong(), info.toMap()};
}

NSError xpcError(XpcErrorCode code) {
    QString text;
    switch (code) {
    case XpcErrorCode::interrupted:
        text = QStringLiteral("Couldn't communicate with a helper application.");
        break;
    case XpcErrorCode::invalid:
        text = QStringLiteral("The connection was invalidated.");
        break;
    case XpcErrorCode::replyInvalid:
        text = QStringLiteral("The reply or its arguments could not be handled.");
        break;
    case XpcErrorCode::messageTooLarge:
        text = QStringLiteral("The message is larger than a frame may be.");
        break;
    case XpcErrorCode::unknownSelector:
        text = QStringLiteral("The other side does not export that call.");
        break;
    }
    return NSError{XpcErrorDomain, qint64(code), {{NSLocalizedDescriptionKey, text}}};
}

} // namespace lv::xpc

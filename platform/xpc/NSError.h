#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace lv::xpc {

// An error as it travels between programs: {domain, code, userInfo}.
struct NSError {
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    // The description under NSLocalizedDescriptionKey, else one made of domain and code.
    QString localizedDescription() const;
    QString failureReason() const;

    QVariantMap toVariant() const;
    // None for anything but a map with a text domain and a whole-number code.
    static std::optional<NSError> fromVariant(const QVariant& value);

    bool operator==(const NSError& other) const = default;
};

inline const QString NSLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString NSLocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString NSPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

// Errors of the connections themselves, with the codes the platform gives them.
inline const QString XpcErrorDomain = QStringLiteral("LvXPCConnection");
enum class XpcErrorCode : qint64 {
    interrupted = 4097,
    invalid = 4099,
    replyInvalid = 4101,
    messageTooLarge = 4102,
    unknownSelector = 4103,
};
NSError xpcError(XpcErrorCode code);

} // namespace lv::xpc

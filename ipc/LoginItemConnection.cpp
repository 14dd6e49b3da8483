/*
 * Turns the name of a login item into a connection to its service. The bundle is located and its
 * identifier checked against the file name, then the item is enabled, and only then is a
 * connection made under that identifier. Each failing step ends the work through fail, which fills
 * the caller's error and yields the null result.
 */
#include "ipc/LoginItemConnection.h"

#include "platform/container/AppGroupContainer.h"
#include "platform/launch/LoginItems.h"

#include <QFileInfo>

namespace lv {

// Built from the constant, not from Util::appGroupName: globals of other files may
// not be made yet while this one is.
const QString mediatorBundleID =
    QLatin1String(AppGroupContainer::groupIdentifierText) + QStringLiteral(".LorvaneMediator");

namespace {

constexpr qint64 invalidArgument = 22;

// Returns null in the caller's return type, so a failing check is a single return statement. A
// null error pointer is accepted and the reason is then dropped.
std::shared_ptr<xpc::XpcConnection> fail(xpc::NSError* error, const QString& reason,
                                         const QString& description = {}) {
    if (error) {
        QVariantMap info{{xpc::NSLocalizedFailureReasonErrorKey, reason}};
        if (!description.isEmpty())
            info.insert(xpc::NSLocalizedDescriptionKey, description);
        *error = xpc::NSError{xpc::NSPOSIXErrorDomain, invalidArgument, info};
    }
    return nullptr;
}

// Cuts at the last dot only: "a.b.Helper.app" gives "a.b.Helper". A name without a dot, or whose
// only dot comes first, is returned whole.
QString withoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

std::shared_ptr<xpc::XpcConnection> connectionWithLoginItemName(const QString& name, xpc::NSError* error) {
    const auto& main = launch::Bundle::main();
    if (!main)
        return fail(error, QStringLiteral("Bundle ") + name + QStringLiteral(" not exists"));
    return connectionWithLoginItemName(*main, name, error);
}

std::shared_ptr<xpc::XpcConnection> connectionWithLoginItemName(const launch::Bundle& application,
                                                                const QString& name, xpc::NSError* error) {
    // A slash could lead out of the LoginItems folder and an empty name would mean the folder
    // itself, so both count as a bundle that does not exist.
    const auto item = name.contains(u'/') || name.isEmpty()
                          ? std::nullopt
                          : launch::Bundle::open(application.path() +
                                                 QStringLiteral("/Contents/Library/LoginItems/") + name);
    if (!item)
        return fail(error, QStringLiteral("Bundle ") + name + QStringLiteral(" not exists"));
    const QString identifier = item->identifier();
    if (identifier.isEmpty())
        return fail(error, QStringLiteral("Bundle has no id"));
    // The comparison is exact, including case. It ties the file name to the identifier used below
    // for enabling and connecting.
    if (withoutExtension(name) != identifier)
        return fail(error, QStringLiteral("Bundle id not matching filename"),
                    QStringLiteral("LoginItem: ") + name + QStringLiteral(", has id: ") + identifier);
    if (!launch::SMLoginItemSetEnabled(application, identifier, true))
        return fail(error, QStringLiteral("SMLoginItemSetEnabled() failed"));
    return xpc::XpcConnection::withMachServiceName(identifier);
}

} // namespace lv

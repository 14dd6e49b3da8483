#pragma once

#include "platform/launch/Bundle.h"
#include "platform/xpc/NSError.h"
#include "platform/xpc/XpcConnection.h"

#include <QString>

#include <memory>

namespace lv {

// The mediator's bundle identifier, which is also the name it listens on.
extern const QString mediatorBundleID;

// A connection, not yet resumed, to the service of a login item of the running
// program: the bundle named `name` (with its extension) in
// Contents/Library/LoginItems, whose identifier must be that name without its
// extension. The item is started unless it runs. Null with *error
// (NSPOSIXErrorDomain, code 22, the reason under NSLocalizedFailureReasonErrorKey)
// when that fails.
std::shared_ptr<xpc::XpcConnection> connectionWithLoginItemName(const QString& name, xpc::NSError* error);
// The same for the given application bundle.
std::shared_ptr<xpc::XpcConnection> connectionWithLoginItemName(const launch::Bundle& application,
                                                                const QString& name, xpc::NSError* error);

} // namespace lv

#pragma once

#include "platform/launch/Bundle.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

namespace lv::launch {

// Starts the bundle's program in its own session, detached from this process (it
// is not our child and outlives us). Its pid, or none when it could not start.
std::optional<pid_t> launchDetached(const Bundle& bundle, const QStringList& arguments = {});

// The login item of the application bundle with that identifier: the bundle in
// its Contents/Library/LoginItems that carries it.
std::optional<Bundle> loginItemBundle(const Bundle& application, const QString& identifier);

// true: starts the login item unless a program with its identifier runs; false:
// asks every running one to end (SIGTERM). False when the item is not in the
// running program's bundle or could not be started.
bool SMLoginItemSetEnabled(const QString& identifier, bool enabled);
// The same for the login items of the given application bundle.
bool SMLoginItemSetEnabled(const Bundle& application, const QString& identifier, bool enabled);

// A service the running program's bundle carries (Contents/XPCServices or
// Contents/Library/LoginItems, "<name>.app" with that identifier) is started
// unless it runs. False when there is no such service or it could not start.
bool startServiceOnDemand(const QString& name);

} // namespace lv::launch

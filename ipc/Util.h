#pragma once

#include "platform/xpc/NSError.h"

#include <QString>

#include <chrono>
#include <optional>

namespace lv::Util {

// Names both the shared container and the shared defaults suite.
extern const QString appGroupName;

// The application group's container; empty when there is none.
QString appGroupContainerDir();

// Makes sure a directory exists at the path: an existing one is left alone, a
// file in its place is replaced, missing parents are made. The error, written
// with NSLog too, when that fails.
std::optional<xpc::NSError> ensureDirectory(const QString& path);

// How long a helper program stays once no application is connected: the
// environment's LV_HELPER_GRACE_SECONDS (whole seconds) when set, else 60 s. The
// programs inherit it from the application that starts them.
std::chrono::milliseconds helperGracePeriod();
inline constexpr std::chrono::seconds defaultHelperGracePeriod{60};

// "0x…" for an object's address, "nil" for none: the text log labels use.
QString pointer(const void* object);

} // namespace lv::Util

#pragma once

#include "platform/xpc/NSError.h"

#include <QString>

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

// "0x…" for an object's address, "nil" for none: the text log labels use.
QString pointer(const void* object);

} // namespace lv::Util

#pragma once

#include "platform/xpc/NSError.h"

#include <optional>

namespace lv {

// The error type of the XPC layer; as an NSError its domain is "LvIPC.LvXPCError"
// and its code the case's number.
enum class LvXPCError {
    noConnection = 0,
    noResult = 1,
    invalidRemoteProxy = 2,
    interuppted = 3,
    invalidated = 4,
    timedOut = 5,
};

inline const QString LvXPCErrorDomain = QStringLiteral("LvIPC.LvXPCError");

xpc::NSError toNSError(LvXPCError error);
// The case an NSError of the layer's domain stands for.
std::optional<LvXPCError> lvXPCError(const xpc::NSError& error);

} // namespace lv

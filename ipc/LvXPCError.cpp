/*
 * Converts between LvXPCError and NSError; a foreign domain or a code outside 0 to 5 gives
 * nullopt.
 */
#include "ipc/LvXPCError.h"

namespace lv {

xpc::NSError toNSError(LvXPCError error) {
    return xpc::NSError{LvXPCErrorDomain, qint64(error), {}};
}

std::optional<LvXPCError> lvXPCError(const xpc::NSError& error) {
    // The bound relies on timedOut being the highest case.
    if (error.domain != LvXPCErrorDomain || error.code < 0 || error.code > qint64(LvXPCError::timedOut))
        return std::nullopt;
    return LvXPCError(error.code);
}

} // namespace lv

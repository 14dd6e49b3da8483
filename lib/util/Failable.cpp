/*
 * Gives Error its text for a FailableError, numbered from 0 for cancelledByUser.
 */
#include "lib/util/Failable.h"

namespace lv {

QString errorDescription(FailableError error) {
    return QStringLiteral("The operation couldn\u2019t be completed. (LvLib.FailableError error %1.)")
        .arg(static_cast<int>(error));
}

} // namespace lv

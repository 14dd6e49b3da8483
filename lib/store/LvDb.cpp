#include "lib/store/LvDb.h"

#include "lib/util/LvLibLogger.h"

namespace lv {

void LvDb::logNilDatabase() const {
    logWarn(logName() + QStringLiteral("db is nil when futureAccessing ") + callStack());
}

} // namespace lv

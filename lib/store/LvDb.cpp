#include "lib/store/LvDb.h"

#include "lib/util/LvLibLogger.h"

#include <QStringList>

#include <execinfo.h>

#include <cstdlib>

namespace lv {

namespace {

QString callStack() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 0; symbols && i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return lines.join(u'\n');
}

} // namespace

void LvDb::logNilDatabase() const {
    logWarn(logName() + QStringLiteral("db is nil when futureAccessing ") + callStack());
}

} // namespace lv

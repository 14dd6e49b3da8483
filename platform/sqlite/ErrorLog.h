#pragma once

#include <QString>

#include <functional>

namespace lv::sqlite {

// SQLite's process-wide settings, which it takes only before its first use;
// opening any connection makes them: no memory statistics, and one log
// callback. Every log report goes to the forwarder (the document database's
// log), and each error report to the error handler as well. False when SQLite
// was in use before.
bool configureSqlite();
using LogForwarder = void (*)(int code, const char* message);
void setLogForwarder(LogForwarder forwarder);

using ErrorLogHandler = std::function<void(int code, const QString& message)>;
void setErrorLogHandler(ErrorLogHandler handler);
// SQLite's English text for a result code.
QString describeResultCode(int code);

} // namespace lv::sqlite

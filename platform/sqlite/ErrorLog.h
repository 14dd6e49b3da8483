#pragma once

#include <QString>

#include <functional>

namespace lv::sqlite {

// SQLite's log: one callback per process, which SQLite takes only before its
// first use; opening any connection installs it. Every report goes to the
// forwarder (the document database's log), and each error report to the
// error handler as well.
bool installLogCallback();
using LogForwarder = void (*)(int code, const char* message);
void setLogForwarder(LogForwarder forwarder);

using ErrorLogHandler = std::function<void(int code, const QString& message)>;
void setErrorLogHandler(ErrorLogHandler handler);
// SQLite's English text for a result code.
QString describeResultCode(int code);

} // namespace lv::sqlite

#pragma once

#include <QString>

#include <stdexcept>

namespace lv::docdb {

// The one error type of the document database. Open, close, save, batch and
// query failures all arrive as this; `sqliteCode` keeps SQLite's own code when
// SQLite reported it.
class DocDbError : public std::runtime_error {
public:
    enum class Code {
        NotOpen,          // the database was closed
        InvalidParameter, // a bad name, id, key, value or expression
        InvalidQuery,
        NotFound,
        Busy,
        Corrupt,
        IOError,
        SQLite, // any other SQLite failure
    };

    DocDbError(Code code, const QString& message, int sqliteCode = 0)
        : std::runtime_error(message.toStdString()), code_(code), message_(message), sqliteCode_(sqliteCode) {
    }

    Code code() const noexcept { return code_; }
    const QString& message() const noexcept { return message_; }
    int sqliteCode() const noexcept { return sqliteCode_; }

private:
    Code code_;
    QString message_;
    int sqliteCode_;
};

} // namespace lv::docdb

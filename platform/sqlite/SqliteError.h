#pragma once

#include <QString>

#include <stdexcept>

namespace lv::sqlite {

// A failure SQLite reported, with its extended result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), code_(code), message_(message) {}

    int code() const noexcept { return code_; }
    const QString& message() const noexcept { return message_; }
    // The file is damaged or is no database at all.
    bool isCorrupt() const noexcept;

private:
    int code_;
    QString message_;
};

} // namespace lv::sqlite

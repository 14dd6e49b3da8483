#pragma once

#include <QString>

#include <exception>
#include <string>

namespace lv {

// An error that carries only a message; its description is the message itself.
class StringError : public std::exception {
public:
    explicit StringError(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

    const QString& message() const noexcept { return message_; }
    QString description() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

} // namespace lv

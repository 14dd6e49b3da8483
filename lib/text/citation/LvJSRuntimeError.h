#pragma once

#include <QString>

#include <exception>
#include <string>

namespace lv {

// Failure of a call into the citation script bundle.
class LvJSRuntimeError : public std::exception {
public:
    enum class Kind {
        exception,       // the script threw or its promise was rejected
        methodUndefined, // no callable global of that name
        timedOut,        // no result within the call's time limit
        unavailable,     // the runtime could not be made or has stopped
    };

    static LvJSRuntimeError exception(QString message) { return {Kind::exception, std::move(message)}; }
    static LvJSRuntimeError methodUndefined() {
        return {Kind::methodUndefined, QStringLiteral("Method undefined")};
    }
    static LvJSRuntimeError timedOut(QString message) { return {Kind::timedOut, std::move(message)}; }
    static LvJSRuntimeError unavailable(QString message) { return {Kind::unavailable, std::move(message)}; }

    Kind kind() const noexcept { return kind_; }
    const QString& message() const noexcept { return message_; }
    QString description() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

    bool operator==(const LvJSRuntimeError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    LvJSRuntimeError(Kind kind, QString message)
        : kind_(kind), message_(std::move(message)), utf8_(message_.toStdString()) {}

    Kind kind_;
    QString message_;
    std::string utf8_;
};

} // namespace lv

#pragma once

#include "lib/records/DbDocKeyConst.h"

#include <QSet>
#include <QString>

#include <exception>
#include <string>

namespace lv {

// The error of library database operations.
class LvDbError : public std::exception {
public:
    enum class Code {
        invalidArgument,
        documentNotExist,
        unexpected,
        fileIO,
        confirmDocTypeUpdate,
        notReadable,
        notRecognized,
        notOpened,
        internalError,
        alreadyInProgress,
        invalidBackup,
        cancelled,
        // The library is open in another process of ours: its lock is held.
        openInAnotherProcess,
    };

    static LvDbError invalidArgument(QString argument) {
        return LvDbError(Code::invalidArgument, std::move(argument));
    }
    static LvDbError documentNotExist(QString id) { return LvDbError(Code::documentNotExist, std::move(id)); }
    static LvDbError unexpected(QString reason) { return LvDbError(Code::unexpected, std::move(reason)); }
    static LvDbError fileIO(QString reason) { return LvDbError(Code::fileIO, std::move(reason)); }
    static LvDbError confirmDocTypeUpdate(QSet<DbDocKeyConst> affectedAttributes) {
        LvDbError error(Code::confirmDocTypeUpdate);
        error.affectedAttributes_ = std::move(affectedAttributes);
        error.refreshWhat();
        return error;
    }
    static LvDbError notReadable() { return LvDbError(Code::notReadable); }
    static LvDbError notRecognized() { return LvDbError(Code::notRecognized); }
    static LvDbError notOpened() { return LvDbError(Code::notOpened); }
    // Why a library could not be opened, in the words shown to the user.
    enum class OpenFailure { damaged, unreadable, inUse, diskFull };
    static LvDbError notOpened(OpenFailure reason);
    // The package's database was empty and is kept under keptAs beside where it was.
    static LvDbError notOpenedEmptySetAside(const QString& keptAs);
    static LvDbError internalError() { return LvDbError(Code::internalError); }
    static LvDbError alreadyInProgress() { return LvDbError(Code::alreadyInProgress); }
    static LvDbError invalidBackup() { return LvDbError(Code::invalidBackup); }
    static LvDbError cancelled() { return LvDbError(Code::cancelled); }
    static LvDbError openInAnotherProcess() { return LvDbError(Code::openInAnotherProcess); }

    Code code() const { return code_; }
    // The argument, id or reason of the cases that carry a text.
    const QString& text() const { return text_; }
    const QSet<DbDocKeyConst>& affectedAttributes() const { return affectedAttributes_; }
    QString description() const { return QString::fromStdString(what_); }
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const LvDbError& a, const LvDbError& b) {
        return a.code_ == b.code_ && a.text_ == b.text_ && a.affectedAttributes_ == b.affectedAttributes_;
    }

private:
    explicit LvDbError(Code code, QString text = QString()) : code_(code), text_(std::move(text)) {
        refreshWhat();
    }
    void refreshWhat();

    Code code_;
    QString text_;
    QSet<DbDocKeyConst> affectedAttributes_;
    std::string what_;
};

} // namespace lv

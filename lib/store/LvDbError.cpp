/*
 * Builds the text that what() and description() return, and the errors whose wording depends on
 * why a library was not opened. Making an error from a code ends in refreshWhat(), which derives
 * what_ from the code and its payload, so what() only hands out a stored pointer. The payload must
 * be in place first: confirmDocTypeUpdate fills in its keys after construction and so runs
 * refreshWhat() a second time.
 */
#include "lib/store/LvDbError.h"

#include <QStringList>

#include <algorithm>

namespace lv {

namespace {

const char* caseName(LvDbError::Code code) {
    switch (code) {
    case LvDbError::Code::invalidArgument:
        return "invalidArgument";
    case LvDbError::Code::documentNotExist:
        return "documentNotExist";
    case LvDbError::Code::unexpected:
        return "unexpected";
    case LvDbError::Code::fileIO:
        return "fileIO";
    case LvDbError::Code::confirmDocTypeUpdate:
        return "confirmDocTypeUpdate";
    case LvDbError::Code::notReadable:
        return "notReadable";
    case LvDbError::Code::notRecognized:
        return "notRecognized";
    case LvDbError::Code::notOpened:
        return "notOpened";
    case LvDbError::Code::internalError:
        return "internalError";
    case LvDbError::Code::alreadyInProgress:
        return "alreadyInProgress";
    case LvDbError::Code::invalidBackup:
        return "invalidBackup";
    case LvDbError::Code::cancelled:
        return "cancelled";
    case LvDbError::Code::openInAnotherProcess:
        return "openInAnotherProcess";
    }
    // Reached only by a value outside the enumerators, such as a cast integer. Without a default
    // label, compilers that check switches can report a code added later.
    return "unknown";
}

} // namespace

// Every reason keeps the code notOpened, so code() cannot tell them apart; the text can, and
// operator== compares it.
LvDbError LvDbError::notOpened(OpenFailure reason) {
    switch (reason) {
    case OpenFailure::damaged:
        return LvDbError(Code::notOpened,
                         QStringLiteral("The library's database is damaged, so it was not opened. "
                                        "Nothing was written over it."));
    case OpenFailure::unreadable:
        return LvDbError(Code::notOpened,
                         QStringLiteral("The library's database cannot be read. Check that you may read and "
                                        "write the library's files."));
    case OpenFailure::inUse:
        return LvDbError(Code::notOpened,
                         QStringLiteral("The library's database is in use by another program."));
    case OpenFailure::diskFull:
        return LvDbError(Code::notOpened,
                         QStringLiteral("The disk is full. Free some space, then open the library again."));
    }
    return notOpened();
}

// The name is joined in rather than substituted, so a % in it stays as it is.
LvDbError LvDbError::notOpenedEmptySetAside(const QString& keptAs) {
    return LvDbError(
        Code::notOpened,
        QStringLiteral("The library's database is empty, so it was not opened. The empty file was "
                       "moved aside as \u201c") +
            keptAs +
            QStringLiteral("\u201d in the library's database folder, where it is kept."));
}

// The platform's description of an enum value: the case, then its payload.
void LvDbError::refreshWhat() {
    // A notOpened without a text falls through and reads "LvDbError.notOpened".
    if (code_ == Code::notOpened && !text_.isEmpty()) {
        // A reason the user can act on, shown as it stands.
        what_ = text_.toStdString();
        return;
    }
    if (code_ == Code::openInAnotherProcess) {
        // Shown to the user as it stands: the one case a user causes and can mend.
        what_ = "This library is open in another Lorvane window or program";
        return;
    }
    // documentNotExist("A1") becomes LvDbError.documentNotExist(id: "A1"). Quotes inside the
    // payload are not escaped, so the result is for reading, not parsing.
    QString text = QStringLiteral("LvDbError.") + QString::fromUtf8(caseName(code_));
    switch (code_) {
    case Code::invalidArgument:
        text += QStringLiteral("(\"") + text_ + QStringLiteral("\")");
        break;
    case Code::documentNotExist:
        text += QStringLiteral("(id: \"") + text_ + QStringLiteral("\")");
        break;
    case Code::unexpected:
    case Code::fileIO:
        text += QStringLiteral("(reason: \"") + text_ + QStringLiteral("\")");
        break;
    case Code::confirmDocTypeUpdate: {
        QStringList keys;
        for (const auto& key : affectedAttributes_)
            keys.append(key.rawValue);
        // QSet iterates in no fixed order; sorting gives equal sets the same text, so keys b and a
        // read "[a, b]".
        std::sort(keys.begin(), keys.end());
        text +=
            QStringLiteral("(affectedAttributes: [") + keys.join(QStringLiteral(", ")) + QStringLiteral("])");
        break;
    }
    default:
        break;
    }
    // UTF-8, as description() expects when it converts back. A later refresh can invalidate a
    // pointer obtained from what().
    what_ = text.toStdString();
}

} // namespace lv

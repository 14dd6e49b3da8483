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
    return "unknown";
}

} // namespace

// The platform's description of an enum value: the case, then its payload.
void LvDbError::refreshWhat() {
    if (code_ == Code::openInAnotherProcess) {
        // Shown to the user as it stands: the one case a user causes and can mend.
        what_ = "This library is open in another Lorvane window or program";
        return;
    }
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
        std::sort(keys.begin(), keys.end());
        text +=
            QStringLiteral("(affectedAttributes: [") + keys.join(QStringLiteral(", ")) + QStringLiteral("])");
        break;
    }
    default:
        break;
    }
    what_ = text.toStdString();
}

} // namespace lv

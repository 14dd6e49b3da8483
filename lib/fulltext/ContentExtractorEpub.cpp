#include "lib/fulltext/ContentExtractor.h"

#include "lib/fulltext/epub/FREpubParser.h"
#include "lib/store/AnyError.h"
#include "lib/util/FileManagerHelpers.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/StringError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace lv {

void ContentExtractor::extractEPUB() {
    const QString extractorFolder =
        QDir(appTempDirectory().toLocalFile()).filePath(QStringLiteral("extractor"));
    if (!QDir().mkpath(extractorFolder))
        throw StringError(QStringLiteral("Cannot create folder: ") + extractorFolder);
    // A folder of its own per extraction: two books of the same name never
    // meet, and the unpacked book goes once its text is taken.
    QTemporaryDir folder(extractorFolder + QStringLiteral("/XXXXXX"));
    if (!folder.isValid())
        throw StringError(QStringLiteral("Cannot create folder in ") + extractorFolder);
    FREpubParser parser;
    const FRBook& book = parser.readEpub(url_, QUrl::fromLocalFile(folder.path()));
    QString text;
    std::optional<StringError> readFailure;
    for (const Spine& entry : book.spine.spineReferences) {
        try {
            // An href that cannot be decoded or leaves the book has no file.
            if (!entry.resource || !entry.resource->fullHref)
                throw StringError(QStringLiteral("No file for spine item ") +
                                  (entry.resource ? entry.resource->href.value_or(QString()) : QString()));
            QFile file(*entry.resource->fullHref);
            if (!file.open(QIODevice::ReadOnly))
                throw StringError(QStringLiteral("Cannot read ") + file.fileName() + QStringLiteral(": ") +
                                  file.errorString());
            const QByteArray bytes = file.readAll();
            // A chapter that fails to read fails the book: the chapters before
            // it are not the book's text.
            if (file.error() != QFileDevice::NoError) {
                readFailure.emplace(QStringLiteral("Cannot read ") + file.fileName() + QStringLiteral(": ") +
                                    file.errorString());
                break;
            }
            if (auto chapter = htmlBodyText(bytes))
                text += *chapter;
        } catch (...) {
            logError(QStringLiteral("[Extractor] epub error: ") + AnyError::current().description());
            break;
        }
        if (text.size() > maxContentLength)
            break;
    }
    if (readFailure)
        throw *readFailure;
    content_ = std::move(text);
}

} // namespace lv

#pragma once

#include "lib/records/DbDocTypeConst.h"
#include "lib/store/AnyError.h"
#include "lib/store/FTAnnotation.h"
#include "lib/util/EnhancedFuture.h"
#include "lib/util/Result.h"
#include "platform/reactive/Publisher.h"
#include "platform/sqlite/DatabaseQueue.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

// The full-text index of one open library. The library database makes one per
// open through the installed factory and feeds it; the store searches its
// tables with SQL of its own through dbQueue(). The full-text layer implements
// it and installs the factory at start-up.
class FullTextProvider {
public:
    using AnnotationMap = QHash<QString, std::vector<FTAnnotation>>;
    using Factory = std::function<std::shared_ptr<FullTextProvider>()>;

    virtual ~FullTextProvider() = default;

    // Opens or creates the index in the working-copy folder; logs its own
    // failures and leaves the index not open. Never throws.
    virtual void openIndex(const QString& libraryUrl) = 0;
    // The open index; absent before openIndex succeeded and after close().
    virtual std::optional<sqlite::DatabaseQueue> dbQueue() const = 0;
    // Removes the rows of the ids and of everything they own. Fails with
    // LvDbError::notOpened at once when the index is not open.
    virtual EnhancedFuture<Void, AnyError> deleteContent(const QStringList& ids) = 0;
    // Brings the text of an attached file (and a PDF's annotations) into the
    // index, once the file's modification time has moved on from its indexed
    // text. Callable from any thread; never blocks for the extraction.
    virtual EnhancedFuture<Void, AnyError> indexFile(const QUrl& fileUrl, const QString& id,
                                                     const DbDocTypeConst& kind, const QString& parentId) = 0;
    // The ids of the files being indexed now.
    virtual reactive::AnyPublisher<QSet<QString>> indexingFilesPublisher() = 0;
    // Each id whose extracted text has just been written.
    virtual reactive::AnyPublisher<QString> contentAvailablePublisher() = 0;
    // The annotation rows of the ids, grouped by id, again after each change,
    // delivered on the main queue.
    virtual reactive::AnyPublisher<AnnotationMap, AnyError>
    annotationsPublisher(const QSet<QString>& ids) = 0;
    // The stored text of a document; absent without a row, while its file is
    // being indexed, or when the index is not open. Blocks for the read.
    virtual std::optional<QString> readContents(const QString& id) = 0;
    // The stored texts of many documents in one read, by id, under the same
    // rules: an id without a text (as readContents answers) is left out.
    virtual QHash<QString, QString> readContentsOf(const QStringList& ids);
    // Whether every token of the text is a stop word (the empty text is).
    virtual bool isAllStopWords(const QString& text) const = 0;
    // The close step: cancels pending extractions and lets go of the index.
    virtual void close() = 0;

    // Writes the text of a document inside a write block of the index's queue.
    static void indexText(sqlite::Database& db, const QString& id, const DbDocTypeConst& kind,
                          const QString& parentId, const QString& text);
    // The completion of that write: logs a failure, passes the result on.
    static std::exception_ptr indexTextLogged(std::exception_ptr result);
    // indexText in an asynchronous write completed by indexTextLogged; fails
    // with LvDbError::notOpened when the index is not open.
    EnhancedFuture<Void, AnyError> submitIndexText(const QString& id, const DbDocTypeConst& kind,
                                                   const QString& parentId, const QString& text);

    // Installed by the full-text layer before the framework starts; without one
    // libraries open without an index.
    static void setFactory(Factory factory);
    static std::shared_ptr<FullTextProvider> make();
};

} // namespace lv

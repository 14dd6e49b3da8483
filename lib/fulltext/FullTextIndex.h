#pragma once

#include "lib/store/FullTextProvider.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/reactive/Subjects.h"

#include <QHash>

#include <mutex>

namespace lv {

// The full-text index of one open library: "fts_core" in its working-copy
// folder, with "fts.sqlite" and the layout's "version" file.
class FullTextIndex final : public FullTextProvider {
public:
    static inline const QString folderName = QStringLiteral("fts_core");
    static inline const QString databaseName = QStringLiteral("fts.sqlite");
    static inline const QString versionFileName = QStringLiteral("version");
    static inline const QByteArray layoutVersion = QByteArrayLiteral("3");
    static inline const QString documentFts = QStringLiteral("fullTextdocument");
    static inline const QString annotationFts = QStringLiteral("fullTextannotation");
    static inline const QString createDbMigration = QStringLiteral("createDb");

    // Makes every library open with a full-text index, and keeps the desktop
    // search index in step with them; before LvLib::initialize.
    static void install();

    FullTextIndex();

    void openIndex(const QString& libraryUrl) override;
    std::optional<sqlite::DatabaseQueue> dbQueue() const override;
    EnhancedFuture<Void, AnyError> deleteContent(const QStringList& ids) override;
    reactive::AnyPublisher<QSet<QString>> indexingFilesPublisher() override;
    reactive::AnyPublisher<QString> contentAvailablePublisher() override;
    reactive::AnyPublisher<AnnotationMap, AnyError> annotationsPublisher(const QSet<QString>& ids) override;
    std::optional<QString> readContents(const QString& id) override;
    bool isAllStopWords(const QString& text) const override;
    void close() override;

    dispatch::OperationQueue contentExtractQueue() const { return contentExtractQueue_; }

private:
    // The files being indexed now, by id; read and changed on indexingLockQueue_ only.
    struct IndexingInfo {};

    mutable std::mutex mutex_; // dbQueue_
    std::optional<sqlite::DatabaseQueue> dbQueue_;
    dispatch::OperationQueue contentExtractQueue_;
    QHash<QString, IndexingInfo> indexingFiles_;
    dispatch::DispatchQueue indexingLockQueue_;
    reactive::CurrentValueSubject<QSet<QString>> indexingAssetsSubject_;
    reactive::PassthroughSubject<QString> contentAvailableSubject_;
};

} // namespace lv

#pragma once

#include "lib/store/FullTextProvider.h"
#include "lib/util/Debouncer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/reactive/Subjects.h"

#include <QHash>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace lv {

// The full-text index of one open library: "fts_core" in its working-copy
// folder, with "fts.sqlite" and the layout's "version" file. Indexing files
// needs the index held by a shared_ptr (as the factory makes it): its
// requests and extractions hold it weakly.
class FullTextIndex final : public FullTextProvider, public std::enable_shared_from_this<FullTextIndex> {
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
    EnhancedFuture<Void, AnyError> indexFile(const QUrl& fileUrl, const QString& id,
                                             const DbDocTypeConst& kind, const QString& parentId) override;
    // Ends the runs of documents that indexed their files as of the times
    // given, and starts one more for each whose request for a different file
    // time waited meanwhile.
    void reindexFiles(const std::vector<std::pair<QString, double>>& ended);
    reactive::AnyPublisher<QSet<QString>> indexingFilesPublisher() override;
    reactive::AnyPublisher<QString> contentAvailablePublisher() override;
    reactive::AnyPublisher<AnnotationMap, AnyError> annotationsPublisher(const QSet<QString>& ids) override;
    std::optional<QString> readContents(const QString& id) override;
    QHash<QString, QString> readContentsOf(const QStringList& ids) override;
    bool isAllStopWords(const QString& text) const override;
    void close() override;

    dispatch::OperationQueue contentExtractQueue() const { return contentExtractQueue_; }

private:
    class IndexFileOperation;
    friend class IndexFileOperation;
    class FileTextWrites;

    // Texts read and waiting for their write: the readers pause while it holds
    // kMaxTexts of them or kMaxCharacters in all (one larger text alone passes).
    // A text leaves once its batch is committed: a bound below a full batch of
    // the database's queue made the readers wait for every commit.
    class WriteBacklog {
    public:
        static constexpr int kMaxTexts = 256;
        static constexpr qsizetype kMaxCharacters = 16 * 1024 * 1024;
        void acquire(qsizetype characters);
        void release(qsizetype characters);

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        int texts_ = 0;
        qsizetype characters_ = 0;
    };

    // One accepted request to index a file.
    struct IndexingInfo {
        QUrl fileURL;
        DbDocTypeConst type;
        QString parentID;
        double timestamp = 0;
    };

    // Changes the table of files being indexed under its lock and publishes its ids.
    void changeIndexingFiles(const std::function<void(QHash<QString, IndexingInfo>&)>& change);

    std::shared_ptr<FileTextWrites> makeFileTextWrites();
    // The database and the writer of its files' texts, together or neither.
    std::optional<std::pair<sqlite::DatabaseQueue, std::shared_ptr<FileTextWrites>>> fileTextWriter() const;

    mutable std::mutex mutex_; // dbQueue_, fileTextWrites_
    std::optional<sqlite::DatabaseQueue> dbQueue_;
    std::shared_ptr<FileTextWrites> fileTextWrites_;
    dispatch::OperationQueue contentExtractQueue_;
    // The files being indexed now, by id; read and changed under indexingLock_.
    // A lock, not a serial queue's sync: that took two thread switches per
    // request, most of the time of a burst of requests on a busy machine.
    QHash<QString, IndexingInfo> indexingFiles_;
    mutable std::mutex indexingLock_;
    Debouncer indexingDebouncer_;
    reactive::CurrentValueSubject<QSet<QString>> indexingAssetsSubject_;
    reactive::PassthroughSubject<QString> contentAvailableSubject_;
    std::shared_ptr<WriteBacklog> writeBacklog_ = std::make_shared<WriteBacklog>();
};

} // namespace lv

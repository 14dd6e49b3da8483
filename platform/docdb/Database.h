#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/Document.h"
#include "platform/docdb/EncodedDocument.h"
#include "platform/docdb/Expression.h"
#include "platform/docdb/ListenerToken.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv::docdb {

namespace detail {
class DatabaseImpl;
}

// A named document database in a folder of its own: database N in directory D
// is the folder D/N.lvdocdb holding "N.sqlite3" and, while writes are not
// folded in, "N.sqlite3-wal". Blobs live inside "N.sqlite3". Closing folds the
// log in and removes it, after which the folder may be copied or removed. No
// other process can open the database while it is open.
//
// A Database is a handle: copies share one open database. Every member may be
// called from any thread. Writes are serialised on one connection; reads run
// concurrently on a pool of reading connections. Failures throw DocDbError.
class Database {
public:
    static constexpr const char* folderExtension = ".lvdocdb";

    // Opens database name in directory, creating it when absent.
    Database(const QString& name, const QString& directory);
    // Opens an existing database only to read it: nothing in its folder is
    // created or changed, and every write fails. A database whose write-ahead
    // log is still there (its last writer never closed it) is refused, since
    // reading it would mean writing. Throws DocDbError.
    static Database openReadOnly(const QString& name, const QString& directory);
    // Whether database name exists in directory, without opening it.
    static bool exists(const QString& name, const QString& directory);
    // The database folder of name in directory.
    static QString folderPath(const QString& name, const QString& directory);

    const QString& name() const;
    // The database folder.
    QString path() const;
    bool isOpen() const;
    // Waits for running batches, folds the log in, closes every connection.
    // Later calls on any copy of this handle fail with NotOpen.
    void close();

    // Absent when there is none; a read failure is logged and reads as absent.
    // For callers that only show what they read.
    std::optional<Document> document(const QString& id) const;
    // Absent only when there is none: a read failure, or content that cannot be
    // decoded, throws DocDbError. For every read that a write follows.
    std::optional<Document> readDocument(const QString& id) const;

    // Tests only: the reads of documents for which `failing` (database folder,
    // document id) holds fail as on a damaged file. Empty turns it off.
    static void setReadFaultForTesting(std::function<bool(const QString& folder, const QString& id)> failing);
    // Tests only: the saves of those documents fail as on a full disk.
    static void
    setWriteFaultForTesting(std::function<bool(const QString& folder, const QString& id)> failing);
    // Insert or replace the whole document.
    void save(const MutableDocument& document);
    void save(const EncodedDocument& document);
    // Whether a document was there to delete.
    bool deleteDocument(const QString& id);
    qint64 count() const;

    // Runs block in one transaction: all its writes or none. An error thrown by
    // block or by the commit rolls back and is rethrown. Reads on this thread
    // inside the block see its writes. A nested batch is a savepoint.
    void inBatch(const std::function<void()>& block);

    // Called on queue after each commit with the ids it changed, once per
    // commit, in commit order. A rolled-back batch reports nothing.
    ListenerToken addChangeListener(const dispatch::DispatchQueue& queue,
                                    std::function<void(const DatabaseChange&)> listener);
    ListenerToken addChangeListener(Executor queue, std::function<void(const DatabaseChange&)> listener);
    void removeChangeListener(const ListenerToken& token) { token.remove(); }

    QStringList indexes() const;
    // A value index over the given expressions (properties), made once; an
    // index of the same name and another definition is replaced.
    void createIndex(const QString& name, const std::vector<Expression>& expressions);
    void deleteIndex(const QString& name);

    const std::shared_ptr<detail::DatabaseImpl>& impl() const { return d_; }

private:
    explicit Database(std::shared_ptr<detail::DatabaseImpl> impl) : d_(std::move(impl)) {}
    std::shared_ptr<detail::DatabaseImpl> d_;
};

} // namespace lv::docdb

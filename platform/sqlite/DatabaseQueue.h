#pragma once

#include "platform/sqlite/Connection.h"

#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace lv::sqlite {

// The connection handed to the blocks of a database queue.
using Database = Connection;

struct Configuration {
    // Runs on each new connection before anything else uses it (functions,
    // tokenizers, pragmas). A throw fails the open.
    std::function<void(Database&)> prepareDatabase;
};

class DatabaseQueueImpl;

// Serialises all access to one connection: read blocks, write blocks and
// asynchronous write blocks run one at a time, in the order submitted, on the
// queue's own serial dispatch queue. Each write block is one transaction, rolled
// back when the block throws. Copies share the queue; the connection closes when
// the last copy and the last submitted block are gone.
class DatabaseQueue {
public:
    // Opens (and creates) the file; throws SqliteError.
    DatabaseQueue(const QString& path, Configuration configuration = {});

    QString path() const;

    // Blocks run on the queue; the caller waits. Exceptions pass through.
    void read(const std::function<void(Database&)>& block) const;
    void write(const std::function<void(Database&)>& block) const;
    // The completion runs on the queue after the transaction ended, with the
    // exception the block threw, or null.
    void asyncWrite(std::function<void(Database&)> block,
                    std::function<void(std::exception_ptr)> completion) const;
    // As write and asyncWrite, but the block may share its transaction with the
    // other batched writes queued meanwhile (no other block queued between
    // them), each in its own savepoint: a block that throws is undone alone.
    // Many small writes then cost one commit. Observers hear of the batch once.
    void writeBatched(const std::function<void(Database&)>& block) const;
    void asyncWriteBatched(std::function<void(Database&)> block,
                           std::function<void(std::exception_ptr)> completion) const;
    // Runs outside any transaction (VACUUM, pragmas that refuse one).
    void writeWithoutTransaction(const std::function<void(Database&)>& block) const;

    // Called on the queue after each committed write that changed rows of any of
    // the tables, with the connection. Removed by the returned id.
    using ObserverId = quint64;
    ObserverId addObserver(QSet<QString> tables, std::function<void(Database&)> onCommit) const;
    void removeObserver(ObserverId id) const;
    // Runs a block on the queue later, outside a transaction (an observer's first fetch).
    void asyncRead(std::function<void(Database&)> block) const;

    bool operator==(const DatabaseQueue& other) const { return impl_ == other.impl_; }

    // A reference that does not keep the connection open.
    using Weak = std::weak_ptr<DatabaseQueueImpl>;
    Weak weak() const { return impl_; }
    static std::optional<DatabaseQueue> lock(const Weak& weak) {
        auto impl = weak.lock();
        return impl ? std::optional<DatabaseQueue>(DatabaseQueue(std::move(impl))) : std::nullopt;
    }

private:
    explicit DatabaseQueue(std::shared_ptr<DatabaseQueueImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<DatabaseQueueImpl> impl_;
};

} // namespace lv::sqlite

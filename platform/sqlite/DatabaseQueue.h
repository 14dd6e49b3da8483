#pragma once

#include "platform/sqlite/Connection.h"

#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lv::sqlite {

// The connection handed to the blocks of a database queue.
using Database = Connection;

struct Configuration {
    // Runs on each new connection before anything else uses it (functions,
    // tokenizers, pragmas). A throw fails the open.
    std::function<void(Database&)> prepareDatabase;
};

class DatabaseQueueImpl;

namespace detail {
// The untyped side of WriteGroup, as the queue runs it.
class WriteGroupBase {
public:
    virtual ~WriteGroupBase() = default;
    virtual void write(Connection& db, std::span<void* const> items) = 0;
    virtual void completed(std::vector<std::shared_ptr<void>>& items,
                           std::vector<std::exception_ptr>& errors) = 0;
};
} // namespace detail

// Batched writes of one kind that are cheaper written together (one statement
// for many rows). The group's writes queued next to each other in a batch reach
// its write in one call, in one savepoint. When that call throws, the write is
// called again for each item alone, each in its own savepoint: an item that
// throws is undone alone. Then, on the queue, completed gets the items of that
// call with each one's error (null: written).
template <typename Item> class WriteGroup final : public detail::WriteGroupBase {
public:
    using Write = std::function<void(Connection&, std::span<Item* const>)>;
    using Completed = std::function<void(std::vector<Item>&, std::vector<std::exception_ptr>&)>;
    WriteGroup(Write write, Completed completed)
        : write_(std::move(write)), completed_(std::move(completed)) {}

    void write(Connection& db, std::span<void* const> items) override {
        std::vector<Item*> typed;
        typed.reserve(items.size());
        for (void* item : items)
            typed.push_back(static_cast<Item*>(item));
        write_(db, typed);
    }
    void completed(std::vector<std::shared_ptr<void>>& items,
                   std::vector<std::exception_ptr>& errors) override {
        std::vector<Item> typed;
        typed.reserve(items.size());
        for (auto& item : items)
            typed.push_back(std::move(*static_cast<Item*>(item.get())));
        if (completed_)
            completed_(typed, errors);
    }

private:
    Write write_;
    Completed completed_;
};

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
    // While nothing else is queued, a batch waits up to a few milliseconds for
    // more writes before it starts.
    void writeBatched(const std::function<void(Database&)>& block) const;
    void asyncWriteBatched(std::function<void(Database&)> block,
                           std::function<void(std::exception_ptr)> completion) const;
    // Adds an item to the group's writes, batched as asyncWriteBatched.
    template <typename Item>
    void asyncWriteGrouped(const std::shared_ptr<WriteGroup<Item>>& group, Item item) const {
        submitGrouped(group, std::make_shared<Item>(std::move(item)));
    }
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
    void submitGrouped(std::shared_ptr<detail::WriteGroupBase> group, std::shared_ptr<void> item) const;
    explicit DatabaseQueue(std::shared_ptr<DatabaseQueueImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<DatabaseQueueImpl> impl_;
};

} // namespace lv::sqlite

#pragma once

#include "platform/sqlite/DatabaseQueue.h"

#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace lv::sqlite {

namespace detail {
// The untyped side of WriteGroup, as the queue runs it.
class WriteGroupBase {
public:
    virtual ~WriteGroupBase() = default;
    virtual void write(Connection& db, std::span<void* const> items) = 0;
    virtual void completed(std::vector<std::shared_ptr<void>>& items,
                           std::vector<std::exception_ptr>& errors) = 0;
};

void submitGrouped(const DatabaseQueue& queue, std::shared_ptr<WriteGroupBase> group,
                   std::shared_ptr<void> item);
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

// Adds an item to the group's writes on the queue, batched as
// DatabaseQueue::asyncWriteBatched.
template <typename Item>
void asyncWriteGrouped(const DatabaseQueue& queue, const std::shared_ptr<WriteGroup<Item>>& group,
                       Item item) {
    detail::submitGrouped(queue, group, std::make_shared<Item>(std::move(item)));
}

} // namespace lv::sqlite

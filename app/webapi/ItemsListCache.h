#pragma once

#include "app/webapi/WebServer.h"
#include "platform/docdb/Database.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lv {

// The items route's answer per open database, kept until the database's next
// commit. Reading and serialising a large library takes far longer than
// sending it, and the add-in asks again and again while nothing changes.
class ItemsListCache {
public:
    ItemsListCache() = default;
    ~ItemsListCache();
    ItemsListCache(const ItemsListCache&) = delete;
    ItemsListCache& operator=(const ItemsListCache&) = delete;

    // The answer for db: the kept one when no commit has happened since it was
    // made, else make()'s, kept when it is a 200 and no commit came meanwhile.
    // Any thread; make runs without a lock held.
    WebResult answer(const docdb::Database& db, const std::function<WebResult()>& make);

    // Entries kept (tests).
    std::size_t size() const;

private:
    struct Entry;
    std::shared_ptr<Entry> entry(docdb::Database db);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace lv

#include "app/webapi/ItemsListCache.h"

#include "platform/docdb/DatabaseImpl.h"

#include <atomic>
#include <optional>

namespace lv {

struct ItemsListCache::Entry {
    std::weak_ptr<docdb::detail::DatabaseImpl> database;
    // Counts commits; heard before each commit's write returns, so before any later read begins.
    std::shared_ptr<std::atomic<quint64>> commits = std::make_shared<std::atomic<quint64>>(0);
    docdb::ListenerToken token;
    std::mutex mutex;
    std::optional<WebResponse> kept;
    quint64 keptAt = 0;
};

ItemsListCache::~ItemsListCache() {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        entry->token.remove();
}

std::shared_ptr<ItemsListCache::Entry> ItemsListCache::entry(docdb::Database db) {
    const auto& impl = db.impl();
    std::lock_guard lock(mutex_);
    // A closed database's entry goes: its listener has been dropped with it.
    std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) {
        const auto database = e->database.lock();
        return !database || !database->isOpen();
    });
    for (const auto& e : entries_)
        if (e->database.lock() == impl)
            return e;
    auto fresh = std::make_shared<Entry>();
    fresh->database = impl;
    // Counted before the write returns, so a read that starts after it never meets the old count.
    fresh->token =
        impl->addCommitListener([commits = fresh->commits](const docdb::DatabaseChange&) { ++*commits; });
    entries_.push_back(fresh);
    return fresh;
}

WebResult ItemsListCache::answer(const docdb::Database& db, const std::function<WebResult()>& make) {
    std::shared_ptr<Entry> e;
    try {
        e = entry(db);
    } catch (const std::exception&) {
        return make(); // the database is closing: nothing to keep
    }
    const quint64 before = e->commits->load();
    {
        std::lock_guard lock(e->mutex);
        if (e->kept && e->keptAt == before)
            return *e->kept;
    }
    WebResult result = make();
    const auto* ok = std::get_if<WebResponse>(&result);
    if (ok && ok->status == 200 && e->commits->load() == before) {
        std::lock_guard lock(e->mutex);
        e->kept = *ok;
        e->keptAt = before;
    }
    return result;
}

std::size_t ItemsListCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace lv

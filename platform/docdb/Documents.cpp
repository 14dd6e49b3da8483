/*
 * Answers a read of many ids at once, turning a DocDbError into a logged warning and one absent
 * entry per id.
 */
#include "platform/docdb/Documents.h"

#include "platform/docdb/DatabaseImpl.h"
#include "platform/docdb/Log.h"

namespace lv::docdb {

std::vector<std::optional<Document>> documents(const Database& db, const QStringList& ids) {
    try {
        return db.impl()->readMany(ids);
    } catch (const DocDbError& e) {
        Log::write(LogLevel::Warning, LogDomain::Database, e.message());
        return std::vector<std::optional<Document>>(static_cast<size_t>(ids.size()));
    }
}

} // namespace lv::docdb

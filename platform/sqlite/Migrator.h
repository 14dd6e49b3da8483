#pragma once

#include "platform/sqlite/DatabaseQueue.h"

#include <QString>

#include <functional>
#include <vector>

namespace lv::sqlite {

// Migrations registered by identifier, each applied once per database in
// registration order. The identifiers of those applied are kept in the table
// "lv_migrations" of the database itself, written in the migration's own
// transaction.
class Migrator {
public:
    void registerMigration(const QString& identifier, std::function<void(Database&)> migrate);
    // Throws the failure of a migration; earlier ones stay applied.
    void migrate(const DatabaseQueue& queue) const;
    // The identifiers applied to the database.
    static std::vector<QString> appliedIdentifiers(Database& db);

private:
    std::vector<std::pair<QString, std::function<void(Database&)>>> migrations_;
};

} // namespace lv::sqlite

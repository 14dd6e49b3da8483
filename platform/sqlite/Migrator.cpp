/*
 * Runs the registered migrations in order, each in a write transaction that also records its
 * identifier, and skips those already recorded.
 */
#include "platform/sqlite/Migrator.h"

namespace lv::sqlite {

namespace {
void ensureTable(Database& db) {
    db.exec("CREATE TABLE IF NOT EXISTS lv_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
}
} // namespace

void Migrator::registerMigration(const QString& identifier, std::function<void(Database&)> migrate) {
    migrations_.emplace_back(identifier, std::move(migrate));
}

std::vector<QString> Migrator::appliedIdentifiers(Database& db) {
    std::vector<QString> ids;
    // Looks for the table first, so a database that was never migrated gives an empty list and is
    // not written to.
    const auto tables =
        db.fetchRows("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'lv_migrations'");
    if (tables.empty())
        return ids;
    for (const Row& row : db.fetchRows("SELECT identifier FROM lv_migrations"))
        ids.push_back(row.string(QStringLiteral("identifier")).value_or(QString()));
    return ids;
}

void Migrator::migrate(const DatabaseQueue& queue) const {
    for (const auto& [identifier, body] : migrations_) {
        // The check shares the transaction with the body, so another process cannot apply the same
        // migration in between. The return leaves just this block, and the loop goes on.
        queue.write([&](Database& db) {
            ensureTable(db);
            if (!db.fetchRows("SELECT 1 FROM lv_migrations WHERE identifier = ?1", {identifier}).empty())
                return;
            body(db);
            db.execute("INSERT INTO lv_migrations (identifier) VALUES (?1)", {identifier});
        });
    }
}

} // namespace lv::sqlite

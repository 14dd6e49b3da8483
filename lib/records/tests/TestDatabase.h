#pragma once

#include "platform/docdb/Database.h"

#include <QTemporaryDir>

#include <memory>

namespace lv::testing {

// A real document database in a temporary folder, closed and removed at the end.
struct TestDatabase {
    QTemporaryDir dir;
    std::unique_ptr<docdb::Database> db = std::make_unique<docdb::Database>(QStringLiteral("db"), dir.path());

    ~TestDatabase() { db->close(); }
    docdb::Database& operator*() { return *db; }
    docdb::Database* operator->() { return db.get(); }
};

} // namespace lv::testing

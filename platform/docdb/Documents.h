#pragma once

#include "platform/docdb/Database.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace lv::docdb {

// The documents of ids, in their order, read in one snapshot: absent where
// there is none and where the read fails (logged), as Database::document
// answers. For callers that read many documents at once: one read
// transaction instead of one per document.
std::vector<std::optional<Document>> documents(const Database& db, const QStringList& ids);

} // namespace lv::docdb

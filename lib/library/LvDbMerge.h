#pragma once

#include "platform/docdb/Database.h"
#include "platform/docdb/Document.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace lv {

class LvDbSyncHost;

// Merges a version of a library written elsewhere (the source) into the
// working copy (the active database), record by record and property by
// property by their write times, and records the merged versions.
class LvDbMerge {
public:
    // Access to the version histories: an open library's own (which also keeps
    // its count of unrecorded writes), or the plain one over the database.
    struct Versions {
        // The "ap_vh_" document of a database, created when missing.
        std::function<docdb::Document(docdb::Database&)> versionDocument;
        // Appends to the active database's history.
        std::function<void(const QString& versionId, qint64 mtime)> writeVersion;

        static Versions plain(docdb::Database active);
        static Versions of(LvDbSyncHost& host);
    };

    // The ids of the records changed in the active database, or absent when
    // the source held nothing to merge. All writes go in one batch: on a
    // failure (thrown) the active database is as it was and syncedVersionIds
    // is untouched. The source's id joins syncedVersionIds once handled.
    static std::optional<QSet<QString>> mergeVersion(docdb::Database& active, docdb::Database& source,
                                                     const Versions& versions,
                                                     QSet<QString>& syncedVersionIds);
};

} // namespace lv

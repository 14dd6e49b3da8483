#pragma once

#include "platform/docdb/Database.h"

#include <QSet>
#include <QString>

namespace lv::LvDbVersionHistory {

inline const QString docId = QStringLiteral("ap_vh_");

// A new version id: an upper-case UUID with hyphens.
QString newVersionId();
qint64 nowSeconds();

// The version document of db, made (one version, now) when it is missing. Saved
// with the plain save: no "_mtime", no companion. Throws.
docdb::Document versionDocument(docdb::Database& db);

// Appends (id, mtime) to the history and makes it current. Throws.
void writeVersion(docdb::Database& db, const QString& id, qint64 mtime);

struct Version {
    QString id;
    qint64 mtime = 0;
};
// The current version of db, absent when it has no version document. Throws
// when it cannot be read.
std::optional<Version> currentVersion(const docdb::Database& db);

// The ids of every version in db's history; empty without a version document.
// Throws when it cannot be read.
QSet<QString> historyIds(const docdb::Database& db);

} // namespace lv::LvDbVersionHistory

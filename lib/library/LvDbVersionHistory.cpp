/*
 * Keeps a database's version history in one document, with the current id and time in versionid
 * and vermtime and a list of [id, mtime] pairs in verhistory. writeVersion fetches that document
 * through versionDocument, which makes and saves it when it is missing, so a first write follows
 * an already recorded version. currentVersion and historyIds only read and never create it.
 */
#include "lib/library/LvDbVersionHistory.h"

#include "lib/store/LvDbError.h"

#include <QDateTime>
#include <QUuid>

namespace lv::LvDbVersionHistory {

QString newVersionId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

docdb::Document versionDocument(docdb::Database& db) {
    // A history that cannot be read is not replaced by a new one.
    if (auto doc = db.readDocument(docId))
        return *doc;
    // One id and one time serve both the current fields and the first history entry, so the two
    // agree.
    const QString id = newVersionId();
    const qint64 now = nowSeconds();
    docdb::MutableDocument doc(docId);
    doc.setString(QStringLiteral("_t"), QStringLiteral("HV"));
    doc.setString(QStringLiteral("versionid"), id);
    doc.setInt64(QStringLiteral("vermtime"), now);
    doc.setArray(QStringLiteral("verhistory"), docdb::Array{docdb::Value(docdb::Array{id, now})});
    db.save(doc);
    if (auto saved = db.readDocument(docId))
        return *saved;
    throw LvDbError::documentNotExist(docId);
}

void writeVersion(docdb::Database& db, const QString& id, qint64 mtime) {
    auto doc = versionDocument(db).toMutable();
    auto history = doc.array(QStringLiteral("verhistory"));
    // Entries stand in the order of the calls, not by mtime: [[A, 100]] followed by (B, 90) gives
    // [[A, 100], [B, 90]] with B current.
    if (history)
        history->append(docdb::Value(docdb::Array{id, mtime}));
    doc.setString(QStringLiteral("versionid"), id);
    doc.setInt64(QStringLiteral("vermtime"), mtime);
    if (history)
        doc.setArray(QStringLiteral("verhistory"), *history);
    db.save(doc);
}

std::optional<Version> currentVersion(const docdb::Database& db) {
    const auto doc = db.readDocument(docId);
    if (!doc)
        return std::nullopt;
    return Version{doc->string(QStringLiteral("versionid")).value_or(QString()),
                   doc->int64(QStringLiteral("vermtime"))};
}

QSet<QString> historyIds(const docdb::Database& db) {
    QSet<QString> ids;
    const auto doc = db.readDocument(docId);
    if (!doc)
        return ids;
    if (const auto history = doc->array(QStringLiteral("verhistory"))) {
        for (const docdb::Value& entry : *history) {
            if (const docdb::Array* pair = entry.arrayPtr(); pair && pair->count() == 2)
                if (const QString* id = pair->at(0).stringPtr())
                    ids.insert(*id);
        }
    }
    // The current id counts even when the list lacks it; the set absorbs the duplicate when it
    // does not.
    if (const auto current = doc->string(QStringLiteral("versionid")))
        ids.insert(*current);
    return ids;
}

} // namespace lv::LvDbVersionHistory

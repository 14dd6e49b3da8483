/*
 * Merges another copy of the library database into the active one. The two version histories are
 * compared first, to tell whether the source is already contained, derives from the active copy,
 * or has diverged from it. That decides which source records are read and which times and version
 * ids are written. Records are then merged one by one, property by property where both sides hold
 * a live record, inside one batch that also writes the versions. A version counts as handled only
 * after that batch has succeeded or when the active history already contains it.
 */
#include "lib/library/LvDbMerge.h"

#include "lib/library/LvDbSyncHost.h"
#include "lib/library/LvDbVersionHistory.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbItemSanitizer.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/DbSupport.h"
#include "lib/util/LvLibLogger.h"
#include "platform/docdb/Query.h"

#include <QStringList>

#include <algorithm>

namespace lv {

namespace {

using K = DbDocKeyConst;

const QString& key(const DbDocKeyConst& k) {
    return k.rawValue;
}

void uepInfo(const QString& message) {
    logInfo(QLatin1String(LogPrefix::uep) + message);
}

// Used for the log only: nested arrays are written out in full, so a history reads as [["a", 10],
// ["b", 20]]. Quotes inside strings are not escaped.
QString valueText(const docdb::Value& value) {
    if (const QString* s = value.stringPtr())
        return QLatin1Char('"') + *s + QLatin1Char('"');
    if (const docdb::Array* a = value.arrayPtr()) {
        QStringList parts;
        for (const docdb::Value& v : *a)
            parts << valueText(v);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return QString::fromUtf8(value.toJSON());
}

// The version id and the list of [id, time] pairs of one version document. A missing field becomes
// an empty id or an empty list, so the comparisons need no null checks.
struct History {
    QString versionId;
    docdb::Array entries;

    explicit History(const docdb::Document& vh)
        : versionId(vh.string(key(K::versionId)).value_or(QString())),
          entries(vh.array(key(K::versionHistory)).value_or(docdb::Array())) {}
};

// The working copy's newest history time, and the time of srcVid in it.
struct ActiveScan {
    // Stays -1 when the history has no well-formed entry; mergeVersion then takes the current time
    // instead.
    qint64 actMax = -1;
    std::optional<qint64> match;
};

// Walks from the end of the list, where the newest entries are, and stops at srcVid. For [["a",
// 10], ["b", 20], ["c", 30]] and "b" it gives actMax 30 and match 20; without a match, actMax
// covers the whole history. A time that is not an integer counts as 0.
ActiveScan scanActive(const docdb::Array& actHist, const QString& srcVid) {
    ActiveScan scan;
    for (auto it = actHist.values().rbegin(); it != actHist.values().rend(); ++it) {
        const docdb::Array* entry = it->arrayPtr();
        if (!entry || entry->count() != 2)
            continue;
        const qint64 time = entry->at(1).type() == docdb::Value::Type::Integer ? *entry->at(1).asInt64() : 0;
        scan.actMax = std::max(scan.actMax, time);
        if (const QString* vid = entry->at(0).stringPtr(); vid && *vid == srcVid) {
            scan.match = time;
            break;
        }
    }
    return scan;
}

// The time of actVid in the source's history: the last common version.
qint64 findBase(const docdb::Array& srcHist, const QString& actVid) {
    for (auto it = srcHist.values().rbegin(); it != srcHist.values().rend(); ++it) {
        const docdb::Array* entry = it->arrayPtr();
        // Here an entry without an integer time is passed over and not read as 0, because the
        // result becomes the lower bound for the records to merge.
        if (!entry || entry->count() != 2 || entry->at(1).type() != docdb::Value::Type::Integer)
            continue;
        if (const QString* vid = entry->at(0).stringPtr(); vid && *vid == actVid)
            return *entry->at(1).asInt64();
    }
    return -1;
}

// The working copy's time of the newest version both histories hold; 0 when
// they share none.
qint64 lastCommonTime(const docdb::Array& actHist, const docdb::Array& srcHist) {
    // Only the ids of the source are needed, as the time returned is the active copy's own. With
    // active [["a", 10], ["b", 20]] and source [["a", 12], ["c", 25]] the result is 10.
    QSet<QString> sourceIds;
    for (const docdb::Value& entry : srcHist)
        if (const docdb::Array* pair = entry.arrayPtr();
            pair && pair->count() == 2 && pair->at(0).stringPtr())
            sourceIds.insert(*pair->at(0).stringPtr());
    for (auto it = actHist.values().rbegin(); it != actHist.values().rend(); ++it) {
        const docdb::Array* entry = it->arrayPtr();
        if (!entry || entry->count() != 2 || !entry->at(0).stringPtr())
            continue;
        if (sourceIds.contains(*entry->at(0).stringPtr()))
            return entry->at(1).asInt64().value_or(0);
    }
    return 0;
}

// Times are whole seconds: a record written in the second of the base version,
// after it was recorded, carries the base's time, so that second is looked at
// again (records the same on both sides are passed over).
QStringList changedSourceIds(docdb::Database& source, qint64 base) {
    using docdb::Expression;
    // Property meta documents are left out because DocumentMerge reads and saves them together
    // with their record. For diverged copies base is -1, so a record with any time from 0 up
    // qualifies.
    const auto rows = docdb::QueryBuilder::select({docdb::SelectResult::id()})
                          .from(source)
                          .where(Expression::property(key(K::type))
                                     .notEqualTo(Expression::string(DbDocTypeConst::propertyMetaKind))
                                     .and_(Expression::property(key(K::modifyTime))
                                               .greaterThanOrEqualTo(Expression::int64(base))))
                          .execute();
    QStringList ids;
    ids.reserve(rows.count());
    for (const docdb::Result& row : rows)
        if (auto id = row.string(0))
            ids << *id;
    return ids;
}

QString kindOf(const std::optional<docdb::Document>& doc) {
    return doc ? doc->string(key(K::type)).value_or(QString()) : QString();
}

// One version's document merge, run inside the active database's batch.
class DocumentMerge {
public:
    DocumentMerge(docdb::Database& active, docdb::Database& source, qint64 mergeTime)
        : active_(active), source_(source), mergeTime_(mergeTime) {}

    // Decides by what each side holds. A record missing here is copied. If one side is deleted,
    // the edit survives only when it is strictly later than the deletion, so a tie goes to the
    // deletion: an edit at 100 against a deletion at 100 is lost, one at 101 is kept. Two live
    // records are merged by property.
    void merge(const QString& id) {
        const auto a = active_.readDocument(id);
        const auto s = source_.readDocument(id);
        const QString deleted = DbDocTypeConst::tpDeleted.rawValue;
        // Equal records with different property times still go on, so that the later times are
        // taken over for future merges.
        if (a && s && a->toDictionary() == s->toDictionary() && sameMeta(id))
            return;
        if (!a) {
            copyFromSource(id, s);
        } else if (kindOf(a) == deleted) {
            // A remote edit made after the local deletion brings the record back.
            if (s && kindOf(s) != deleted && s->int64(key(K::modifyTime)) > a->int64(key(K::modifyTime)))
                copyFromSource(id, s);
            else
                keepTombstone(*a);
        } else if (s) {
            if (kindOf(s) == deleted) {
                // A local edit made after the remote deletion keeps the record.
                if (a->int64(key(K::modifyTime)) > s->int64(key(K::modifyTime)))
                    return;
                changed_.insert(id);
                // The deletion gets the later of the two times: with mergeTime 50 and a source
                // deletion at 70 it is 70.
                apDelete(active_, a, std::max(mergeTime_, s->int64(key(K::modifyTime))));
            } else {
                changed_.insert(id);
                mergeProperties(id, *a, *s);
            }
        }
    }

    // Moves the set out, so call it once, after the last merge.
    QSet<QString> takeChanged() { return std::move(changed_); }

private:
    // Two missing meta documents count as the same; one missing does not.
    bool sameMeta(const QString& id) {
        const QString metaId = metaDocumentId(id);
        const auto am = active_.readDocument(metaId);
        const auto sm = source_.readDocument(metaId);
        return am.has_value() == sm.has_value() && (!am || am->toDictionary() == sm->toDictionary());
    }

    // The record and its property times are copied as a pair. With the old times left in place, a
    // later merge would weigh the new values by the wrong age.
    void copyFromSource(const QString& id, const std::optional<docdb::Document>& s) {
        const QString metaId = metaDocumentId(id);
        const auto sm = source_.readDocument(metaId);
        active_.save(docdb::MutableDocument(id, s ? s->toDictionary() : docdb::Dictionary()));
        active_.save(docdb::MutableDocument(metaId, sm ? sm->toDictionary() : docdb::Dictionary()));
        changed_.insert(id);
    }

    // A deletion's time never moves back: later merges weigh edits against it.
    void keepTombstone(const docdb::Document& a) {
        // The id is not added to changed_, since the record was already deleted here.
        docdb::MutableDocument stone = a.toMutable();
        stone.setInt64(key(K::modifyTime), std::max(mergeTime_, a.int64(key(K::modifyTime))));
        active_.save(stone);
    }

    // Picks each property from the side that changed it last, so edits to different fields of one
    // record both survive. With a title changed here at 10 and there at 20, the source's title
    // wins; equal times keep the active value.
    void mergeProperties(const QString& id, const docdb::Document& a, const docdb::Document& s) {
        const QString metaId = metaDocumentId(id);
        const auto am = active_.readDocument(metaId);
        const auto sm = source_.readDocument(metaId);

        // The union of both key sets, so that a property only one side has is weighed too.
        QStringList keys = s.keys();
        for (const QString& k : a.keys())
            if (!s.contains(k))
                keys << k;

        // Starts with the id alone: a property reaches the result only if the loop below puts it
        // there.
        docdb::Dictionary merged{{key(K::id), id}};
        docdb::Dictionary meta = am ? am->toDictionary() : docdb::Dictionary();
        for (const QString& k : keys) {
            if (k == key(K::id))
                continue;
            // The meta document has a type of its own under the type key, so the time of the
            // record's type is kept under a separate key.
            const QString& timeKey = k == key(K::type) ? key(K::typeOfPropertyMeta) : k;
            // A side without a recorded time counts as 0 and loses to a dated change.
            const qint64 st = sm ? sm->int64(timeKey) : 0;
            const qint64 at = am ? am->int64(timeKey) : 0;
            const docdb::Document& winner = at < st ? s : a;
            const docdb::Value* value = winner.find(k);
            // The winning side has no such property, so it is left out of the merged record even
            // if the other side still has a value.
            if (!value)
                continue;
            merged.set(k, *value);
            meta.set(timeKey, std::max(at, st));
        }

        // Built from the active document so that the save updates that one; setData then replaces
        // its contents.
        docdb::MutableDocument record = a.toMutable();
        const QString kind = merged.string(key(K::type)).value_or(QString());
        if (kind == DbDocTypeConst::tpItem.rawValue || kind == DbDocTypeConst::tpArchive.rawValue) {
            // Author names are normalized before the data moves into the record, while
            // sanitizeItemFields needs the filled record and so comes after.
            DbItemAttributes::normalizeAuthorNames(merged);
            record.setData(std::move(merged));
            sanitizeItemFields(record);
        } else {
            record.setData(std::move(merged));
        }
        active_.save(record);
        if (am) {
            docdb::MutableDocument m = am->toMutable();
            m.setData(std::move(meta));
            active_.save(m);
        }
    }

    docdb::Database& active_;
    docdb::Database& source_;
    const qint64 mergeTime_;
    QSet<QString> changed_;
};

} // namespace

LvDbMerge::Versions LvDbMerge::Versions::plain(docdb::Database active) {
    // Works on the database directly, with no host. The handle is captured by value, so the writer
    // does not depend on the caller's variable.
    return {[](docdb::Database& db) { return LvDbVersionHistory::versionDocument(db); },
            [active](const QString& vid, qint64 mtime) mutable {
                LvDbVersionHistory::writeVersion(active, vid, mtime);
            }};
}

LvDbMerge::Versions LvDbMerge::Versions::of(LvDbSyncHost& host) {
    // The host is held by reference and must outlive the returned object.
    return {[&host](docdb::Database& db) { return host.versionDocument(db); },
            [&host](const QString& vid, qint64 mtime) { host.writeVersion(vid, mtime); }};
}

// Returns the ids of changed records after a merge, which may be an empty set, or nullopt when
// there was nothing to merge. A failure is logged and thrown on, with syncedVersionIds unchanged.
// The active copy's version entries are written through versions, in the same batch as the
// records.
std::optional<QSet<QString>> LvDbMerge::mergeVersion(docdb::Database& active, docdb::Database& source,
                                                     const Versions& versions,
                                                     QSet<QString>& syncedVersionIds) {
    const History src(versions.versionDocument(source));
    const History act(versions.versionDocument(active));
    const QString& srcVid = src.versionId;

    if (!srcVid.isEmpty() && syncedVersionIds.contains(srcVid)) {
        uepInfo(QStringLiteral("Source has been handled before"));
        return std::nullopt;
    }
    // Two copies that both lack a version id also end here.
    if (srcVid == act.versionId) {
        uepInfo(QStringLiteral("Source and active is identical"));
        uepInfo(QStringLiteral("Merge done"));
        return std::nullopt;
    }
    // Finding the source's version in the active history means its records were taken in earlier,
    // so only the id needs remembering.
    const ActiveScan scan = scanActive(act.entries, srcVid);
    if (scan.match && *scan.match != -1) {
        uepInfo(QStringLiteral("Active derived from source"));
        syncedVersionIds.insert(srcVid);
        uepInfo(QStringLiteral("Merge done"));
        return std::nullopt;
    }

    // A base is found when the source's history holds the active version. With active [["a", 10],
    // ["b", 20]] at b and source [["a", 10], ["b", 20], ["c", 30]] at c, base is 20: source
    // records from 20 on are merged and c is recorded at 20, the newest active time.
    const qint64 base = findBase(src.entries, act.versionId);
    QString newVid;
    qint64 mergeTime;
    // The time the source's version is recorded under tells later merges which
    // of this copy's records that version already holds.
    qint64 sourceVersionTime = scan.actMax;
    if (base == -1) {
        // Diverged copies: the source holds none of this copy's records written
        // since their last common version, so later merges must still send them.
        sourceVersionTime = lastCommonTime(act.entries, src.entries);
        // Neither copy contains the other, so the result matches neither version and needs an id
        // of its own.
        newVid = LvDbVersionHistory::newVersionId();
        mergeTime = -1;
        uepInfo(QStringLiteral("Irrelevant history:"));
        uepInfo(QStringLiteral("ActiveHistory: ") + valueText(act.entries));
        uepInfo(QStringLiteral("SourceHistory: ") + valueText(src.entries));
    } else {
        uepInfo(QStringLiteral("source derived from active"));
        // All that the active version holds is already part of the source, so the result can take
        // the source's id.
        newVid = srcVid;
        mergeTime = scan.actMax;
    }
    if (mergeTime == -1)
        mergeTime = dbsupport::nowSeconds();

    const QStringList ids = changedSourceIds(source, base);
    uepInfo(QString::number(ids.count()) + QStringLiteral(" changes"));

    QSet<QString> changed;
    try {
        // Records and version entries go into one batch. Were they written apart, a failure
        // between them could leave merged records without the version that accounts for them, or
        // the reverse.
        active.inBatch([&] {
            DocumentMerge merge(active, source, mergeTime);
            for (const QString& id : ids)
                merge.merge(id);
            changed = merge.takeChanged();
            uepInfo(QStringLiteral("Add source version: ") + srcVid);
            versions.writeVersion(srcVid, sourceVersionTime);
            // Only diverged copies get a second entry, written after the source's so that the
            // history ends with the merged version. In the derived case both ids are the same and
            // one write is enough.
            if (!newVid.isEmpty() && newVid != srcVid) {
                uepInfo(QStringLiteral("Add new version: ") + newVid);
                versions.writeVersion(newVid, mergeTime);
            }
        });
    } catch (const std::exception& e) {
        logError(QLatin1String(LogPrefix::uep) + QStringLiteral("Failed to merge: ") +
                 QString::fromUtf8(e.what()));
        throw;
    }
    // Only a committed merge counts as handled, so a failed one is tried again.
    syncedVersionIds.insert(srcVid);
    uepInfo(QStringLiteral("Merge done"));
    return changed;
}

} // namespace lv

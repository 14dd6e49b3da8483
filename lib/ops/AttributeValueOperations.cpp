/*
 * Removes, renames and lists the values of item fields. Both edits run as write jobs: one batch
 * finds and saves the matching items, then the in-memory statistics are patched in place, and last
 * the items are invalidated with the follow-up recount held back. A rename also patches the
 * sidebar selection and the keyword list. When no item matched, an edit ends before it touches any
 * in-memory state. Listing answers from the statistics snapshot and queries just the keys absent
 * there, keeping the answers for later calls.
 */
#include "lib/ops/AttributeValueOperations.h"

#include "lib/ops/StoreOpsState.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/LvLibLogger.h"
#include "platform/docdb/Expression.h"

#include <algorithm>
#include <functional>

namespace lv::ops {

namespace {

using Kind = DocumentView::Select::Kind;

QString keyList(const QList<DbDocKeyConst>& keys) {
    QStringList texts;
    for (const DbDocKeyConst& key : keys)
        texts << key.rawValue;
    return frame::idList(texts);
}

// Hands each live item holding any of the values to edit, one at a time, and
// returns their ids; throws internalError without a value. Each item is read
// once, by the query that finds it, and let go once edited.
QStringList forEachMatchingItem(const docdb::Database& db, const AttributeValues& values,
                                const std::function<void(LvMutableDoc&)>& edit) {
    // The condition is optional and is dereferenced below, so its absence must end the call before
    // the query is built.
    const auto condition = DbItemAttributes::valuesMatchExpression(values);
    if (!condition)
        throw LvDbError::internalError();
    QStringList ids;
    DbQuery::selectOnlyId()
        .from(db)
        .where(DbQuery::documentType(DbDocTypeConst::tpItem).and_(*condition))
        .forEachDocument([&](const docdb::Document& found) {
            // The edit callback has to save the document itself; this loop only collects the id,
            // so an edit that skips the save would still have its item reported as changed.
            LvMutableDoc doc(found.toMutable());
            edit(doc);
            ids << found.id();
        });
    return ids;
}

// Records the invalidation with the statistics (and the keyword list) told to
// ignore it: both are patched already. The flags stay raised until the flush
// carrying the record has sent its change signals.
void invalidateWithoutFollowUps(const StorePtr& store, const QSet<QString>& ids,
                                const QSet<DbDocKeyConst>& keys, bool holdKeywords) {
    const auto state = StoreOpsState::of(store);
    storedetail::runOnMain([&] {
        // The holds are counters because edits can overlap. Two edits in a row raise the count to
        // 2; the first signal lowers it to 1 and leaves the flag up, the second reaches 0 and
        // clears it.
        ++state->statisticsHolds;
        store->statisticsIgnoreItemInvalidation = true;
        if (holdKeywords) {
            ++state->keywordHolds;
            store->keywordUpdateIgnoreItemInvalidation = true;
        }
        // Registered before the invalidation below, so the signal that invalidation causes cannot
        // pass unnoticed and leave the flags raised. The callback holds its own state handle, so
        // the counts fall even when the store is gone and only the flag is left alone.
        StoreOpsState::afterNextInvalidationSignal(store, [state, holdKeywords](const StorePtr& strong) {
            if (--state->statisticsHolds == 0 && strong)
                strong->statisticsIgnoreItemInvalidation = false;
            if (holdKeywords && --state->keywordHolds == 0 && strong)
                strong->keywordUpdateIgnoreItemInvalidation = false;
        });
        store->invalidateItems(ids, keys);
    });
}

QSet<QString> toSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

// The old value replaced by the new one in the author or source selection.
bool renameInSelection(DocumentView& view, const DbDocKeyConst& key, const QString& from, const QString& to) {
    // False means the view was left as it was, which is what the updateIf call in
    // editItemAttribute receives.
    if (view.select.kind != Kind::author && view.select.kind != Kind::source)
        return false;
    auto it = view.select.filter.find(key);
    if (it == view.select.filter.end() || !it->contains(from))
        return false;
    // The filter is a set, so renaming onto a value that is already selected merges the two: {A,
    // B} with A renamed to B becomes {B}.
    it->remove(from);
    it->insert(to);
    return true;
}

bool renameKeyword(TransientUIState& state, const QString& from, const QString& to) {
    const qsizetype index = state.keywords.indexOf(from);
    if (index < 0)
        return false;
    // Replacing in place can break the order, hence the sort that follows: [alpha, beta, gamma]
    // with alpha renamed to zeta becomes [zeta, beta, gamma], then [beta, gamma, zeta]. A selected
    // keyword stays selected under its new name.
    state.keywords[index] = to;
    std::stable_sort(state.keywords.begin(), state.keywords.end(),
                     [](const QString& a, const QString& b) { return localizedStandardCompare(a, b) < 0; });
    if (state.selectedKeywords.remove(from))
        state.selectedKeywords.insert(to);
    return true;
}

} // namespace

ValuesFuture provideValues(const StorePtr& store, const QList<DbDocKeyConst>& keys) {
    const auto known = store->statistics().snapshot();
    QList<QSet<QString>> result;
    QSet<DbDocKeyConst> missing;
    for (const DbDocKeyConst& key : keys) {
        const auto it = known->values.constFind(key);
        if (it == known->values.constEnd()) {
            missing.insert(key);
            // The empty set holds the position, so the result stays aligned with the keys. For
            // keys [a, b, c] with b unknown the list is [A, {}, C], and the job fills in slot 1.
            result.append(QSet<QString>());
        } else {
            result.append(*it);
        }
    }
    if (missing.isEmpty())
        return ValuesFuture::resolved(result);
    // A weak handle, so a waiting read does not keep the store alive. If the store is gone when
    // the job runs, the result goes out with the missing keys still empty.
    std::weak_ptr<LvDbStore> weak = store;
    return frame::readJob(store, [weak, keys, result, missing](docdb::Database& db) {
        const auto strong = weak.lock();
        if (!strong)
            return result;
        const AttributeValues found = LvDbStore::queryAttributeValues(missing, db);
        QList<QSet<QString>> completed = result;
        for (int i = 0; i < keys.size(); ++i) {
            // A key given twice is queried once, since the missing keys form a set, and both
            // positions are filled here. A key without an answer gets an empty set.
            if (missing.contains(keys[i]))
                completed[i] = found.value(keys[i]);
        }
        // Stores what the query returned, replacing any entry made since the snapshot was taken. A
        // key absent from the answer is not stored and would be queried again.
        strong->statistics().update([&](ItemStatistics& statistics) {
            for (auto it = found.begin(); it != found.end(); ++it)
                statistics.values.insert(it.key(), it.value());
        });
        return completed;
    });
}

VoidFuture deleteItemAttributes(const StorePtr& store, const AttributeValues& values) {
    logInfo(QStringLiteral("[A] DeleteItemAttributes : ") + keyList(values.keys()));
    return frame::writeJob(store, [store, values](docdb::Database& db) {
        // Found inside the batch, so no other write comes between reading an
        // item and saving it.
        QStringList ids;
        db.inBatch([&] {
            ids = forEachMatchingItem(db, values, [&](LvMutableDoc& doc) {
                for (auto it = values.begin(); it != values.end(); ++it) {
                    const QString& key = it.key().rawValue;
                    // An item found through one key is checked against all the keys, so a
                    // single-text field must be compared before it is cleared. With {k1: {X}, k2:
                    // {Y}}, an item holding X in k1 and Z in k2 loses X and keeps Z.
                    if (DbItemAttributes::isArrayType(it.key())) {
                        doc.arraySubtract(it.value(), key);
                    } else if (const auto text = doc.string(key); text && it.value().contains(*text)) {
                        doc.setString(key, QString());
                    }
                }
                apSave(db, doc, false);
            });
        });
        if (ids.isEmpty())
            return;
        // Keys the statistics do not know are skipped, not added: provideValues takes any entry
        // for the complete list and would no longer query that key. The result is false when none
        // of the keys is known.
        store->statistics().updateIf([&](ItemStatistics& statistics) {
            bool named = false;
            for (auto it = values.begin(); it != values.end(); ++it) {
                auto entry = statistics.values.find(it.key());
                if (entry == statistics.values.end())
                    continue;
                named = true;
                entry->subtract(it.value());
            }
            return named;
        });
        const QList<DbDocKeyConst> keys = values.keys();
        // The keyword list is not patched here, so its own update is not held back and has to
        // follow this invalidation.
        invalidateWithoutFollowUps(store, toSet(ids), QSet<DbDocKeyConst>(keys.begin(), keys.end()), false);
    });
}

VoidFuture editItemAttribute(const StorePtr& store, const DbDocKeyConst& key, const QString& fromValue,
                             const QString& toValue) {
    logInfo(QStringLiteral("[A] EditItemAttribute : ") + key.rawValue);
    return frame::writeJob(store, [store, key, fromValue, toValue](docdb::Database& db) {
        // The checks run inside the job, so an empty value is reported through the future and not
        // at the call.
        if (fromValue.isEmpty())
            throw LvDbError::invalidArgument(QStringLiteral("fromValue"));
        if (toValue.isEmpty())
            throw LvDbError::invalidArgument(QStringLiteral("toValue"));
        const bool isArray = DbItemAttributes::isArrayType(key);
        QStringList ids;
        db.inBatch([&] {
            // Each item handed over already holds the old value in this field, so a single-text
            // field can be overwritten without comparing it first.
            ids = forEachMatchingItem(db, {{key, {fromValue}}}, [&](LvMutableDoc& doc) {
                if (isArray)
                    doc.arrayReplaceFirst(fromValue, toValue, key.rawValue);
                else
                    doc.setString(key.rawValue, toValue);
                apSave(db, doc, false);
            });
        });
        if (ids.isEmpty())
            return;
        store->statistics().updateIf([&](ItemStatistics& statistics) {
            auto entry = statistics.values.find(key);
            // The new value goes in only if the old one was known and removed. Because the entry
            // is a set, renaming A to B in {A, B} leaves {B}.
            if (entry == statistics.values.end() || !entry->remove(fromValue))
                return false;
            entry->insert(toValue);
            return true;
        });
        // An author or source selection filters by value, so it has to follow the rename or it
        // would keep asking for a value the items no longer hold.
        store->documentView().updateIf(
            [&](DocumentView& view) { return renameInSelection(view, key, fromValue, toValue); });
        const bool keywords = key == DbDocKeyConst::itemKeywords;
        if (keywords) {
            store->transientUIState().updateIf(
                [&](TransientUIState& state) { return renameKeyword(state, fromValue, toValue); });
        }
        // The keyword hold is raised for any key: a keyword rename has patched the list just
        // above, and a rename of another field does not alter keywords.
        invalidateWithoutFollowUps(store, toSet(ids), {key}, true);
    });
}

} // namespace lv::ops

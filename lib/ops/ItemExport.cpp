/*
 * Turns items into citation text in two stages. A write job on the database first builds one
 * record per loaded item under its cite key. Once that succeeds, the records go to a script
 * function chosen by the first character of the export id, and the script's text or error becomes
 * the outcome of the returned future. A failure in the first stage is passed on without calling
 * the script. The second stage holds the store only weakly, so it checks again that the store
 * still exists.
 */
#include "lib/ops/ItemExport.h"

#include "lib/ops/CiteKeyOperations.h"
#include "lib/records/DbItem.h"
#include "lib/text/citation/LvJSRuntime.h"

#include <optional>

namespace lv::ops {

namespace {

using RecordsFuture = EnhancedFuture<QVariantList, AnyError>;

const QString citeKeyField = QStringLiteral("__citeKey");

// The records handed to the script: each item's stored fields under its own key.
QVariantList exportRecords(const StorePtr& store, const QStringList& items, const docdb::Database& db) {
    const QList<ItemCiteKey> keys = generateCiteKeys(store, items, db);
    // Taken after the keys are generated. An item absent from this cache is skipped below, so the
    // result can be shorter than the key list.
    const auto cache = store->documentView().snapshot()->itemCache;
    QVariantList records;
    for (const ItemCiteKey& key : keys) {
        const auto item = cache.value(key.itemId);
        if (!item)
            continue;
        QVariantMap record = frame::fieldsOf(item->storage());
        const QString citeKey = key.key.description();
        // The cite key takes the place of any stored id, so both fields of the record carry the
        // same text.
        record.insert(DbDocKeyConst::id.rawValue, citeKey);
        record.insert(citeKeyField, citeKey);
        records.append(record);
    }
    return records;
}

// Script errors are wrapped as AnyError, so a caller handles one error type for both stages.
void forward(const LvJSFuture<QString>& script, const TextFuture::Promise& promise) {
    frame::onOutcome(script, [promise](const Result<QString, LvJSRuntimeError>& outcome) {
        if (outcome.isFailure())
            promise(TextFuture::Outcome::failure(AnyError(outcome.error())));
        else
            promise(TextFuture::Outcome::success(outcome.value()));
    });
}

// What the preferences say for the conversion, read on the main thread.
struct ConversionChoice {
    std::optional<CitationStyleRule> rule;
    QString prefixRule;
};

ConversionChoice conversionChoice(const LvDbStore& store, const ExportationID& exportID) {
    ConversionChoice choice;
    // The lambda fills the local choice by reference, so it must have finished before the return
    // below.
    storedetail::runOnMain([&] {
        const auto& preference = *store.userPreference().snapshot();
        choice.prefixRule = preference->citeMarkdownPrefixRule();
        for (const CitationStyleRule& rule : preference->citeStyleRules()) {
            if (rule.id() == exportID) {
                choice.rule = rule;
                break;
            }
        }
    });
    return choice;
}

void convert(const std::weak_ptr<LvDbStore>& weak, const QVariantList& records, const ExportationID& exportID,
             const TextFuture::Promise& promise) {
    const auto store = weak.lock();
    if (!store) {
        // An empty text reported as success would be written out as an empty file.
        promise(TextFuture::Outcome::failure(AnyError(LvDbError::notOpened())));
        return;
    }
    const QString& id = exportID.id();
    if (id.startsWith(u'@')) {
        // Only the name after the sign reaches the script: "@bibtex" is passed as "bibtex".
        forward(
            LvJSRuntime::shared().callFunctionForText(QStringLiteral("exportItems"), {records, id.mid(1)}),
            promise);
        return;
    }
    if (id.startsWith(u'#')) {
        const ConversionChoice choice = conversionChoice(*store, exportID);
        if (choice.rule) {
            forward(LvJSRuntime::shared().citeItems(records, *choice.rule, choice.prefixRule), promise);
            return;
        }
    }
    // An id with neither prefix ends here too, as a success.
    promise(TextFuture::Outcome::success(QString()));
}

} // namespace

TextFuture exportItems(const StorePtr& store, const QStringList& items, const ExportationID& exportID) {
    frame::logAction(*store, QStringLiteral("[A] exportItems: ") + frame::idList(items));
    std::weak_ptr<LvDbStore> weak = store;
    const RecordsFuture data = frame::writeJob(
        store, [store, items](docdb::Database& db) { return exportRecords(store, items, db); });
    return TextFuture([&](TextFuture::Promise promise) {
        // Everything is captured by value, because the job may finish after this call has
        // returned.
        frame::onOutcome(data, [weak, exportID, promise](const Result<QVariantList, AnyError>& outcome) {
            if (outcome.isFailure()) {
                promise(TextFuture::Outcome::failure(outcome.error()));
                return;
            }
            convert(weak, outcome.value(), exportID, promise);
        });
    });
}

} // namespace lv::ops

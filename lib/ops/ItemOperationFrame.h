#pragma once

#include "lib/records/DbDocTypeConst.h"
#include "lib/store/AnyError.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/EnhancedFuture.h"
#include "platform/docdb/Database.h"
#include "platform/docdb/Document.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What every item operation shares: its log line, its job on the library's write
// lane, and the reading of the documents it works on.
namespace lv::ops {

using VoidFuture = EnhancedFuture<Void, AnyError>;
using StorePtr = std::shared_ptr<LvDbStore>;

namespace frame {

// ["a", "b"]: ids as the log lines print them.
QString idList(const QStringList& ids);
QString idList(const QSet<QString>& ids);

// The library's log name followed by the message, at info level.
void logAction(const LvDbStore& store, const QString& message);

// An already successful future, for inputs that need no job.
VoidFuture done();

// The documents of the ids whose record kind is `kind`, in the order of the ids;
// unknown ids and other kinds are skipped. A failed read throws.
std::vector<docdb::Document> documentsOfKind(const docdb::Database& db, const QStringList& ids,
                                             const DbDocTypeConst& kind);

// The record kind of a document ("_t"), empty when it has none.
QString kindOf(const docdb::Document& document);

// A stored value as the plain Qt value handed to cite-key patterns and scripts.
QVariant variantOf(const docdb::Value& value);
QVariantMap fieldsOf(const docdb::Document& document);

// Runs the body later on the library's write lane: writes of one library apply
// one at a time in call order. The store stays alive until the job has run.
template <class Body> auto writeJob(const StorePtr& store, Body body) {
    return store->database()->futureWriteDb(std::move(body));
}

// A read job that runs beside the writes.
template <class Body> auto readJob(const StorePtr& store, Body body) {
    return store->database()->futureAccessDb(std::move(body));
}

} // namespace frame
} // namespace lv::ops

namespace lv::ops::frame {

// Calls the handler once with the future's outcome, on the thread that delivers
// it, keeping the subscription alive until then.
template <class T, class E, class Handler>
void onOutcome(const EnhancedFuture<T, E>& future, Handler handler) {
    struct Keep {
        std::mutex mutex;
        reactive::AnyCancellable subscription;
        bool finished = false;
    };
    auto keep = std::make_shared<Keep>();
    auto value = std::make_shared<std::optional<T>>();
    auto subscription = future.sink(
        [keep, value, handler](const reactive::Completion<E>& completion) mutable {
            if (completion.isFailure())
                handler(Result<T, E>::failure(completion.error()));
            else if (*value)
                handler(Result<T, E>::success(std::move(**value)));
            std::lock_guard lock(keep->mutex);
            keep->finished = true;
            keep->subscription = {};
        },
        [value](const T& v) { *value = v; });
    std::lock_guard lock(keep->mutex);
    if (!keep->finished)
        keep->subscription = std::move(subscription);
}

} // namespace lv::ops::frame

/*
 * Writes document texts into the full-text index and keeps the process-wide factory that creates
 * providers. submitIndexText queues a write on the database queue; the write inserts or updates
 * the row, and its completion logs a failure before settling the returned future. The factory is
 * shared state behind a mutex, and make returns null until one has been set.
 */
#include "lib/store/FullTextProvider.h"

#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"
#include "lib/util/LvLibLogger.h"
#include "platform/sqlite/Record.h"

#include <QDateTime>

#include <mutex>

namespace lv {

namespace {
// Function-local statics are built on first use, so a factory can be set even while other globals
// are still being initialized.
std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
FullTextProvider::Factory& factoryValue() {
    static FullTextProvider::Factory f;
    return f;
}

double nowSeconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
} // namespace

// Ids without text are left out of the result, so a caller must look for missing keys.
QHash<QString, QString> FullTextProvider::readContentsOf(const QStringList& ids) {
    QHash<QString, QString> texts;
    for (const QString& id : ids)
        if (auto text = readContents(id))
            texts.insert(id, std::move(*text));
    return texts;
}

void FullTextProvider::setFactory(Factory factory) {
    std::lock_guard lock(factoryMutex());
    factoryValue() = std::move(factory);
}

std::shared_ptr<FullTextProvider> FullTextProvider::make() {
    Factory factory;
    {
        // The factory is copied under the lock and called after it is released. Called inside, a
        // factory that itself used make or setFactory would deadlock, as the mutex isn't
        // recursive.
        std::lock_guard lock(factoryMutex());
        factory = factoryValue();
    }
    return factory ? factory() : nullptr;
}

// Keeps one row per document id: an existing row is changed in place, otherwise a new one is
// inserted. The time stored is when the text was indexed, not when the document changed.
void FullTextProvider::indexText(sqlite::Database& db, const QString& id, const DbDocTypeConst& kind,
                                 const QString& parentId, const QString& text) {
    auto existing = sqlite::record::fetchByKey<FTContent>(db, FTColumn::docId, id);
    if (existing) {
        existing->docType = kind;
        existing->parentId = parentId;
        existing->fulltext = text;
        existing->mtime = nowSeconds();
        sqlite::record::update(db, *existing, FTColumn::docId);
    } else {
        FTContent content(id, kind, parentId, text, nowSeconds());
        sqlite::record::insert(db, content);
    }
}

// A null pointer means success. The result is handed back unchanged, so a completion handler can
// log and still act on it.
std::exception_ptr FullTextProvider::indexTextLogged(std::exception_ptr result) {
    if (result) {
        try {
            std::rethrow_exception(result);
        } catch (...) {
            logError(QStringLiteral("[FTS] Failed to index text: ") + AnyError::current().description());
        }
    }
    return result;
}

EnhancedFuture<Void, AnyError> FullTextProvider::submitIndexText(const QString& id,
                                                                 const DbDocTypeConst& kind,
                                                                 const QString& parentId,
                                                                 const QString& text) {
    using Future = EnhancedFuture<Void, AnyError>;
    const auto queue = dbQueue();
    if (!queue)
        return Future::rejected(AnyError(LvDbError::notOpened()));
    return Future([&](Future::Promise promise) {
        // The write's arguments are captured by value because it may run after the caller's
        // references are gone.
        queue->asyncWrite(
            [id, kind, parentId, text](sqlite::Database& db) { indexText(db, id, kind, parentId, text); },
            [promise](std::exception_ptr result) {
                result = indexTextLogged(result);
                if (!result) {
                    promise(Future::Outcome::success(Void{}));
                    return;
                }
                // An exception pointer can't be inspected directly; rethrowing makes it the
                // current exception, which AnyError then captures for the future.
                try {
                    std::rethrow_exception(result);
                } catch (...) {
                    promise(Future::Outcome::failure(AnyError::current()));
                }
            });
    });
}

} // namespace lv

#pragma once

#include "lib/records/DbAttachmentResolver.h"
#include "lib/store/AnyError.h"
#include "lib/store/LvDbError.h"
#include "lib/store/LvDbShutDownState.h"
#include "lib/util/EnhancedFuture.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/docdb/Database.h"
#include "platform/reactive/Subjects.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace lv {

class AdvanceQueryEngine;
class FullTextProvider;
class LvDbStore;

// Holds an open library database: while any copy of the lease lives, the
// library's close waits, so the handle stays usable.
class LvDbLease {
public:
    LvDbLease(std::shared_ptr<void> hold, docdb::Database db) : hold_(std::move(hold)), db_(std::move(db)) {}
    docdb::Database db() const { return db_; }

private:
    std::shared_ptr<void> hold_;
    docdb::Database db_;
};

// The database of one open library, as the store and the coordinator use it.
// The library database implements it (opening, leases, the close sequence);
// store jobs run through futureAccessDb(), document writes through
// futureWriteDb(). Always owned by a shared_ptr.
class LvDb : public std::enable_shared_from_this<LvDb>, public DbAttachmentResolver {
public:
    static inline const QString DBNAME = QStringLiteral("db");

    LvDb();
    ~LvDb() override;

    virtual QString uuid() const = 0;
    // The working-copy folder of the library (not the user's package).
    virtual QString libraryUrl() const = 0;
    // The user's library package (the folder holding "assets" and "ntfiles").
    virtual QString userDbUrl() const = 0;
    QString noteFileLocation() const { return userDbUrl() + QStringLiteral("/ntfiles"); }
    // "[" + the first 7 characters of the working-copy folder's name + "] ".
    virtual QString logName() const = 0;
    // Width not limited; close() cancels what has not started and waits for the rest.
    virtual dispatch::OperationQueue jobQueue() const = 0;
    // The document database; absent until the open succeeded.
    virtual std::optional<docdb::Database> database() const = 0;
    // none while open; the close states while closing; finishes when the close has
    // ended, or fails with its error.
    virtual reactive::CurrentValueSubject<LvDbShutDownState, AnyError> closeSubject() const = 0;
    // Throws LvDbError::notOpened when the library is not open or is closing.
    virtual LvDbLease safeAccess() = 0;
    // Starts closing; returns at once.
    virtual void close() = 0;
    virtual std::shared_ptr<LvDbStore> store() const = 0;
    // The library's smart-group engine, made when it opened; null when the
    // application installed none.
    virtual std::shared_ptr<AdvanceQueryEngine> advQuery() const { return nullptr; }
    // The library's full-text index; null when none is installed.
    virtual std::shared_ptr<FullTextProvider> ftsProvider() const { return nullptr; }

    // Runs the job as one operation of the job queue with the open database, or
    // with none (after a warning) when the library is not open or the close
    // cancelled the job.
    virtual void accessDb(std::function<void(std::optional<docdb::Database>)> job);

    bool isClosing() const { return closeSubject().value() != LvDbShutDownState::none; }

    template <class Body>
    using JobValue = std::conditional_t<std::is_void_v<std::invoke_result_t<Body, docdb::Database&>>, Void,
                                        std::decay_t<std::invoke_result_t<Body, docdb::Database&>>>;

    // Runs the body later as one operation of the job queue with the database and
    // completes the returned future with its value or the error it throws; with
    // LvDbError::notOpened when the database is gone or closing, and
    // LvDbError::cancelled when the close cancels the job before it starts.
    template <class Body> EnhancedFuture<JobValue<Body>, AnyError> futureAccessDb(Body body);
    // As futureAccessDb(), but the bodies of one library run one at a time in
    // call order, while reads, leases and other jobs run beside them. Writes
    // still waiting when the close begins fail with LvDbError::cancelled.
    template <class Body> EnhancedFuture<JobValue<Body>, AnyError> futureWriteDb(Body body);

private:
    struct WriteLane;
    void logNilDatabase() const;
    template <class Body, class Promise> std::function<void()> makeJob(Body body, Promise promise);
    void enqueueWrite(std::function<void()> run, std::function<void()> cancel);
    void startNextWrite();

    std::shared_ptr<WriteLane> writeLane_;
};

template <class Body, class Promise> std::function<void()> LvDb::makeJob(Body body, Promise promise) {
    using Value = JobValue<Body>;
    using Outcome = typename EnhancedFuture<Value, AnyError>::Outcome;
    std::weak_ptr<LvDb> weak = weak_from_this();
    auto shared = std::make_shared<Body>(std::move(body));
    return [weak, promise, shared]() mutable {
        // The body and what it holds (often a store) go before the waiter wakes:
        // were they let go here afterwards, this thread could drop the last
        // reference while the waiter has moved on or the program is ending.
        const auto finish = [&](Outcome outcome) {
            shared.reset();
            promise(std::move(outcome));
        };
        const auto db = weak.lock();
        auto handle = db ? db->database() : std::nullopt;
        if (!handle) {
            if (db)
                db->logNilDatabase();
            finish(Outcome::failure(AnyError(LvDbError::notOpened())));
            return;
        }
        // A running job holds back the close like a lease; one that starts once
        // the library is closing would meet a closed handle.
        if (db->isClosing()) {
            finish(Outcome::failure(AnyError(LvDbError::notOpened())));
            return;
        }
        std::optional<Outcome> outcome;
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body, docdb::Database&>>) {
                (*shared)(*handle);
                outcome.emplace(Outcome::success(Void{}));
            } else {
                outcome.emplace(Outcome::success((*shared)(*handle)));
            }
        } catch (...) {
            outcome.emplace(Outcome::failure(AnyError::current()));
        }
        finish(std::move(*outcome));
    };
}

template <class Body> EnhancedFuture<LvDb::JobValue<Body>, AnyError> LvDb::futureWriteDb(Body body) {
    using Value = JobValue<Body>;
    using Future = EnhancedFuture<Value, AnyError>;
    using Outcome = typename Future::Outcome;
    return Future([&](typename Future::Promise promise) {
        enqueueWrite(makeJob(std::move(body), promise),
                     [promise] { promise(Outcome::failure(AnyError(LvDbError::cancelled()))); });
    });
}

template <class Body> EnhancedFuture<LvDb::JobValue<Body>, AnyError> LvDb::futureAccessDb(Body body) {
    using Value = JobValue<Body>;
    using Future = EnhancedFuture<Value, AnyError>;
    using Outcome = typename Future::Outcome;
    return Future([&](typename Future::Promise promise) {
        jobQueue().addOperation(makeJob(std::move(body), promise),
                                [promise] { promise(Outcome::failure(AnyError(LvDbError::cancelled()))); });
    });
}

} // namespace lv

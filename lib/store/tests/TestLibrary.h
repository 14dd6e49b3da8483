/*
 * Builds small libraries for tests over a real document database, and an opener that turns package
 * folders into such libraries. The job queue carries both the leases and the close: safeAccess()
 * parks a job there while a lease token lives, and close() adds the close sequence behind it as a
 * barrier. Gate is the signal between the threads involved. The mutex guards the store, the
 * current lease and the closing flag; holdClose() and failCloseWith() set their fields without it,
 * so call them before close().
 */
#pragma once

#include "lib/store/LvDb.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PathText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lv::test {

// Opens and releases once; waits with a time limit.
class Gate {
public:
    // open_ stays true from here on, so a wait() that starts after this call returns at once and
    // the order of the two does not matter.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Generous: a loaded two-core machine can keep a queue busy for seconds.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        // The predicate covers both a wake-up without cause and a gate opened earlier. The result
        // is false when the limit passes with the gate still shut, so a limit of 0 ms is a plain
        // poll.
        return cv_.wait_for(lock, limit, [this] { return open_; });
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A small real library over a document database in a folder: job queue, shared
// leases and a close barrier, as an open library has them. Closing sends
// `syncing` at once, then runs the close sequence as a barrier of the job queue.
class TestLvDb final : public LvDb {
public:
    static std::shared_ptr<TestLvDb> open(const QString& folder, const QString& uuid, bool withStore = true) {
        // std::make_shared cannot reach the private constructor. The library must be owned by a
        // shared_ptr before the store is made from it and before close() calls shared_from_this().
        auto db = std::shared_ptr<TestLvDb>(new TestLvDb(folder, uuid));
        QDir().mkpath(folder);
        db->db_ = docdb::Database(LvDb::DBNAME, folder);
        if (withStore)
            db->store_ = std::make_shared<LvDbStore>(db);
        return db;
    }
    // A library object whose database never opened.
    static std::shared_ptr<TestLvDb> unopened(const QString& folder) {
        // db_ stays empty and the folder is not created. safeAccess() then throws notOpened, and
        // the close sequence skips the database.
        return std::shared_ptr<TestLvDb>(
            new TestLvDb(folder, QUuid::createUuid().toString(QUuid::WithoutBraces)));
    }

    QString uuid() const override { return uuid_; }
    QString libraryUrl() const override { return folder_; }
    // The package sits beside the working copy: "<folder>.lvlib".
    QString userDbUrl() const override { return folder_ + QStringLiteral(".lvlib"); }
    std::optional<QUrl> expandAttachmentURL(const QString& stored, bool checkExists) const override {
        // With the folder "/t/lib", the stored text "assets\ab\c.pdf" becomes "assets/ab/c.pdf".
        // It splits into the top folder "assets" and the pieces "ab" and "c.pdf", which are then
        // resolved below "/t/lib.lvlib/assets".
        const QString path = QString(stored).replace(u'\\', u'/');
        QStringList components = path.split(u'/');
        const QString top = components.takeFirst();
        if (!isPathStartsWithFolder(path, QStringLiteral("assets")) &&
            !isPathStartsWithFolder(path, QStringLiteral("ntfiles")))
            return std::nullopt;
        const QString folderPath = normalizedPath(userDbUrl()) + u'/' + top;
        const auto full = normalizedPathInside(folderPath, components);
        if (!full || !isPathStartsWithFolder(*full, folderPath))
            return std::nullopt;
        // Without checkExists a file that is missing still gets its URL; getFullAssetURL() relies
        // on that.
        if (checkExists && !QFileInfo::exists(*full))
            return std::nullopt;
        return QUrl::fromLocalFile(*full);
    }
    std::optional<QUrl> getFullAssetURL(const QString& path) const override {
        return expandAttachmentURL(path, false);
    }
    // A folder named "0123456789abcdef" gives "[0123456] ".
    QString logName() const override { return u'[' + QDir(folder_).dirName().left(7) + QStringLiteral("] "); }
    dispatch::OperationQueue jobQueue() const override { return jobQueue_; }
    std::optional<docdb::Database> database() const override { return db_; }
    reactive::CurrentValueSubject<LvDbShutDownState, AnyError> closeSubject() const override {
        return closeSubject_;
    }
    std::shared_ptr<LvDbStore> store() const override {
        std::lock_guard lock(mutex_);
        return store_;
    }
    // Set before the store starts; advanced searches run through it.
    std::shared_ptr<AdvanceQueryEngine> queryEngine;
    std::shared_ptr<AdvanceQueryEngine> advQuery() const override { return queryEngine; }

    LvDbLease safeAccess() override {
        std::lock_guard lock(mutex_);
        // A live lease is shared, with no second job. This comes before the closing check, so
        // joining one still works after close() has begun.
        if (auto shared = currentLease_.lock())
            return LvDbLease(shared, *db_);
        if (isClosing() || !db_)
            throw LvDbError::notOpened();
        // Two gates tie the job to the lease: started tells this thread that the job is running,
        // and released ends the job. The job gives up after five minutes, so a forgotten lease
        // does not block the queue for good.
        auto started = std::make_shared<Gate>();
        auto released = std::make_shared<Gate>();
        jobQueue_.addOperation([started, released] {
            started->open();
            released->wait(std::chrono::minutes(5));
        });
        started->wait(); // a lease that has not started would not hold back a close
        // The int is a mere carrier for the deleter, which runs when the last copy of the token
        // goes and lets the job end.
        std::shared_ptr<void> token(new int(0), [released](int* p) {
            delete p;
            released->open();
        });
        // Held weakly, so that the library itself does not keep the lease alive.
        currentLease_ = token;
        return LvDbLease(token, *db_);
    }

    void close() override {
        {
            std::lock_guard lock(mutex_);
            if (closing_)
                return;
            closing_ = true;
        }
        // Sent after the mutex is released, so that a subscriber that calls store() in reply does
        // not meet a lock this thread still holds.
        closeSubject_.send(LvDbShutDownState::syncing);
        // Clears waiting jobs out of the way of the close. The job of a started lease looks at no
        // cancel flag and goes on until its token is gone.
        jobQueue_.cancelAllOperations();
        // self keeps the library alive until the close sequence has run, even if the caller drops
        // its pointer at once.
        jobQueue_.addBarrierBlock([this, self = shared_from_this()] { closeSequence(); });
    }

    // Tests hold the close sequence to look at a closing library.
    void holdClose() { hold_ = std::make_shared<Gate>(); }
    // Needs an earlier holdClose(), which makes the gate. Without a release the close sequence
    // goes on by itself after a minute.
    void releaseClose() { hold_->open(); }
    void failCloseWith(QString reason) { failure_ = std::move(reason); }
    bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return closed_.wait(limit);
    }

private:
    TestLvDb(QString folder, QString uuid)
        : folder_(std::move(folder)), uuid_(std::move(uuid)), jobQueue_(QStringLiteral("LvDbSerialJobQueue")),
          closeSubject_(LvDbShutDownState::none) {}

    void closeSequence() {
        if (hold_)
            hold_->wait(std::chrono::minutes(1));
        std::shared_ptr<LvDbStore> store;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but stopped outside it, so store() can still be called
            // meanwhile and gives null from here on.
            store = std::exchange(store_, nullptr);
        }
        if (store)
            store->stop();
        // The store's reference goes before the database it works on is closed.
        store.reset();
        if (db_)
            db_->close();
        // Opens before the completion is sent, so a thread back from waitClosed() may run before
        // subscribers hear the end. A failure set by failCloseWith() changes just the completion;
        // the database is closed all the same.
        closed_.open();
        if (failure_)
            closeSubject_.send(
                reactive::Completion<AnyError>::failure(AnyError(LvDbError::fileIO(*failure_))));
        else
            closeSubject_.send(reactive::Completion<AnyError>::finished());
    }

    const QString folder_;
    const QString uuid_;
    dispatch::OperationQueue jobQueue_;
    reactive::CurrentValueSubject<LvDbShutDownState, AnyError> closeSubject_;
    std::optional<docdb::Database> db_;
    mutable std::mutex mutex_;
    std::shared_ptr<LvDbStore> store_;
    std::weak_ptr<void> currentLease_;
    bool closing_ = false;
    std::shared_ptr<Gate> hold_;
    std::optional<QString> failure_;
    Gate closed_;
};

// Opens packages into working folders below a root, with the id file of the package.
class TestOpener : public LvDbOpener {
public:
    explicit TestOpener(QString root) : root_(std::move(root)) {}

    QString readOrCreateLibraryUUID(const QString& packagePath) override {
        QFile file(QDir(packagePath).filePath(QStringLiteral("id")));
        if (file.open(QIODevice::ReadOnly)) {
            // Trimmed, so a line end after the id does no harm. Text that is no UUID, or the null
            // UUID, is replaced by a new id below.
            const QString id = QString::fromUtf8(file.readAll()).trimmed();
            if (!QUuid::fromString(id).isNull())
                return id;
            // The same QFile is opened again for writing, which needs it closed first.
            file.close();
        }
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(packagePath);
        if (!file.open(QIODevice::WriteOnly))
            throw LvDbError::fileIO(QStringLiteral("Failed to write id"));
        file.write(id.toUtf8());
        return id;
    }

    std::shared_ptr<LvDb> open(const QString& packagePath) override {
        if (beforeOpen)
            beforeOpen();
        // A file named "broken" in the package makes the open fail before an id is written or
        // opens is raised.
        if (QFile::exists(QDir(packagePath).filePath(QStringLiteral("broken"))))
            throw LvDbError::notReadable();
        const QString uuid = readOrCreateLibraryUUID(packagePath);
        ++opens;
        // The working folder follows from the id and not from the package path, so a package that
        // is moved with its id file finds its database again.
        return TestLvDb::open(QDir(root_).filePath(QStringLiteral("libs/") + uuid), uuid);
    }

    // Writes just the id file, whose presence marks a package as created; the database comes with
    // the first open().
    bool createLibrary(const QString& packagePath) override {
        if (QFile::exists(QDir(packagePath).filePath(QStringLiteral("id"))))
            return false;
        readOrCreateLibraryUUID(packagePath);
        return true;
    }

    std::atomic<int> opens{0};
    std::function<void()> beforeOpen;

private:
    QString root_;
};

} // namespace lv::test

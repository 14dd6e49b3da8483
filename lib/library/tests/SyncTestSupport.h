/*
 * Stands in for one computer's open library, so sync code can be tested without a real one.
 * TestHost keeps a working database and a package path that several hosts may share: writeBack
 * publishes the working copy there and checkOut starts again from it. The free functions write
 * records with chosen property times and read or replace the version history, which are the inputs
 * a merge decides by. Both copying methods close and reopen the database, so nobody else may be
 * using it meanwhile.
 */
#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/library/LvDbSyncHost.h"
#include "lib/library/LvDbVersionHistory.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace lv::testing {

// A record with explicit per-property times: the record's "_mtime" is the
// newest of them, and its companion holds each ("_t" under "_tt").
inline void putRecord(docdb::Database& db, const QString& id, const docdb::Dictionary& values,
                      const QHash<QString, qint64>& times) {
    docdb::Dictionary content = values;
    docdb::Dictionary meta;
    qint64 newest = 0;
    for (auto it = times.begin(); it != times.end(); ++it) {
        // The companion's own "_t" holds its type "P", so the time of the record's "_t" has to go
        // under another key.
        meta.set(it.key() == QStringLiteral("_t") ? QStringLiteral("_tt") : it.key(), it.value());
        // Times of 100, 200 and 150 give both documents an "_mtime" of 200.
        newest = std::max(newest, it.value());
    }
    content.set(QStringLiteral("id"), id);
    content.set(QStringLiteral("_mtime"), newest);
    meta.set(QStringLiteral("id"), metaDocumentId(id));
    meta.set(QStringLiteral("_t"), QStringLiteral("P"));
    meta.set(QStringLiteral("_mtime"), newest);
    db.save(docdb::MutableDocument(id, content));
    db.save(docdb::MutableDocument(metaDocumentId(id), meta));
}

// The list must not be empty, since its last entry supplies the current version id and time.
inline void setHistory(docdb::Database& db, const QList<QPair<QString, qint64>>& history) {
    docdb::Array entries;
    for (const auto& [vid, time] : history)
        entries.append(docdb::Array{vid, time});
    docdb::Dictionary content{{QStringLiteral("_t"), QStringLiteral("HV")},
                              {QStringLiteral("versionid"), history.last().first},
                              {QStringLiteral("vermtime"), history.last().second},
                              {QStringLiteral("verhistory"), entries}};
    db.save(docdb::MutableDocument(QStringLiteral("ap_vh_"), content));
}

// A database without a history document gives an empty list. Each stored entry must be an id and
// an integer time, as setHistory writes them, because both are dereferenced unchecked.
inline QList<QPair<QString, qint64>> historyOf(docdb::Database& db) {
    QList<QPair<QString, qint64>> history;
    const auto vh = db.document(QStringLiteral("ap_vh_"));
    if (!vh)
        return history;
    for (const docdb::Value& entry : vh->array(QStringLiteral("verhistory")).value_or(docdb::Array())) {
        const docdb::Array& pair = *entry.arrayPtr();
        history.append({*pair.at(0).asString(), *pair.at(1).asInt64()});
    }
    return history;
}

// One computer's open library: a working copy in libraryPath, its package
// (shared with other computers) in userDbPath.
class TestHost : public LvDbSyncHost {
public:
    TestHost(QString userDb, QString library) : userDb_(std::move(userDb)), library_(std::move(library)) {
        db_.emplace(QStringLiteral("db"), library_);
    }
    ~TestHost() override {
        if (db_)
            db_->close();
    }

    docdb::Database& db() { return *db_; }
    QString workingFile() const {
        return docdb::Database::folderPath(QStringLiteral("db"), library_) + "/db.sqlite3";
    }
    QString packageFile() const {
        return docdb::Database::folderPath(QStringLiteral("db"), userDb_) + "/db.sqlite3";
    }

    // Records a version and copies the working copy into the package, as a close does.
    void writeBack() {
        // Setting the flag makes createVersion record a version even when the test marked no edit.
        dirty = true;
        createVersion();
        db_->close();
        QDir().mkpath(QFileInfo(packageFile()).path());
        // QFile::copy refuses to overwrite, so a leftover temporary file would block the next
        // copy. The rename then swaps the finished file in, and the package path does not show a
        // half-written one.
        QFile::remove(packageFile() + ".tmp");
        QFile::copy(workingFile(), packageFile() + ".tmp");
        ::rename(QFile::encodeName(packageFile() + ".tmp").constData(),
                 QFile::encodeName(packageFile()).constData());
        db_.emplace(QStringLiteral("db"), library_);
    }
    // Starts from the package's database, as an opening does.
    void checkOut() {
        db_->close();
        // The whole folder goes, which removes any log beside the old file and clears the way for
        // the copy.
        QDir(docdb::Database::folderPath(QStringLiteral("db"), library_)).removeRecursively();
        QDir().mkpath(QFileInfo(workingFile()).path());
        QFile::copy(packageFile(), workingFile());
        db_.emplace(QStringLiteral("db"), library_);
    }

    dispatch::OperationQueue jobQueue() const override { return jobs_; }
    std::optional<docdb::Database> openDatabase() const override { return db_; }
    void createVersion() override {
        // The exchange clears the flag as it reads it, so a second call without new edits writes
        // nothing. The first version gets time 51.
        if (dirty.exchange(false))
            writeVersion(LvDbVersionHistory::newVersionId(), ++clock);
    }
    void sendExternalUpdate() override { ++externalUpdates; }
    QString userDbPath() const override { return userDb_; }
    QString libraryPath() const override { return library_; }
    docdb::Document versionDocument(docdb::Database& db) override {
        return LvDbVersionHistory::versionDocument(db);
    }
    void writeVersion(const QString& versionId, qint64 mtime) override {
        // Throws before touching the database, so an injected failure leaves the history
        // unchanged.
        if (failVersionWrites)
            throw std::runtime_error("injected failure");
        LvDbVersionHistory::writeVersion(*db_, versionId, mtime);
    }
    void syncMergeFailed(const QString& keptPath, const QString&) override {
        // A merge can fail on a job thread, hence the lock around the list.
        std::lock_guard lock(mutex);
        failures << keptPath;
    }

    std::atomic<bool> dirty{false};
    std::atomic<bool> failVersionWrites{false};
    std::atomic<int> externalUpdates{0};
    // Version times stay below the record times the tests write (100 and up).
    std::atomic<qint64> clock{50};
    std::mutex mutex;
    QStringList failures;

private:
    QString userDb_;
    QString library_;
    std::optional<docdb::Database> db_;
    dispatch::OperationQueue jobs_{QStringLiteral("jobs")};
};

} // namespace lv::testing

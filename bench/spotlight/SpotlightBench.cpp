// The desktop search upkeep: the full update of 100,000 items, 20,000 of them
// with an attached file whose text is indexed, beside raw SQLite inserts of the
// same entries in transactions of 10; and one change from its save to its
// written entry.
#include "bench/support/ResidentPeak.h"
#include "lib/fulltext/FullTextIndex.h"
#include "lib/fulltext/SpotlightConfig.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/LvDbPackage.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/FullTextProvider.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/searchindex/SearchableIndex.h"
#include "platform/sqlite/Connection.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <thread>

namespace lv {
namespace {

// LV_BENCH_ITEMS scales the library down for a quick profile; a fifth keep a file.
const int kItems = qEnvironmentVariableIntValue("LV_BENCH_ITEMS") > 0
                       ? qEnvironmentVariableIntValue("LV_BENCH_ITEMS")
                       : 100000;
// Integer division rounds down: 100000 gives 20000 and 1000 gives 200. Items it0 up to this number
// get an attached file and indexed text, and the ones after them have neither.
const int kWithFile = kItems / 5;

struct Fixture {
    // Stays the first member: the initializer of package reads it, and members are destroyed in
    // reverse order, so the folder is removed only after the fixture has let go of its library and
    // index.
    QTemporaryDir dir;
    QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
    std::shared_ptr<SearchableIndex> index;
    std::shared_ptr<LvDbLibrary> lib;
    QString uuid;

    // The order matters. Data folder, working folder, hooks and index are set before any library
    // exists, the documents are written through a plain database handle, and only then is the
    // library opened. The extracted text comes last because it goes through the open library's
    // full-text provider.
    Fixture() {
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        FullTextIndex::install();
        // Only the two store hooks are taken over from the defaults; whatever else LvDbHooks holds
        // stays as its constructor leaves it.
        LvDbHooks hooks;
        const auto defaults = LvDbLibrary::defaultHooks();
        hooks.makeStore = defaults.makeStore;
        hooks.stopStore = defaults.stopStore;
        LvDbLibrary::setHooks(hooks);
        index = std::make_shared<SearchableIndex>(QStringLiteral("bench"),
                                                  dir.filePath(QStringLiteral("index.sqlite")));
        // The configuration and the fixture share this one index object, which is how the
        // benchmarks can read back what an update wrote.
        SpotlightConfig::configureMode(dir.filePath(QStringLiteral("shared")), index);
        LvDbLibrary::createLibrary(package);
        QDir().mkpath(package + QStringLiteral("/assets"));
        // One four-byte file serves every asset document, since they all carry the same path. Its
        // content supplies no words; the searchable text is written separately below.
        QFile file(package + QStringLiteral("/assets/paper.pdf"));
        file.open(QIODevice::WriteOnly);
        file.write("%PDF");
        file.close();
        {
            docdb::Database db(QStringLiteral("db"), package);
            // At full size this one batch holds 120,000 saves: 100,000 items and 20,000 assets.
            db.inBatch([&] {
                for (int i = 0; i < kItems; ++i) {
                    docdb::Dictionary item;
                    item.set(QStringLiteral("title"), QStringLiteral("Title of item %1").arg(i));
                    item.set(QStringLiteral("doctype"), QStringLiteral("jour"));
                    item.set(QStringLiteral("au0"),
                             docdb::Array{QStringLiteral("Ann Author"), QStringLiteral("Bo")});
                    item.set(QStringLiteral("doi"), QStringLiteral("10.1000/%1").arg(i));
                    // A hundred neighbours share each second: items 200 to 299 all get 1700000002,
                    // and the last of 100,000 gets 1700000999. An update therefore meets many
                    // documents with equal times.
                    item.set(QStringLiteral("_mtime"), qint64(1700000000 + i / 100));
                    auto doc =
                        LvMutableDoc::withData(QStringLiteral("it%1").arg(i), QStringLiteral("I"), item);
                    apSave(db, doc, true);
                    if (i < kWithFile) {
                        docdb::Dictionary asset;
                        asset.set(QStringLiteral("item"), QStringLiteral("it%1").arg(i));
                        asset.set(QStringLiteral("path"), QStringLiteral("assets/paper.pdf"));
                        asset.set(QStringLiteral("_mtime"), qint64(1700000000 + i / 100));
                        auto a = LvMutableDoc::withData(QStringLiteral("as%1").arg(i), QStringLiteral("AST"),
                                                        asset);
                        apSave(db, a, true);
                    }
                }
            });
            // The seeding handle is closed before LvDbLibrary opens the same package.
            db.close();
        }
        lib = LvDbLibrary::open(package);
        uuid = lib->uuid();
        // The sentence is 62 characters with its final space, so each attached file has 2,480
        // characters of text.
        const QString text =
            QStringLiteral("The text of an attached paper about words and their meanings. ").repeated(40);
        // Writes the text straight into the full-text database under the same as and it ids as the
        // seeded documents, so the asset and its item can be matched up without reading the file.
        lib->ftsProvider()->dbQueue()->write([&](sqlite::Database& db) {
            for (int i = 0; i < kWithFile; ++i)
                FullTextProvider::indexText(db, QStringLiteral("as%1").arg(i), DbDocTypeConst::tpAsset,
                                            QStringLiteral("it%1").arg(i), text);
        });
        // Lets operations queued during the setup finish, so that they do not run into the first
        // measurement.
        idle();
    }
    static void idle() {
        SpotlightManager::shared().queue().waitUntilAllOperationsAreFinished(std::chrono::minutes(30));
    }
    // Puts the library back to never having been indexed: both stored times go to zero and the
    // index is emptied. Doing only one of the two would leave either old entries or a time past
    // which documents already count as handled.
    void resetProgress() {
        auto config = SpotlightManager::shared().config(uuid);
        config->setLatestMTime(0);
        config->setLatestNoteMTime(0);
        // Atomic because the completion may come on another thread. The callback holds a reference
        // to this local, so the function must not return before it has run.
        std::atomic<bool> done{false};
        index->deleteAllSearchableItems([&](auto) { done = true; });
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Built on the first call and shared by the benchmarks here, which call it before their timing
// loops so that the long setup is not measured. State left by one benchmark is seen by the next,
// hence the resets.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// peakAboveStartMiB: the most the process's resident size grew during an update.
void BM_FullUpdate100000Items(benchmark::State& state) {
    auto& f = fixture();
    qint64 peakAbove = 0;
    for (auto _ : state) {
        // Emptying the index is kept out of the time, yet must happen in each iteration, or the
        // second update would find nothing new to do.
        state.PauseTiming();
        f.resetProgress();
        state.ResumeTiming();
        const auto sizes =
            bench::residentPeakOf([&] { SpotlightManager::shared().changedDocuments(*f.lib); });
        // Keeps the largest growth of the iterations, not the last: growths of 40, 55 and 50 MiB
        // report 55.
        peakAbove = std::max(peakAbove, sizes.peak - sizes.start);
    }
    state.counters["entries"] = static_cast<double>(f.index->count());
    state.counters["peakAboveStartMiB"] = double(peakAbove) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FullUpdate100000Items)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same entries as stored rows, inserted 10 to a transaction with the
// index's own pragmas: the floor any writer of these entries has.
void BM_RawInserts100000Entries(benchmark::State& state) {
    auto& f = fixture();
    // A reset and a full update give the rows the same starting point whichever benchmark ran
    // before, including one that changed a title.
    f.resetProgress();
    SpotlightManager::shared().changedDocuments(*f.lib);
    // Holds every value already encoded, so the timed loop does no UTF-8 or JSON conversion. An
    // entry without text content becomes an empty string, not NULL.
    struct Row {
        QByteArray id, domain, attributes, text;
        double expiration;
    };
    std::vector<Row> rows;
    for (const auto& item : f.index->allItems())
        rows.push_back({item.uniqueIdentifier.toUtf8(), item.domainIdentifier.toUtf8(),
                        QJsonDocument(item.attributeSet.toJson()).toJson(QJsonDocument::Compact),
                        item.attributeSet.textContent.value_or(QString()).toUtf8(), 94608000000.0});
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new file for each iteration keeps the inserts going into an empty table; in a reused
        // one they would replace existing rows.
        const QString path = f.dir.filePath(QStringLiteral("raw%1.sqlite").arg(n++));
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr,
                     nullptr);
        // The index on domainIdentifier is created before the inserts, so its upkeep is part of
        // each measured row.
        sqlite3_exec(
            db,
            R"(CREATE TABLE "entry" ("uniqueIdentifier" TEXT PRIMARY KEY NOT NULL, "domainIdentifier" TEXT, )"
            R"("attributes" TEXT NOT NULL, "textContent" TEXT, "expiration" DOUBLE);)"
            R"(CREATE INDEX "entry_on_domainIdentifier" ON "entry"("domainIdentifier"))",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, R"(INSERT OR REPLACE INTO "entry" VALUES (?1, ?2, ?3, ?4, ?5))", -1, &insert,
                           nullptr);
        state.ResumeTiming();
        // The inner bound cuts the last transaction short: 25 rows go in as 10, 10 and 5.
        for (size_t i = 0; i < rows.size(); i += 10) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (size_t j = i; j < std::min(rows.size(), i + 10); ++j) {
                const Row& r = rows[j];
                // SQLITE_STATIC makes SQLite use these bytes without copying them, which holds
                // because rows is not changed or freed until the loop is over.
                sqlite3_bind_text(insert, 1, r.id.constData(), int(r.id.size()), SQLITE_STATIC);
                sqlite3_bind_text(insert, 2, r.domain.constData(), int(r.domain.size()), SQLITE_STATIC);
                sqlite3_bind_text(insert, 3, r.attributes.constData(), int(r.attributes.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(insert, 4, r.text.constData(), int(r.text.size()), SQLITE_STATIC);
                sqlite3_bind_double(insert, 5, r.expiration);
                sqlite3_step(insert);
                // A stepped statement must be reset before it can be bound again. The old bindings
                // survive a reset, but all five are overwritten for the next row.
                sqlite3_reset(insert);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        // The statement is finalized first because sqlite3_close refuses a connection that still
        // has one. Closing the last connection also checkpoints the write-ahead log, and that work
        // stays outside the time.
        state.PauseTiming();
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_RawInserts100000Entries)->Unit(benchmark::kMillisecond)->Iterations(3);

// One saved change until its entry carries it: the change listener, the
// update job, the entry's build and the index write.
void BM_ScheduleUpdateChangeToEntry(benchmark::State& state) {
    auto& f = fixture();
    Fixture::idle();
    // Picks an item past those with a file, it20007 at full size, so the entry is built without
    // attached text. The library needs at least nine items for this id to exist.
    const QString id = QStringLiteral("it%1").arg(kWithFile + 7);
    // Has to equal the identifier the update gives the entry, made of prefix, library uuid and
    // document id, since the wait below looks the entry up by it.
    const QString uid = QStringLiteral("app.lorvane.lib:") + f.uuid + u':' + id;
    int n = 0;
    for (auto _ : state) {
        // The running number makes each title new, so the entry left by the previous iteration
        // cannot end the wait early.
        const QString title = QStringLiteral("Changed %1").arg(n++);
        const auto start = std::chrono::steady_clock::now();
        {
            // The clock is already running, so waiting for access counts. The inner block gives
            // the lease back before the polling starts.
            auto lease = f.lib->safeAccess();
            auto db = lease.db();
            LvMutableDoc doc(db.readDocument(id)->toMutable());
            doc.setString(QStringLiteral("title"), title);
            apSave(db, doc, false);
        }
        // Polls without sleeping, because a pause would add up to its own length to the result.
        // The loop ends only once the entry shows the new title.
        for (;;) {
            const auto entry = f.index->item(uid);
            if (entry && entry->attributeSet.title == title)
                break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
// With manual time the reported figure is what SetIterationTime receives, from just before the
// lease to the first sight of the new title.
BENCHMARK(BM_ScheduleUpdateChangeToEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
} // namespace lv

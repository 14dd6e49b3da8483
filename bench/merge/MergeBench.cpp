// Merging a version written elsewhere: 10,000 changed records into a library
// of 100,000 items, each with its "_meta" companion.

#include "lib/library/LvDbMerge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace lv {
namespace {

constexpr int kLibrary = 100'000;
// Must divide kLibrary evenly, since the quotient is the step between changed items. With 30,000
// the step would be 3 and 33,334 items would change, failing the count check in the benchmark.
constexpr int kChanged = 10'000;

// Turns the pairs into [version id, time] arrays in the order given. They must come oldest first,
// because saveHistory takes the last one as the current version.
docdb::Array history(std::initializer_list<std::pair<const char*, qint64>> versions) {
    docdb::Array entries;
    for (const auto& [vid, time] : versions)
        entries.append(docdb::Array{vid, time});
    return entries;
}

// Entries must not be empty: the last one is read to fill the document's own version id and time.
void saveHistory(docdb::Database& db, docdb::Array entries) {
    const docdb::Array& last = *entries.at(entries.count() - 1).arrayPtr();
    db.save(docdb::MutableDocument(
        "ap_vh_",
        {{"_t", "HV"}, {"versionid", last.at(0)}, {"vermtime", last.at(1)}, {"verhistory", entries}}));
}

void saveItem(docdb::Database& db, int n, const QString& title, qint64 titleTime) {
    const QString id = QStringLiteral("item-%1").arg(n);
    // A title time of 200 moves the item's time to 200, while 100 leaves it at 100.
    const qint64 mtime = std::max<qint64>(100, titleTime);
    db.save(docdb::MutableDocument(
        id, {{"id", id},
             {"_t", "I"},
             {"_mtime", mtime},
             {"doctype", "jour"},
             {"title", title},
             {"jour", "Journal of Things"},
             {"date", "2019-04-12"},
             {"au0", docdb::Array{"Ada Lovelace", "Charles Babbage"}},
             {"tags", docdb::Array{"tag-a", "tag-b"}},
             {"abstr", "An abstract of moderate length that stands for the usual text of an item."}}));
    // The companion holds one time per field. Everything but the title stays at 100, so a changed
    // item differs from the library's in its title and that title's time, plus the modification
    // time.
    docdb::Dictionary meta{{"id", id + "_meta"}, {"_t", "P"}, {"_mtime", mtime}, {"_tt", 100}};
    for (const char* key : {"doctype", "jour", "date", "au0", "tags", "abstr"})
        meta.set(key, 100);
    meta.set("title", titleTime);
    db.save(docdb::MutableDocument(id + "_meta", meta));
}

// The library and the version written elsewhere, built once.
struct Fixture {
    QTemporaryDir dir;
    QString activeFile;
    QString sourceFolder;

    Fixture() {
        {
            docdb::Database active("db", dir.filePath("active"));
            active.inBatch([&] {
                for (int n = 0; n < kLibrary; ++n)
                    saveItem(active, n, QStringLiteral("Title %1").arg(n), 100);
                saveHistory(active, history({{"V1", 100}, {"VA", 150}}));
            });
            // Closed before the file is copied below, because the copy takes db.sqlite3 alone and
            // the writes must be in it by then.
            active.close();
        }
        activeFile = docdb::Database::folderPath("db", dir.filePath("active")) + "/db.sqlite3";
        sourceFolder = dir.filePath("source");
        const QString sourceFile = docdb::Database::folderPath("db", sourceFolder) + "/db.sqlite3";
        // QFile::copy does not create missing folders.
        QDir().mkpath(docdb::Database::folderPath("db", sourceFolder));
        // The source starts as a copy of the library, so the 90,000 items not rewritten below are
        // identical on both sides.
        QFile::copy(activeFile, sourceFile);
        docdb::Database source("db", sourceFolder);
        source.inBatch([&] {
            // The step is 100,000 / 10,000 = 10, which rewrites items 0, 10, 20 and so on up to
            // 99,990.
            for (int n = 0; n < kLibrary; n += kLibrary / kChanged)
                saveItem(source, n, QStringLiteral("Changed %1").arg(n), 200);
            // Extends the library's history by V2 and keeps V1 and VA, so the source is ahead of
            // the library and has not branched off from it.
            saveHistory(source, history({{"V1", 100}, {"VA", 150}, {"V2", 200}}));
        });
        source.close();
    }
};

void BM_MergeTenThousandIntoHundredThousand(benchmark::State& state) {
    static Fixture fixture;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = fixture.dir.filePath(QStringLiteral("work-%1").arg(round++));
        QDir().mkpath(docdb::Database::folderPath("db", folder));
        // The merge writes into the active database, so each round works on its own untouched
        // copy. Merging again into the same one would find the changes already there.
        QFile::copy(fixture.activeFile, docdb::Database::folderPath("db", folder) + "/db.sqlite3");
        docdb::Database active("db", folder);
        docdb::Database source("db", fixture.sourceFolder);
        QSet<QString> synced;
        state.ResumeTiming();

        const auto changed =
            LvDbMerge::mergeVersion(active, source, LvDbMerge::Versions::plain(active), synced);

        state.PauseTiming();
        // Expects 10,000 and not 20,000: the companions saved with the changed items do not count
        // as records of their own.
        if (!changed || changed->size() != kChanged)
            state.SkipWithError("the merge did not change the expected records");
        // Both databases are closed before the work folder is deleted under them.
        active.close();
        source.close();
        QDir(folder).removeRecursively();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeTenThousandIntoHundredThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace lv

// Building item views from stored documents, and record saves with their
// "_meta" companions against plain saves.

#include "lib/records/DbItem.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/records/NoteContent.h"
#include "platform/docdb/Database.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

namespace {

using namespace lv;

docdb::Dictionary itemData(int i) {
    static const char* types[] = {"jour", "bk", "bks", "cp", "ts", "rt", "gnrc"};
    const QString n = QString::number(i);
    return {
        {"_t", "I"},
        {"doctype", types[i % 7]},
        {"title", QStringLiteral("A study of things, part ") + n},
        {"subtitle", "with a subtitle"},
        {"abstr", QString(400, QLatin1Char('x'))},
        {"au0", docdb::Array::fromStrings({"Smith, Jane", "Doe, John", QStringLiteral("Author ") + n})},
        {"au1", docdb::Array::fromStrings({"Editor, E."})},
        {"keywords",
         docdb::Array::fromStrings({"physics", "method", QStringLiteral("kw") + QString::number(i % 50)})},
        {"tags", docdb::Array::fromStrings({QStringLiteral("t") + QString::number(i % 20)})},
        {"group", ""},
        {"rating", i % 6},
        {"marked", i % 3 == 0},
        {"openat", i % 2 ? 1.6e9 : 0.0},
        {"importat", 1.5e9 + i},
        {"_mtime", 1700000000 + i},
        {"date", i % 4 == 0 ? QStringLiteral("2019") : QStringLiteral("2020-05-17")},
        {"date_", 1589673600},
        {"container", "Journal of Things"},
        {"volume", "12"},
        {"page", "1-20"},
        {"extra", i % 10 == 0 ? QStringLiteral("CiteKey: key") + n : QString()},
    };
}

struct Library {
    QTemporaryDir dir;
    std::unique_ptr<docdb::Database> db;
    QStringList ids;

    explicit Library(int count) {
        db = std::make_unique<docdb::Database>(QStringLiteral("db"), dir.path());
        db->inBatch([&] {
            for (int i = 0; i < count; ++i) {
                docdb::MutableDocument doc(QString(), itemData(i));
                doc.setString(QStringLiteral("id"), doc.id());
                ids << doc.id();
                db->save(doc);
            }
        });
    }
    ~Library() { db->close(); }
};

constexpr int kItems = 100000;

Library& library() {
    static Library lib(kItems);
    return lib;
}

// Views from documents already read (their content decoded once).
void BM_DbItemFromDocuments(benchmark::State& state) {
    Library& lib = library();
    std::vector<docdb::Document> docs;
    docs.reserve(kItems);
    for (const QString& id : lib.ids)
        docs.push_back(*lib.db->document(id));
    for (const auto& d : docs)
        benchmark::DoNotOptimize(d.count());
    for (auto _ : state) {
        std::vector<std::shared_ptr<DbItem>> items;
        items.reserve(docs.size());
        for (const auto& d : docs)
            items.push_back(std::make_shared<DbItem>(d));
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_DbItemFromDocuments)->Unit(benchmark::kMillisecond);

// The same with freed memory kept by the allocator between rounds, so that
// the figure shows the views' own cost without the kernel's page faults on
// memory returned to it and taken back (large on this virtual machine).
void BM_DbItemFromDocumentsWarmHeap(benchmark::State& state) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    BM_DbItemFromDocuments(state);
}
BENCHMARK(BM_DbItemFromDocumentsWarmHeap)->Unit(benchmark::kMillisecond);

// Reading each document by id and building its view.
void BM_DbItemReadAndBuild(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        std::vector<std::shared_ptr<DbItem>> items;
        items.reserve(kItems);
        for (const QString& id : lib.ids)
            items.push_back(std::make_shared<DbItem>(*lib.db->document(id)));
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_DbItemReadAndBuild)->Unit(benchmark::kMillisecond);

constexpr int kSaves = 10000;

// 10,000 new records in one batch: apSave (record plus companion) ...
void BM_ApSaveBatch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        docdb::Database db(QStringLiteral("db"), dir.path());
        std::vector<LvMutableDoc> docs;
        docs.reserve(kSaves);
        for (int i = 0; i < kSaves; ++i)
            docs.push_back(LvMutableDoc::withData(std::nullopt, QStringLiteral("I"), itemData(i)));
        state.ResumeTiming();
        db.inBatch([&] {
            for (auto& d : docs)
                apSave(db, d);
        });
        state.PauseTiming();
        db.close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSaves);
}
BENCHMARK(BM_ApSaveBatch)->Unit(benchmark::kMillisecond);

// ... and the same documents with the database's plain save.
void BM_PlainSaveBatch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        docdb::Database db(QStringLiteral("db"), dir.path());
        std::vector<docdb::MutableDocument> docs;
        docs.reserve(kSaves);
        for (int i = 0; i < kSaves; ++i)
            docs.push_back(LvMutableDoc::withData(std::nullopt, QStringLiteral("I"), itemData(i)).entity());
        state.ResumeTiming();
        db.inBatch([&] {
            for (auto& d : docs)
                db.save(d);
        });
        state.PauseTiming();
        db.close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSaves);
}
BENCHMARK(BM_PlainSaveBatch)->Unit(benchmark::kMillisecond);

// Updating existing records: the companion is read, stamped and saved again.
void BM_ApSaveUpdateBatch(benchmark::State& state) {
    QTemporaryDir dir;
    docdb::Database db(QStringLiteral("db"), dir.path());
    QStringList ids;
    db.inBatch([&] {
        for (int i = 0; i < kSaves; ++i) {
            LvMutableDoc d = LvMutableDoc::withData(std::nullopt, QStringLiteral("I"), itemData(i));
            ids << d.id();
            apSave(db, d);
        }
    });
    int round = 0;
    for (auto _ : state) {
        ++round;
        db.inBatch([&] {
            for (const QString& id : ids) {
                LvMutableDoc d(db.document(id)->toMutable());
                d.setString(DbDocKeyConst::itemTitle, QStringLiteral("Title ") + QString::number(round));
                apSave(db, d);
            }
        });
    }
    db.close();
    state.SetItemsProcessed(state.iterations() * kSaves);
}
BENCHMARK(BM_ApSaveUpdateBatch)->Unit(benchmark::kMillisecond);

// What a note's save parses inside the store's write: its header, excerpt,
// HTML, plain text and files. Hostile notes of 200 KB: lines of emphasis
// markers only (each renders as nothing, so the excerpt looks at every one),
// and one line of them.
void BM_NoteContentParseEmphasisLines200KB(benchmark::State& state) {
    const QString markdown = QStringLiteral("***\n").repeated(200 * 1024 / 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(NoteContent::parse(markdown).html.size());
}
BENCHMARK(BM_NoteContentParseEmphasisLines200KB)->Unit(benchmark::kMillisecond);

void BM_NoteContentParseEmphasisRun200KB(benchmark::State& state) {
    const QString markdown = QStringLiteral("*a_").repeated(200 * 1024 / 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(NoteContent::parse(markdown).html.size());
}
BENCHMARK(BM_NoteContentParseEmphasisRun200KB)->Unit(benchmark::kMillisecond);

} // namespace

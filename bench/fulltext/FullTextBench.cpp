// The full-text index beside FTS5's own unicode61 tokenizer on the same English
// text (WordNet's glosses, ~50 MB in 10,000 documents): tokenizing, indexing,
// searching with snippets; the note check of 10,000 notes; the lemma data.
#include "lib/fulltext/FullTextIndex.h"
#include "lib/fulltext/Lemmatizer.h"
#include "lib/fulltext/LvFTSTokenizer.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/sqlite/Fts5.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <thread>

namespace lv {
namespace {

// BM_NoteCheck10000 writes this many notes as well, so a change here reaches further than the
// corpus and also makes the 10000 in the benchmark names untrue.
constexpr int kDocuments = 10000;
constexpr int kDocumentBytes = 5000;

// The static is filled on the first call and shared by every later one. A data file that can't be
// opened is skipped, and the corpus is then made from the others.
const std::vector<QByteArray>& glosses() {
    static const std::vector<QByteArray> all = [] {
        std::vector<QByteArray> out;
        for (const char* name : {"data.noun", "data.verb", "data.adj", "data.adv"}) {
            QFile f(Lemmatizer::defaultFolder() + u'/' + QLatin1String(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : f.readAll().split('\n')) {
                // The gloss follows the first "| " of a data line, and the licence text at the top
                // of each file is indented, so a leading space rules it out. For "... | a small
                // dog", bar is the position of the '|' and bar + 2 is the 'a'. The test bar > 0
                // drops lines without a gloss, where indexOf gives -1.
                const int bar = line.indexOf("| ");
                if (!line.startsWith(' ') && bar > 0)
                    out.push_back(line.mid(bar + 2).trimmed());
            }
        }
        return out;
    }();
    return all;
}

// 10,000 documents of about 5 KB, glosses taken in turn.
const std::vector<QByteArray>& documents() {
    static const std::vector<QByteArray> docs = [] {
        std::vector<QByteArray> out;
        const auto& g = glosses();
        size_t next = 0;
        // With no glosses the loop never starts, which keeps the modulo below from dividing by
        // zero; the result is then an empty list.
        for (int i = 0; i < kDocuments && !g.empty(); ++i) {
            QByteArray doc;
            // Whole glosses are added until the size is reached, so a document ends at or a little
            // over 5,000 bytes: 4,990 bytes plus a gloss of 60 and its space make 5,051. As next
            // runs on from one document to the following one, and wraps at the end of the list,
            // neighbouring documents differ.
            while (doc.size() < kDocumentBytes) {
                doc += g[next++ % g.size()];
                doc += ' ';
            }
            out.push_back(doc);
        }
        return out;
    }();
    return docs;
}

// 1,000 query words of four letters or more, spread over the text.
const std::vector<QString>& queries() {
    static const std::vector<QString> words = [] {
        std::vector<QString> out;
        const auto& g = glosses();
        // Every 97th gloss gives at most one word, its first that fits. The list is shorter than
        // 1,000 if the glosses run out first, and a word may occur twice, since nothing removes
        // duplicates.
        for (size_t i = 0; out.size() < 1000 && i < g.size(); i += 97) {
            for (const QByteArray& w : g[i].split(' ')) {
                // A word with punctuation or a digit, such as "dog;", fails the test. Letters
                // alone can go to MATCH as a plain term without quoting.
                if (w.size() >= 4 &&
                    std::all_of(w.begin(), w.end(), [](char c) { return std::isalpha(c); })) {
                    out.push_back(QString::fromLatin1(w));
                    break;
                }
            }
        }
        return out;
    }();
    return words;
}

// Adds up the real sizes, because the documents overshoot kDocumentBytes by differing amounts and
// the bytes per second are worked out from this sum.
qint64 corpusBytes() {
    qint64 n = 0;
    for (const auto& d : documents())
        n += d.size();
    return n;
}

// FTS5's built-in tokenizer, called directly.
struct Unicode61 {
    // The connection stays open as long as the tokenizer, since api and methods come from the FTS5
    // module registered on it.
    sqlite3* db = nullptr;
    fts5_api* api = nullptr;
    fts5_tokenizer methods{};
    ::Fts5Tokenizer* tokenizer = nullptr;
    Unicode61() {
        sqlite3_open(":memory:", &db);
        sqlite3_stmt* stmt = nullptr;
        // FTS5 hands out its API through this SELECT: the step writes the address into api through
        // the bound pointer. The type name "fts5_api_ptr" must match exactly, or api stays null.
        sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr);
        sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        void* user = nullptr;
        api->xFindTokenizer(api, "unicode61", &user, &methods);
        // Arguments come as name and value strings, so the count of 2 is one option. It is the
        // same option unicode61Index gives its table, so the tokenizing and indexing figures are
        // for the same tokenizer.
        const char* args[] = {"remove_diacritics", "2"};
        methods.xCreate(user, args, 2, &tokenizer);
    }
    ~Unicode61() {
        // The tokenizer goes first, while the connection whose module made it is still open.
        methods.xDelete(tokenizer);
        sqlite3_close(db);
    }
};

// The corpus and the lemma data, made before any timing.
void warmUp() {
    documents();
    queries();
    Lemmatizer::shared().wordCount(); // the lists are read on first use
    LvFTSTokenizer::isAllStopWords(QStringLiteral("the"));
}

// The tokenizer calls this once for each token it emits, so extra forms given at one position
// count too. Returning 0, SQLITE_OK, lets it go on; another value would end the text early.
int countToken(void* count, int, const char*, int, int, int) {
    ++*static_cast<long*>(count);
    return 0;
}

void BM_Tokenize_LvFTSTokenizer(benchmark::State& state) {
    warmUp();
    LvFTSTokenizer tokenizer;
    long tokens = 0;
    for (auto _ : state)
        for (const auto& d : documents())
            tokenizer.tokenize(&tokens, FTS5_TOKENIZE_DOCUMENT, d.constData(), int(d.size()), countToken);
    state.SetBytesProcessed(state.iterations() * corpusBytes());
    // tokens grows over all iterations, so it is divided to give the count for one pass over the
    // corpus.
    state.counters["tokens"] = double(tokens) / double(state.iterations());
}
BENCHMARK(BM_Tokenize_LvFTSTokenizer)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Tokenize_unicode61(benchmark::State& state) {
    warmUp();
    Unicode61 u;
    long tokens = 0;
    for (auto _ : state)
        for (const auto& d : documents())
            u.methods.xTokenize(u.tokenizer, &tokens, FTS5_TOKENIZE_DOCUMENT, d.constData(), int(d.size()),
                                countToken);
    state.SetBytesProcessed(state.iterations() * corpusBytes());
    state.counters["tokens"] = double(tokens) / double(state.iterations());
}
BENCHMARK(BM_Tokenize_unicode61)->Unit(benchmark::kMillisecond)->Iterations(1);

// The index's own tables with the FTS5 tables on unicode61 instead.
sqlite::DatabaseQueue unicode61Index(const QString& path) {
    sqlite::DatabaseQueue queue(path);
    queue.write([](sqlite::Database& db) {
        db.exec("PRAGMA user_version = 0");
        // With a TEXT key the table keeps its implicit rowid, which searchAll joins on. Table and
        // column names must stay those that indexText and searchAll use, as both run unchanged on
        // either index.
        db.exec(
            R"(CREATE TABLE "document" ("docId" TEXT UNIQUE PRIMARY KEY, "parentId" TEXT, "mtime" DOUBLE, )"
            R"("docType" TEXT, "fulltext" TEXT))");
        db.exec(R"(CREATE INDEX "document_on_parentId" ON "document"("parentId"))");
        sqlite::createSynchronizedFts5(db, QStringLiteral("fullTextdocument"), QStringLiteral("document"),
                                       {QStringLiteral("fulltext")},
                                       QStringLiteral("unicode61 remove_diacritics 2"));
    });
    // SQLite can't switch to WAL inside a transaction, so these run outside one. With NORMAL, a
    // WAL commit doesn't wait for a sync each time, which weighs heavily when indexAll commits
    // once per document.
    queue.writeWithoutTransaction([](sqlite::Database& db) {
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("PRAGMA synchronous = NORMAL");
    });
    return queue;
}

// Each document one write, as the library's upkeep writes notes.
void indexAll(const sqlite::DatabaseQueue& queue) {
    const auto& docs = documents();
    for (int i = 0; i < int(docs.size()); ++i) {
        const QString text = QString::fromUtf8(docs[i]);
        queue.write([&](sqlite::Database& db) {
            // The ids run from doc0 to doc9999 without repeats, so on an empty index each write
            // adds a document and replaces none.
            FullTextProvider::indexText(db, QStringLiteral("doc%1").arg(i), DbDocTypeConst::tpNote,
                                        QStringLiteral("item"), text);
        });
    }
}

// The folder is declared before the index, so the index is destroyed first, while its files still
// exist.
struct LvIndex {
    QTemporaryDir dir;
    FullTextIndex index;
    LvIndex() { index.openIndex(dir.path()); }
};

void BM_Index10000_LvFTSTokenizer(benchmark::State& state) {
    warmUp();
    for (auto _ : state) {
        state.PauseTiming();
        auto index = std::make_unique<LvIndex>();
        state.ResumeTiming();
        indexAll(*index->index.dbQueue());
    }
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}
BENCHMARK(BM_Index10000_LvFTSTokenizer)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Index10000_unicode61(benchmark::State& state) {
    warmUp();
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the queue so that the queue closes before the folder is deleted.
        QTemporaryDir dir;
        auto queue = unicode61Index(dir.filePath(QStringLiteral("u.sqlite")));
        state.ResumeTiming();
        indexAll(queue);
    }
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}
BENCHMARK(BM_Index10000_unicode61)->Unit(benchmark::kMillisecond)->Iterations(1);

// The store's search: rowid join, rank, snippet with "<b>", "</b>", "...", 48
// tokens; the first 100 hits of each of 1,000 words.
void searchAll(const sqlite::DatabaseQueue& queue, benchmark::State& state) {
    warmUp();
    long hits = 0;
    for (auto _ : state) {
        for (const QString& q : queries()) {
            queue.read([&](sqlite::Database& db) {
                // At most 100 rows count per word, so 1,000 words give 100,000 hits at the most.
                // ORDER BY comes before LIMIT, so FTS5 still has to rank every match of a common
                // word. The -1 lets snippet choose the column.
                hits += long(
                    db.fetchRows(R"(SELECT "document".*, snippet("fullTextdocument", -1, '<b>', '</b>', )"
                                 R"('...', 48) AS snippet FROM "document" JOIN "fullTextdocument" ON )"
                                 R"("fullTextdocument".rowid = "document".rowid WHERE )"
                                 R"("fullTextdocument" MATCH ?1 ORDER BY rank LIMIT 100)",
                                 {q})
                        .size());
            });
        }
    }
    state.counters["hits"] = double(hits) / double(state.iterations());
}

void BM_Search1000_LvFTSTokenizer(benchmark::State& state) {
    // The benchmark library may call this function more than once; the statics keep one filled
    // index for all calls, and the filling stays outside the timed loop.
    static LvIndex index;
    // The comma expression runs indexAll as part of the static's initialization, so it happens
    // exactly once.
    static const bool filled = (indexAll(*index.index.dbQueue()), true);
    (void)filled;
    searchAll(*index.index.dbQueue(), state);
}
BENCHMARK(BM_Search1000_LvFTSTokenizer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Search1000_unicode61(benchmark::State& state) {
    static QTemporaryDir dir;
    static sqlite::DatabaseQueue queue = unicode61Index(dir.filePath(QStringLiteral("u.sqlite")));
    static const bool filled = (indexAll(queue), true);
    (void)filled;
    searchAll(queue, state);
}
BENCHMARK(BM_Search1000_unicode61)->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening a library of 10,000 notes: the note check reads every note's text
// from the index (arg 1), or indexes every note on the first opening (arg 0).
void BM_NoteCheck10000(benchmark::State& state) {
    warmUp();
    FullTextIndex::install();
    QTemporaryDir dir;
    // Set before any library is opened, so that the working files land in the temporary folder,
    // where the loop below can delete them.
    AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
    const QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
    LvDbLibrary::createLibrary(package);
    {
        // The notes are written straight to the database, and it is closed before a library opens
        // the same package.
        docdb::Database db(QStringLiteral("db"), package);
        db.inBatch([&] {
            for (int i = 0; i < kDocuments; ++i) {
                docdb::Dictionary data;
                const QString text = QString::fromUtf8(glosses()[i % glosses().size()]);
                // Spreads the notes over 100 item ids, 100 notes each: note205 belongs to it5.
                data.set(QStringLiteral("item"), QStringLiteral("it%1").arg(i % 100));
                data.set(QStringLiteral("md"), text);
                data.set(QStringLiteral("plainText"), text);
                auto doc = LvMutableDoc::withData(QStringLiteral("note%1").arg(i), QStringLiteral("N"), data);
                apSave(db, doc, false);
            }
        });
        db.close();
    }
    // The subscription is made before close(), so the signal can't be missed, and sub lives until
    // the wait ends. done is atomic because the signal may arrive on another thread, and it is
    // captured by reference, so the lambda must not return earlier.
    const auto closeAndWait = [](const std::shared_ptr<LvDbLibrary>& lib) {
        std::atomic<bool> done{false};
        auto sub = lib->closeSubject().sink([&](const auto&) { done = true; }, [](const auto&) {});
        lib->close();
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const bool indexed = state.range(0) == 1;
    if (indexed) {
        auto lib = LvDbLibrary::open(package);
        // The first opening's writes finish before the close lets the index go.
        lib->ftsProvider()->dbQueue()->read([](sqlite::Database&) {});
        closeAndWait(lib);
    }
    for (auto _ : state) {
        if (!indexed) {
            state.PauseTiming();
            // Each run from an index without rows.
            QDir(AppGroupContainer::workingDir()).removeRecursively();
            state.ResumeTiming();
        }
        auto lib = LvDbLibrary::open(package);
        lib->ftsProvider()->dbQueue()->read([](sqlite::Database&) {}); // the queued note writes
        // Closing isn't part of the measured opening; timing resumes before the loop asks for its
        // next run.
        state.PauseTiming();
        closeAndWait(lib);
        state.ResumeTiming();
    }
    FullTextProvider::setFactory(nullptr);
}
BENCHMARK(BM_NoteCheck10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LemmaDataLoad(benchmark::State& state) {
    size_t bytes = 0, words = 0;
    for (auto _ : state) {
        // Bytes in use on the heap before and after give what one Lemmatizer keeps. The one from
        // the previous run is already destroyed at this point, so it doesn't distort the
        // difference.
        const size_t before = mallinfo2().uordblks;
        // A new object rather than shared(), which reads its lists only once and would leave
        // nothing to time after that.
        auto lemmatizer = std::make_unique<Lemmatizer>(Lemmatizer::defaultFolder());
        bytes = mallinfo2().uordblks - before;
        words = lemmatizer->wordCount();
        benchmark::DoNotOptimize(lemmatizer);
    }
    state.counters["heapMB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["words"] = double(words);
}
BENCHMARK(BM_LemmaDataLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace lv

BENCHMARK_MAIN();

/*
 * Times a document search over a generated full-text index and sets it beside the bare SQL
 * statements. Both benchmarks share one index, built on first use before their timing loops, and
 * only read from it, so their order does not matter. Each searches for the same word through the
 * same database queue, which leaves the store's own work as the difference.
 */
#include "lib/fulltext/FullTextIndex.h"
#include "lib/store/LvDbStore.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace lv {
namespace {

// An index of 10,000 texts of about 5 KB, one in ten holding the searched word.
struct BigIndex {
    QTemporaryDir dir;
    std::shared_ptr<FullTextProvider> index;

    BigIndex() {
        FullTextIndex::install();
        index = FullTextProvider::make();
        index->openIndex(dir.path());
        const QString filler =
            QStringLiteral("plain words about ships boats and sailing weather ").repeated(100);
        index->dbQueue()->write([&](sqlite::Database& db) {
            for (int i = 0; i < 10000; ++i) {
                const QString text = i % 10 ? filler : filler + QStringLiteral(" the old harbour master");
                // The filler is exactly 50 times 100 characters, so left(5000) returns just the
                // filler and the word added here is the one that matches. It ends doc0, doc10,
                // doc20 and so on: 1,000 of the 10,000 texts, each 5,008 characters long.
                FullTextProvider::indexText(
                    db, QStringLiteral("doc%1").arg(i), DbDocTypeConst::tpNote, QStringLiteral("item"),
                    text.left(5000) + (i % 10 ? QString() : QStringLiteral(" harbour")));
            }
        });
    }
    static BigIndex& shared() {
        static BigIndex big;
        return big;
    }
};

void BM_StoreDocumentSearch(benchmark::State& state) {
    auto& big = BigIndex::shared();
    size_t found = 0;
    for (auto _ : state) {
        big.index->dbQueue()->read([&](sqlite::Database& db) {
            found = LvDbStore::fetchDocumentMatches(db, QStringLiteral("harbour"), *big.index).size();
        });
    }
    state.counters["rows"] = double(found);
}
BENCHMARK(BM_StoreDocumentSearch)->Unit(benchmark::kMillisecond);

// Baseline: the two statements in plain SQLite, rows read but not decoded.
void BM_PlainDocumentStatements(benchmark::State& state) {
    auto& big = BigIndex::shared();
    size_t found = 0;
    for (auto _ : state) {
        big.index->dbQueue()->read([&](sqlite::Database& db) {
            found =
                db.fetchRows(
                      "SELECT document.*, SNIPPET(fullTextdocument,-1,'<b>','</b>','...',48) AS snippet "
                      "FROM document JOIN fullTextdocument ON fullTextdocument.rowid = document.rowid AND "
                      "fullTextdocument MATCH ? ORDER BY RANK",
                      {QStringLiteral("harbour")})
                    .size();
            // The leading wildcard rules out an index, so this reads through every document's
            // text. A document found by both statements counts twice in the rows counter.
            found +=
                db.fetchRows("SELECT * FROM document WHERE fulltext LIKE ?", {QStringLiteral("%harbour%")})
                    .size();
        });
    }
    state.counters["rows"] = double(found);
}
BENCHMARK(BM_PlainDocumentStatements)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lv

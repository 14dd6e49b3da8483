// The citation engine's costs: a 1,000-item APA bibliography through
// LvJSRuntime and through Node running the same bundle, the import of a
// 5,000-entry BibTeX file and of a real one full of LaTeX, and the runtime's
// start-up (loading the bundle).
#include "lib/text/citation/CitationResources.h"
#include "lib/text/citation/LvJSRuntime.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>

#include <condition_variable>
#include <mutex>

using namespace lv;

namespace {

// Waits without polling: a thread waking every fraction of a millisecond takes
// processor time from the script's thread on a busy machine, which Node's
// timing does not pay.
template <class T> T await(const LvJSFuture<T>& future) {
    // The callback captures these three locals by reference. They are declared before the
    // subscription, so on return the subscription is destroyed first, while they still exist.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    const auto subscription = future.sink(
        [&](const auto&) {
            // The waiting thread can't leave its wait until this lock is released, so notify_all
            // has finished with the condition variable before the stack frame holding it can go
            // away.
            std::lock_guard lock(mutex);
            done = true;
            ended.notify_all();
        },
        [](const T&) {});
    {
        std::unique_lock lock(mutex);
        // The predicate covers a future that ended before this wait began: done is already true
        // and the wait returns at once. It also absorbs spurious wake-ups.
        ended.wait(lock, [&] { return done; });
    }
    // The value callback above ignores its argument, so the value is read from the finished future
    // here. A failure ends the process through qFatal, so a failed call never yields a timing.
    const auto outcome = future.result();
    if (!outcome || outcome->isFailure())
        qFatal("%s", outcome ? qPrintable(outcome->error().message()) : "no outcome");
    return outcome->value();
}

// Every field follows from the index alone, so each run and both engines get the same items. Item
// 25 has type "bk", authors "Ludwig van Beethoven" and "Jean de La Fontaine", date "1925-02",
// volume "26" and pages "26-45". The two authors always differ, because i and 3i + 1 never leave
// the same remainder modulo 8.
QVariantList makeItems(int count) {
    static const QStringList types = {"aw",   "au",   "bk", "bks",  "cs", "cp",  "doc", "film",
                                      "hear", "jour", "lt", "mgza", "ms", "npa", "pt",  "pc",
                                      "ps",   "rb",   "rt", "st",   "ts", "vd",  "gnrc"};
    static const QStringList people = {
        "John Smith", "Ludwig van Beethoven", "张三",      "Marie Curie", "Jean de La Fontaine",
        "山田 太郎",  "Ada Lovelace",         "Émile Zola"};
    QVariantList items;
    for (int i = 0; i < count; ++i) {
        items.append(QVariantMap{
            {"id", QStringLiteral("key%1").arg(i)},
            {"__citeKey", QStringLiteral("key%1").arg(i)},
            {"doctype", types[i % types.size()]},
            {"title", QStringLiteral("On the subject number %1 and its history").arg(i)},
            {"au0", QStringList{people[i % people.size()], people[(i * 3 + 1) % people.size()]}},
            {"date", QStringLiteral("%1-%2").arg(1900 + i % 120).arg(1 + i % 12, 2, 10, QLatin1Char('0'))},
            {"container", "Journal of Examples"},
            {"volume", QString::number(1 + i % 50)},
            {"page", QStringLiteral("%1-%2").arg(i % 500 + 1).arg(i % 500 + 20)},
            {"distr", "Example Press"},
            {"place", "Berlin"},
        });
    }
    return items;
}

// The Node benchmark spells out the same rule as a map, since its arguments travel as JSON. The
// two must stay equal for the timings to be comparable.
const CitationStyleRuleExport apaText{"text", "en-US", {{"_all_", "apa"}}};

// Built on first use and shared by the benchmarks that call it. The instance is never deleted, so
// no destructor runs during static destruction at exit.
LvJSRuntime& runtime() {
    static LvJSRuntime* instance = [] {
        LvJSRuntime::Options options;
        options.locale = QStringLiteral("en-US");
        options.readStyle = [](const QString& id) {
            QFile file(QDir(citation::cslStylesDir()).filePath(id + ".csl"));
            // A style file that can't be opened gives a null string, not an error at this point.
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        return new LvJSRuntime(options);
    }();
    return *instance;
}

void BM_ApaBibliography1000_LvJSRuntime(benchmark::State& state) {
    const QVariantList items = makeItems(1000);
    // This call also builds the shared runtime if nothing has done so yet, which keeps
    // construction out of the timed loop.
    await(runtime().citeItems(items, apaText, "")); // warm-up, as Node gets
    for (auto _ : state)
        benchmark::DoNotOptimize(await(runtime().citeItems(items, apaText, "")));
}
BENCHMARK(BM_ApaBibliography1000_LvJSRuntime)->Unit(benchmark::kMillisecond)->Iterations(5);

// Returns the number the script prints, which callers treat as milliseconds. The time for writing
// the arguments and waiting for the process is not measured here. The arguments go through a file
// as one JSON array.
double nodeRun(const QString& function, const QVariantList& args, int runs) {
    QTemporaryFile file;
    file.open();
    file.write(QJsonDocument::fromVariant(args).toJson(QJsonDocument::Compact));
    // Node opens the file by name from another process, so buffered bytes must be written out
    // first. The file is removed when this function returns, after Node has ended.
    file.flush();
    QProcess node;
    node.start(QStringLiteral(LV_BENCH_NODE), {QStringLiteral(LV_BENCH_NODE_SCRIPT), citation::bundlePath(),
                                               QFileInfo(citation::cslStylesDir()).path(), function,
                                               file.fileName(), QString::number(runs)});
    // With -1 there is no time limit; the default of 30 seconds could cut off a long run.
    node.waitForFinished(-1);
    if (node.exitCode() != 0)
        qFatal("node failed: %s", node.readAllStandardError().constData());
    return node.readAllStandardOutput().toDouble();
}

void BM_ApaBibliography1000_Node(benchmark::State& state) {
    // Carries the same format, language and style as apaText.
    const QVariantMap rule{{"format", "text"},
                           {"lang", "en-US"},
                           {"styles", QVariantList{QVariantMap{{"dt", "_all_"}, {"sid", "apa"}}}}};
    const QVariantList args{makeItems(1000), rule, QString()};
    for (auto _ : state)
        state.SetIterationTime(nodeRun("citeItems", args, 1) / 1000.0);
}
// UseManualTime makes the library report the script's own figure, converted to seconds: 2500
// becomes 2.5. Without it, process start-up and argument passing would count too.
BENCHMARK(BM_ApaBibliography1000_Node)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

QString bibtex5000() {
    // The export runs once per process, and both import benchmarks then read the identical text.
    // They call this before their loops, so the export is not timed.
    static const QString text =
        await(runtime().callFunctionForText("exportItems", {makeItems(5000), "bibtex"}));
    return text;
}

void BM_ImportBibtex5000_LvJSRuntime(benchmark::State& state) {
    const QString text = bibtex5000();
    await(runtime().callFunctionForImport("importItems", {text, ""})); // warm-up, as Node gets
    for (auto _ : state) {
        const QVariantList records = await(runtime().callFunctionForImport("importItems", {text, ""}));
        // 5000 is the count given to makeItems in bibtex5000 and must change with it. A quick but
        // incomplete import is thus reported as an error.
        if (records.size() != 5000)
            state.SkipWithError("not every entry was imported");
    }
}
BENCHMARK(BM_ImportBibtex5000_LvJSRuntime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportBibtex5000_Node(benchmark::State& state) {
    const QVariantList args{bibtex5000(), QString()};
    for (auto _ : state)
        state.SetIterationTime(nodeRun("importItems", args, 1) / 1000.0);
}
BENCHMARK(BM_ImportBibtex5000_Node)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A real bibliography of about the same size, full of LaTeX: TUGboat's
// 4,839 entries (texlive-bibtex-extra).
QString tugboat() {
    // Read once and kept. A file that is absent or unreadable gives an empty string, which both
    // callers test for before they start.
    static const QString text = [] {
        QFile file(QStringLiteral("/usr/share/texlive/texmf-dist/bibtex/bib/beebe/tugboat.bib"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return text;
}

void BM_ImportTugboat_LvJSRuntime(benchmark::State& state) {
    const QString text = tugboat();
    if (text.isEmpty()) {
        state.SkipWithError("tugboat.bib is missing (texlive-bibtex-extra)");
        // Without this return the benchmark would go on to import an empty text.
        return;
    }
    await(runtime().callFunctionForImport("importItems", {text, ""})); // warm-up, as Node gets
    for (auto _ : state)
        benchmark::DoNotOptimize(await(runtime().callFunctionForImport("importItems", {text, ""})));
}
BENCHMARK(BM_ImportTugboat_LvJSRuntime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportTugboat_Node(benchmark::State& state) {
    const QString text = tugboat();
    if (text.isEmpty()) {
        state.SkipWithError("tugboat.bib is missing (texlive-bibtex-extra)");
        return;
    }
    const QVariantList args{text, QString()};
    for (auto _ : state)
        state.SetIterationTime(nodeRun("importItems", args, 1) / 1000.0);
}
BENCHMARK(BM_ImportTugboat_Node)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// From construction to the first answer, which waits for the bundle to load.
void BM_RuntimeStartup(benchmark::State& state) {
    for (auto _ : state) {
        // The runtime is local to the loop body, so its destruction falls inside the timed
        // iteration as well. Default options are enough, because the expression needs no style.
        LvJSRuntime fresh{LvJSRuntime::Options{}};
        benchmark::DoNotOptimize(await(fresh.evaluate("typeof citeItems")));
    }
}
BENCHMARK(BM_RuntimeStartup)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

// Cite-key costs: keys for 100,000 items with the default pattern against a
// hand-written function making the same keys with the same ICU calls; the
// pattern editor's keystroke step (new formatter, setRule, format of a sample
// item); and a 1,000-item Markdown bibliography through LvJSRuntime with the
// default prefix rule against an empty one. The first parse of the process is
// measured before any benchmark runs and printed in the context.
#include "lib/records/DbItemAttributes.h"
#include "lib/text/citation/CitationResources.h"
#include "lib/text/citation/CitationStyleRuleExport.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "lib/text/citekey/CitationPrefix.h"
#include "lib/text/citekey/JabrefFomatter.h"
#include "lib/text/citekey/JabrefPattern.h"
#include "lib/text/citekey/LvJabrefListener.h"
#include "lib/util/LvUtil.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

using namespace lv;

namespace {

// handWrittenKey builds this same pattern by hand, so a change here needs a matching change there.
const QString defaultPattern = QStringLiteral("[auth]_[veryshorttitle]_[year]");

// Depends on the index alone, so every run sees the same data. Item 5 has type "cp", title "The
// Art of War, part 5", authors "山田 太郎" and "John Smith", date "1905-06" and pages "6-25".
QVariantMap makeItem(int i) {
    static const QStringList types = {"aw",   "au",   "bk", "bks",  "cs", "cp",  "doc", "film",
                                      "hear", "jour", "lt", "mgza", "ms", "npa", "pt",  "pc",
                                      "ps",   "rb",   "rt", "st",   "ts", "vd",  "gnrc"};
    static const QStringList people = {
        "John Smith", "Ludwig van Beethoven", "张三",      "Marie Curie", "Jean de La Fontaine",
        "山田 太郎",  "Ada Lovelace",         "Émile Zola"};
    static const QStringList titles = {"On the subject number %1 and its history", "The Art of War, part %1",
                                       "État-major et logistique %1", "Über die Natur der Dinge %1"};
    return QVariantMap{
        {"id", QStringLiteral("key%1").arg(i)},
        {"__citeKey", QStringLiteral("key%1").arg(i)},
        {"doctype", types[i % types.size()]},
        {"title", titles[i % titles.size()].arg(i)},
        {"au0", QStringList{people[i % people.size()], people[(i * 3 + 1) % people.size()]}},
        {"date", QStringLiteral("%1-%2").arg(1900 + i % 120).arg(1 + i % 12, 2, 10, QLatin1Char('0'))},
        {"container", "Journal of Examples"},
        {"page", QStringLiteral("%1-%2").arg(i % 500 + 1).arg(i % 500 + 20)},
        {"distr", "Example Press"},
    };
}

const QVariantList& items100k() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. Both key benchmarks fetch it before their loops, which leaves the building out
    // of the timing and gives them equal input.
    static const QVariantList items = [] {
        QVariantList list;
        for (int i = 0; i < 100000; ++i)
            list.append(makeItem(i));
        return list;
    }();
    return items;
}

// The default pattern's key written out by hand: the same helpers and ICU calls,
// without a tree, a listener or a marker table.
QString handWrittenKey(const QVariantMap& item) {
    QString name;
    // Author fields are tried in the order authors() gives them, and the first entry that formats
    // to something non-empty supplies the name. The inner break leaves one field's entries only,
    // so a second check after it stops the outer loop.
    for (const auto& key : DbItemAttributes::authors()) {
        for (const QString& entry : item.value(key.rawValue).toStringList()) {
            const QString formatted = LvJabrefListener::formatPersonName(entry, false, true);
            if (!formatted.isEmpty()) {
                name = formatted;
                break;
            }
        }
        if (!name.isEmpty())
            break;
    }
    const QStringList words = LvJabrefListener::titleWords(item.value("title").toString(), true, true, 1);
    // Stays empty when the date is missing or can't be parsed.
    QString year;
    if (const auto seconds = LvUtil::parseDateStringChecked(item.value("date").toString())) {
        // Creating an ICU calendar is costly, so each thread makes one and reuses it.
        // createInstance takes ownership of the time zone it is given, while getGMT returns one
        // that ICU owns, hence the clone.
        thread_local std::unique_ptr<icu::Calendar> calendar = [] {
            UErrorCode status = U_ZERO_ERROR;
            return std::unique_ptr<icu::Calendar>(icu::Calendar::createInstance(
                icu::TimeZone::getGMT()->clone(), icu::Locale::getDefault(), status));
        }();
        UErrorCode status = U_ZERO_ERROR;
        // UDate counts milliseconds since 1970, so seconds are multiplied: 86400 becomes 86400000,
        // which is 2 January 1970 and gives the year 1970. The GMT calendar keeps the result
        // independent of the machine's time zone.
        calendar->setTime(UDate(*seconds) * 1000.0, status);
        year = QString::number(calendar->get(UCAL_YEAR, status));
    }
    // Both underscores are written even when a part is empty: the name "Smith" without title or
    // date gives "Smith__".
    return name + QLatin1Char('_') + (words.isEmpty() ? QString() : words.first()) + QLatin1Char('_') + year;
}

void BM_KeysDefaultPattern100k(benchmark::State& state) {
    const QVariantList& items = items100k();
    JabrefFomatter formatter;
    // The rule is set once, outside the loop, so only formatting is timed. BM_EditorKeystroke
    // measures the case where setting the rule counts too.
    formatter.setRule(defaultPattern);
    for (auto _ : state) {
        for (const QVariant& item : items)
            benchmark::DoNotOptimize(formatter.format(item.toMap()));
    }
    // Lets the library report keys per second; each iteration makes 100,000 of them.
    state.SetItemsProcessed(state.iterations() * items.size());
}
BENCHMARK(BM_KeysDefaultPattern100k)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_KeysHandWritten100k(benchmark::State& state) {
    const QVariantList& items = items100k();
    for (auto _ : state) {
        // The toMap call is repeated here as in the formatter's benchmark, so that its cost weighs
        // equally on both sides.
        for (const QVariant& item : items)
            benchmark::DoNotOptimize(handWrittenKey(item.toMap()));
    }
    state.SetItemsProcessed(state.iterations() * items.size());
}
BENCHMARK(BM_KeysHandWritten100k)->Unit(benchmark::kMillisecond)->MinTime(3);

// The editor's check on every keystroke, after warm-up; the text changes each time.
void BM_EditorKeystroke(benchmark::State& state) {
    const QVariantMap sample = {{"au0", QStringList{"John Smith", "Mary Jones", "Ann Lee"}},
                                {"title", "The Quick Brown Fox Jumps"},
                                {"date", "2015-08-17"},
                                {"jrnl", "Journal of Examples"}};
    const QString rule = QStringLiteral("[auth:lower]_[shorttitle2_1:(untitled)]_[year]-[Journal:abbr]");
    int n = 0;
    for (auto _ : state) {
        JabrefFomatter formatter;
        // The suffix runs from 0 to 999 and starts again, so a given rule text returns only after
        // 1,000 iterations.
        formatter.setRule(rule + QString::number(n++ % 1000));
        benchmark::DoNotOptimize(formatter.format(sample));
    }
}
// Prints the mean, median and spread of the ten repetitions instead of each run.
BENCHMARK(BM_EditorKeystroke)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

QString readStyle(const QString& id) {
    QFile file(QDir(citation::cslStylesDir()).filePath(id + QStringLiteral(".csl")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

LvJSRuntime& runtime() {
    static LvJSRuntime* instance = [] {
        // The formatter is set on the class, not on an instance. Doing it before the runtime is
        // constructed means that no bibliography made through this function can start without it.
        LvJSRuntime::setCitationPrefixFormatter(citekey::formatCitationPrefix);
        LvJSRuntime::Options options;
        options.locale = QStringLiteral("en-US");
        options.readStyle = readStyle;
        return new LvJSRuntime(options);
    }();
    return *instance;
}

// Polls until the future has an outcome; a failure ends the process. The sleep can delay the
// return by some 200 microseconds of wall time, but a sleeping thread uses almost no processor
// time, which is what the bibliography benchmarks measure.
QString await(const LvJSFuture<QString>& future) {
    for (;;) {
        if (auto outcome = future.result()) {
            if (outcome->isFailure())
                qFatal("%s", qPrintable(outcome->error().message()));
            return outcome->value();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Adds up the processor time of all threads in the process, so work on the runtime's thread is
// included. The nanosecond part is scaled to seconds: 2 s and 500,000,000 ns give 2.5.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Both prefix benchmarks run this body with the same items and style. Only the prefix rule
// differs, so the gap between their results is the cost of the prefix.
void markdownBibliography(benchmark::State& state, const QString& prefixRule) {
    QVariantList items;
    for (int i = 0; i < 1000; ++i)
        items.append(makeItem(i));
    const CitationStyleRuleExport rule{"markdown", "en-US", {{"_all_", "apa"}}};
    // Also builds the shared runtime and installs the prefix formatter when this is the first use,
    // which keeps that work out of the measured iterations.
    await(runtime().citeItems(items, rule, prefixRule)); // warm-up
    // The work runs on the runtime's thread: the process's CPU time, which a
    // loaded machine disturbs less than the wall clock, is the measure.
    for (auto _ : state) {
        const double start = processCpuSeconds();
        benchmark::DoNotOptimize(await(runtime().citeItems(items, rule, prefixRule)));
        state.SetIterationTime(processCpuSeconds() - start);
    }
}

void BM_MarkdownBibliography1000DefaultPrefix(benchmark::State& state) {
    // Once C++ has read the escapes, a single backslash stands before each outer bracket, while
    // the brackets around Citation have none. The rule ends with a space.
    markdownBibliography(state, QStringLiteral("\\[#[Citation]\\]: "));
}
BENCHMARK(BM_MarkdownBibliography1000DefaultPrefix)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(5);

void BM_MarkdownBibliography1000EmptyPrefix(benchmark::State& state) {
    // The null string is the baseline to subtract from the default prefix's result.
    markdownBibliography(state, QString());
}
BENCHMARK(BM_MarkdownBibliography1000EmptyPrefix)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5);

} // namespace

// Written out instead of using the library's ready-made main, because the first parse has to be
// timed before any benchmark or runtime has parsed a pattern.
int main(int argc, char** argv) {
    // The first parse pays for the ATN deserialisation's caches and the first decisions.
    const auto start = std::chrono::steady_clock::now();
    // The result is dropped; only the elapsed time matters.
    JabrefPattern::parse(defaultPattern);
    const double firstParse =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Must come before the benchmarks are run, because the context is printed at the start of the
    // report.
    benchmark::AddCustomContext("first_parse_ms", std::to_string(firstParse));
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv. Anything left over is reported and ends the
    // program with 1, so a mistyped option doesn't start a long run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

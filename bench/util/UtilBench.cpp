/*
 * Times three text helpers on fixed inputs: parsing a date, cutting a marked snippet out of a long
 * text, and sorting titles by locale. Each benchmark builds its input before the timed loop, so
 * only the helper call is measured. The result goes to DoNotOptimize, without which the compiler
 * could drop a call whose result is unused.
 */
#include "lib/util/LvUtil.h"
#include "lib/util/SequenceHelpers.h"
#include "lib/util/StringHelpers.h"

#include <unicode/locid.h>

#include <benchmark/benchmark.h>

#include <random>

namespace {

const QStringList& words() {
    static const QStringList list =
        QStringLiteral("analysis of the citation network reading notes library draft review "
                       "quantum biology über naïve résumé item chapter volume study")
            .split(u' ');
    return list;
}

// Each title has 3 to 8 words (3 plus a remainder of 0 to 5) and ends in a number below 500. The
// fixed seed makes each call with the same count return the same list, so runs can be compared.
QStringList makeTitles(int count) {
    std::mt19937 random(42);
    QStringList titles;
    titles.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString title;
        const int length = 3 + int(random() % 6);
        for (int w = 0; w < length; ++w) {
            title += words()[qsizetype(random() % words().size())] + u' ';
        }
        title += QString::number(random() % 500);
        titles.append(title);
    }
    return titles;
}

// ICU's default locale belongs to the whole process, so this outlasts the benchmark that calls it.
// It keeps collation that follows the default from varying with the machine's settings.
void useEnglish() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
}

// Every automatic format is tried and fails.
void BM_ParseDateStringWorstCase(benchmark::State& state) {
    const QString garbage = QStringLiteral("not a date at all");
    for (auto _ : state) {
        benchmark::DoNotOptimize(lv::LvUtil::parseDateString(garbage));
    }
}
BENCHMARK(BM_ParseDateStringWorstCase);

void BM_ParseDateStringIso(benchmark::State& state) {
    const QString iso = QStringLiteral("2020-01-02T03:04:05Z");
    for (auto _ : state) {
        benchmark::DoNotOptimize(lv::LvUtil::parseDateString(iso));
    }
}
BENCHMARK(BM_ParseDateStringIso);

// A 1 MB text whose term occurs near the middle and again near the end.
void BM_SnippetOneMegabyte(benchmark::State& state) {
    QString text;
    while (text.size() < 512 * 1024) {
        text += QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ");
    }
    text += QStringLiteral("The quantum entanglement of photons. ");
    while (text.size() < 1024 * 1024) {
        text += QStringLiteral("Sed do eiusmod tempor incididunt ut labore et dolore magna. ");
    }
    text += QStringLiteral("Entanglement again.");
    for (auto _ : state) {
        benchmark::DoNotOptimize(lv::snippet(text, QStringLiteral("entanglement"), 100,
                                             std::pair<QString, QString>{"<b>", "</b>"},
                                             QStringLiteral("...")));
    }
    // A QString holds two bytes per UTF-16 unit, hence the factor 2: a pass counts as about 2 MB,
    // however much of the text the call reads.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_SnippetOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_LocalizedSortTitles(benchmark::State& state) {
    useEnglish();
    const QStringList titles = makeTitles(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(lv::localizedStandardSorted(titles, true));
    }
}
BENCHMARK(BM_LocalizedSortTitles)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

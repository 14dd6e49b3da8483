// The toolbar search's result list against a plain list of the same snippets:
// 200 hits in three sections shown and repainted, as after the last keystroke's
// search delivers.

#include "app/window/library/LibraryToolbarSearchField.h"
#include "bench/app/BenchApp.h"

#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace lv;

// Feeds the same 200 snippets to the search field's result list and to a plain QListView, and
// times setting the rows and grabbing the widget. The application has to exist before any widget,
// so both benchmarks call this function first; it makes one offscreen instance and keeps it, with
// its home folder, in statics.
QApplication& app() {
    static QTemporaryDir home;
    static auto instance = bench::makeOffscreenApp(home, QStringLiteral("SearchListBench"));
    return *instance;
}

// Gives 67 notes, 67 assets and 66 annotations, 200 hits in all. The number n runs on across the
// sections, from 0 to 199, so no two snippets are alike. The bare snippets also go to the out
// parameter, which gives the plain list the same text.
std::vector<SearchResultSection> sections(QStringList* snippets) {
    std::vector<SearchResultSection> out;
    int n = 0;
    for (auto type : {SearchResultType::note, SearchResultType::asset, SearchResultType::annotation}) {
        SearchResultSection section{type, {}};
        for (int i = 0; i < (type == SearchResultType::annotation ? 66 : 67); ++i, ++n) {
            const QString snippet =
                QStringLiteral("...the <b>orchard</b> by the river, number %1, and the apples...").arg(n);
            snippets->append(snippet);
            section.values.push_back({QString::number(n), QStringLiteral("item"), QStringLiteral("Title %1").arg(n),
                                      SearchResults::makeDisplay(snippet, {}), std::nullopt});
        }
        out.push_back(std::move(section));
    }
    return out;
}

void BM_ResultList200Hits(benchmark::State& state) {
    app();
    LibraryToolbar::SearchField field;
    field.resize(260, 30);
    QStringList snippets;
    const auto hits = sections(&snippets);
    QWidget* list = field.resultListView();
    // The same 260 by 500 as the plain list, so both paint an equal area.
    list->resize(260, 500);
    list->show();
    for (auto _ : state) {
        field.updateResults(hits);
        benchmark::DoNotOptimize(list->grab());
    }
}
BENCHMARK(BM_ResultList200Hits)->Unit(benchmark::kMillisecond);

void BM_PlainListView200Snippets(benchmark::State& state) {
    app();
    QListView view;
    QStringListModel model;
    view.setModel(&model);
    view.resize(260, 500);
    view.show();
    QStringList snippets;
    // Called only for the snippets it appends; the sections it returns are not needed here.
    sections(&snippets);
    for (auto _ : state) {
        model.setStringList(snippets);
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_PlainListView200Snippets)->Unit(benchmark::kMillisecond);

} // namespace

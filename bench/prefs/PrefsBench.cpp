// The preferences window over a catalogue of 10,000 citation styles and a
// library with 10 style rules of 3 entries each, on the offscreen platform:
// the window opened and first painted (beside an empty window of the same
// size); the export pane built and painted (beside as many plain QComboBoxes
// over one shared model of the styles); the citation style pane (beside a
// plain QTableView of the same rows). Run with
// --benchmark_enable_random_interleaving=true to interleave the repetitions.

#include "app/app/PreferenceWindow.h"
#include "app/preferences/CiteRuleBlock.h"
#include "app/preferences/LibraryPreferenceView.h"
#include "app/preferences/PrefCitationStyle.h"
#include "app/preferences/PrefExportation.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/AppGlobals.h"
#include "bench/app/BenchApp.h"
#include "bench/support/BenchLibrary.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "lib/text/citation/CSLManager.h"
#include "platform/container/AppGroupContainer.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace lv;

// The file names below pad the number to five digits, which fits every index under this count. The
// constructor stops the run if the catalogue reports fewer styles than this.
constexpr int styleCount = 10000;
constexpr int ruleCount = 10;

// Members are destroyed in reverse order: the fixture lets go of the store, then the library, then
// the application, and the directory holding their files goes last. Keep dir first when adding
// members.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<QApplication> app;
    std::shared_ptr<LvDbLibrary> library;
    std::shared_ptr<LvDbStore> store;

    Fixture() {
        // The styles the catalogue reads instead of Debian's.
        const QString styles = dir.filePath(QStringLiteral("csl/styles"));
        QDir().mkpath(styles);
        for (int i = 0; i < styleCount; ++i) {
            // The number is padded in the file name only: style 42 is written to style-00042.csl,
            // while its title and id carry a plain 42.
            QFile file(QStringLiteral("%1/style-%2.csl").arg(styles).arg(i, 5, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write the styles");
            // The single arg(i) fills both %1 markers, since QString replaces every occurrence of
            // the lowest-numbered one.
            file.write(
                QStringLiteral("<?xml version=\"1.0\"?><style xmlns=\"http://purl.org/net/xbiblio/csl\" "
                               "version=\"1.0\"><info><title>Journal of Style Number %1</title>"
                               "<id>http://www.zotero.org/styles/style-%1</id>"
                               "<updated>2024-12-30T12:00:00+00:00</updated></info></style>")
                    .arg(i)
                    .toUtf8());
        }
        // Set before the first call to CSLManager in this constructor, so that the variable is in
        // place when the catalogue is asked for. The temporary UTF-8 bytes live until the call
        // ends, and setenv copies them.
        setenv("LV_CSL_DIR", dir.filePath(QStringLiteral("csl")).toUtf8().constData(), 1);
        app = bench::makeOffscreenApp(dir, QStringLiteral("LorvaneBench"));
        setupInterfaceThemes(nullptr);
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        setAppSupportDirectory(dir.filePath(QStringLiteral("AppSupport")));
        const QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
        LvDbLibrary::createLibrary(package);
        library = bench::openWithStore(package);
        // The test also assigns the store, and the short circuit keeps store() from being called
        // on a null library.
        if (!library || !(store = library->store()))
            qFatal("the library did not open");
        const auto catalogue = CSLManager::shared().styles();
        // More styles than were written are accepted. Passing this check also means the modulo
        // below never divides by zero.
        if (catalogue.size() < styleCount)
            qFatal("the catalogue has %d styles", int(catalogue.size()));
        QList<CitationStyleRule> rules;
        for (int r = 0; r < ruleCount; ++r) {
            // Spreads the picks over the catalogue: rule 2, entry 1 takes index 2 * 997 + 31 =
            // 2025. The largest is 9 * 997 + 62 = 9035, below styleCount, so nothing wraps and the
            // 30 entries name 30 different positions.
            const auto styleOf = [&](int k) { return catalogue[(r * 997 + k * 31) % catalogue.size()].id; };
            rules << CitationStyleRule(ExportationID::fromCiteStyleRuleID(QString::number(r)),
                                       QStringLiteral("Rule %1").arg(r), CitationStyleRule::Format::text,
                                       QString(),
                                       {CitationStyleRule::Style(QStringLiteral("book"), styleOf(0)),
                                        CitationStyleRule::Style(QStringLiteral("jour"), styleOf(1)),
                                        CitationStyleRule::Style(std::nullopt, styleOf(2))});
        }
        store->userPreference().updateIf([&](std::shared_ptr<UserPreference>& prefs) {
            prefs->setCiteStyleRules(rules);
            return true;
        });
        PreferenceWindow::installContentFactory(
            [](const std::shared_ptr<LvDbStore>& s) -> QWidget* { return new LibraryPreferenceView(s); });
        // The lists every run shares, made once as in the program.
        citerule::styleItems();
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

// Times making, showing and painting one widget per iteration. The make callable may return a
// pointer to a derived widget, which converts to QWidget here. Calling fixture() ahead of the loop
// keeps the costly setup off the clock.
template <class Make> void paintEach(benchmark::State& state, Make make) {
    fixture();
    for (auto _ : state) {
        std::unique_ptr<QWidget> widget = make();
        widget->show();
        // grab() renders synchronously, so the paint falls inside the timed part without waiting
        // for the event loop.
        benchmark::DoNotOptimize(widget->grab());
        state.PauseTiming();
        // Destruction and the events it leaves behind are handled while the clock is stopped, so
        // that they don't count towards this iteration or the next.
        widget.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_PreferenceWindowFirstPaint(benchmark::State& state) {
    paintEach(state, [] { return std::make_unique<PreferenceWindow>(fixture().store, nullptr); });
}
void BM_EmptyWindowFirstPaint(benchmark::State& state) {
    paintEach(state, [] {
        auto window = std::make_unique<QWidget>();
        window->resize(PreferenceWindow::contentWidth, PreferenceWindow::contentHeight);
        return window;
    });
}

// Builds one pane just to count its combo boxes, nested ones included, and keeps the number for
// later calls. The count sizes the baseline, so both benchmarks handle equally many boxes.
int exportComboBoxes() {
    static const int count = [] {
        PrefExportation pane(fixture().store);
        return int(pane.findChildren<QComboBox*>().size());
    }();
    return count;
}

void BM_ExportPane(benchmark::State& state) {
    paintEach(state, [] {
        auto pane = std::make_unique<PrefExportation>(fixture().store);
        pane->resize(600, 2000);
        return std::unique_ptr<QWidget>(std::move(pane));
    });
    // Asked for after the loop, so the extra pane built for counting is not timed.
    state.counters["comboBoxes"] = exportComboBoxes();
}
void BM_PlainComboBoxesOnOneModel(benchmark::State& state) {
    // Must come before the model below: it goes through fixture(), which sets up the style
    // directory the catalogue needs.
    const int count = exportComboBoxes();
    // Filled once, before timing starts, and kept for the whole process. A combo box doesn't own a
    // model set on it, so the model outlasts the boxes destroyed after each iteration.
    static QStandardItemModel* model = [] {
        auto* m = new QStandardItemModel;
        for (const CSLStyle& style : CSLManager::shared().styles())
            m->appendRow(new QStandardItem(style.name));
        return m;
    }();
    paintEach(state, [count] {
        auto widget = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(widget.get());
        for (int i = 0; i < count; ++i) {
            // Made without a parent; adding it to the layout hands it to the widget, which deletes
            // it.
            auto* box = new QComboBox;
            // Sized as the pane's pop-ups are: the default policy measures
            // all 10,000 entries in every box (9.5 s for 71 boxes).
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setModel(model);
            // Each box selects a different row, so with 71 boxes the current rows are 0 to 70.
            box->setCurrentIndex(i);
            layout->addWidget(box);
        }
        widget->resize(600, 2000);
        return widget;
    });
    state.counters["comboBoxes"] = count;
}

void BM_StylePane(benchmark::State& state) {
    paintEach(state, [] {
        auto pane = std::make_unique<PrefCitationStyle>();
        pane->resize(600, 500);
        return std::unique_ptr<QWidget>(std::move(pane));
    });
}

// The same rows and texts in a table with nothing of its own.
class PlainRows final : public QAbstractTableModel {
public:
    explicit PlainRows(QList<CSLStyle> styles) : styles_(std::move(styles)) {}
    int rowCount(const QModelIndex& = {}) const override { return int(styles_.size()); }
    int columnCount(const QModelIndex& = {}) const override { return 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Other roles get an invalid variant, which leaves fonts, colours and alignment to the
        // view's defaults.
        if (role != Qt::DisplayRole)
            return {};
        const CSLStyle& style = styles_.at(index.row());
        return index.column() == 0 ? style.name : style.mtime.date().toString(Qt::ISODate);
    }

private:
    QList<CSLStyle> styles_;
};

void BM_PlainTableView(benchmark::State& state) {
    paintEach(state, [] {
        auto table = std::make_unique<QTableView>();
        table->setModel(new PlainRows(CSLManager::shared().styles()));
        // setModel() takes no ownership, so parenting the model to the table is what frees it with
        // each iteration's widget. Making the model is part of the timed work.
        table->model()->setParent(table.get());
        table->resize(600, 500);
        return std::unique_ptr<QWidget>(std::move(table));
    });
}

// Fixed iterations replace the library's own search for a count: each benchmark paints 10 widgets
// in each of 5 repetitions.
BENCHMARK(BM_PreferenceWindowFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);
BENCHMARK(BM_EmptyWindowFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);
BENCHMARK(BM_ExportPane)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);
BENCHMARK(BM_PlainComboBoxesOnOneModel)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);
BENCHMARK(BM_StylePane)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);
BENCHMARK(BM_PlainTableView)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, [] {
        // The pointer is tested because only benchmark bodies ask for the fixture, and a run that
        // merely lists the benchmarks executes none.
        if (auto* made = bench::madeFixture<Fixture>()) {
            // The fixture gives up its share of the store before the library is closed.
            made->store.reset();
            if (made->library)
                made->library->close();
        }
    });
}

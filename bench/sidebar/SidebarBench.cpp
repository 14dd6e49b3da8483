// The filter lists and the filter bar against Qt's plain widgets: the first
// paint of 50,000 values, renaming one of them, and a keystroke in the bar.
#include "app/component/declarative/CustomList.h"
#include "app/component/declarative/CustomTextField.h"
#include "app/themes/InterfaceThemes.h"
#include "app/window/library/filter/FilterList.h"
#include "app/window/library/filter/ItemTableFilterbar.h"
#include "lib/prefs/UIThemeManager.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace lv;

QStringList values(int n, int renamed = -1) {
    QStringList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out << (i == renamed ? QStringLiteral("Renamed author %1").arg(i)
                             : QStringLiteral("Author number %1").arg(i));
    return out;
}

FilterList::DataProvider provider(const QStringList& authors) {
    FilterList::DataProvider p;
    p.data = {{DbDocKeyConst::itemAuthor0, QStringLiteral("Authors"), authors}};
    p.selectValues = [](const FilterList::Selection&) {};
    return p;
}

// The list made, shown and painted once, as when the item views open it.
void BM_FilterListFirstPaint50k(benchmark::State& state) {
    const QStringList authors = values(50000);
    QImage frame(260, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        CustomList<FilterList::DataProvider> list(provider(authors), [] { return new QWidget; });
        list.resize(260, 600);
        list.show();
        QCoreApplication::processEvents();
        list.render(&frame);
    }
}
BENCHMARK(BM_FilterListFirstPaint50k)->Unit(benchmark::kMillisecond);

// Qt's list measures every row's text unless told that all rows are alike.
void plainFirstPaint(benchmark::State& state, bool uniform) {
    const QStringList authors = values(50000);
    QImage frame(260, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QStringListModel model(authors);
        QListView list;
        list.setUniformItemSizes(uniform);
        list.setModel(&model);
        list.resize(260, 600);
        list.show();
        QCoreApplication::processEvents();
        list.render(&frame);
    }
}

void BM_PlainListFirstPaint50k(benchmark::State& state) {
    plainFirstPaint(state, false);
}
BENCHMARK(BM_PlainListFirstPaint50k)->Unit(benchmark::kMillisecond);

void BM_PlainUniformListFirstPaint50k(benchmark::State& state) {
    plainFirstPaint(state, true);
}
BENCHMARK(BM_PlainUniformListFirstPaint50k)->Unit(benchmark::kMillisecond);

// One value renamed by its owner: the new provider applied, laid out and painted.
void BM_FilterListRenameOne50k(benchmark::State& state) {
    const QStringList before = values(50000), after = values(50000, 25000);
    CustomList<FilterList::DataProvider> list(provider(before), [] { return new QWidget; });
    list.resize(260, 600);
    list.show();
    QCoreApplication::processEvents();
    QImage frame(260, 600, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        list.update(provider(flip ? before : after));
        QCoreApplication::processEvents();
        list.render(&frame);
        flip = !flip;
    }
}
BENCHMARK(BM_FilterListRenameOne50k)->Unit(benchmark::kMillisecond);

class TransientStore final : public Store {
public:
    TransientStore() { attachModules({state}); }
    const std::shared_ptr<Module<TransientUIState>> state = Module<TransientUIState>::make({});
};

// A key typed into the bar's field and the bar painted (the debounced write is
// not waited for).
void BM_FilterbarKeystroke(benchmark::State& state) {
    TransientStore store;
    ItemTableFilterbar bar(*store.state);
    bar.resize(700, 31);
    bar.show();
    QCoreApplication::processEvents();
    QImage frame(700, 31, QImage::Format_ARGB32_Premultiplied);
    QWidget* field = bar.textField()->field();
    int n = 0;
    for (auto _ : state) {
        if (++n % 40 == 0)
            static_cast<QLineEdit*>(field)->clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(field, &press);
        bar.render(&frame);
    }
}
BENCHMARK(BM_FilterbarKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QApplication app(argc, argv);
    lv::setupInterfaceThemes(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    lv::UIThemeManager::shared().waitForSettingsWrites();
    return 0;
}

// The item panel's lists against Qt's plain widgets: 50,000 authors after a
// statistics change until repainted, and 200 attachments painted warm.
#include "app/component/declarative/CustomList.h"
#include "app/themes/InterfaceThemes.h"
#include "app/window/library/itemview/panel/AssetList.h"
#include "app/window/library/itemview/panel/AttributeFilterList.h"
#include "bench/app/BenchApp.h"
#include "lib/records/DbAttachmentResolver.h"
#include "lib/util/LocalizedCompare.h"
#include "platform/docdb/Value.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QImage>
#include <QListView>
#include <QStandardItemModel>
#include <QStringListModel>

#include <benchmark/benchmark.h>

namespace {

using namespace lv;

ItemStatistics authors(int n, int round) {
    ItemStatistics stats;
    QSet<QString> values;
    values.reserve(n);
    for (int i = 0; i < n; ++i)
        values.insert(QStringLiteral("Author number %1").arg(i));
    // The change: one value renamed.
    values.insert(QStringLiteral("Renamed author %1").arg(round));
    stats.values.insert(DbDocKeyConst::itemAuthor0, values);
    return stats;
}

// A statistics change reaching the list: sections rebuilt and sorted, the list
// updated and painted.
void BM_AttributeFilterList50kChange(benchmark::State& state) {
    const ItemStatistics before = authors(50000, 0);
    const ItemStatistics after = authors(50000, 1);
    const auto select = DocumentView::Select::author({});
    CustomList<FilterList::DataProvider> list(AttributeFilterList::makeProvider({}, before, select),
                                              [] { return new QWidget; });
    list.resize(260, 600);
    list.show();
    QImage frame(260, 600, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        list.update(AttributeFilterList::makeProvider({}, flip ? after : before, select));
        QCoreApplication::processEvents();
        list.render(&frame);
    }
}
BENCHMARK(BM_AttributeFilterList50kChange)->Unit(benchmark::kMillisecond);

// The baseline: the same values sorted alike into a plain list, then painted.
void BM_PlainListView50kChange(benchmark::State& state) {
    const ItemStatistics before = authors(50000, 0);
    const ItemStatistics after = authors(50000, 1);
    QStringListModel model;
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(260, 600);
    view.show();
    QImage frame(260, 600, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const auto& set = (flip ? after : before).values.value(DbDocKeyConst::itemAuthor0);
        const QStringList unsorted(set.begin(), set.end());
        QStringList sorted;
        sorted.reserve(unsorted.size());
        for (const qsizetype i : localizedStandardOrder(unsorted, true))
            sorted.append(unsorted.at(i));
        model.setStringList(sorted);
        QCoreApplication::processEvents();
        view.render(&frame);
    }
}
BENCHMARK(BM_PlainListView50kChange)->Unit(benchmark::kMillisecond);

class PackageResolver final : public DbAttachmentResolver {
public:
    std::optional<QUrl> expandAttachmentURL(const QString& path, bool) const override {
        return QUrl::fromLocalFile(QStringLiteral("/library/") + path);
    }
    std::optional<QUrl> getFullAssetURL(const QString& path) const override { return expandAttachmentURL(path, false); }
};

QList<DbAsset> attachments(int n) {
    static const char* kinds[] = {"pdf", "png", "csv", "docx", "epub"};
    PackageResolver resolver;
    QList<DbAsset> out;
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("attachment %1.%2").arg(i).arg(kinds[i % 5]);
        docdb::Dictionary d;
        d.set(QStringLiteral("pathname"), name);
        d.set(QStringLiteral("path"), QStringLiteral("assets/") + name);
        d.set(QStringLiteral("item"), QStringLiteral("I"));
        out << DbAsset(QStringLiteral("a%1").arg(i), d, resolver);
    }
    return out;
}

// 200 rows in a tall list, painted again with icons and names already cached.
void BM_AssetList200Paint(benchmark::State& state) {
    AssetListDataProvider p;
    p.data = attachments(200);
    CustomList<AssetListDataProvider> list(p, [] { return new QWidget; });
    list.resize(300, 200 * 42);
    list.show();
    QCoreApplication::processEvents();
    QImage frame(300, 200 * 42, QImage::Format_ARGB32_Premultiplied);
    list.render(&frame); // warm
    for (auto _ : state) {
        list.render(&frame);
    }
}
BENCHMARK(BM_AssetList200Paint)->Unit(benchmark::kMillisecond);

void BM_PlainListView200Paint(benchmark::State& state) {
    QStandardItemModel model;
    for (const DbAsset& a : attachments(200))
        model.appendRow(new QStandardItem(AssetListDataSource::iconFor(a.fileURL.toLocalFile()), a.name));
    QListView view;
    view.setIconSize(QSize(24, 24));
    view.setModel(&model);
    view.resize(300, 200 * 42);
    view.show();
    QCoreApplication::processEvents();
    QImage frame(300, 200 * 42, QImage::Format_ARGB32_Premultiplied);
    view.render(&frame);
    for (auto _ : state) {
        view.render(&frame);
    }
}
BENCHMARK(BM_PlainListView200Paint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    const auto app = lv::bench::makeOffscreenApp(home, QStringLiteral("itemviews_bench"));
    lv::setupInterfaceThemes(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

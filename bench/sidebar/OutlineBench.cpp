// The sidebar outline against a plain QTreeView: one group renamed among 5,000
// groups (four levels, all expanded) and 1,000 tags, until the outline has
// repainted, against rebuilding a QStandardItemModel of the same tree.
#include "app/themes/InterfaceThemes.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/sidebar/SidebarOutlineModel.h"
#include "app/window/library/sidebar/SidebarOutlineView.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "bench/app/BenchApp.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/store/LvDbStore.h"
#include "platform/container/AppGroupContainer.h"

#include <QImage>
#include <QStandardItemModel>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

using namespace lv;

// Three levels of eight hold 8 + 64 + 512 = 584 groups, and a fourth of eight would stop at 4,680,
// so groupTree gives twelve children to each parent of the last level. That reaches 6,728 at most;
// a larger count here would silently yield a smaller tree.
constexpr int groupCount = 5000;
constexpr int tagCount = 1000;

DbGroup makeGroup(const QString& id, const QString& name) {
    DbGroup g(id, docdb::Dictionary{});
    g.name = name;
    return g;
}

// Eight top-level groups, each with eight children, down four levels, until 5,000.
LvDbModuleData::Group groupTree(int renamed = -1) {
    LvDbModuleData::Group tree;
    const QString root = DbDocIdConst::rootGroup.rawValue;
    // The root has to be in the payload first, because every group made below looks up its parent
    // there to add itself as a child.
    tree.payload.insert(root, makeGroup(root, QString()));
    QStringList level{root};
    int made = 0;
    for (int depth = 0; depth < 4 && made < groupCount; ++depth) {
        QStringList next;
        // Parents are filled in order until the count is reached. The last level has 5,000 - 584 =
        // 4,416 groups to place, so the first 368 of its 512 parents get twelve each and the other
        // 144 stay without children.
        for (const QString& parent : level)
            for (int i = 0; i < (depth == 3 ? 12 : 8) && made < groupCount; ++i, ++made) {
                const QString id = QStringLiteral("g%1").arg(made);
                DbGroup g = makeGroup(id, made == renamed ? QStringLiteral("Renamed group %1").arg(made)
                                                          : QStringLiteral("Group %1").arg(made));
                g.parentGroupId = parent;
                g.items = {QStringLiteral("i%1").arg(made)};
                tree.payload.insert(id, g);
                // The parent is always found: it is the root or was inserted in the previous pass.
                // Looking it up after the insert avoids holding an iterator across a change to the
                // payload.
                tree.payload.find(parent)->children << id;
                next << id;
            }
        level = next;
    }
    return tree;
}

QList<DbTag> tags() {
    QList<DbTag> list;
    for (int i = 0; i < tagCount; ++i) {
        DbTag t(QStringLiteral("t%1").arg(i), docdb::Dictionary{}, {});
        t.name = QStringLiteral("Tag %1").arg(i);
        t.color = DbColor{0.3, 0.6, 0.9, 1};
        list << t;
    }
    return list;
}

struct Fixture {
    // Members are built in this order and destroyed in reverse, so the directory exists before the
    // application that is given it and outlasts the store, the library and the application.
    QTemporaryDir home;
    std::unique_ptr<QApplication> app = bench::makeOffscreenApp(home, QStringLiteral("Lorvane"));
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<LvDbStore> store;
    std::unique_ptr<DevicePreference> device;

    Fixture() {
        setupInterfaceThemes(nullptr);
        AppGroupContainer::setWorkingDir(home.filePath(QStringLiteral("AppSupport")));
        // Only the two store hooks are replaced by the defaults; the others stay as they were.
        // This has to happen before the library is created and opened.
        LvDbHooks hooks = LvDbLibrary::hooks();
        const LvDbHooks defaults = LvDbLibrary::defaultHooks();
        hooks.makeStore = defaults.makeStore;
        hooks.stopStore = defaults.stopStore;
        LvDbLibrary::setHooks(hooks);
        const QString package = home.filePath(QStringLiteral("Bench.lvlib"));
        LvDbLibrary::createLibrary(package);
        lib = LvDbLibrary::open(package);
        store = lib->store();
        device = std::make_unique<DevicePreference>(home.filePath(QStringLiteral("device.json")), 1000000);
    }
    static Fixture& shared() {
        static Fixture f;
        return f;
    }
};

void BM_OutlineGroupRename(benchmark::State& state) {
    auto& f = Fixture::shared();
    SidebarOutlineViewController outline(f.store, nullptr, f.device.get());
    outline.resize(260, 800);
    outline.show();
    const auto plain = groupTree();
    // Group 4321 sits on the last level: 4321 - 584 = 3737, which is 311 * 12 + 5, so it is the
    // sixth child of g383 (72 + 311).
    const auto renamed = groupTree(4321);
    outline.updateTags(tags());
    outline.updateGroups(plain);
    // Expanding comes after the groups are set, since only rows that exist can be expanded. The
    // render below then keeps the first paint out of the timed loop.
    outline.outlineView()->expandAll();
    QImage frame(outline.size(), QImage::Format_ARGB32_Premultiplied);
    outline.render(&frame);
    bool flip = false;
    for (auto _ : state) {
        // The outline starts on the plain tree, so flipping first makes each iteration, the first
        // included, change exactly one name.
        flip = !flip;
        outline.updateGroups(flip ? renamed : plain);
        outline.render(&frame);
    }
}
BENCHMARK(BM_OutlineGroupRename)->Unit(benchmark::kMillisecond);

void BM_PlainTreeRebuild(benchmark::State& state) {
    const auto plain = groupTree();
    const auto renamed = groupTree(4321);
    const QList<DbTag> tagList = tags();
    QTreeView view;
    view.resize(260, 800);
    view.setHeaderHidden(true);
    view.show();
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const auto& groups = flip ? renamed : plain;
        auto* model = new QStandardItemModel(&view);
        auto* groupsRoot = new QStandardItem(QStringLiteral("Groups"));
        // A std::function, because the lambda calls itself by name for each child's own children.
        std::function<void(QStandardItem*, const QString&)> add = [&](QStandardItem* parent,
                                                                      const QString& id) {
            for (const QString& child : groups.payload.constFind(id)->children) {
                auto* item = new QStandardItem(groups.payload.constFind(child)->name);
                parent->appendRow(item);
                add(item, child);
            }
        };
        add(groupsRoot, DbDocIdConst::rootGroup.rawValue);
        auto* tagsRoot = new QStandardItem(QStringLiteral("Tags"));
        for (const DbTag& t : tagList)
            tagsRoot->appendRow(new QStandardItem(t.name));
        // Both subtrees are complete before they join the model, so their rows are added without a
        // model signal for each one.
        model->appendRow(groupsRoot);
        model->appendRow(tagsRoot);
        // The view does not own its model, so the old one is deleted here, after the view has let
        // go of it. In the first iteration it is null and the delete does nothing.
        QAbstractItemModel* old = view.model();
        view.setModel(model);
        delete old;
        // Expansion belongs to the replaced model's rows, so it has to be redone for each new
        // model and is part of the measured cost.
        view.expandAll();
        view.render(&frame);
    }
}
BENCHMARK(BM_PlainTreeRebuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Builds the application before any benchmark creates a widget, and keeps the library setup
    // out of the timings.
    Fixture::shared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Pending settings writes have to finish here, because _Exit ends the process without running
    // static destructors, the shared fixture's among them.
    UIThemeManager::shared().waitForSettingsWrites();
    std::_Exit(0);
}

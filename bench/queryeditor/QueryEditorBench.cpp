// The query editor's rows against plain widgets: a 200-condition rule in
// nested groups loaded until painted, against building as many plain rows of
// QComboBoxes and QLineEdits; a keystroke in one of its rows until repainted,
// against a keystroke in a plain QLineEdit among 200 plain rows; Search with
// such a rule over 100,000 items until the item table shows the result,
// against the store's selection of the same rule text alone.
#include "app/themes/InterfaceThemes.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/queryeditor/QueryEditorModel.h"
#include "app/window/library/itemview/table/queryeditor/QueryRuleEditorNS.h"
#include "app/window/library/itemview/table/queryeditor/RuleEditorView.h"
#include "bench/app/BenchApp.h"
#include "bench/support/BenchItemLibrary.h"
#include "lib/ops/AdvanceQuery.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/store/LvDbStore.h"
#include "platform/container/AppGroupContainer.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

using namespace lv;

constexpr int conditionCount = 200;

// Ten ANY groups of twenty conditions under one ALL group, ten per group nested
// one level deeper in an ALL group: odd conditions "title contains", even ones
// "author includes", each with the value given for its group and place.
QString nestedRule(const std::function<QString(int group, int place)>& value) {
    auto root = std::make_shared<QueryRule>();
    root->condition = QueryRule::GroupCondition::all;
    for (int g = 0; g < 10; ++g) {
        auto any = std::make_shared<QueryRule>();
        any->condition = QueryRule::GroupCondition::any;
        auto inner = std::make_shared<QueryRule>();
        inner->condition = QueryRule::GroupCondition::all;
        for (int i = 0; i < 20; ++i) {
            auto leaf = std::make_shared<QueryRule>();
            leaf->name = i % 2 ? QStringLiteral("title") : QStringLiteral("au0");
            leaf->op = i % 2 ? QStringLiteral("opStrContain") : QStringLiteral("opArrContain");
            leaf->value = value(g, i);
            (i < 10 ? any : inner)->ruleset.push_back(leaf);
        }
        any->ruleset.push_back(inner);
        root->ruleset.push_back(any);
    }
    return root->encode();
}

QString bigRule(const QString& marker) {
    return nestedRule([&](int g, int i) { return QStringLiteral("%1 %2 %3").arg(marker).arg(g).arg(i); });
}

struct Fixture {
    QTemporaryDir home;
    std::unique_ptr<QApplication> app = bench::makeOffscreenApp(home, QStringLiteral("Lorvane"));
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<LvDbStore> store;

    Fixture() {
        setupInterfaceThemes(nullptr);
        AppGroupContainer::setWorkingDir(home.filePath(QStringLiteral("AppSupport")));
        LvDbHooks hooks = LvDbLibrary::hooks();
        const LvDbHooks defaults = LvDbLibrary::defaultHooks();
        hooks.makeStore = defaults.makeStore;
        hooks.stopStore = defaults.stopStore;
        LvDbLibrary::setHooks(hooks);
        const QString package = home.filePath(QStringLiteral("Bench.lvlib"));
        LvDbLibrary::createLibrary(package);
        lib = LvDbLibrary::open(package);
        store = lib->store();
    }
    static Fixture& shared() {
        static Fixture f;
        return f;
    }
};

// Renders the whole content, as the first paint of a tall panel would.
void paint(QWidget* content) {
    content->adjustSize();
    QImage frame(content->size().boundedTo(QSize(1200, 8000)), QImage::Format_ARGB32_Premultiplied);
    content->render(&frame);
}

void BM_RuleEditorLoad(benchmark::State& state) {
    auto& f = Fixture::shared();
    const QString a = bigRule(QStringLiteral("a"));
    const QString b = bigRule(QStringLiteral("b"));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        QueryRuleEditorNS rules(f.store);
        RuleEditorView view(rules.editor(), rules);
        view.resize(1000, 150);
        rules.loadRule(flip ? a : b);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        paint(view.widget());
    }
}
BENCHMARK(BM_RuleEditorLoad)->Unit(benchmark::kMillisecond);

void BM_PlainRowsBuild(benchmark::State& state) {
    QStringList attributes;
    for (int i = 0; i < 51; ++i)
        attributes << QStringLiteral("Attribute %1").arg(i);
    QStringList operators{"contains", "does not contain", "begins with", "ends with",
                          "is",       "is not",           "is empty",    "is not empty"};
    for (auto _ : state) {
        QScrollArea area;
        area.resize(1000, 150);
        area.setWidgetResizable(true);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        for (int r = 0; r < conditionCount + 21; ++r) {
            auto* line = new QWidget(content);
            auto* row = new QHBoxLayout(line);
            auto* attribute = new QComboBox(line);
            attribute->addItems(attributes);
            auto* op = new QComboBox(line);
            op->addItems(operators);
            row->addWidget(attribute);
            row->addWidget(op);
            row->addWidget(new QLineEdit(QStringLiteral("value %1").arg(r), line));
            column->addWidget(line);
        }
        area.setWidget(content);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        paint(content);
    }
}
BENCHMARK(BM_PlainRowsBuild)->Unit(benchmark::kMillisecond);

void type(QLineEdit* field, int n) {
    const QString letter = QString(QChar(u'a' + n % 26));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + n % 26, Qt::NoModifier, letter);
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + n % 26, Qt::NoModifier, letter);
    QCoreApplication::sendEvent(field, &release);
}

void BM_RuleEditorKeystroke(benchmark::State& state) {
    auto& f = Fixture::shared();
    QueryRuleEditorNS rules(f.store);
    RuleEditorView view(rules.editor(), rules);
    view.resize(1000, 150);
    rules.loadRule(bigRule(QStringLiteral("k")));
    view.show();
    QCoreApplication::processEvents();
    auto* field = qobject_cast<QLineEdit*>(rules.editor().row(3).backing->textField()->control());
    field->setFocus();
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : state) {
        type(field, n++);
        if (field->text().size() > 40)
            field->clear();
        view.render(&frame);
    }
}
BENCHMARK(BM_RuleEditorKeystroke)->Unit(benchmark::kMicrosecond);

void BM_PlainLineEditKeystroke(benchmark::State& state) {
    QScrollArea area;
    area.resize(1000, 150);
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    QLineEdit* target = nullptr;
    for (int r = 0; r < conditionCount; ++r) {
        auto* line = new QWidget(content);
        auto* row = new QHBoxLayout(line);
        row->addWidget(new QComboBox(line));
        row->addWidget(new QComboBox(line));
        auto* field = new QLineEdit(line);
        row->addWidget(field);
        column->addWidget(line);
        if (r == 1)
            target = field;
    }
    area.setWidget(content);
    area.show();
    QCoreApplication::processEvents();
    target->setFocus();
    QImage frame(area.size(), QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : state) {
        type(target, n++);
        if (target->text().size() > 40)
            target->clear();
        area.render(&frame);
    }
}
BENCHMARK(BM_PlainLineEditKeystroke)->Unit(benchmark::kMicrosecond);

// The nested rule where only the first title condition of each ANY group can
// hold: in the first group "title contains <word>", in the others a space,
// which every title has. The result is the titles with <word>.
QString searchRule(const QString& word) {
    return nestedRule([&](int g, int i) {
        if (i == 1)
            return g == 0 ? word : QStringLiteral(" ");
        return QStringLiteral("zz%1x%2").arg(g).arg(i);
    });
}

constexpr int searchItemCount = 100000;

// 100,000 generated items through a real store with the query engine, an item
// table bound to it, and a query editor that is given in turn one of two rules whose
// results (about 1,500 items each) differ, so that every search changes what
// the table shows.
struct SearchFixture {
    static void prepare(test::TestLvDb& db) {
        db.database()->createIndex(QStringLiteral("IndexType"), {docdb::Expression::property(QStringLiteral("_t"))});
        db.queryEngine = std::make_shared<AdvanceQuery>();
    }
    bench::BenchItemLibrary library{(Fixture::shared(), searchItemCount), prepare};
    // The same items without a table: the baseline's store answers alone.
    bench::BenchItemLibrary bare{searchItemCount, prepare};
    std::shared_ptr<LvDbStore>& store = library.store;
    ItemTableView view;
    ItemTableDataSource source;
    // The rule texts the editor's rows read back, which Search sends.
    QString rules[2];
    int counts[2] = {0, 0};
    // Which rule the last search ran, kept across runs: with repetitions
    // interleaved, a run starting on the rule already shown would wait for
    // nothing.
    int last = 0;
    std::unique_ptr<QueryEditorModel> editor;
    QImage frame{QSize(900, 500), QImage::Format_ARGB32_Premultiplied};

    SearchFixture() {
        view.resize(900, 500);
        view.setDataSource(&source);
        view.makeColumn(QStringLiteral("title"), QStringLiteral("title"));
        source.bind(store, &view);
        editor = std::make_unique<QueryEditorModel>(store);
        for (int k = 0; k < 2; ++k) {
            editor->ruleEditor().loadRule(
                searchRule(k == 0 ? QStringLiteral("Deep learning") : QStringLiteral("Neural vision")));
            rules[k] = editor->ruleEditor().currentRuleText();
            select(*bare.store, rules[k]);
            counts[k] = int(bare.store->documentView().snapshot()->items.size());
        }
        if (counts[0] == counts[1] || counts[0] == 0 || counts[1] == 0)
            qFatal("search rules give %d and %d items", counts[0], counts[1]);
        // The table leaves all 100,000 items once, untimed: the runs then
        // measure searches between results of about 1,500 items.
        editor->search();
        bench::pumpUntil([&] { return source.rowCount() == counts[1]; });
        last = 1;
    }
    // The store's part alone: the selection resolved and published.
    static void select(LvDbStore& store, const QString& rule) {
        bool done = false;
        auto sub = store.setDocumentViewSelect(DocumentView::Select::advanceSearch(rule, std::nullopt))
                       .sink([&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
        bench::pumpUntil([&] { return done; });
    }
    static SearchFixture& shared() {
        static SearchFixture f;
        return f;
    }
};

void BM_QueryEditorSearch(benchmark::State& state) {
    auto& f = SearchFixture::shared();
    int k = f.last;
    for (auto _ : state) {
        k = f.last = 1 - f.last;
        // The rows are filled untimed: Search starts from rows on screen.
        state.PauseTiming();
        f.editor->ruleEditor().loadRule(f.rules[k]);
        state.ResumeTiming();
        f.editor->search();
        // The two results differ in size: the count tells the new one.
        bench::pumpUntil([&] { return f.source.rowCount() == f.counts[k]; });
        if (f.source.rowCount() != f.counts[k]) {
            state.SkipWithError(qPrintable(QStringLiteral("the table shows %1 rows, not %2 (store: %3)")
                                               .arg(f.source.rowCount())
                                               .arg(f.counts[k])
                                               .arg(f.store->documentView().snapshot()->items.size())));
            break;
        }
        f.view.render(&f.frame);
    }
}
BENCHMARK(BM_QueryEditorSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_SelectSearch(benchmark::State& state) {
    auto& f = SearchFixture::shared();
    int k = f.last;
    for (auto _ : state) {
        k = f.last = 1 - f.last;
        f.select(*f.bare.store, f.rules[k]);
    }
    if (int(f.bare.store->documentView().snapshot()->items.size()) != f.counts[k])
        state.SkipWithError("the store did not resolve the rule");
}
BENCHMARK(BM_SelectSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

} // namespace

int main(int argc, char** argv) {
    Fixture::shared();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UIThemeManager::shared().waitForSettingsWrites();
    std::_Exit(0);
}

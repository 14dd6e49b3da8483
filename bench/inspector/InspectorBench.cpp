// The overview tab and the tag menu beside their baselines in the same program:
// the overview's rows for 1,000 selected items, against reading those items
// and generating their cite keys; a tag menu of 1,000 tags built and laid out,
// against a QMenu of 1,000 QWidgetActions holding a QLabel each; a keystroke
// to the completion list over 20,000 candidates, after the first, against
// matching and marking them with the highlighter in a loop; the detail tab
// following a selection of one item of the same type, and of another type,
// until it has painted, against as many plain label and text rows refilled,
// and built anew.
#include "app/component/cocoa/AutoCompleteTextView.h"
#include "app/component/cocoa/StringHighlighter.h"
#include "app/themes/InterfaceThemes.h"
#include "app/window/library/itemview/panel/DetailEditorCoordinator.h"
#include "app/window/library/itemview/panel/GroupTagMenus.h"
#include "app/window/library/itemview/panel/OverviewPanel.h"
#include "bench/app/BenchApp.h"
#include "bench/support/BenchItemLibrary.h"
#include "lib/ops/CiteKeyOperations.h"
#include "lib/store/LvDbStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QWindow>

#include <benchmark/benchmark.h>

namespace {

using namespace lv;
using lv::bench::BenchItemLibrary;
using lv::bench::pumpUntil;

constexpr int count = 1000;

struct Shared {
    BenchItemLibrary library{count};
    QStringList ids;
    Shared() {
        const auto view = library.store->documentView().snapshot();
        for (auto it = view->itemCache.cbegin(); it != view->itemCache.cend() && ids.size() < count; ++it)
            ids << it.key();
        library.store->setSelectedItems(ids);
        pumpUntil(
            [&] { return library.store->transientUIState().snapshot()->selectedItems.size() == ids.size(); });
        QList<DbTag> tags;
        for (int i = 0; i < count; ++i) {
            DbTag tag(QStringLiteral("t%1").arg(i), {}, {});
            tag.name = QStringLiteral("Tag number %1").arg(i);
            tag.index = i;
            tags << tag;
        }
        library.store->tag().setValue({tags});
    }
    static Shared& get() {
        static Shared shared;
        return shared;
    }
};

void BM_OverviewOf1000Items(benchmark::State& state) {
    auto& s = Shared::get();
    OverviewPanel panel(s.library.store);
    panel.resize(260, 700);
    for (auto _ : state) {
        const ItemList items = selectedItemsOf(*s.library.store);
        panel.updateTitle(items);
        panel.updateFlag(items);
        panel.updateRating(items);
        panel.updateGroup(items);
        panel.updateTags(items);
        panel.updateLastOpen(items);
        panel.updateImportAt(items);
        panel.updateCitationKey(items);
        panel.updateExtraInfo(items);
    }
    state.counters["keys"] = double(panel.citationLabel()->values().size());
}
BENCHMARK(BM_OverviewOf1000Items)->Unit(benchmark::kMillisecond);

// The baseline: the same items read and their keys generated.
void BM_ReadItemsAndGenerateCiteKeys(benchmark::State& state) {
    auto& s = Shared::get();
    for (auto _ : state) {
        const ItemList items = selectedItemsOf(*s.library.store);
        QStringList ids;
        for (const auto& item : items)
            ids << item->id();
        benchmark::DoNotOptimize(ops::generateCiteKeys(s.library.store, ids));
    }
}
BENCHMARK(BM_ReadItemsAndGenerateCiteKeys)->Unit(benchmark::kMillisecond);

void BM_TagMenuOf1000Tags(benchmark::State& state) {
    auto& s = Shared::get();
    const ItemList items = selectedItemsOf(*s.library.store);
    for (auto _ : state) {
        std::unique_ptr<QMenu> menu(makeTagMenu(items, s.library.store));
        benchmark::DoNotOptimize(menu->sizeHint());
    }
}
BENCHMARK(BM_TagMenuOf1000Tags)->Unit(benchmark::kMillisecond);

// The baseline: a plain menu of as many label rows.
void BM_PlainMenuOf1000LabelRows(benchmark::State& state) {
    auto& s = Shared::get();
    const auto tags = s.library.store->tag().snapshot()->payload;
    for (auto _ : state) {
        auto menu = std::make_unique<QMenu>();
        for (const DbTag& tag : tags) {
            auto* action = new QWidgetAction(menu.get());
            action->setDefaultWidget(new QLabel(tag.name));
            menu->addAction(action);
        }
        benchmark::DoNotOptimize(menu->sizeHint());
    }
}
BENCHMARK(BM_PlainMenuOf1000LabelRows)->Unit(benchmark::kMillisecond);

QStringList candidates() {
    QStringList names;
    for (int i = 0; i < 20000; ++i)
        names << QStringLiteral("Author %1, Name%2").arg(i).arg(i % 97);
    return names;
}

// One character typed and taken back in turn ("Auth" and "Autho"), each
// followed by what the owner does on the text change: the list shown again.
void BM_CompletionKeystroke20k(benchmark::State& state) {
    const QStringList names = candidates();
    AutoCompleteTextView view;
    view.completionProvider = [&names] { return names; };
    view.resize(300, 60);
    view.show();
    view.setPlainText(QStringLiteral("Auth"));
    view.moveCursor(QTextCursor::End);
    view.showCompletions(false); // the first: every candidate's transform made
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        QTextCursor cursor = view.textCursor();
        if (longer)
            cursor.insertText(QStringLiteral("o"));
        else
            cursor.deletePreviousChar();
        view.setTextCursor(cursor);
        view.showCompletions(false);
    }
    state.counters["rows"] = double(view.completionRows().size());
    view.hideCompletions();
}
BENCHMARK(BM_CompletionKeystroke20k)->Unit(benchmark::kMillisecond);

// The baseline: the same queries matched and marked over every candidate.
void BM_HighlightCandidates20k(benchmark::State& state) {
    const QStringList names = candidates();
    StringHighlighter highlighter;
    for (const QString& name : names) // warm, as the list is after its first keystroke
        benchmark::DoNotOptimize(highlighter.highlight(name, QStringLiteral("auth")));
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        const QString query = longer ? QStringLiteral("Autho") : QStringLiteral("Auth");
        int found = 0;
        for (const QString& name : names)
            found += highlighter.highlight(name, query) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_HighlightCandidates20k)->Unit(benchmark::kMillisecond);

// Two items of one type and one of another, by the library's own types.
struct DetailItems {
    QString first, sameType, otherType;
    static const DetailItems& get() {
        static const DetailItems items = [] {
            DetailItems found;
            const auto view = Shared::get().library.store->documentView().snapshot();
            QHash<QString, QStringList> byType;
            for (auto it = view->itemCache.cbegin(); it != view->itemCache.cend(); ++it)
                byType[(*it)->docType().rawValue] << it.key();
            for (auto it = byType.cbegin(); it != byType.cend(); ++it) {
                if (it->size() >= 2 && found.first.isEmpty()) {
                    found.first = it->at(0);
                    found.sameType = it->at(1);
                } else if (found.otherType.isEmpty()) {
                    found.otherType = it->front();
                }
            }
            return found;
        }();
        return items;
    }
};

// Sleeps until an event comes rather than polling, so that the CPU time is the
// form's and not the wait's for the store's signal.
template <class Done> void sleepUntil(Done done) {
    QElapsedTimer waited;
    waited.start();
    QTimer wake; // the loop wakes even should no event come
    wake.start(50);
    while (!done()) {
        if (waited.elapsed() > 300000)
            qFatal("waited five minutes in vain");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// One selection after the other, each until the form shows it and has painted.
void alternateDetailSelection(benchmark::State& state, const QString& a, const QString& b) {
    auto& s = Shared::get();
    // The view owns its coordinator.
    auto& editor = *new DetailEditorCoordinator(s.library.store, nullptr);
    std::unique_ptr<QScrollArea> view(editor.scrollView());
    view->resize(260, 900);
    view->show();
    pumpUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); });
    bool toB = false;
    const auto select = [&](const QString& id) {
        s.library.store->setSelectedItems(QStringList{id});
        sleepUntil([&] { return editor.selectedItemIDs() == QStringList{id}; });
        // What the rows deferred (their layouts), then one paint of what they show.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view->repaint();
    };
    select(a);
    for (auto _ : state) {
        toB = !toB;
        select(toB ? b : a);
    }
    int shown = 0; // rows of other types stay, hidden
    for (const QTextEdit* row : view->widget()->findChildren<QTextEdit*>())
        shown += row->isVisibleTo(view.get()) ? 1 : 0;
    state.counters["rows"] = shown;
}

void BM_DetailTabSameType(benchmark::State& state) {
    const auto& items = DetailItems::get();
    alternateDetailSelection(state, items.first, items.sameType);
}
BENCHMARK(BM_DetailTabSameType)->Unit(benchmark::kMillisecond);

void BM_DetailTabOtherType(benchmark::State& state) {
    const auto& items = DetailItems::get();
    alternateDetailSelection(state, items.first, items.otherType);
}
BENCHMARK(BM_DetailTabOtherType)->Unit(benchmark::kMillisecond);

// As many rows as the form of one item shows, each a QLabel and a QTextEdit.
int detailRowCount() {
    static const int rows = [] {
        const auto& items = DetailItems::get();
        const auto view = Shared::get().library.store->documentView().snapshot();
        std::vector<std::shared_ptr<const DbItem>> one{view->itemCache.value(items.first)};
        int n = 0;
        for (const auto& section :
             DetailEditorCoordinator::sectionsFor(one, DetailEditorCoordinator::docTypeOf(one), false))
            n += int(section.size());
        return n;
    }();
    return rows;
}

struct PlainRows {
    QScrollArea area;
    QWidget* form = nullptr;
    std::vector<std::pair<QLabel*, QTextEdit*>> rows;
    void build(int n) {
        delete area.takeWidget();
        rows.clear();
        form = new QWidget;
        auto* column = new QVBoxLayout(form);
        for (int i = 0; i < n; ++i) {
            auto* label = new QLabel(QStringLiteral("Attribute %1").arg(i));
            auto* text = new QTextEdit;
            text->setFixedHeight(40);
            column->addWidget(label);
            column->addWidget(text);
            rows.emplace_back(label, text);
        }
        area.setWidgetResizable(true);
        area.setWidget(form);
    }
    // Shown and exposed: a window not yet exposed paints nothing.
    void show() {
        area.resize(260, 900);
        area.show();
        pumpUntil([&] { return area.windowHandle() && area.windowHandle()->isExposed(); });
    }
    void fill(const QString& value) {
        for (auto& [label, text] : rows) {
            label->setText(label->text());
            text->setPlainText(value);
        }
    }
};

// The baseline of the same type: the rows refilled and painted.
void BM_PlainRowsRefilled(benchmark::State& state) {
    PlainRows plain;
    plain.build(detailRowCount());
    plain.show();
    bool other = false;
    for (auto _ : state) {
        other = !other;
        plain.fill(other ? QStringLiteral("Second value") : QStringLiteral("First value"));
        QCoreApplication::sendPostedEvents(); // what the rows deferred, as the form's selection does
        plain.area.repaint();
    }
}
BENCHMARK(BM_PlainRowsRefilled)->Unit(benchmark::kMillisecond);

// The baseline of another type: the rows built anew, filled and painted.
void BM_PlainRowsBuilt(benchmark::State& state) {
    PlainRows plain;
    plain.show();
    for (auto _ : state) {
        plain.build(detailRowCount());
        plain.fill(QStringLiteral("A value"));
        QCoreApplication::sendPostedEvents();
        plain.area.repaint();
    }
}
BENCHMARK(BM_PlainRowsBuilt)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    const auto app = lv::bench::makeOffscreenApp(home, QStringLiteral("inspector_bench"));
    lv::setupInterfaceThemes(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The interface kit against Qt's own widgets: a keystroke in LvTextField, table
// pages painted with the row view's selection, the conversion of a large file
// drop, and one busy-ring frame.
#include "app/component/cocoa/CollectionViewKit.h"
#include "app/component/cocoa/GenericTableRowDelegate.h"
#include "app/component/cocoa/LvTextField.h"
#include "app/component/cocoa/StringHighlighter.h"
#include "app/component/declarative/EmptyState.h"
#include "app/component/declarative/EnhancedDropTarget.h"
#include "app/component/declarative/Spinner.h"
#include "app/themes/InterfaceThemes.h"
#include "lib/prefs/UIThemeManager.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace lv;

// One key typed, then the field painted as the next frame would.
void typeAndPaint(QLineEdit* field, benchmark::State& state) {
    // The size is settled before the image is made, because the frame takes its size from the
    // field. A size hint without a positive height falls back to 24, so the image is never empty.
    field->resize(240, field->sizeHint().height() > 0 ? field->sizeHint().height() : 24);
    field->show();
    QImage frame(field->size(), QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : state) {
        // Every 60th key empties the field first, which bounds the text: keys 1 to 59 build up 59
        // letters, key 60 clears and leaves one, and key 119 reaches 60 before key 120 clears
        // again. Without this the cost of a key would grow with the number of iterations.
        if (++n % 60 == 0)
            field->clear();
        // The event can live on the stack because sendEvent delivers it before returning;
        // postEvent would need one on the heap.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(field, &press);
        // The empty flags below switch off Qt's default window background and child painting, so
        // the old frame must be wiped here or the new text would be drawn over it.
        frame.fill(Qt::white);
        field->render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());
    }
}

void BM_KeystrokeLvTextField(benchmark::State& state) {
    LvTextField field;
    field.setPadding(QMarginsF(8, 4, 8, 4));
    field.setBorderRadius(6);
    field.setBackgroundColor(QColor(0xee, 0xee, 0xee));
    field.setPlaceholder(AttributedText{QStringLiteral("Filter"), QApplication::font(), Qt::gray});
    field.setFocus();
    typeAndPaint(&field, state);
}
BENCHMARK(BM_KeystrokeLvTextField)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeQLineEdit(benchmark::State& state) {
    QLineEdit field;
    field.setPlaceholderText(QStringLiteral("Filter"));
    field.setFocus();
    typeAndPaint(&field, state);
}
BENCHMARK(BM_KeystrokeQLineEdit)->Unit(benchmark::kMicrosecond);

// Cells are made up on request and nothing is stored, so 100,000 rows cost no memory and both page
// benchmarks pay the same price for each text.
class Rows final : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& = {}) const override { return 100000; }
    int columnCount(const QModelIndex& = {}) const override { return 4; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Fonts, colours, icons and the other roles come back empty, which leaves the delegate to
        // its defaults.
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("Item %1 / %2").arg(index.row()).arg(index.column());
    }
};

// One page further down (from the top again at the end), then painted. Every
// row is selected (one range, cheap to look up), so every cell paints a selection.
void scrollPages(QTableView* table, benchmark::State& state) {
    // The model dies when this function returns, before the caller's table does. Qt's views fall
    // back to an empty model when theirs is destroyed, so the table must not be expected to show
    // these rows afterwards.
    Rows rows;
    table->setModel(&rows);
    table->resize(800, 600);
    table->show();
    // This has to follow setModel, which gives the table a new selection model and would drop an
    // earlier selection.
    table->selectAll();
    QScrollBar* bar = table->verticalScrollBar();
    // The viewport is smaller than the 800 by 600 table, since headers and scroll bar take their
    // share, so the image is sized from it.
    QImage frame(table->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // A step past the end goes to the top instead of being clamped, so the bar keeps moving.
        // With a maximum of 99,980 and a page step of 20, for example, 99,970 would lead to 99,990
        // and therefore goes to 0.
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        table->viewport()->render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());
    }
}

void BM_PageRowView(benchmark::State& state) {
    QTableView table;
    // setItemDelegate does not take ownership; the table deletes the delegate because it is passed
    // as its parent.
    table.setItemDelegate(new GenericTableRowDelegate(&table));
    scrollPages(&table, state);
}
BENCHMARK(BM_PageRowView)->Unit(benchmark::kMicrosecond);

void BM_PageQtPainting(benchmark::State& state) {
    QTableView table;
    scrollPages(&table, state);
}
BENCHMARK(BM_PageQtPainting)->Unit(benchmark::kMicrosecond);

// As another program's drag arrives: the address list as bytes, parsed on reading.
std::unique_ptr<QMimeData> fileDrop() {
    auto mime = std::make_unique<QMimeData>();
    QByteArray list;
    for (int i = 0; i < 5000; ++i)
        list += QUrl::fromLocalFile(QStringLiteral("/home/reader/Papers/2024/paper number %1.pdf").arg(i))
                    .toEncoded() +
                "\r\n";
    // Raw bytes are stored on purpose: setUrls would keep a ready list of addresses, and urls()
    // would have nothing to parse. Each entry is percent-encoded and ends in CRLF, so the first
    // name reads paper%20number%200.pdf.
    mime->setData(QStringLiteral("text/uri-list"), list);
    return mime;
}

// The drop is built once outside the loop, so only reading it is timed. BM_MimeUrls5000Files reads
// identical bytes with Qt's parsing alone.
void BM_DropRecords5000Files(benchmark::State& state) {
    const auto mime = fileDrop();
    for (auto _ : state)
        benchmark::DoNotOptimize(EnhancedDropTarget::records(mime.get()));
}
BENCHMARK(BM_DropRecords5000Files)->Unit(benchmark::kMillisecond);

void BM_MimeUrls5000Files(benchmark::State& state) {
    const auto mime = fileDrop();
    for (auto _ : state)
        benchmark::DoNotOptimize(mime->urls());
}
BENCHMARK(BM_MimeUrls5000Files)->Unit(benchmark::kMillisecond);

void BM_SpinnerFrame(benchmark::State& state) {
    Spinner spinner(std::nullopt, 2);
    spinner.resize(24, 24);
    QImage frame(24, 24, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The ring is advanced by hand, because no events run inside the loop and a timer would
        // never fire.
        spinner.tick();
        frame.fill(Qt::transparent);
        spinner.render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());
    }
}
BENCHMARK(BM_SpinnerFrame)->Unit(benchmark::kMicrosecond);

// 10,000 values in 10 sections; the next state has 1% inserted, deleted and
// moved, with 100 rows selected.
struct DiffFixture {
    std::vector<CollectionSection> a, b;
    // The fixed seed gives the same edits on every run. One counter numbers all values, so they
    // stay unique: section 3 starts with 3000 to 3999, and the insertions take 10000 to 10099.
    DiffFixture() {
        QRandomGenerator rng(7);
        int next = 0;
        for (int s = 0; s < 10; ++s) {
            CollectionSection sec{QString::number(s), {}, "Section"};
            for (int k = 0; k < 1000; ++k)
                sec.values << QString::number(next++);
            a.push_back(sec);
        }
        b = a;
        // Each round removes one value, inserts one and moves one inside its section, so the total
        // stays at 10,000. The sections drift in size, but 100 removals can leave none below 900,
        // which keeps the bounds above zero and the rows picked by selectHundred present.
        for (int n = 0; n < 100; ++n) {
            auto& sec = b[size_t(rng.bounded(10))].values;
            sec.removeAt(rng.bounded(int(sec.size())));
            auto& into = b[size_t(rng.bounded(10))].values;
            into.insert(rng.bounded(int(into.size())), QString::number(next++));
            auto& moved = b[size_t(rng.bounded(10))].values;
            moved.move(rng.bounded(int(moved.size())), rng.bounded(int(moved.size())));
        }
    }
};

// Spreads the selection over all ten sections, ten rows in each: k = 99 picks item 891 of section
// 9, the furthest one asked for. Clearing first keeps the count at 100 when an earlier selection
// survived the update.
void selectHundred(QListView& view, DiffingCollectionViewDataSource& ds) {
    view.selectionModel()->clearSelection();
    for (int k = 0; k < 100; ++k)
        view.selectionModel()->select(ds.indexFor({k % 10, k * 9}), QItemSelectionModel::Select);
}

// The same change as a reset (the selection then is lost).
class ResetModel : public DiffingCollectionViewDataSource {
public:
    using DiffingCollectionViewDataSource::DiffingCollectionViewDataSource;
    // Going through an empty state leaves the second update no old values to match, so everything
    // is inserted anew.
    void reset(const std::vector<CollectionSection>& s) {
        update({});
        update(s);
    }
};

// Counts the paints of a view's rows.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* viewport) { viewport->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false passes the event on, so the viewport still paints. The count rises just
    // before that paint, within the same processEvents call, so a caller sees it once the painting
    // is done.
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Each change is timed until the shown view has laid its rows out again,
// scrolled to the selection and painted them, as the next frame needs. A
// change that lays out at once paints in the same turn of events, one laid
// out on the view's timer a turn later: waiting for the paint times both to
// the same point.
template <typename Model> void updateUntilPainted(benchmark::State& state) {
    DiffFixture f;
    LvCollectionView view;
    view.resize(300, 600);
    view.show();
    Model ds(&view);
    PaintCounter counter(view.viewport());
    // The model starts with f.a, so the first pass must go to f.b and later ones alternate. Giving
    // it the state it already has might cause no paint to wait for.
    bool flip = false;
    ds.update(f.a);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        selectHundred(view, ds);
        // A paint asked for while events run waits for the next turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Taken after the pending paints have run, so that a paint left over from selecting does
        // not end the timed wait.
        const int painted = counter.paints;
        state.ResumeTiming();
        const auto& next = flip ? f.a : f.b;
        // The choice is made at compile time because the base class has no reset; an ordinary if
        // would not compile for it.
        if constexpr (std::is_same_v<Model, ResetModel>)
            ds.reset(next);
        else
            ds.update(next);
        // The limit of 100 turns stops a view that never paints from hanging the run.
        for (int turn = 0; counter.paints == painted && turn < 100; ++turn)
            QCoreApplication::processEvents();
        if (counter.paints == painted) {
            // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
            state.SkipWithError("the view never painted");
            break;
        }
        flip = !flip;
    }
}

void BM_UpdateSectionsDiff(benchmark::State& state) {
    updateUntilPainted<DiffingCollectionViewDataSource>(state);
}
BENCHMARK(BM_UpdateSectionsDiff)->Unit(benchmark::kMillisecond);

void BM_UpdateSectionsReset(benchmark::State& state) {
    updateUntilPainted<ResetModel>(state);
}
BENCHMARK(BM_UpdateSectionsReset)->Unit(benchmark::kMillisecond);

// 10,000 candidates, one in ten Cyrillic or Chinese, per keystroke.
std::vector<QString> candidates() {
    std::vector<QString> out;
    QRandomGenerator rng(3);
    const QStringList words{"analysis", "quantum", "library", "research", "network", "protein", "learning"};
    const QStringList other{QString::fromUtf8("Исследование"), QString::fromUtf8("北京大学研究"),
                            QString::fromUtf8("Квантовая")};
    // The number at the end makes each text unique. Every tenth text takes the next of the three
    // foreign words in turn: i = 0 gives the first, 10 the second, 20 the third and 30 the first
    // again.
    for (int i = 0; i < 10000; ++i) {
        if (i % 10 == 0)
            out.push_back(other[i % other.size()] + " " + QString::number(i));
        else
            out.push_back(words[rng.bounded(int(words.size()))] + " of " +
                          words[rng.bounded(int(words.size()))] + " " + QString::number(i));
    }
    return out;
}

void BM_HighlightKeystrokeWarm(benchmark::State& state) {
    const auto texts = candidates();
    // This highlighter outlives the loop and has already seen every text with "qa", as when the
    // user types one more letter.
    StringHighlighter highlighter;
    for (const auto& t : texts)
        highlighter.highlight(t, "qa");
    for (auto _ : state) {
        int found = 0;
        for (const auto& t : texts)
            found += highlighter.highlight(t, "qal").has_value();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_HighlightKeystrokeWarm)->Unit(benchmark::kMillisecond);

// The texts come from the same seed as in BM_HighlightKeystrokeWarm, so the two runs differ only
// in how long the highlighter lives and what it saw before.
void BM_HighlightKeystrokeCold(benchmark::State& state) {
    const auto texts = candidates();
    for (auto _ : state) {
        StringHighlighter highlighter; // every text transliterated again
        int found = 0;
        for (const auto& t : texts)
            found += highlighter.highlight(t, "qal").has_value();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_HighlightKeystrokeCold)->Unit(benchmark::kMillisecond);

// Scrolling 100,000 rows with a header every 100, against a plain list.
class PlainRows : public QAbstractListModel {
public:
    // 100,000 rows plus one for each of the 1,000 headers in BM_ScrollCollectionView.
    int rowCount(const QModelIndex& = {}) const override { return 101000; }
    QVariant data(const QModelIndex& i, int role) const override {
        return role == Qt::DisplayRole ? QVariant(QString::number(i.row())) : QVariant();
    }
};

template <typename View> void scrollThrough(View& view, benchmark::State& state) {
    view.resize(400, 600);
    view.show();
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    QCoreApplication::processEvents();
    auto* bar = view.verticalScrollBar();
    int pos = 0;
    for (auto _ : state) {
        // The maximum is read again on each pass, and max guards against a remainder by zero when
        // there is nothing to scroll. With a maximum of 2,000 the positions run 600, 1200, 1800,
        // 400. The step is in the scroll bar's own units.
        pos = (pos + 600) % std::max(1, bar->maximum());
        bar->setValue(pos);
        view.render(&frame);
    }
}

void BM_ScrollCollectionView(benchmark::State& state) {
    LvCollectionView view;
    DiffingCollectionViewDataSource ds(&view);
    std::vector<CollectionSection> sections;
    for (int s = 0; s < 1000; ++s) {
        CollectionSection sec{QString::number(s), {}, "Section " + QString::number(s)};
        for (int k = 0; k < 100; ++k)
            sec.values << QString::number(s * 100 + k);
        sections.push_back(sec);
    }
    ds.update(sections);
    scrollThrough(view, state);
}
BENCHMARK(BM_ScrollCollectionView)->Unit(benchmark::kMicrosecond);

void BM_ScrollPlainListView(benchmark::State& state) {
    QListView view;
    PlainRows model;
    view.setModel(&model);
    scrollThrough(view, state);
}
BENCHMARK(BM_ScrollPlainListView)->Unit(benchmark::kMicrosecond);

// One frame of the empty-state picture with 26 rings.
void BM_EmptyStateFrame26Rings(benchmark::State& state) {
    QRandomGenerator rng(5);
    EmptyStatePicture picture = EmptyStatePicture::random(rng);
    // The random picture's sides and rings are replaced, so the amount of drawing does not hang on
    // the seed.
    picture.sides = 6;
    picture.rings = EmptyStatePicture::makeRings(6, 0.3, 10, 0.04, 160);
    QImage frame(150, 170, QImage::Format_ARGB32_Premultiplied);
    double t = 0;
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        picture.paint(p, t += 0.033, false);
    }
    // Reports the count makeRings really produced, so a change there shows up beside the timing.
    state.counters["rings"] = double(picture.rings.size());
}
BENCHMARK(BM_EmptyStateFrame26Rings)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform when constructed. The final 0 keeps a
    // value already set, so the benchmarks can still be run on a real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Settings go to a throwaway directory. It is declared before the application and so removed
    // after it.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QApplication app(argc, argv);
    lv::setupInterfaceThemes(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Pending writes are waited for while configHome still exists, since returning deletes it.
    lv::UIThemeManager::shared().waitForSettingsWrites();
    return 0;
}

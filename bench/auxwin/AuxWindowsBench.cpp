// The quick-access palette and the cite-key pattern row, each beside its
// baseline in the same program, on the offscreen platform. The palette sits on
// a library window over 100,000 items with 100,000 titles, 5,000 authors and
// 2,000 keywords: a keystroke until the list repaints, against matching the
// same rows with StringHighlighter in a bare loop, once with the matches'
// transliterations cached and once for the first keystroke after opening,
// when each row's is made; the palette opened until its full list is painted,
// against a frameless window with a plain QListView of the same rows. A
// keystroke in the pattern field until its example is repainted, against the
// formatter's setRule and format alone, and against the same keystroke in a
// plain field whose text a label repeats (the floor without the formatter).
#include "app/component/cocoa/CollectionViewKit.h"
#include "app/component/cocoa/StringHighlighter.h"
#include "app/preferences/JabrefRule.h"
#include "app/util/AppGlobals.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/quickaccess/QuickAccessWindowController.h"
#include "bench/app/BenchApp.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbStore.h"
#include "lib/text/citekey/JabrefFomatter.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/docdb/Database.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace lv {
namespace {

// Times the quick-access palette and the cite-key pattern row by sending key events and repainting
// at once, next to loops that do the core work alone. The shared fixture seeds a package directly,
// opens it as a document and collects the rows the full palette lists, so the baselines work on
// the same text in the same order. Palette benchmarks open and close the palette through the
// fixture, which waits for the list to be painted and for the closed palette to be gone. The
// pattern benchmarks need the fixture only for its running application, and they type and delete
// one fixed tail.
constexpr int itemCount = 100000;
// Authors and keywords are dealt out by remainder, so each author has 20 items and each keyword
// 50. Both numbers divide itemCount evenly.
constexpr int authorCount = 5000;
constexpr int keywordCount = 2000;

// Spins the event loop until done() holds, and ends the program after five minutes. The condition
// is evaluated once more after the loop, so it has to bear being called again after it has come
// true.
template <class F> void pumpUntil(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!done())
        qFatal("waited five minutes in vain");
}

// title() and keyword() index this with a remainder of 16, so the array has to keep at least 16
// entries. Accented words are mixed in so that transliteration has something to do.
const char* const words[] = {"Deep",  "learning", "of",      "graphs",  "Neural", "vision",
                             "Item",  "survey",   "Quantum", "methods", "a",      "review",
                             "Étude", "models",   "data",    "theory"};
const char* const surnames[] = {"Smith", "Müller", "García", "Nguyen", "Okafor", "Kowalski", "Ødegaard", "Tanaka"};

// Gives the same title for the same i in every run. The unsigned arithmetic wraps by definition,
// and the word is chosen from the upper half of x because the low bits of such a generator repeat
// quickly. For i = 0, x starts at 12345, whose upper half is 0, and the next step gives 12, so the
// title begins "Deep Étude". The number at the end makes each title unique.
QString title(int i) {
    QString text;
    unsigned x = unsigned(i) * 2654435761u + 12345u;
    for (int w = 0; w < 5; ++w) {
        text += QString::fromUtf8(words[(x >> 16) % 16]) + u' ';
        x = x * 1103515245u + 12345u;
    }
    return text + QString::number(i);
}
// The number keeps the names distinct where surname and initial repeat: author(0) is "Smith 0, A."
// and author(9) is "Müller 9, J.".
QString author(int n) {
    return QStringLiteral("%1 %2, %3.").arg(QString::fromUtf8(surnames[n % 8])).arg(n).arg(QChar(u'A' + n % 26));
}
// The words repeat every 16 keywords and the number tells them apart: keyword(12) is "étude 12".
QString keyword(int n) {
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(words[n % 16]).toLower()).arg(n);
}

// Straight into the package's database before the program opens it.
void seed(const QString& package) {
    docdb::Database db(LvDb::DBNAME, package);
    db.inBatch([&] {
        for (int i = 0; i < itemCount; ++i) {
            docdb::MutableDocument doc(QStringLiteral("item%1").arg(i));
            doc.setString("id", doc.id()).setString("_t", "I");
            doc.setString("title", title(i));
            doc.setString("doctype", "jour");
            doc.setArray("au0", docdb::Array{author(i % authorCount)});
            doc.setArray("keywords", docdb::Array{keyword(i % keywordCount)});
            db.save(doc);
        }
    });
    // Closed before the library is opened as a document, so the opening finds the finished data
    // and no second handle from here.
    db.close();
}

// Notes the paints of a widget.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the watched widget still paints as usual.
        return false;
    }
};

struct Fixture {
    QTemporaryDir home;
    std::unique_ptr<QApplication> app = bench::makeOffscreenApp(home, QStringLiteral("auxwin_bench"));
    QTemporaryDir dir;
    // Belongs to the opened document, not to the fixture; it is valid until finish() closes the
    // documents.
    LibraryWindowController* controller = nullptr;
    QStringList rows; // every row the full palette lists, in its order
    // Contains one of the title words, so it has matches at every length. Its seven letters give
    // one opening keystroke and six more.
    QString query = QStringLiteral("quantum");

    Fixture() {
        bench::removeOnSignal({home.path(), dir.path()});
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        setAppSupportDirectory(dir.filePath(QStringLiteral("AppSupport")));
        LvDbLibrary::installOpener();
        // Needed before the first open(), which reaches the palette by dispatching its action.
        QuickAccessWindowController::install();
        const QString package = dir.filePath(QStringLiteral("Palette.lvlib"));
        if (!LvDbLibrary::createLibrary(package))
            qFatal("could not create the library");
        // Goes between creating and opening: the package has to exist for the seeding, and the
        // items have to be in it when the document loads.
        seed(package);
        LibraryDocument* opened = nullptr;
        bool done = false;
        DocumentController::shared().openDocument(package, true, [&](LibraryDocument* doc, std::optional<Error>) {
            opened = doc;
            done = true;
        });
        pumpUntil([&] { return done; });
        if (!opened || !opened->windowController())
            qFatal("the library did not open");
        controller = opened->windowController();
        controller->showWindow();
        // The store has to be bound to the window before its statistics can be read below.
        pumpUntil([&] { return controller->boundStore() != nullptr; });
        // The sidebar's author list is the palette's.
        pumpUntil([&] {
            // The snapshot may still be null or hold a partial count. All 5,000 authors occur
            // among the items, so the full number shows that the statistics are complete.
            const auto stats = controller->boundStore()->statistics().snapshot();
            return stats && stats->authorsValueCount() == authorCount;
        });
        // Opened once just to copy the displayed text of all sections in order, then closed, so
        // the benchmarks start without a palette.
        QuickAccessWindowController* palette = open();
        for (const QASection& section : palette->model().allData())
            for (const auto& action : section.values)
                rows << action->display;
        close(palette);
    }

    static QuickAccessWindowController* current() {
        // The storage is searched by the type's typeid, which is what justifies the static cast.
        // The result is null while no palette is open, and the waits in open() and close() depend
        // on that.
        return static_cast<QuickAccessWindowController*>(
            SingletonWinControllerStorage::shared().find(typeid(QuickAccessWindowController)));
    }
    // Opens the palette and returns once its full list (keywords and titles
    // in) has been painted.
    QuickAccessWindowController* open() {
        if (!controller->dispatch("openQuickAccess:"))
            qFatal("the palette did not open");
        QuickAccessWindowController* palette = nullptr;
        // Assigns palette on each poll, so once the wait ends it points to the visible one.
        pumpUntil([&] { return (palette = current()) && palette->isVisible(); });
        PaintWatch watch;
        // Item views paint on their viewport, so the filter goes there and not on the view itself.
        palette->collectionView()->viewport()->installEventFilter(&watch);
        pumpUntil([&] {
            const auto& data = palette->model().allData();
            // Full means seven sections, the last of them with one title for each of the 100,000
            // items.
            return data.size() == 7 && data.back().values.size() == size_t(itemCount);
        });
        // Read only once the data is complete. Earlier paints may have shown a partial list, so
        // just a later one counts.
        const int before = watch.paints;
        pumpUntil([&] { return watch.paints > before; });
        palette->collectionView()->viewport()->removeEventFilter(&watch);
        return palette;
    }
    static void close(QuickAccessWindowController* palette) {
        palette->close();
        // Waits until the storage has let go of the palette; otherwise the next open() could find
        // the old one.
        pumpUntil([] { return current() == nullptr; });
    }

    static Fixture& shared() { return bench::sharedFixture<Fixture>(); }
    static void finish() {
        Fixture* f = bench::madeFixture<Fixture>();
        if (!f)
            return;
        // The palette goes before the documents, because it sits on one of their windows.
        if (auto* palette = current())
            close(palette);
        for (auto* doc : DocumentController::shared().documents())
            doc->close();
        // The folders are removed only after the last document has left the controller, so no open
        // library loses its files.
        pumpUntil([] { return DocumentController::shared().documents().isEmpty(); });
        QDir(f->dir.path()).removeRecursively();
        QDir(f->home.path()).removeRecursively();
    }
};

// Works for the letters a to z only, since the key code is an offset from Key_A: "q" is 16 places
// on and gives Key_Q. The field takes the character from the event's text. sendEvent delivers at
// once, so the field has handled both events on return.
void type(QWidget* field, QChar letter) {
    const int key = Qt::Key_A + (letter.toLower().unicode() - u'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(letter));
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(letter));
    QCoreApplication::sendEvent(field, &release);
}

// One keystroke of the query: the field searches, the palette repaints.
void keystroke(QuickAccessWindowController* palette, QChar letter) {
    type(palette->textInput(), letter);
    // Delivers what the text change has posted, so the repaint shows the new result and the whole
    // reaction falls inside the caller's timing.
    QCoreApplication::sendPostedEvents();
    palette->repaint();
}

void BM_PaletteKeystroke(benchmark::State& state) {
    auto& f = Fixture::shared();
    QuickAccessWindowController* palette = f.open();
    // Every row's transliteration made once, as after the first keystroke.
    keystroke(palette, f.query[0]);
    // The number of letters already typed, and so the index of the next one.
    int n = 1;
    for (auto _ : state) {
        // After the seventh letter, the field is cleared and the first letter typed again while
        // the clock is paused. The timed keystrokes are therefore the second to the seventh, with
        // a list already narrowed by the letters before.
        if (n == f.query.size()) {
            state.PauseTiming();
            palette->clearInput();
            keystroke(palette, f.query[0]);
            n = 1;
            state.ResumeTiming();
        }
        keystroke(palette, f.query[n++]);
    }
    state.counters["rows"] = double(f.rows.size());
    Fixture::close(palette);
}
BENCHMARK(BM_PaletteKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes the highlighter by reference, so what it has cached for a row is there for the next query.
// The count gives the caller a result that depends on every match.
int matchAll(StringHighlighter& highlighter, const QStringList& rows, const QString& query) {
    int found = 0;
    for (const QString& row : rows)
        found += highlighter.highlight(row, query).has_value();
    return found;
}

void BM_HighlighterLoop(benchmark::State& state) {
    auto& f = Fixture::shared();
    StringHighlighter highlighter;
    // Fills the highlighter's cache before the timing, as the untimed first keystroke does for the
    // palette.
    matchAll(highlighter, f.rows, f.query.left(1));
    int n = 1;
    for (auto _ : state) {
        if (n == f.query.size())
            n = 1;
        // n is raised before use, so the queries run from two letters to all seven and then start
        // over: the same six prefixes that the palette keystrokes produce.
        benchmark::DoNotOptimize(matchAll(highlighter, f.rows, f.query.left(++n)));
    }
}
BENCHMARK(BM_HighlighterLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaletteFirstKeystroke(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state) {
        state.PauseTiming();
        // A newly opened palette for each round, since the first keystroke is what makes the
        // transliterations. The opening and the closing are both off the clock.
        QuickAccessWindowController* palette = f.open();
        state.ResumeTiming();
        keystroke(palette, f.query[0]);
        state.PauseTiming();
        Fixture::close(palette);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaletteFirstKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HighlighterFirstLoop(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state) {
        // Made inside the loop so that it starts with nothing cached; a highlighter kept between
        // rounds would measure the warm case.
        StringHighlighter highlighter;
        benchmark::DoNotOptimize(matchAll(highlighter, f.rows, f.query.left(1)));
    }
}
BENCHMARK(BM_HighlighterFirstLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PaletteOpen(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state) {
        // open() returns after a paint of the complete list, so the timing covers the dispatch,
        // the loading of the rows and that paint.
        QuickAccessWindowController* palette = f.open();
        state.PauseTiming();
        Fixture::close(palette);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaletteOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainListWindowOpen(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        // The size of the palette with its list at full height, so both windows paint a comparable
        // area.
        window->resize(QuickAccessWindowController::windowWidth,
                       QuickAccessModel::barHeight + QuickAccessModel::maxListHeight);
        auto* list = new QListView(window.get());
        (new QVBoxLayout(window.get()))->addWidget(list);
        // The list owns the model and the window owns the list, so resetting the window frees them
        // all. Filling the model is timed, as loading the rows is for the palette.
        list->setModel(new QStringListModel(f.rows, list));
        PaintWatch watch;
        list->viewport()->installEventFilter(&watch);
        window->show();
        // The window is new and so is the watch, so the first paint event on the viewport is the
        // one wanted.
        pumpUntil([&] { return watch.paints > 0; });
        list->viewport()->removeEventFilter(&watch);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainListWindowOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The pattern typed and taken back one letter at a time, alternately.
const QString patternTail = QStringLiteral("[auth:upper]_[year]_[shorttitle");

void BM_PatternKeystroke(benchmark::State& state) {
    Fixture::shared();
    QString pattern = QStringLiteral("[auth]_");
    // The row reads and writes the local string through this binding. The string is declared first
    // and so outlives the row that refers to it.
    JabrefRule row(Binding<QString>([&] { return pattern; }, [&](const QString& v) { pattern = v; }));
    row.resize(500, 60);
    row.show();
    pumpUntil([&] { return row.isVisible(); });
    row.field()->setFocus();
    // Puts the cursor at the end without selecting, so letters are appended and Backspace removes
    // the last one.
    row.field()->end(false);
    int n = 0;
    for (auto _ : state) {
        // The tail has 31 characters: rounds 0 to 30 type it, rounds 31 to 61 delete it, and round
        // 62 begins again from "[auth]_". The pattern therefore never grows beyond one tail.
        const bool adding = (n / patternTail.size()) % 2 == 0;
        if (adding) {
            const QChar letter = patternTail[n % patternTail.size()];
            // The key code is 0 because the tail has brackets, colons and underscores, which
            // type() cannot turn into keys; the field inserts the event's text.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
            QCoreApplication::sendEvent(row.field(), &press);
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QCoreApplication::sendEvent(row.field(), &press);
        }
        ++n;
        QCoreApplication::sendPostedEvents();
        row.exampleView()->repaint();
    }
}
BENCHMARK(BM_PatternKeystroke)->Unit(benchmark::kMicrosecond);

// The row's keystroke and the formatter alone on the pattern it then holds,
// paired in each iteration (in turn one first, then the other) so both meet
// the same load; the counters are the medians of each and of the pairs' ratio.
void BM_PatternKeystrokePaired(benchmark::State& state) {
    Fixture::shared();
    // The formatter runs on the row's own sample item, so both sides format the same data.
    const QVariantMap& item = JabrefRule::sampleItem();
    QString pattern = QStringLiteral("[auth]_");
    JabrefRule row(Binding<QString>([&] { return pattern; }, [&](const QString& v) { pattern = v; }));
    row.resize(500, 60);
    row.show();
    pumpUntil([&] { return row.isVisible(); });
    row.field()->setFocus();
    row.field()->end(false);
    const auto keystroke = [&](int n) {
        const bool adding = (n / patternTail.size()) % 2 == 0;
        QKeyEvent press(QEvent::KeyPress, adding ? 0 : int(Qt::Key_Backspace), Qt::NoModifier,
                        adding ? QString(patternTail[n % patternTail.size()]) : QString());
        QCoreApplication::sendEvent(row.field(), &press);
        QCoreApplication::sendPostedEvents();
        row.exampleView()->repaint();
    };
    // Makes a new formatter each time and swallows its exceptions, because a half-typed pattern
    // such as "[auth]_[au" may be refused. The time up to the throw still counts.
    const auto formatAlone = [&](const QString& rule) {
        try {
            JabrefFomatter formatter;
            formatter.setRule(rule);
            benchmark::DoNotOptimize(formatter.format(item));
        } catch (const std::exception&) {
        }
    };
    std::vector<double> rowUs, formatterUs, ratios;
    QElapsedTimer timer;
    int n = 0;
    for (auto _ : state) {
        double r = 0, f = 0;
        if (n % 2 == 0) {
            timer.start();
            keystroke(n);
            r = double(timer.nsecsElapsed());
            timer.start();
            // The keystroke has already written its result back through the binding, so pattern is
            // the text the row has just formatted.
            formatAlone(pattern);
            f = double(timer.nsecsElapsed());
        } else {
            // The formatter first, on the pattern the keystroke will make.
            const bool adding = (n / patternTail.size()) % 2 == 0;
            // Works out the coming text without touching pattern. In round 1 the pattern is
            // "[auth]_[" and next is "[auth]_[a", which the keystroke afterwards really produces.
            const QString next = adding ? pattern + patternTail[n % patternTail.size()] : pattern.chopped(1);
            timer.start();
            formatAlone(next);
            f = double(timer.nsecsElapsed());
            timer.start();
            keystroke(n);
            r = double(timer.nsecsElapsed());
        }
        ++n;
        rowUs.push_back(r / 1000);
        formatterUs.push_back(f / 1000);
        // The lower bound of one nanosecond keeps the division defined if the timer reads zero.
        ratios.push_back(r / std::max(f, 1.0));
    }
    // Takes a copy, since nth_element reorders what it works on. For an even count it returns the
    // upper of the two middle values, index 2 of 4. The list must not be empty; the loop adds one
    // entry per round.
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    // The framework's own time covers keystroke and formatter together, so these counters are the
    // figures to read.
    state.counters["row_us"] = median(rowUs);
    state.counters["formatter_us"] = median(formatterUs);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_PatternKeystrokePaired)->Unit(benchmark::kMicrosecond);

// What any field with a live line under it costs, the formatter left out: a
// keystroke in a plain QLineEdit whose text a QLabel repeats, repainted.
void BM_PlainFieldKeystroke(benchmark::State& state) {
    Fixture::shared();
    QWidget row;
    auto* layout = new QVBoxLayout(&row);
    auto* field = new QLineEdit(QStringLiteral("[auth]_"), &row);
    auto* line = new QLabel(&row);
    layout->addWidget(field);
    layout->addWidget(line);
    // textEdited is sent for edits by the user, which includes the key events sent here, so the
    // label follows each keystroke directly.
    QObject::connect(field, &QLineEdit::textEdited, line, &QLabel::setText);
    row.resize(500, 60);
    row.show();
    pumpUntil([&] { return row.isVisible(); });
    field->setFocus();
    field->end(false);
    int n = 0;
    for (auto _ : state) {
        const bool adding = (n / patternTail.size()) % 2 == 0;
        QKeyEvent press(QEvent::KeyPress, adding ? 0 : int(Qt::Key_Backspace), Qt::NoModifier,
                        adding ? QString(patternTail[n % patternTail.size()]) : QString());
        QCoreApplication::sendEvent(field, &press);
        ++n;
        QCoreApplication::sendPostedEvents();
        // Repaints at once, just as the row's example is repainted, so the painting is part of
        // both measurements.
        line->repaint();
    }
}
BENCHMARK(BM_PlainFieldKeystroke)->Unit(benchmark::kMicrosecond);

void BM_FormatterAlone(benchmark::State& state) {
    Fixture::shared();
    const QVariantMap& item = JabrefRule::sampleItem();
    QString pattern = QStringLiteral("[auth]_");
    int n = 0;
    for (auto _ : state) {
        const bool adding = (n / patternTail.size()) % 2 == 0;
        // Edits the string as the keystrokes edit the field, so the formatter meets the same
        // sequence of patterns without any widget.
        if (adding)
            pattern += patternTail[n % patternTail.size()];
        else
            pattern.chop(1);
        // Counted before the formatter runs, so a pattern that throws does not hold up the
        // sequence.
        ++n;
        try {
            JabrefFomatter formatter;
            formatter.setRule(pattern);
            benchmark::DoNotOptimize(formatter.format(item));
        } catch (const std::exception&) {
        }
    }
}
BENCHMARK(BM_FormatterAlone)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace lv

int main(int argc, char** argv) {
    return lv::bench::runBenchmarks(argc, argv, lv::Fixture::finish);
}

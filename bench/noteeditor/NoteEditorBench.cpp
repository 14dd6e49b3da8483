// A keystroke, a whole restyle and opening a note, each beside its baseline in
// the same run: the parse alone, or the parse with Qt's plain text editor.
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/NoteLayoutView.h"
#include "app/themes/InterfaceThemes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace lv {
namespace {

// Must run before a benchmark makes any widget or asks for a font, as both need the QApplication.
// The statics make later calls free, and home, declared first, is destroyed after the application
// that uses it.
void ensureApp() {
    static QTemporaryDir home;
    static std::unique_ptr<QApplication> app = [] {
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static too.
        static int argc = 1;
        static char name[] = "noteeditor_bench";
        static char* argv[] = {name, nullptr};
        // The last argument 0 keeps a platform already set by the caller, while the 1 below
        // replaces any config folder with the temporary one. Both must be set before the
        // application is constructed.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("XDG_CONFIG_HOME", home.path().toUtf8().constData(), 1);
        auto made = std::make_unique<QApplication>(argc, argv);
        setupInterfaceThemes(nullptr);
        return made;
    }();
}

// A note of about the given size with every kind of markup the formatter styles.
QString note(qsizetype size) {
    const QString section = QStringLiteral(
        "## Section heading\n\n"
        "A paragraph with *emphasis*, **strong words**, `inline code` and a [link](https://example.org/page) "
        "that runs on for a while so that it wraps over more than one line in the view.\n\n"
        "- a bullet item\n- [ ] an open task\n- [x] a finished task\n\n"
        "1. first\n2. second\n\n"
        "> a quoted line\n> > and a nested one\n\n"
        "Footnote here[^1] and ~~struck~~ text.\n\n---\n\n");
    QString text;
    // Appends whole sections, so the note overshoots the size by up to one section.
    while (text.size() < size)
        text += section;
    // Defined once at the end: every section's reference points to this one footnote.
    return text + QStringLiteral("[^1]: the note\n");
}

// Draws into an image without showing a window, which makes the widget do its pending layout and
// painting inside the timed part.
void render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    benchmark::DoNotOptimize(image.constBits());
}

// One keystroke mid-note: typed, then taken back, each until the view is drawn.
void BM_KeystrokeNoteView(benchmark::State& state) {
    ensureApp();
    NoteEditorTextView view(true, true);
    view.resize(800, 600);
    view.setString(note(100 * 1024));
    const qsizetype middle = view.string().size() / 2;
    // The first full layout and drawing happen here, outside the timing.
    render(view);
    bool typed = false;
    // Rounds alternate between inserting and deleting at the same offset, so the note never grows
    // by more than one character and the reported time is the mean of the two edits.
    for (auto _ : state) {
        if (typed)
            view.replaceCharacters({{middle, 1}}, {QString()});
        else
            view.replaceCharacters({{middle, 0}}, {QStringLiteral("x")});
        typed = !typed;
        render(view);
    }
}
BENCHMARK(BM_KeystrokeNoteView)->Unit(benchmark::kMillisecond);

// The same keystroke in the view on our own layout, through its undoable replace.
void BM_KeystrokeNoteLayoutView(benchmark::State& state) {
    ensureApp();
    NoteLayoutView view(true);
    view.resize(800, 600);
    view.setString(note(100 * 1024));
    const qsizetype middle = view.string().size() / 2;
    render(view);
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            view.replaceCharacters({{middle, 1}}, {QString()});
        else
            view.replaceCharacters({{middle, 0}}, {QStringLiteral("x")});
        typed = !typed;
        render(view);
    }
}
BENCHMARK(BM_KeystrokeNoteLayoutView)->Unit(benchmark::kMillisecond);

// The baseline for the two keystroke benchmarks above. QTextEdit knows nothing of the Markdown
// typed into it, so a parse of the whole text is added to each key.
void BM_KeystrokePlainTextEditWithParse(benchmark::State& state) {
    ensureApp();
    QTextEdit edit;
    edit.resize(800, 600);
    edit.setPlainText(note(100 * 1024));
    QTextCursor cursor(edit.document());
    const int middle = int(edit.document()->characterCount() / 2);
    render(edit);
    bool typed = false;
    for (auto _ : state) {
        // Needed each round: after an insert the cursor stands behind the "x", and deleteChar
        // there would remove the following character instead.
        cursor.setPosition(middle);
        if (typed)
            cursor.deleteChar();
        else
            cursor.insertText(QStringLiteral("x"));
        typed = !typed;
        // Copying the text out of the editor is part of the measured time.
        CMDocument parsed(edit.toPlainText());
        benchmark::DoNotOptimize(parsed.node());
        render(edit);
    }
}
BENCHMARK(BM_KeystrokePlainTextEditWithParse)->Unit(benchmark::kMillisecond);

// What the formatter reads of a view, without one.
class Host : public MarkdownFormatter::TextView {
public:
    explicit Host(const QString& text) : storage(text) {}
    // Returns a reference to the host's own storage, so the formatter's styling lands there and
    // the host must outlive the formatter's use of it.
    LvTextStorage& textStorage() override { return storage; }
    bool hideControlCharacter() const override { return true; }
    std::optional<ParagraphStyle> defaultParagraphStyle() const override { return ParagraphStyle{}; }
    LvTextStorage storage;
};

void BM_ParseAndRestyleWhole1MB(benchmark::State& state) {
    ensureApp();
    const QString text = note(1024 * 1024);
    for (auto _ : state) {
        // Declared before the formatter, which holds a pointer to it, so that it is destroyed
        // after it. Building and destroying both is timed along with the parse and the styling.
        Host host(text);
        MarkdownFormatter formatter;
        formatter.setTextView(&host);
        formatter.setStyle(EditorStyle::defaultLight(), QApplication::font(), QStringLiteral("Menlo"));
        formatter.setDocument(std::make_unique<CMDocument>(text), {0, text.size()});
        benchmark::DoNotOptimize(host.storage.length());
    }
}
BENCHMARK(BM_ParseAndRestyleWhole1MB)->Unit(benchmark::kMillisecond);

// The restyle a key pays in a hostile note: its one huge block styled again
// over a view that holds that styling already. 0 is 160 KB of quote markers,
// any other count that many nested "1. ".
void BM_RestyleHostileBlock(benchmark::State& state) {
    ensureApp();
    // The sizes are 163,844 characters for 0, 12,003 for 4,000 and 300,003 for 100,000.
    const QString text = state.range(0) == 0
                             ? QString(160 * 1024, u'>') + QStringLiteral(" end")
                             : QStringLiteral("1. ").repeated(state.range(0)) + QStringLiteral("end");
    Host host(text);
    MarkdownFormatter formatter;
    formatter.setTextView(&host);
    formatter.setStyle(EditorStyle::defaultLight(), QApplication::font(), QStringLiteral("Menlo"));
    // The parse and the first styling stay outside the loop, which times the restyle alone.
    formatter.setDocument(std::make_unique<CMDocument>(text), {0, text.size()});
    for (auto _ : state)
        formatter.restyle({text.size() - 1, 1});
    benchmark::DoNotOptimize(host.storage.length());
}
BENCHMARK(BM_RestyleHostileBlock)->Arg(0)->Arg(4000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The baseline for BM_ParseAndRestyleWhole1MB on the same text: the difference between the two is
// what styling costs.
void BM_Parse1MB(benchmark::State& state) {
    ensureApp();
    const QString text = note(1024 * 1024);
    for (auto _ : state) {
        CMDocument parsed(text);
        benchmark::DoNotOptimize(parsed.node());
    }
}
BENCHMARK(BM_Parse1MB)->Unit(benchmark::kMillisecond);

// Times a view's whole life: construction, setting the text, one drawing and destruction. The
// argument is in KB, so 100 asks for a note of at least 102,400 characters.
void BM_OpenNoteView(benchmark::State& state) {
    ensureApp();
    const QString text = note(state.range(0) * 1024);
    for (auto _ : state) {
        NoteEditorTextView view(true, true);
        view.resize(800, 600);
        view.setString(text);
        render(view);
    }
}
BENCHMARK(BM_OpenNoteView)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_OpenNoteLayoutView(benchmark::State& state) {
    ensureApp();
    const QString text = note(state.range(0) * 1024);
    for (auto _ : state) {
        NoteLayoutView view(true);
        view.resize(800, 600);
        view.setString(text);
        render(view);
    }
}
BENCHMARK(BM_OpenNoteLayoutView)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_OpenPlainTextEditWithParse(benchmark::State& state) {
    ensureApp();
    const QString text = note(state.range(0) * 1024);
    for (auto _ : state) {
        // Parsed separately, so that the plain editor's figure includes the parse a note view
        // needs.
        CMDocument parsed(text);
        benchmark::DoNotOptimize(parsed.node());
        QTextEdit edit;
        edit.resize(800, 600);
        edit.setPlainText(text);
        render(edit);
    }
}
BENCHMARK(BM_OpenPlainTextEditWithParse)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);

// Resident memory a shown 1 MB note adds: our view, the stand-in, and Qt's plain editor.
double residentMB() {
    // Gives freed heap memory back to the system first, so that memory the allocator merely keeps
    // is not counted as resident.
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    // The first two fields of statm are counted in pages. With pages of 4,096 bytes, 25,600
    // resident pages make 100 MB. If the file cannot be read, the result is 0.
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Takes ownership of the widget that make returns. The text is built before the first reading, so
// the difference covers what the view adds and not the note string itself.
template <typename View> void measureMemory(benchmark::State& state, const std::function<View*()>& make) {
    ensureApp();
    const QString text = note(1024 * 1024);
    double added = 0;
    for (auto _ : state) {
        const double before = residentMB();
        std::unique_ptr<View> view(make());
        view->resize(800, 600);
        // Decided at compile time, because QTextEdit has no setString.
        if constexpr (std::is_same_v<View, QTextEdit>)
            view->setPlainText(text);
        else
            view->setString(text);
        // Drawn before the second reading, so that memory used for layout and painting counts as
        // well.
        render(*view);
        // Read while the view is still alive. The value is overwritten and not summed, so the
        // counter shows the last round.
        added = residentMB() - before;
    }
    state.counters["resident_MB"] = added;
}

void BM_MemoryNoteLayoutView(benchmark::State& state) {
    measureMemory<NoteLayoutView>(state, [] { return new NoteLayoutView(true); });
}
// With a single round, the view cannot reuse memory that an earlier round of this benchmark left
// behind.
BENCHMARK(BM_MemoryNoteLayoutView)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryNoteView(benchmark::State& state) {
    measureMemory<NoteEditorTextView>(state, [] { return new NoteEditorTextView(true, true); });
}
BENCHMARK(BM_MemoryNoteView)->Iterations(1)->Unit(benchmark::kMillisecond);

// The parse tree alone, part of what a view keeps.
void BM_MemoryParsedNote(benchmark::State& state) {
    ensureApp();
    const QString text = note(1024 * 1024);
    double added = 0;
    for (auto _ : state) {
        const double before = residentMB();
        CMDocument parsed(text);
        benchmark::DoNotOptimize(parsed.node());
        // The tree is still in scope here, so the reading includes it.
        added = residentMB() - before;
    }
    state.counters["resident_MB"] = added;
}
BENCHMARK(BM_MemoryParsedNote)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryPlainTextEdit(benchmark::State& state) {
    measureMemory<QTextEdit>(state, [] { return new QTextEdit; });
}
BENCHMARK(BM_MemoryPlainTextEdit)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lv

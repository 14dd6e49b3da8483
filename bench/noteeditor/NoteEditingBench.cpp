// Typing in the note editor through its controller, each beside its baseline in
// the same run: Return continuing a list item against one plain character at
// the same place, and Return atop a long numbered list, renumbering included,
// against one parse of that note (and the document after it made without one);
// and that note's unchanged view drawn alone.
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/themes/InterfaceThemes.h"
#include "lib/text/markdown/CMDocument.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QUndoStack>

namespace lv {
namespace {

QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

void ensureApp() {
    // Never torn down: the editors' queued work outlives the benchmarks.
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "noteediting_bench";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("XDG_CONFIG_HOME", home().path().toUtf8().constData(), 1);
        auto* made = new QApplication(argc, argv);
        setupInterfaceThemes(nullptr);
        return made;
    }();
    Q_UNUSED(app)
}

// A note of about the given size: paragraphs, headings and bulleted lists.
QString note(qsizetype size) {
    const QString section = QStringLiteral(
        "## Section heading\n\n"
        "A paragraph with *emphasis*, **strong words**, `inline code` and a [link](https://example.org/page) "
        "that runs on for a while so that it wraps over more than one line in the view.\n\n"
        "- a bullet item\n- another item\n\n"
        "> a quoted line\n\n");
    QString text;
    while (text.size() < size)
        text += section;
    return text;
}

QString numberedList(int items) {
    QString text;
    for (int i = 1; i <= items; ++i)
        text += QString::number(i) + QStringLiteral(". item number ") + QString::number(i) + u'\n';
    return text;
}

// An editor with the text open, unsaved changes going nowhere.
struct Editor {
    explicit Editor(const QString& text)
        : controller(std::make_shared<NoteEditorModel>(std::weak_ptr<LvDbStore>(),
                                                       NoteAutoSave(home().filePath("autosave")),
                                                       home().filePath("attachments"))) {
        controller.resize(800, 600);
        controller.edit(NoteEditorModel::NoteObject{"bench", text, QDateTime::currentDateTimeUtc(), {}, {}});
        QElapsedTimer waited;
        waited.start();
        while (!controller.editingNote() && waited.elapsed() < 10'000)
            QCoreApplication::processEvents();
        render();
    }
    NoteEditorTextView& view() { return *controller.editor(); }
    void key(int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&view(), &press);
    }
    void render() {
        QImage image(view().size(), QImage::Format_ARGB32_Premultiplied);
        view().render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    NoteEditorController controller;
};

enum class Drawing { timed, untimed };

// Types the key at the caret until the view is drawn, then takes it back untimed.
// Drawn untimed, the key's own part shows.
void typeAndUndo(benchmark::State& state, Editor& editor, qsizetype caret, int key, const QString& text,
                 const QString& expectedAfter = {}, Drawing drawing = Drawing::timed) {
    const QString before = editor.view().string();
    for (auto _ : state) {
        editor.view().setSelection(caret, caret);
        editor.key(key, text);
        if (drawing == Drawing::untimed)
            state.PauseTiming();
        editor.render();
        if (drawing == Drawing::timed)
            state.PauseTiming();
        if (!expectedAfter.isEmpty() && !editor.view().string().startsWith(expectedAfter))
            state.SkipWithError("the edit did not do what it should");
        editor.view().undoStack()->undo();
        editor.render();
        if (editor.view().string() != before)
            state.SkipWithError("undo did not restore the note");
        if (editor.view().selectedRange() != CMRange{caret, 0})
            state.SkipWithError("undo did not restore the selection");
        state.ResumeTiming();
    }
}

// The end of a bulleted item in the middle of a 100 KB note.
qsizetype middleItemEnd(const QString& text) {
    const QString item = QStringLiteral("- a bullet item");
    return text.indexOf(item, text.size() / 2) + item.size();
}

void BM_ReturnContinuingAListItem100KB(benchmark::State& state) {
    ensureApp();
    Editor editor(note(100 * 1024));
    typeAndUndo(state, editor, middleItemEnd(editor.view().string()), Qt::Key_Return, QStringLiteral("\r"));
}
BENCHMARK(BM_ReturnContinuingAListItem100KB)->Unit(benchmark::kMillisecond);

void BM_PlainCharacter100KB(benchmark::State& state) {
    ensureApp();
    Editor editor(note(100 * 1024));
    typeAndUndo(state, editor, middleItemEnd(editor.view().string()), Qt::Key_X, QStringLiteral("x"));
}
BENCHMARK(BM_PlainCharacter100KB)->Unit(benchmark::kMillisecond);

void BM_ReturnAtopNumberedList1000(benchmark::State& state) {
    ensureApp();
    Editor editor(numberedList(1000));
    const qsizetype firstEnd = editor.view().string().indexOf(u'\n');
    typeAndUndo(state, editor, firstEnd, Qt::Key_Return, QStringLiteral("\r"),
                QStringLiteral("1. item number 1\n2. \n3. item number 2\n"));
}
BENCHMARK(BM_ReturnAtopNumberedList1000)->Unit(benchmark::kMillisecond);

void BM_ReturnAtopNumberedList1000KeyOnly(benchmark::State& state) {
    ensureApp();
    Editor editor(numberedList(1000));
    const qsizetype firstEnd = editor.view().string().indexOf(u'\n');
    typeAndUndo(state, editor, firstEnd, Qt::Key_Return, QStringLiteral("\r"),
                QStringLiteral("1. item number 1\n2. \n3. item number 2\n"), Drawing::untimed);
}
BENCHMARK(BM_ReturnAtopNumberedList1000KeyOnly)->Unit(benchmark::kMillisecond);

// Return after the last item renumbers nothing: the text after it is parsed once.
void BM_ReturnBelowNumberedList1000(benchmark::State& state) {
    ensureApp();
    Editor editor(numberedList(1000));
    const qsizetype lastEnd = editor.view().string().size() - 1;
    typeAndUndo(state, editor, lastEnd, Qt::Key_Return, QStringLiteral("\r"), {}, Drawing::untimed);
}
BENCHMARK(BM_ReturnBelowNumberedList1000)->Unit(benchmark::kMillisecond);

// A letter inside an item renumbers nothing either.
void BM_LetterInNumberedList1000(benchmark::State& state) {
    ensureApp();
    Editor editor(numberedList(1000));
    const QString item = QStringLiteral("500. item");
    const qsizetype caret = editor.view().string().indexOf(item) + item.size();
    typeAndUndo(state, editor, caret, Qt::Key_X, QStringLiteral("x"), {}, Drawing::untimed);
}
BENCHMARK(BM_LetterInNumberedList1000)->Unit(benchmark::kMillisecond);

void BM_ParseNumberedList1000(benchmark::State& state) {
    ensureApp();
    const QString text = numberedList(1000);
    for (auto _ : state) {
        CMDocument parsed(text);
        benchmark::DoNotOptimize(parsed.node());
    }
}
BENCHMARK(BM_ParseNumberedList1000)->Unit(benchmark::kMillisecond);

// What every key pays besides its own work: the unchanged view drawn again.
void BM_PaintNumberedList1000(benchmark::State& state) {
    ensureApp();
    Editor editor(numberedList(1000));
    for (auto _ : state)
        editor.render();
}
BENCHMARK(BM_PaintNumberedList1000)->Unit(benchmark::kMillisecond);

// The document after Return atop that list made from the one before: only the
// first items are parsed again.
void BM_EditedNumberedList1000(benchmark::State& state) {
    ensureApp();
    const CMDocument before(numberedList(1000));
    const qsizetype firstEnd = before.content().indexOf(u'\n');
    for (auto _ : state) {
        auto edited = before.edited({firstEnd, 0}, QStringLiteral("\n2. "));
        if (!edited)
            state.SkipWithError("the edit was not made without a parse");
        benchmark::DoNotOptimize(edited.get());
    }
}
BENCHMARK(BM_EditedNumberedList1000)->Unit(benchmark::kMillisecond);

// The document after a letter typed at the end of 160 KB of quote markers,
// made from the one before by parsing the paragraph's line alone (argument 1),
// against the whole text's parse (0).
void BM_EditedDeepQuote160KB(benchmark::State& state) {
    ensureApp();
    const CMDocument before(QString(160 * 1024, u'>') + QStringLiteral(" end"));
    const qsizetype end = before.content().size();
    const QString after = before.content() + u'x';
    for (auto _ : state) {
        if (state.range(0) == 0) {
            CMDocument parsed(after);
            benchmark::DoNotOptimize(parsed.node());
            continue;
        }
        auto edited = before.edited({end, 0}, QStringLiteral("x"));
        if (!edited)
            state.SkipWithError("the edit was not made without a parse");
        benchmark::DoNotOptimize(edited.get());
    }
}
BENCHMARK(BM_EditedDeepQuote160KB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Hostile paragraphs: one line of 160 KB of quote markers, and one of "1. "
// a hundred thousand times over (as many nested lists). A letter typed at the
// end, drawn: each key's cost should follow what it changed.
void BM_LetterAfterDeepQuote160KB(benchmark::State& state) {
    ensureApp();
    Editor editor(QString(160 * 1024, u'>') + QStringLiteral(" end"));
    typeAndUndo(state, editor, editor.view().string().size(), Qt::Key_X, QStringLiteral("x"));
}
BENCHMARK(BM_LetterAfterDeepQuote160KB)->Unit(benchmark::kMillisecond);

// What a pause in typing costs there: the commands enabled for the selection,
// the task commands looking for task boxes in the selected blocks.
void BM_ValidateCommandsDeepQuote160KB(benchmark::State& state) {
    ensureApp();
    Editor editor(QString(160 * 1024, u'>') + QStringLiteral(" end"));
    editor.view().setSelection(editor.view().string().size(), editor.view().string().size());
    for (auto _ : state)
        editor.controller.validateActions();
}
BENCHMARK(BM_ValidateCommandsDeepQuote160KB)->Unit(benchmark::kMillisecond);

// "1. " as many times as the argument; a hundred thousand is the goal's note.
void BM_LetterAfterNestedNumbers(benchmark::State& state) {
    ensureApp();
    Editor editor(QStringLiteral("1. ").repeated(state.range(0)) + QStringLiteral("end"));
    typeAndUndo(state, editor, editor.view().string().size(), Qt::Key_X, QStringLiteral("x"));
}
BENCHMARK(BM_LetterAfterNestedNumbers)->Arg(2000)->Arg(4000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The caret's first blink after a letter typed at the end of that note: the
// second draw of the paragraph's new layout, where the glyphs of its lines are
// kept. The note grows by a letter a round, so no layout is taken back.
void BM_CaretBlinkAfterLetterInNestedNumbers(benchmark::State& state) {
    ensureApp();
    Editor editor(QStringLiteral("1. ").repeated(state.range(0)) + QStringLiteral("end"));
    for (auto _ : state) {
        state.PauseTiming();
        const qsizetype end = editor.view().string().size();
        editor.view().setSelection(end, end);
        editor.key(Qt::Key_X, QStringLiteral("x"));
        editor.render();
        state.ResumeTiming();
        editor.render();
    }
}
BENCHMARK(BM_CaretBlinkAfterLetterInNestedNumbers)
    ->Arg(4000)
    ->Arg(20000)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The other hostile notes, a letter typed at the end of each: 50,000
// footnotes (a reference and its definition each), one word of 1 MB, runs of
// backticks (1,000 runs of 1 to 1,000), and "&amp;" 200,000 times.
QString hostileNote(int kind) {
    switch (kind) {
    case 0: {
        QString text;
        for (int i = 1; i <= 50'000; ++i)
            text += QStringLiteral("See[^%1].\n\n[^%1]: Note %1.\n\n").arg(i);
        return text;
    }
    case 1:
        return QString(1024 * 1024, u'w');
    case 2: {
        QString text;
        for (int run = 1; run <= 1000; ++run)
            text += QString(run, u'`') + u' ';
        return text;
    }
    default:
        return QStringLiteral("&amp;").repeated(200'000);
    }
}

void BM_LetterAfterHostileNote(benchmark::State& state) {
    ensureApp();
    Editor editor(hostileNote(int(state.range(0))));
    typeAndUndo(state, editor, editor.view().string().size(), Qt::Key_X, QStringLiteral("x"));
}
BENCHMARK(BM_LetterAfterHostileNote)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lv

/*
 * Drives a live note editor view through simulated keys, clicks, drops and preference changes and
 * checks its text, caret, undo stack and delegate calls. Tests that send the mouse, or that wait
 * on layout or timers, first show the view and wait until it is exposed, because positions on
 * screen come from the laid-out text. Incremental work is judged against a second view or a
 * document that gets the same text in one go. Preferences and settings are shared by the whole
 * process, so the tests that change them put them back or remove their key before they end.
 */
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/tests/FormatterTestSupport.h"
#include "app/util/DevicePreference.h"
#include "lib/text/markdown/tests/CMTestSupport.h"

#include <QScrollBar>

#include <QBuffer>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Records what the view reports. The first three callbacks are only counted, which lets a test
// tell one call from two; files and images are kept by content so that they can be compared with
// one expectation.
struct CountingDelegate : NoteEditorTextViewDelegate {
    void noteTextViewDidApplyStyle() override { ++styles; }
    void noteTextViewDidCompleteLayout() override { ++layouts; }
    void textDidChange() override { ++changes; }
    void insertFile(const QUrl& file) override { files << file; }
    void insertImage(const QImage& image, const QString& pathExtension) override {
        // A size and an extension in one string make an image comparable without its pixels: a 3
        // by 2 PNG is stored as "3x2 png".
        images << QStringLiteral("%1x%2 %3").arg(image.width()).arg(image.height()).arg(pathExtension);
    }
    int styles = 0;
    int layouts = 0;
    int changes = 0;
    QList<QUrl> files;
    QStringList images;
};

// Typed key by key, the note's styling after each key is what a fresh view
// makes of the same text.
TEST(NoteEditorTextView, ATypedNoteIsStyledAsAWholeRestyleAfterEveryKey) {
    // Mixes blocks and inline markup whose meaning changes while they are half typed: "*words" is
    // plain text until the closing star arrives, and "[^1]" has no definition until the last line
    // is entered.
    const QString note =
        QStringLiteral("# Notes\n\nSome *words* and **more** with `code`.\n\n"
                       "- [ ] a task\n- item\n\n> quoted [link](http://x.org)\n\nEnd[^1].\n\n"
                       "[^1]: foot\n");
    for (const bool hide : {false, true}) {
        NoteEditorTextView view(false, hide);
        view.resize(500, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        for (const QChar c : note) {
            if (c == u'\n')
                QTest::keyClick(&view, Qt::Key_Return);
            else
                QTest::keyClicks(&view, QString(c));
            // The reference view gets the text in a single call and is never shown, so its styling
            // owes nothing to the earlier keys. An assertion is used rather than an expectation
            // because one wrong key would make the later comparisons fail as well.
            NoteEditorTextView fresh(false, hide);
            fresh.setString(view.string());
            ASSERT_EQ(test::describe(view.textStorage()).join(u'\n').toStdString(),
                      test::describe(fresh.textStorage()).join(u'\n').toStdString())
                << view.string().toStdString();
        }
        // Whatever a key sets off on the way, such as a list marker or a closing bracket being
        // added, the text must end as exactly the characters typed.
        EXPECT_EQ(view.string(), note);
    }
}

// Edits in a numbered list are parsed only over their items: the document
// and the styling after each are those of the whole text parsed afresh.
TEST(NoteEditorTextView, EditsInAListLeaveTheDocumentOfAFreshParse) {
    // Twelve items take the numbering from one digit to two, so renumbering can change the length
    // of a marker. The number in stars stays with its item when the marker changes, which gives
    // the edits below something stable to search for.
    QString list = QStringLiteral("Intro\n\n");
    for (int i = 1; i <= 12; ++i)
        list += QStringLiteral("%1. item *%1*\n").arg(i);
    NoteEditorTextView view(false, true);
    view.resize(500, 400);
    view.setString(list);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Searches the text as it stands now, not the original list, because the edits build on one
    // another.
    const auto at = [&](const char* text) { return view.string().indexOf(QString::fromUtf8(text)); };
    // The rows must run in this order. The first inserts an empty item 2, so the item holding *2*
    // is renumbered to 3, and the second row finds its place only by the text "3. item *2*". Its
    // "x" goes in before that line break, which is the end of the new item.
    const struct {
        const char* name;
        const char* where; // the edit starts before this text
        // Counted from the start of the text found: 8 in the last row is the length of "item *5*",
        // so the paste lands right behind it.
        int offset;
        int length;
        const char* replacement;
    } edits[] = {
        {"Return atop the list", "\n2. item", 0, 0, "\n2. "},
        {"a letter in the new item", "\n3. item *2*", 0, 0, "x"},
        {"a letter far down", "item *9*", 0, 0, "y"},
        {"a line break taken out", "\n4. item *3*", 0, 1, ""},
        {"a marker taken out", "10. item", 0, 4, ""},
        {"lines pasted", "item *5*", 8, 0, "\n6. a\n   b\n- c"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const qsizetype from = at(edit.where);
        // A missing text gives -1. That would mean an earlier edit did not renumber the list as
        // the next row expects, so the test stops here.
        ASSERT_GE(from, 0);
        const qsizetype start = from + edit.offset;
        const QString replacement = QString::fromUtf8(edit.replacement);
        // The last argument is the selection wanted afterwards, an empty one just behind the
        // inserted text.
        ASSERT_TRUE(view.replaceCharactersFixingLists({start, edit.length}, replacement,
                                                      {start + replacement.size(), 0}));
        // Two separate checks follow: the syntax tree against a document parsed from the whole
        // text, then the styling against a new view. A tree that is right could still leave stale
        // styling on lines outside the edited part.
        CMDocument parsed(view.string());
        test::expectSameTree(view.ast(), parsed);
        NoteEditorTextView fresh(false, true);
        fresh.setString(view.string());
        EXPECT_EQ(test::describe(view.textStorage()).join(u'\n').toStdString(),
                  test::describe(fresh.textStorage()).join(u'\n').toStdString())
            << view.string().toStdString();
    }
}

// In "a **bold** c" the hidden stars take positions 2 to 3 and 8 to 9. One press must therefore go
// from 2 to 4 or from 8 to 10; a plain step to 3 would leave the caret between two characters that
// are not drawn, and the press would seem to do nothing.
TEST(NoteEditorTextView, TheCaretCrossesAHiddenRunInOnePress) {
    NoteEditorTextView view(false, true);
    view.resize(400, 100);
    view.setString(QStringLiteral("a **bold** c\n"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const struct {
        const char* name;
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int to;
    } cases[] = {
        {"right into the opening run", 2, Qt::Key_Right, {}, 4},
        {"right over the closing run", 8, Qt::Key_Right, {}, 10},
        {"left over the closing run", 10, Qt::Key_Left, {}, 8},
        {"left over the opening run", 4, Qt::Key_Left, {}, 2},
        {"shift-right selects across it", 8, Qt::Key_Right, Qt::ShiftModifier, 10},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty selection, so the result of the one before it has no
        // influence.
        view.setSelection(c.from, c.from);
        QTest::keyClick(&view, c.key, c.modifiers);
        EXPECT_EQ(view.caretPosition(), c.to) << c.name;
        if (c.modifiers & Qt::ShiftModifier) {
            // With Shift only the caret jumps. The anchor has to stay at 8, so that the selection
            // covers the hidden run from 8 to 10.
            EXPECT_EQ(view.anchorPosition(), c.from) << c.name;
        }
    }
}

// Both changes are made without returning to the event loop, so the view can gather them and
// restyle once from a timer.
TEST(NoteEditorTextView, TwoPreferenceChangesInABurstStyleOnce) {
    NoteEditorTextView view(false, false);
    CountingDelegate delegate;
    view.setDelegate(&delegate);
    auto& prefs = DevicePreference::shared();
    // Kept for the end of the test, since the preference object outlives this view.
    const double size = prefs.payload().editorFontSize;
    prefs.setDouble(size + 1, &DevicePreference::Payload::editorFontSize);
    prefs.setBool(!prefs.payload().editorStrikeCompleteTask,
                  &DevicePreference::Payload::editorStrikeCompleteTask);
    EXPECT_EQ(delegate.styles, 0); // not at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.styles == 1; }, 5000));
    QTest::qWait(200); // a second style would come 50 ms after the first
    EXPECT_EQ(delegate.styles, 1);
    // The one restyle must have used the new size; counting the calls alone would not show that.
    EXPECT_DOUBLE_EQ(view.font().pointSizeF(), size + 1);
    // Undoes both changes for the tests that follow: the size goes back to the saved value, and
    // flipping the switch a second time restores it.
    prefs.setDouble(size, &DevicePreference::Payload::editorFontSize);
    prefs.setBool(!prefs.payload().editorStrikeCompleteTask,
                  &DevicePreference::Payload::editorStrikeCompleteTask);
}

// The Edit menu's switches come from the user's settings, but for the three the
// note view always turns on.
TEST(NoteEditorTextView, TakesTheUsersSwitchesAndTurnsThreeOn) {
    // Keys left in the user's settings would decide the outcome, so each feature's key is removed
    // first and a single one is stored, before the view is built.
    QSettings settings;
    for (const auto feature : TextViewFeatures::features)
        settings.remove(TextViewFeatures::settingsKey(feature));
    settings.setValue(QStringLiteral("tvAutoQuoteSub"), true);
    NoteEditorTextView view(true, false);
    using F = TextViewFeatures::Feature;
    // Quote substitution is on because of the stored key. The other three have no stored value at
    // this point, so only the view itself can have turned them on.
    for (const F on : {F::quoteSubstitution, F::spellingCorrection, F::grammarChecking, F::smartInsertDelete})
        EXPECT_TRUE(view.isFeatureEnabled(on)) << TextViewFeatures::settingsKey(on).toStdString();
    // With nothing stored, these four have to stay off, which shows that the view does not switch
    // on more than its three.
    for (const F off :
         {F::textCompletion, F::textReplacement, F::dashSubstitution, F::continuousSpellChecking})
        EXPECT_FALSE(view.isFeatureEnabled(off)) << TextViewFeatures::settingsKey(off).toStdString();
    settings.remove(QStringLiteral("tvAutoQuoteSub"));
}

// Typed keys, with the pairing preference on and off.
TEST(NoteEditorTextView, PairsBracketsAsThePreferenceSays) {
    // With pairing on, "(x)" runs like this: "(" gives "()" with the caret at 1, "x" gives "(x)"
    // with the caret at 2, and ")" moves the caret to 3 without adding a second bracket.
    auto& prefs = DevicePreference::shared();
    const bool was = prefs.payload().editorAutoPair;
    const struct {
        bool pairing;
        QString typed; // \b is Backspace
        QString text;
        qsizetype caret;
    } cases[] = {
        {true, QStringLiteral("("), QStringLiteral("()"), 1},
        {true, QStringLiteral("(x)"), QStringLiteral("(x)"), 3}, // steps over its partner
        {true, QStringLiteral("(\b"), QString(), 0},             // deletes the pair
        {false, QStringLiteral("("), QStringLiteral("("), 1},
        {false, QStringLiteral("(\b"), QString(), 0},
    };
    for (const auto& c : cases) {
        // The preference is set before the view is built, and each case has its own view, so the
        // text starts out empty.
        prefs.setBool(c.pairing, &DevicePreference::Payload::editorAutoPair);
        NoteEditorTextView view(true, false);
        EXPECT_EQ(view.autoPairingEnabled(), c.pairing);
        // Sent one at a time, because Backspace has to arrive as a key and not as a character to
        // insert.
        for (const QChar key : c.typed)
            if (key == u'\b')
                QTest::keyClick(&view, Qt::Key_Backspace);
            else
                QTest::keyClicks(&view, QString(key));
        EXPECT_EQ(view.string(), c.text) << c.typed.toStdString() << " " << c.pairing;
        EXPECT_EQ(view.caretPosition(), c.caret) << c.typed.toStdString() << " " << c.pairing;
    }
    prefs.setBool(was, &DevicePreference::Payload::editorAutoPair);
}

// The note list's view lays out the whole text and asks for its height, the
// margins included; a longer text tells the delegate once laid out.
TEST(NoteEditorTextView, WithoutNonContiguousLayoutItAsksForTheWholeHeight) {
    // The container's top origin of 6 and the inset's height of 10 make up the 16 added to the
    // laid-out text below.
    NoteEditorTextView view(false, false);
    CountingDelegate delegate;
    view.setDelegate(&delegate);
    view.setTextContainerOrigin(QPoint(18, 6));
    view.setTextContainerInset(QSize(6, 10));
    view.resize(300, 50);
    view.setString(QStringLiteral("one line"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const int one = view.usedHeight();
    EXPECT_EQ(view.sizeHint().height(), one);
    // The layout's height may be a fraction. It is rounded up before the margins are added, so
    // that the last line is not cut off.
    EXPECT_EQ(one, int(std::ceil(view.noteLayout().height(true))) + 16);
    QStringList lines(40, QStringLiteral("a line of the note"));
    view.setString(lines.join(u'\n'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.layouts > 0; }, 5000));
    EXPECT_GT(view.sizeHint().height(), 20 * one / 2);
    // An equal minimum keeps a surrounding layout from squeezing the view below its text, which
    // would make it scroll.
    EXPECT_EQ(view.minimumSizeHint().height(), view.sizeHint().height());
    view.resize(300, view.sizeHint().height());
    // A scroll range of zero shows that the hint leaves out no part of the text at this width.
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0) << "the whole text fits";
}

// A read-only view takes no typing, but a click on a task's drawn box ticks it,
// once per click, and tells the delegate; a click beside the box only moves the caret.
TEST(NoteEditorTextView, AClickOnATaskBoxTicksItEvenWhenReadOnly) {
    // Read-only stops typing but not ticking, so the two are tried in turn on the same text.
    NoteEditorTextView view(false, false);
    CountingDelegate delegate;
    view.setDelegate(&delegate);
    view.setReadOnly(true);
    view.resize(400, 200);
    view.setString(QStringLiteral("- [ ] milk\n- [x] bread"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyClicks(&view, QStringLiteral("z"));
    EXPECT_EQ(view.string(), QStringLiteral("- [ ] milk\n- [x] bread"));
    const auto tasks = view.tasks();
    ASSERT_EQ(tasks.size(), 2u);
    // A failed expectation does not leave the lambda, so a missing rectangle gives the point (0,
    // 0) instead of reading an empty optional.
    const auto box = [&](const NoteEditorTextView::Task& task) {
        const auto rect = view.taskBoxRect(task);
        EXPECT_TRUE(rect);
        return rect ? rect->center().toPoint() : QPoint();
    };
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box(tasks[0]));
    EXPECT_EQ(view.string(), QStringLiteral("- [x] milk\n- [x] bread"));
    // The task was fetched before the first click and still fits, because a tick swaps one
    // character for another and moves nothing behind it.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box(tasks[1]));
    EXPECT_EQ(view.string(), QStringLiteral("- [x] milk\n- [ ] bread"));
    // The delegate was set before the text, so the count of 2 also shows that neither loading the
    // text nor the refused key was reported as a change.
    EXPECT_EQ(delegate.changes, 2);
    EXPECT_TRUE(view.isReadOnly());
    // Position 9 lies in the word "milk", well to the right of the box.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(9).center());
    EXPECT_EQ(view.string(), QStringLiteral("- [x] milk\n- [ ] bread"));
    // The ticks are saved: an undo key cannot take them back unseen.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.string(), QStringLiteral("- [x] milk\n- [ ] bread"));
    EXPECT_EQ(delegate.changes, 2);
}

// In an editable view a click on the box is one undo step, markup hidden or
// shown; a click on the task's text only places the caret.
TEST(NoteEditorTextView, AClickOnATaskBoxIsOneUndoStep) {
    // The box is looked up again for each view, since its place depends on how the markup is laid
    // out.
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "markup hidden" : "markup shown");
        NoteEditorTextView view(false, hide);
        view.resize(400, 200);
        view.setString(QStringLiteral("- [ ] milk"));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_EQ(view.tasks().size(), 1u);
        const auto rect = view.taskBoxRect(view.tasks()[0]);
        ASSERT_TRUE(rect);
        const QPoint box = rect->center().toPoint();
        // Only the difference matters below, so steps already on the stack cannot upset the check.
        const int steps = view.undoStack()->count();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box);
        EXPECT_EQ(view.string(), QStringLiteral("- [x] milk"));
        EXPECT_EQ(view.undoStack()->count(), steps + 1);
        view.undoStack()->undo();
        EXPECT_EQ(view.string(), QStringLiteral("- [ ] milk"));
        view.undoStack()->redo();
        EXPECT_EQ(view.string(), QStringLiteral("- [x] milk"));
        // Position 8 is between the "i" and the "l" of "milk". The text must stay ticked and the
        // caret must land exactly there.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(8).center());
        EXPECT_EQ(view.string(), QStringLiteral("- [x] milk"));
        EXPECT_EQ(view.caretPosition(), 8);
    }
}

// A drop lands where it is let go: text goes in as one undoable step, files and
// images go to the delegate, and a read-only view takes none.
TEST(NoteEditorTextView, DropsInsertTextAndHandFilesAndImagesOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("paper.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
    // Closing writes out the buffered bytes, so the file is complete on disk before it is dropped.
    file.close();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Width and height differ, so swapping them would show in the recorded "3x2".
    QImage(3, 2, QImage::Format_RGB32).save(&buffer, "PNG");

    for (const bool readOnly : {false, true}) {
        NoteEditorTextView view(true, false);
        CountingDelegate delegate;
        view.setDelegate(&delegate);
        view.resize(400, 200);
        view.setString(QStringLiteral("start end"));
        view.setReadOnly(readOnly);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Plays a whole drop: the drag enters at the point, then lets go there. The lambda takes
        // over the data and frees it, which is possible because sendEvent returns only after the
        // view has handled the event.
        const auto drop = [&](QMimeData* data, qsizetype at) {
            const QPoint point = view.cursorRect(at).center();
            QDragEnterEvent enter(point, Qt::CopyAction, data, Qt::LeftButton, {});
            QCoreApplication::sendEvent(view.viewport(), &enter);
            QDropEvent event(QPointF(point), Qt::CopyAction, data, Qt::LeftButton, {});
            QCoreApplication::sendEvent(view.viewport(), &event);
            delete data;
            return event.isAccepted();
        };
        auto* text = new QMimeData;
        text->setText(QStringLiteral("middle "));
        // Position 6 follows "start ", so the dropped "middle " gives "start middle end". Whether
        // the event was accepted tells the drag's source if the drop was taken.
        EXPECT_EQ(drop(text, 6), !readOnly);
        auto* files = new QMimeData;
        files->setUrls({QUrl::fromLocalFile(path)});
        EXPECT_EQ(drop(files, 0), !readOnly);
        auto* image = new QMimeData;
        // Given as encoded PNG bytes under their MIME type, the way another program would offer
        // them, and not as a ready QImage.
        image->setData(QStringLiteral("image/png"), png);
        EXPECT_EQ(drop(image, 0), !readOnly);
        if (readOnly) {
            EXPECT_EQ(view.string(), QStringLiteral("start end"));
            EXPECT_TRUE(delegate.files.isEmpty());
            EXPECT_TRUE(delegate.images.isEmpty());
            continue;
        }
        EXPECT_EQ(view.string(), QStringLiteral("start middle end"));
        EXPECT_EQ(delegate.files, QList<QUrl>{QUrl::fromLocalFile(path)});
        EXPECT_EQ(delegate.images, QStringList{QStringLiteral("3x2 png")});
        // A single undo takes the text out again although two more drops came after it, so the
        // file and the image left no undo step of their own.
        view.undoStack()->undo();
        EXPECT_EQ(view.string(), QStringLiteral("start end"));
    }
}

// Without a menu from the delegate, the view offers the edit commands that apply.
TEST(NoteEditorTextView, ItsOwnMenuOffersTheEditCommandsThatApply) {
    NoteEditorTextView view(true, false);
    view.resize(300, 100);
    view.setString(QStringLiteral("some text"));
    // Read-only rules out the commands that change the text, while the selection of "some" gives
    // Copy something to work on.
    view.setReadOnly(true);
    view.setSelection(0, 4);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(view.viewport(), &event);
    // The menu is found as a child of the view once sendEvent has returned, so it must open
    // without blocking; a menu run in its own loop would hold the test up here.
    QMenu* menu = view.findChild<QMenu*>();
    ASSERT_TRUE(menu);
    QStringList enabled;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isEnabled())
            enabled << action->text();
    // Comparing whole lists checks the order too, and catches a command that is enabled but should
    // not be.
    EXPECT_EQ(enabled, (QStringList{QStringLiteral("Copy"), QStringLiteral("Select All")}));
    menu->close();
}

// Ranges are a location and a length. In "a\r\nb" the break counts as two characters, so "b"
// starts at 3, and with breaks the first line is 3 long. A selection that ends just behind a break
// leaves the next line out, yet an empty selection at that place still yields the line it stands
// on.
TEST(NoteEditorTextView, SelectedLineRangesTable) {
    struct Case {
        const char* name;
        QString text;
        CMRange selection;
        bool withBreaks;
        std::vector<CMRange> lines;
    };
    const Case cases[] = {
        {"CRLF, whole text", QStringLiteral("a\r\nb"), {0, 4}, false, {{0, 1}, {3, 1}}},
        {"CRLF with breaks", QStringLiteral("a\r\nb"), {0, 4}, true, {{0, 3}, {3, 1}}},
        {"lone CR", QStringLiteral("a\rb"), {0, 3}, false, {{0, 1}, {2, 1}}},
        {"LF with breaks", QStringLiteral("a\nb"), {0, 3}, true, {{0, 2}, {2, 1}}},
        {"caret mid line", QStringLiteral("one\ntwo\nthree"), {5, 0}, true, {{4, 4}}},
        {"ending just after a break leaves the next line", QStringLiteral("a\nb"), {0, 2}, true, {{0, 2}}},
        {"caret on an empty last line", QStringLiteral("a\n"), {2, 0}, true, {{2, 0}}},
        {"empty text", QString(), {0, 0}, false, {{0, 0}}},
        {"three lines from the middle of the first",
         QStringLiteral("ab\ncd\nef"),
         {1, 6},
         false,
         {{0, 2}, {3, 2}, {6, 2}}},
    };
    for (const Case& c : cases) {
        NoteEditorTextView view(true, false);
        view.setString(c.text);
        // The setter wants a start and an end, so {1, 6} becomes 1 and 7, which touches three
        // lines of "ab\ncd\nef".
        view.setSelection(c.selection.location, c.selection.upperBound());
        EXPECT_EQ(view.selectedLineRanges(c.withBreaks), c.lines) << c.name;
    }
}

// The result holds the formula with its dollars, the part between them, and whether it is display
// math. In "  $$x$$\n" the spaces and the break are trimmed, which leaves {2, 5} with the content
// at {4, 1}. Two dollars alone count as an empty inline formula, not as an opened display one.
// Text without dollars, or a range past the end, comes back unchanged as both ranges.
TEST(NoteEditorTextView, MathRangeTable) {
    struct Case {
        const char* name;
        QString text;
        CMRange at;
        NoteEditorTextView::MathRange math;
    };
    const Case cases[] = {
        {"display math among spaces", QStringLiteral("  $$x$$\n"), {0, 8}, {{2, 5}, {4, 1}, true}},
        {"inline math", QStringLiteral("$x$"), {0, 3}, {{0, 3}, {1, 1}, false}},
        {"two dollars only", QStringLiteral("$$"), {0, 2}, {{0, 2}, {1, 0}, false}},
        {"four dollars", QStringLiteral("$$$$"), {0, 4}, {{0, 4}, {2, 0}, true}},
        {"no dollars", QStringLiteral("ab"), {0, 2}, {{0, 2}, {0, 2}, false}},
        {"past the end", QStringLiteral("$x$"), {1, 5}, {{1, 5}, {1, 5}, false}},
    };
    for (const Case& c : cases) {
        NoteEditorTextView view(true, false);
        // Ranges only: no formula is typeset.
        view.formatter().setImagePipeline(&test::refusingPipeline());
        // Setting the text also styles it, so the pipeline that refuses images has to be in place
        // by then.
        view.setString(c.text);
        const auto math = view.mathRange(c.at);
        EXPECT_EQ(math.range, c.math.range) << c.name;
        EXPECT_EQ(math.contentRange, c.math.contentRange) << c.name;
        EXPECT_EQ(math.isDisplay, c.math.isDisplay) << c.name;
    }
}

// A range must end strictly inside a node by UTF-16 range, and may end at its
// end by character positions; the enclosing node steps back off a line's end.
TEST(NoteEditorTextView, InnermostAndEnclosingNodes) {
    NoteEditorTextView view(true, false);
    view.setString(QStringLiteral("one *two* three\n\nnext"));
    // Turns a missing node into a type of its own, so a failed lookup shows up as a mismatch and
    // not as a null access.
    const auto typeOf = [](const CMNode::Ptr& node) { return node ? node->type() : CMNodeType::none; };
    {
        // A caret at the paragraph's very end.
        CMDocument one(QStringLiteral("one *two* three"));
        // The same caret at 15 is asked for twice, and the type of the range picks the rule: as a
        // UTF-16 range it finds nothing, as character positions it finds the text.
        EXPECT_EQ(NoteEditorTextView::innermostNode(one.node(), one, CMRange{15, 0}), nullptr);
        EXPECT_EQ(typeOf(NoteEditorTextView::innermostNode(one.node(), one, CMIndexRange{15, 15})),
                  CMNodeType::text);
    }
    CMDocument& ast = view.ast();
    // "two" fills positions 5 to 7 between its stars. The range {5, 2} ends at 7, inside that
    // text, but {4, 4} begins on the opening star, so the emphasis around it is the innermost node
    // that holds it.
    EXPECT_EQ(typeOf(NoteEditorTextView::innermostNode(ast.node(), ast, CMRange{5, 2})), CMNodeType::text);
    EXPECT_EQ(typeOf(NoteEditorTextView::innermostNode(ast.node(), ast, CMRange{4, 4})),
              CMNodeType::emphasis);
    // Never the start node itself.
    const CMNode::Ptr emphasis = NoteEditorTextView::innermostNode(ast.node(), ast, CMRange{4, 4});
    ASSERT_TRUE(emphasis);
    EXPECT_EQ(NoteEditorTextView::innermostNode(emphasis, ast, CMRange{0, 20}), nullptr);

    EXPECT_EQ(typeOf(view.enclosingNode(CMNodeType::emphasis, std::nullopt, {5, 8})), CMNodeType::emphasis);
    // An optional delimiter narrows the search: the same emphasis is found for "*" and refused for
    // "_".
    EXPECT_EQ(typeOf(view.enclosingNode(CMNodeType::emphasis, QStringLiteral("*"), {5, 8})),
              CMNodeType::emphasis);
    EXPECT_EQ(view.enclosingNode(CMNodeType::emphasis, QStringLiteral("_"), {5, 8}), nullptr);
    // A caret on the line break after "three" belongs to the paragraph before it.
    EXPECT_EQ(typeOf(view.enclosingNode(CMNodeType::paragraph, std::nullopt, {15, 15})),
              CMNodeType::paragraph);
    // The text is 21 characters long, so this caret stands at its very end, behind "next".
    EXPECT_EQ(typeOf(view.enclosingNode(CMNodeType::paragraph, std::nullopt, {21, 21})),
              CMNodeType::paragraph);
    EXPECT_EQ(view.enclosingNode(CMNodeType::heading, std::nullopt, {5, 8}), nullptr);
}

// Typing runs into one undo step until a pause of 850 ms ends it.
TEST(NoteEditorTextView, APauseInTypingEndsTheUndoStep) {
    NoteEditorTextView view(true, false);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyClicks(&view, QStringLiteral("ab"));
    // Right after the keys the step is still open, so another letter would join it.
    EXPECT_FALSE(view.coalescingBroken());
    QTRY_VERIFY_WITH_TIMEOUT(view.coalescingBroken(), 5000);
    QTest::keyClicks(&view, QStringLiteral("cd"));
    // Four letters make two steps, one on each side of the pause, and the undo below takes back
    // "cd" as a whole.
    EXPECT_EQ(view.undoStack()->count(), 2);
    view.undoStack()->undo();
    EXPECT_EQ(view.string(), QStringLiteral("ab"));
}

// Footnote and heading links move the caret inside the note.
TEST(NoteEditorTextView, FootnoteAndHeadingLinksMoveTheCaret) {
    const QString note =
        QStringLiteral("# Top Heading\n\nSee [up](#TopHeading), [gone](#nowhere) and a note[^n].\n\n"
                       "[^n]: The note text.\n");
    NoteEditorTextView view(false, false);
    view.resize(500, 300);
    view.setString(note);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The label occurs twice in the note: first where it is used, last where it is defined.
    const qsizetype reference = note.indexOf(QStringLiteral("[^n]"));
    const qsizetype definition = note.lastIndexOf(QStringLiteral("[^n]"));
    // The heading link ends at 13, the end of "# Top Heading", although the link leaves out the
    // space in the title. Where no heading matches, the click only places the caret. A footnote
    // leads to the start of its text, and the definition leads back to just before the reference.
    const struct {
        const char* name;
        qsizetype click; // a character of the link's text
        qsizetype caret;
    } cases[] = {
        {"heading, written in capitals", note.indexOf(QStringLiteral("up")), note.indexOf(u'\n')},
        {"a heading that is not there", note.indexOf(QStringLiteral("gone")) + 1,
         note.indexOf(QStringLiteral("gone")) + 1},
        {"reference to its definition", reference + 2, note.indexOf(QStringLiteral("The note"))},
        {"definition back to its reference", definition + 2, reference},
    };
    for (const auto& c : cases) {
        // Starting from 0 each time means that a caret which did not move cannot pass for one that
        // reached its target.
        view.setSelection(0, 0);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(c.click).center());
        EXPECT_EQ(view.selectedRange(), (CMRange{c.caret, 0})) << c.name;
    }
}

} // namespace
} // namespace lv

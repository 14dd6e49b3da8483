/*
 * Drives a note editing view with Qt events (keys, mouse, input method, drag and drop) and checks
 * the text, selection, undo steps, layout geometry and pixels that result. One helper builds a
 * shown, focused view, and a subclass records drags and followed links. Many checks compare
 * against a second view built from the final text, so incremental styling or drawing that drifts
 * from a full rebuild shows up. Positions are offsets into the source text, with markup characters
 * counted even when they are hidden. Tests that use a shown view wait for its window to be exposed
 * before sending events or measuring.
 */
#include "app/component/noteeditor/NoteLayoutView.h"
#include "app/component/noteeditor/NoteFindBar.h"
#include "app/component/noteeditor/tests/FormatterTestSupport.h"
#include "app/component/noteeditor/text/AttachmentCells.h"
#include "app/component/noteeditor/text/CellPainting.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace lv {
namespace {

// A shown view with the keyboard focus, as a user meets it.
struct ShownView {
    // The style, size and text are set before the window is shown, and the focus is asked for
    // last. With hide left at true the markup is not drawn, yet it still takes up offsets in the
    // string.
    explicit ShownView(const QString& text, bool hide = true) : view(hide) {
        view.applyStyle(EditorStyle::defaultLight(), test::baseFont());
        view.resize(500, 300);
        view.setString(text);
        view.show();
        view.activateWindow();
        view.setFocus();
    }
    // False when the window does not appear within the wait. A gtest ASSERT cannot stand in a
    // constructor, so the tests assert this themselves before they rely on events or geometry.
    bool exposed() { return QTest::qWaitForWindowExposed(&view); }
    NoteLayoutView view;
};

// Plays one step of an input method. A preedit alone starts or changes the composition, an empty
// preedit with a commit ends it and inserts text, and both empty ends it with nothing inserted.
void sendInputMethod(NoteLayoutView& view, const QString& preedit, const QString& commit = {}) {
    QList<QInputMethodEvent::Attribute> attributes;
    // The composition's own cursor goes after its last character: for "ni" it is at 2. The length
    // of 1 makes it visible, since Qt hides a preedit cursor of length 0.
    attributes.append({QInputMethodEvent::Cursor, int(preedit.size()), 1, QVariant()});
    QInputMethodEvent event(preedit, attributes);
    if (!commit.isEmpty())
        event.setCommitString(commit);
    // sendEvent delivers synchronously, so the view has handled the step by the time this returns
    // and the caller can check it at once.
    QCoreApplication::sendEvent(&view, &event);
}

// Typed key by key, the styling after each key is what a fresh view makes of the same text.
TEST(NoteLayoutView, ATypedNoteIsStyledAsAWholeRestyleAfterEveryKey) {
    // Typed a character at a time, this note passes through many unfinished states, such as two
    // opening asterisks with no closing pair. Restyling therefore has to take earlier styling back
    // as well as add new styling.
    const QString note = QStringLiteral("# Notes\n\nSome *words* and **more** with `code`.\n\n"
                                        "- [ ] a task\n- item\n\n> quoted [link](http://x.org)\n");
    ShownView shown{QString()};
    ASSERT_TRUE(shown.exposed());
    for (const QChar c : note) {
        // Newlines go in as the Return key. The final string must equal the note, so Return after
        // the task line may add the newline alone: a list marker added by the view would make the
        // strings differ.
        if (c == u'\n')
            QTest::keyClick(&shown.view, Qt::Key_Return);
        else
            QTest::keyClicks(&shown.view, QString(c));
        NoteLayoutView fresh(true);
        fresh.applyStyle(EditorStyle::defaultLight(), test::baseFont());
        fresh.setString(shown.view.string());
        // An ASSERT ends the test at the first key whose styling differs, and the text typed so
        // far is printed with it. Later keys would mostly repeat the same difference.
        ASSERT_EQ(test::describe(shown.view.textStorage()).join(u'\n').toStdString(),
                  test::describe(fresh.textStorage()).join(u'\n').toStdString())
            << shown.view.string().toStdString();
    }
    EXPECT_EQ(shown.view.string(), note);
    EXPECT_EQ(shown.view.caretPosition(), note.size());
}

// In this text the asterisks of the bold run are at 2, 3, 8 and 9, the first line ends at 12 and
// the second starts at 13. A hidden pair has to be crossed in one press, since stopping between
// its two characters would look like a key that did nothing.
TEST(NoteLayoutView, KeysMoveAndSelectOverHiddenRunsInOnePress) {
    ShownView shown(QStringLiteral("a **bold** c\nsecond line"));
    ASSERT_TRUE(shown.exposed());
    // Each case starts from a collapsed caret at from. Without Shift the anchor must follow the
    // caret; with Shift it stays behind, as in 8 to 10 across the closing pair. Down from 1 keeps
    // the column and gives 13 + 1 = 14, and a word to the right of 13 is 20, the start of "line".
    const struct {
        const char* name;
        qsizetype from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qsizetype anchor, caret;
    } cases[] = {
        {"right into the opening run", 2, Qt::Key_Right, {}, 4, 4},
        {"right over the closing run", 8, Qt::Key_Right, {}, 10, 10},
        {"left over the closing run", 10, Qt::Key_Left, {}, 8, 8},
        {"left over the opening run", 4, Qt::Key_Left, {}, 2, 2},
        {"shift-right selects across it", 8, Qt::Key_Right, Qt::ShiftModifier, 8, 10},
        {"shift-end selects to the line's end", 4, Qt::Key_End, Qt::ShiftModifier, 4, 12},
        {"home", 16, Qt::Key_Home, {}, 13, 13},
        {"down", 1, Qt::Key_Down, {}, 14, 14},
        {"ctrl-right moves by a word", 13, Qt::Key_Right, Qt::ControlModifier, 20, 20},
    };
    for (const auto& c : cases) {
        // Setting both ends clears whatever the previous case selected, as all cases share one
        // view.
        shown.view.setSelection(c.from, c.from);
        QTest::keyClick(&shown.view, c.key, c.modifiers);
        EXPECT_EQ(shown.view.anchorPosition(), c.anchor) << c.name;
        EXPECT_EQ(shown.view.caretPosition(), c.caret) << c.name;
    }
}

// The five keys of " word" merge into one step, and the break makes "s" a second one, so the count
// is 2 although six keys were pressed.
TEST(NoteLayoutView, TypingIsOneUndoStepUntilCoalescingBreaks) {
    ShownView shown(QStringLiteral("x"));
    ASSERT_TRUE(shown.exposed());
    shown.view.setSelection(1, 1);
    QTest::keyClicks(&shown.view, QStringLiteral(" word"));
    shown.view.breakUndoCoalescing();
    QTest::keyClicks(&shown.view, QStringLiteral("s"));
    EXPECT_EQ(shown.view.string(), QStringLiteral("x words"));
    EXPECT_EQ(shown.view.undoStack()->count(), 2);
    shown.view.undoStack()->undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("x word"));
    shown.view.undoStack()->undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("x"));
    shown.view.undoStack()->redo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("x word"));
    // Backspace without placing the caret first also checks where redo leaves it: only a caret at
    // the end of "x word" gives "x wor".
    QTest::keyClick(&shown.view, Qt::Key_Backspace);
    EXPECT_EQ(shown.view.string(), QStringLiteral("x wor"));
}

// The ranges are all offsets into the text before the edit. "three" is therefore given as 8 with
// length 5, even though replacing "one" by "1" moves it two places to the left.
TEST(NoteLayoutView, ReplacingSeveralRangesIsOneStep) {
    ShownView shown(QStringLiteral("one two three"));
    ASSERT_TRUE(shown.exposed());
    EXPECT_TRUE(
        shown.view.replaceCharacters({{0, 3}, {8, 5}}, {QStringLiteral("1"), QStringLiteral("**3**")}));
    EXPECT_EQ(shown.view.string(), QStringLiteral("1 two **3**"));
    // The second replacement brings in bold markup, so the edited view has to restyle around each
    // replaced range to match a view given the whole text at once.
    NoteLayoutView fresh(true);
    fresh.applyStyle(EditorStyle::defaultLight(), test::baseFont());
    fresh.setString(shown.view.string());
    EXPECT_EQ(test::describe(shown.view.textStorage()), test::describe(fresh.textStorage()));
    shown.view.undoStack()->undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("one two three"));
    // Out of order, overlapping or past the end: refused, nothing changes.
    EXPECT_FALSE(shown.view.replaceCharacters({{8, 1}, {0, 1}}, {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(shown.view.replaceCharacters({{0, 5}, {3, 1}}, {QStringLiteral("a"), QStringLiteral("b")}));
    // The text has 13 characters and this range would end at 15, so it is refused whole, not cut
    // to fit.
    EXPECT_FALSE(shown.view.replaceCharacters({{10, 5}}, {QStringLiteral("a")}));
    shown.view.setReadOnly(true);
    EXPECT_FALSE(shown.view.replaceCharacters({{0, 1}}, {QStringLiteral("a")}));
    EXPECT_EQ(shown.view.string(), QStringLiteral("one two three"));
    // An owner's stack takes the steps.
    shown.view.setReadOnly(false);
    // This stack is declared after the view and so is destroyed before it. The view has to be
    // detached with setUndoStack(nullptr) at the end, or it would be left holding a pointer to a
    // dead stack.
    QUndoStack owners;
    shown.view.setUndoStack(&owners);
    // An empty range is a plain insertion, here in front of the first character.
    shown.view.replaceCharacters({{0, 0}}, {QStringLiteral(">")});
    EXPECT_EQ(owners.count(), 1);
    owners.undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("one two three"));
    shown.view.setUndoStack(nullptr);
}

// Composed text shows in place and never reaches the note; the commit lands
// once, replacing the selection, and one undo takes it back.
TEST(NoteLayoutView, AnInputMethodComposesInPlaceAndCommitsOnce) {
    ShownView shown(QStringLiteral("ab **cd**"));
    ASSERT_TRUE(shown.exposed());
    shown.view.setSelection(2, 2);
    const QRect before = shown.view.caretRectangle();
    sendInputMethod(shown.view, QStringLiteral("n"));
    // Each preedit replaces the one before, so the layout must hold "ni" and not "nni".
    sendInputMethod(shown.view, QStringLiteral("ni"));
    EXPECT_EQ(shown.view.string(), QStringLiteral("ab **cd**"));
    EXPECT_EQ(shown.view.noteLayout().preeditText(), QStringLiteral("ni"));
    // The drawn caret moves with the composed letters while the position in the note stays at 2.
    // The two queries that follow hand the input method the note's own text and offset, with the
    // composition left out of both.
    EXPECT_GT(shown.view.caretRectangle().x(), before.x());
    EXPECT_EQ(shown.view.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("ab **cd**"));
    EXPECT_EQ(shown.view.inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
    // The empty preedit ends the composition in the same event that inserts the committed
    // character, which takes the caret from 2 to 3.
    sendInputMethod(shown.view, QString(), QStringLiteral("你"));
    EXPECT_EQ(shown.view.string(), QStringLiteral("ab你 **cd**"));
    EXPECT_TRUE(shown.view.noteLayout().preeditText().isEmpty());
    EXPECT_EQ(shown.view.caretPosition(), 3);
    // Typing after a commit is a step of its own.
    QTest::keyClicks(&shown.view, QStringLiteral("z"));
    // The first undo takes back only "z" and the second only the commit. If typing merged with the
    // commit, the first undo would remove both.
    shown.view.undoStack()->undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("ab你 **cd**"));
    shown.view.undoStack()->undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("ab **cd**"));
    // A commit over a selection replaces it.
    shown.view.setSelection(0, 2);
    sendInputMethod(shown.view, QString(), QStringLiteral("日本"));
    EXPECT_EQ(shown.view.string(), QStringLiteral("日本 **cd**"));
}

// A press while composing ends the composition where it stands. With no input
// method to commit it (offscreen) it is dropped: never left drawn at its old
// place, nor carried to the click by the next preedit.
TEST(NoteLayoutView, APressWhileComposingEndsTheComposition) {
    ShownView shown(QStringLiteral("first line\nsecond"));
    ASSERT_TRUE(shown.exposed());
    // Offset 10 is the end of the first line and 11 the start of the second, so the click lands on
    // another line than the composition.
    shown.view.setSelection(10, 10);
    sendInputMethod(shown.view, QStringLiteral("ni"));
    // Makes sure a composition is really under way; without it the emptiness check after the click
    // would prove nothing.
    ASSERT_EQ(shown.view.noteLayout().preeditText(), QStringLiteral("ni"));
    const QPoint start =
        shown.view.noteLayout().caretRect(11).center().toPoint() + shown.view.textContainerOrigin();
    QTest::mouseClick(shown.view.viewport(), Qt::LeftButton, {}, start);
    EXPECT_TRUE(shown.view.noteLayout().preeditText().isEmpty());
    EXPECT_EQ(shown.view.string(), QStringLiteral("first line\nsecond"));
    EXPECT_EQ(shown.view.caretPosition(), 11);
}

// Layout rectangles are relative to the text container, so its origin is added to get viewport
// points. The view is not scrolled here, so no scroll offset comes into it.
TEST(NoteLayoutView, AClickPlacesTheCaretAndADragSelects) {
    ShownView shown(QStringLiteral("first line\nsecond **line**"));
    ASSERT_TRUE(shown.exposed());
    NoteLayout& layout = shown.view.noteLayout();
    const QPoint origin = shown.view.textContainerOrigin();
    const QPoint start = layout.caretRect(2).center().toPoint() + origin;
    const QPoint end = layout.caretRect(15).center().toPoint() + origin;
    QTest::mouseClick(shown.view.viewport(), Qt::LeftButton, {}, start);
    EXPECT_EQ(shown.view.caretPosition(), 2);
    QTest::mousePress(shown.view.viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(shown.view.viewport(), end);
    QTest::mouseRelease(shown.view.viewport(), Qt::LeftButton, {}, end);
    // A range is a start and a length: dragging from 2 to 15 selects 13 characters, across the
    // line break at 10.
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{2, 13}));
    QTest::mouseDClick(shown.view.viewport(), Qt::LeftButton, {},
                       layout.caretRect(14).center().toPoint() + origin);
    // The double click falls inside "second", which covers 11 to 16, and selects the word without
    // the space after it.
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{11, 6}));
}

// Text keeps the style's gutter on both sides, and code text starts inside its
// box, which keeps the gutters too.
TEST(NoteLayoutView, TextKeepsTheGutterAndCodeStartsInsideItsBox) {
    // Twenty repeats give 240 characters, enough to wrap over several lines, so the right gutter
    // is tested at line ends that wrapping chose.
    const QString words = QStringLiteral("plain words ").repeated(20);
    const QString note = words + QStringLiteral("\n\n```\ncode line\n```\n");
    ShownView shown(note);
    ASSERT_TRUE(shown.exposed());
    NoteLayout& layout = shown.view.noteLayout();
    const auto style = EditorStyle::defaultLight();
    const double gutter = style->editor().gutterSize;
    ASSERT_GT(gutter, 0);
    EXPECT_GE(layout.caretRect(0).left(), gutter);
    // The wrapped paragraph's lines all end before the right gutter.
    const double width = shown.view.viewport()->width() - 2 * shown.view.textContainerOrigin().x();
    for (qsizetype i = 0; i < words.size(); ++i)
        ASSERT_LE(layout.caretRect(i).right(), width - gutter + 1) << i;
    const qsizetype code = note.indexOf(QStringLiteral("code line"));
    const std::optional<QRectF> box = layout.codeBackground(layout.blockIndexAt(code));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->left(), gutter);
    // The one pixel of slack here and in the width checks allows for fractional glyph positions,
    // while the box's left edge has to equal the gutter exactly.
    EXPECT_GE(layout.caretRect(code).left(), box->left() + style->format().codeBlock.paddingH - 1);
    // The box keeps the right gutter as the text does.
    EXPECT_LE(box->right(), width - gutter + 1);
    // Together with the check above, this holds the box's right edge to within a pixel of the
    // gutter, so a box that merely hugs its short line of code fails.
    EXPECT_GE(box->right(), width - gutter - 1);
}

// Every number of a long list stands inside the view, beside a margin of two
// pixels, and ends before its item's text; a number that fits keeps its size.
TEST(NoteLayoutView, ListNumbersStayInsideTheViewAndBeforeTheirText) {
    QString note;
    for (int i = 1; i <= 12; ++i)
        note += QString::number(i) + QStringLiteral(". item\n");
    note += QStringLiteral("\npara\n\n99. a\n100. b\n");
    ShownView shown(note);
    // With the container 2 pixels from the left edge, that edge is at -2 in layout coordinates.
    // This is the least room in which the numbers must still fit.
    shown.view.setTextContainerOrigin(QPoint(2, 6));
    ASSERT_TRUE(shown.exposed());
    NoteLayout& layout = shown.view.noteLayout();
    EXPECT_EQ(layout.markerRoom(), 2);
    int numbers = 0;
    // Steps from line start to line start. The note has to end in a newline: then the last step
    // gives note.size() and the loop stops, whereas a last line without one would make indexOf
    // answer -1 and send start back to 0 for ever.
    for (qsizetype start = 0; start < note.size(); start = note.indexOf(u'\n', start) + 1) {
        if (!note.at(start).isDigit())
            continue;
        // The item's text starts after the first space following the number, so "100. b" is
        // measured up to the "b".
        const qsizetype text = note.indexOf(u' ', start) + 1;
        for (const NoteLayout::CellPlacement& placed : layout.markers(layout.blockIndexAt(start))) {
            const auto* list = dynamic_cast<const ListAttachmentCell*>(placed.marker.get());
            // The set is kept: the prefix points into it.
            const TextAttributes markerSet =
                shown.view.textStorage().storedAttributesAt(placed.range.location);
            const QString* prefix = list ? markerSet.get<QString>(TextAttribute::listPrefix) : nullptr;
            if (!prefix)
                continue;
            ++numbers;
            // The furthest left a number may reach. Both the font and the origin are worked out
            // against it, so they must be given the same limit to agree on where the number is
            // drawn.
            const double limit = -layout.markerRoom();
            const QFont font = CellPainting::listNumberFont(*list, *prefix, placed.frame, limit);
            const double left = CellPainting::listNumberOrigin(*list, *prefix, placed.frame, limit).x();
            EXPECT_GE(left, -2.01) << prefix->toStdString();
            EXPECT_LE(left + QFontMetricsF(font).horizontalAdvance(*prefix), layout.caretRect(text).left())
                << prefix->toStdString();
            // A prefix of two characters must be drawn in the cell's own gutter font, so shrinking
            // is left to the longer ones.
            if (prefix->size() == 2) {
                EXPECT_EQ(font, list->gutterFont);
            }
        }
    }
    // Twelve items and then two more make 14. Markers that are not list cells or have no prefix
    // are skipped in the loop, so without this count the test could pass having measured nothing.
    EXPECT_EQ(numbers, 14);
}

// A heading wraps between its words in a narrow view, as a paragraph does, and
// a first word too long for the line starts beside the heading's level rather
// than leaving the level alone on a line.
TEST(NoteLayoutView, ANarrowHeadingWrapsBetweenItsWords) {
    // Hidden and visible markup are both tried, since visible number signs take up width on the
    // heading's first line and hidden ones do not.
    for (const bool hide : {true, false})
        for (const char* note : {"# Research notes on results\n\ntext", "## Research notes on results\n",
                                 "# Reproducibility of results\n", "### Reproducibility\n"}) {
            ShownView shown(QString::fromUtf8(note), hide);
            shown.view.setTextContainerOrigin(QPoint(18, 6));
            shown.view.resize(260, 300);
            ASSERT_TRUE(shown.exposed());
            NoteLayout& layout = shown.view.noteLayout();
            const QString text = shown.view.string();
            // The first capital R is where the heading's words begin in all four notes, whatever
            // the number of signs before it.
            const qsizetype first = text.indexOf(u'R');
            const qsizetype end = text.indexOf(u'\n');
            const qsizetype firstEnd =
                std::min(end, text.indexOf(u' ', first) < 0 ? end : text.indexOf(u' ', first));
            // Offset 0 is the heading's first number sign, so an equal top means the first word
            // shares a line with the level.
            EXPECT_EQ(layout.caretRect(first).top(), layout.caretRect(0).top()) << note << " hide " << hide;
            // True when the first word's last letter is on the same line as its first, meaning
            // that the word did not have to be broken.
            const bool firstFits = layout.caretRect(firstEnd - 1).top() == layout.caretRect(first).top();
            for (qsizetype i = first + 1; i < end; ++i) {
                // Two neighbouring characters that are both not spaces belong to one word and must
                // share a line. A first word too long for the line is exempt, so with firstFits
                // false the check starts only after firstEnd.
                if (text.at(i) != u' ' && text.at(i - 1) != u' ' && (firstFits || i > firstEnd)) {
                    EXPECT_EQ(layout.caretRect(i).top(), layout.caretRect(i - 1).top())
                        << note << " hide " << hide << " at " << i;
                }
            }
            // At a width of 260 "Research" has to fit and "Reproducibility" must not. This keeps
            // both branches of the loop's condition in use.
            EXPECT_EQ(firstFits, QByteArray(note).contains("Research")) << note;
        }
}

// The drag loop stands in for a target: it may drop back into the view, and
// answers with the action the target took.
class DraggingView : public NoteLayoutView {
public:
    DraggingView() : NoteLayoutView(true) {
        applyStyle(EditorStyle::defaultLight(), test::baseFont());
        resize(500, 300);
    }
    // Plays the drop target and returns the action it took. It has to be set before a drag starts,
    // because calling an empty std::function throws.
    std::function<Qt::DropAction(QDrag*)> target;
    Qt::DropActions offered;
    QString dragged;
    std::vector<std::pair<QString, qsizetype>> links;

protected:
    // Answers at once in place of the platform's blocking drag loop. The offered actions and the
    // text are recorded before target runs, as target may drop into this same view and change the
    // note.
    Qt::DropAction execDrag(QDrag* drag, Qt::DropActions actions) override {
        offered = actions;
        dragged = drag->mimeData()->text();
        return target(drag);
    }
    void clickedOnLink(const QString& link, qsizetype index) override { links.emplace_back(link, index); }
};

// The drag enters the view over the position, as a real drag loop tells its source.
void dragOver(NoteLayoutView& view, QDrag* drag, qsizetype at, Qt::KeyboardModifiers modifiers = {}) {
    // Both actions are offered here whatever the source allowed, so the view itself has to turn
    // down a move it must not make.
    QDragEnterEvent enter(view.cursorRect(at).center(), Qt::CopyAction | Qt::MoveAction, drag->mimeData(),
                          Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(view.viewport(), &enter);
}

// Enters and then drops at the same point, the order in which Qt delivers a real drop. The result
// goes back through target to execDrag, so the source learns what the drop did.
Qt::DropAction dropInto(NoteLayoutView& view, QDrag* drag, qsizetype at,
                        Qt::KeyboardModifiers modifiers = {}) {
    const QPoint point = view.cursorRect(at).center();
    dragOver(view, drag, at, modifiers);
    QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, drag->mimeData(), Qt::LeftButton,
                    modifiers);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    // A drop event carries a proposed action even when nobody takes it, so acceptance is tested
    // first and a refused drop is reported as IgnoreAction.
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// Pressing in the selection and moving drags its source text out; where it
// lands decides what happens to the note, and one undo takes a move back.
TEST(NoteLayoutView, DraggingTheSelectionCopiesOrMovesItsSourceText) {
    // The note is 22 characters long and the dragged run is 4 to 12, eight characters with its
    // asterisks. A move to the end removes those eight first, so the dropped text is selected at
    // 22 - 8 = 14; a copy to the end leaves it at 22.
    const QString note = QStringLiteral("one **bold** two three");
    const struct {
        const char* name;
        bool readOnly;
        std::function<Qt::DropAction(NoteLayoutView&, QDrag*)> target;
        QString after;
        CMRange selection;
    } cases[] = {
        {"copied out", false, [](NoteLayoutView&, QDrag*) { return Qt::CopyAction; }, note, {4, 8}},
        {"moved out",
         false,
         [](NoteLayoutView&, QDrag*) { return Qt::MoveAction; },
         QStringLiteral("one  two three"),
         {4, 0}},
        {"dropped nowhere", false, [](NoteLayoutView&, QDrag*) { return Qt::IgnoreAction; }, note, {4, 8}},
        {"copied out after passing over the view",
         false,
         [](NoteLayoutView& v, QDrag* d) {
             // The drag enters the view and then ends elsewhere. Whatever the view shows as the
             // drop place meanwhile, the selection must be back at 4 to 12 afterwards.
             dragOver(v, d, 22);
             return Qt::CopyAction;
         },
         note,
         {4, 8}},
        {"dropped nowhere after passing over the view",
         false,
         [](NoteLayoutView& v, QDrag* d) {
             dragOver(v, d, 0);
             return Qt::IgnoreAction;
         },
         note,
         {4, 8}},
        {"moved to the end",
         false,
         [](NoteLayoutView& v, QDrag* d) { return dropInto(v, d, 22); },
         QStringLiteral("one  two three**bold**"),
         {14, 8}},
        {"moved to the start",
         false,
         [](NoteLayoutView& v, QDrag* d) { return dropInto(v, d, 0); },
         QStringLiteral("**bold**one  two three"),
         {0, 8}},
        {"copied with control",
         false,
         [](NoteLayoutView& v, QDrag* d) { return dropInto(v, d, 22, Qt::ControlModifier); },
         QStringLiteral("one **bold** two three**bold**"),
         {22, 8}},
        {"dropped on itself",
         false,
         [](NoteLayoutView& v, QDrag* d) { return dropInto(v, d, 6); },
         note,
         {4, 8}},
        {"read-only, a target's move",
         true,
         [](NoteLayoutView&, QDrag*) { return Qt::MoveAction; },
         note,
         {4, 8}},
        {"read-only, dropped inside",
         true,
         [](NoteLayoutView& v, QDrag* d) { return dropInto(v, d, 22); },
         note,
         {4, 8}},
    };
    for (const auto& c : cases) {
        // A new view for each case, so neither text, undo steps nor the read-only state carries
        // over.
        DraggingView view;
        view.setString(note);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setReadOnly(c.readOnly);
        view.target = [&](QDrag* drag) { return c.target(view, drag); };
        view.setSelection(4, 12);
        // Offset 7 is inside the selection, so the press can start a drag of the text instead of a
        // new selection.
        const QPoint from = view.cursorRect(7).center();
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
        // Moves two pixels beyond Qt's start distance; a shorter move would still count as a
        // click.
        QTest::mouseMove(view.viewport(), from + QPoint(QApplication::startDragDistance() + 2, 0));
        // The release comes after the drag is over. If it were taken as a click, the selection
        // would shrink to a caret and the check of selectedRange would fail.
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {},
                            from + QPoint(QApplication::startDragDistance() + 2, 0));
        EXPECT_EQ(view.dragged, QStringLiteral("**bold**")) << c.name;
        // A read-only view may still be dragged from, but only as a copy, since a move would have
        // to delete the source text.
        EXPECT_EQ(view.offered.testFlag(Qt::MoveAction), !c.readOnly) << c.name;
        EXPECT_EQ(view.string(), c.after) << c.name;
        EXPECT_EQ(view.selectedRange(), c.selection) << c.name;
        if (c.after != note) {
            // A move within the view both removes and inserts, yet a single undo has to restore
            // the note.
            view.undoStack()->undo();
            EXPECT_EQ(view.string(), note) << c.name;
        }
    }
}

// A press in the selection that never moves far is a click: the caret goes there.
TEST(NoteLayoutView, AClickInTheSelectionPlacesTheCaret) {
    DraggingView view;
    view.setString(QStringLiteral("one two three"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Set so that a drag started by mistake is recorded in dragged and fails the last check,
    // instead of throwing from an empty function.
    view.target = [](QDrag*) { return Qt::CopyAction; };
    view.setSelection(0, 7);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(5).center());
    EXPECT_EQ(view.selectedRange(), (CMRange{5, 0}));
    EXPECT_TRUE(view.dragged.isEmpty());
}

// A click on a link's text follows it; a drag over it, or a click beside it, does not.
TEST(NoteLayoutView, AClickOnALinksTextFollowsIt) {
    DraggingView view;
    const QString note = QStringLiteral("see [the site](https://x.org) now");
    view.setString(note);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The search starts at 5, past the opening bracket, and so finds the "s" of "site" at 9 and
    // not the one in "see".
    const qsizetype inside = note.indexOf(u's', 5);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(inside).center());
    ASSERT_EQ(view.links.size(), 1u);
    EXPECT_EQ(view.links[0], std::make_pair(QStringLiteral("https://x.org"), inside));
    EXPECT_EQ(view.caretPosition(), inside);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, view.cursorRect(inside).center());
    // The drag goes from 9 to 12 and both ends are within the link's text, so only the movement
    // tells it from a click that would follow the link.
    QTest::mouseMove(view.viewport(), view.cursorRect(inside + 3).center());
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, view.cursorRect(inside + 3).center());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(1).center());
    EXPECT_EQ(view.links.size(), 1u);
}

// 200 lines are far more than a view 300 pixels high can show, so reaching the end must scroll.
// The caret's rectangle is compared with the viewport's, since a moved scroll bar alone would not
// prove that the caret is visible.
TEST(NoteLayoutView, TheCaretStaysInViewAsItMoves) {
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("Line %1 of a long note.\n").arg(i);
    ShownView shown(text);
    ASSERT_TRUE(shown.exposed());
    QScrollBar* bar = shown.view.verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(&shown.view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(shown.view.caretPosition(), text.size());
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(shown.view.viewport()->rect().contains(shown.view.caretRectangle()));
    QTest::keyClick(&shown.view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    // Page Down has to move the caret along with the view, not just scroll the text past it.
    QTest::keyClick(&shown.view, Qt::Key_PageDown);
    EXPECT_GT(shown.view.caretPosition(), 0);
    EXPECT_TRUE(shown.view.viewport()->rect().contains(shown.view.caretRectangle()));
}

// Matches come in text order, and the search goes on after the end of each one: "aa" in "aaaa"
// gives 0 and 2, leaving out the overlapping match at 1. An empty query finds nothing rather than
// matching everywhere.
TEST(NoteFindBar, FindsEveryPlaceIgnoringCase) {
    const struct {
        const char* name;
        QString text, query;
        std::vector<CMRange> found;
    } cases[] = {
        {"nothing to find", QStringLiteral("abc"), QString(), {}},
        {"case ignored", QStringLiteral("Note note NOTE"), QStringLiteral("note"), {{0, 4}, {5, 4}, {10, 4}}},
        {"no overlaps", QStringLiteral("aaaa"), QStringLiteral("aa"), {{0, 2}, {2, 2}}},
        {"absent", QStringLiteral("abc"), QStringLiteral("x"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findMatches(c.text, c.query), c.found) << c.name;
}

// The find command opens the bar; typing selects the first match from the
// caret, Return the next (wrapping), Escape closes it and gives the text the focus.
TEST(NoteLayoutView, TheFindBarSelectsMatchesAsTyped) {
    ShownView shown(QStringLiteral("one fish\ntwo **fish**\nred fish"));
    ASSERT_TRUE(shown.exposed());
    // The matches start at 4, 15 and 26. A caret at 5 is already past the start of the first, so
    // the search from the caret has to choose the second.
    shown.view.setSelection(5, 5);
    QTest::keyClick(&shown.view, Qt::Key_F, Qt::ControlModifier);
    NoteFindBar* bar = shown.view.findBar();
    ASSERT_TRUE(bar && bar->isVisible());
    // Every letter typed changes the query, and the selection must still be at 15 after the
    // fourth. A search that went on from the latest match would have left it by then.
    QTest::keyClicks(bar->field(), QStringLiteral("FISH"));
    EXPECT_EQ(shown.view.foundRanges().size(), 3u);
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{15, 4}));
    EXPECT_EQ(bar->countText(), QStringLiteral("2 of 3"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{26, 4}));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{4, 4}));
    // Going backwards wraps as well: from the first match at 4 to the last at 26.
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{26, 4}));
    QTest::keyClicks(bar->field(), QStringLiteral("x"));
    EXPECT_EQ(bar->countText(), QStringLiteral("Not found"));
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(shown.view.foundRanges().empty());
}

} // namespace
} // namespace lv

namespace lv {
namespace {

// Rendered twice, so blocks drawn a second time come from their kept glyphs.
QImage rendered(NoteLayoutView& view, double scale = 1) {
    // The image is sized in device pixels while the ratio keeps painting in the view's own units:
    // a view of 500 by 420 at scale 2 gives 1000 by 840 pixels.
    QImage image(QSize(view.width(), view.height()) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    for (int pass = 0; pass < 2; ++pass) {
        // Filled again for each pass, so the second is not blended over the first. Any spot the
        // view leaves unpainted stays magenta and shows in a comparison.
        image.fill(Qt::magenta);
        view.render(&image);
    }
    return image;
}

// A hidden view takes a new size at its next render; then every block is
// laid out at its true height, as a fresh view's are, and the scroll bar follows.
void settle(NoteLayoutView& view) {
    QImage scratch(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&scratch);
    // Has to come between the two renders: the first one gives the layout its new width, and the
    // second lets the scroll bar take up the height measured here.
    view.noteLayout().height(true);
    view.render(&scratch);
}

// The settings from which the fresh view is built. A case whose change lasts has to record it here
// as well as apply it to the view; a case that ends where it began leaves this alone.
struct Shown {
    std::shared_ptr<const EditorStyle> style = EditorStyle::defaultLight();
    QFont font = test::baseFont();
    bool hide = true;
    QSize size{500, 420};
};

// A view after a run of changes draws what a fresh view of its text and
// settings draws: nothing kept from before a change shows through.
TEST(NoteLayoutView, AfterEachChangeTheViewDrawsAsAFreshOne) {
    const QString note = QStringLiteral(
        "# Head\n\nplain words that wrap over more than one line of the view, plain and plain again\n\n"
        "Some *words* and **more** with `code` and [a link](http://x.org).\n\n"
        "- [ ] a task\n- item\n\n1. one\n2. two\n3. three\n4. four\n5. five\n6. six\n7. seven\n8. eight\n"
        "9. nine\n\n> quoted\n\n```\ncode line\n```\nthe end");
    QFont bigger = test::baseFont();
    bigger.setPointSizeF(bigger.pointSizeF() + 3);
    // Just after "1. one", whose six characters are added to its start; this is where Return is
    // played later on.
    const qsizetype oneEnd = note.indexOf(QStringLiteral("1. one")) + 6;
    // The characters at the text's first match taken out, drawn, and put back by the undo.
    const auto goneAndBack = [](const QString& found, qsizetype length) {
        // The search text may be longer than what is removed. For the closing fence it runs on
        // into "the end", which tells it from the opening fence, while a length of 4 takes out
        // just the three backticks and their newline. Both values are captured by copy, as the
        // returned function outlives this call.
        return [found, length](NoteLayoutView& view, Shown&) {
            const qsizetype at = view.string().indexOf(found);
            // ASSERT_TRUE returns from this function only, so a failure here is reported and the
            // comparison of the two views still runs.
            ASSERT_TRUE(at >= 0 && view.replaceCharacters({{at, length}}, {QString()}));
            rendered(view);
            view.undoStack()->undo();
        };
    };
    const struct {
        const char* name;
        std::function<void(NoteLayoutView&, Shown&)> change;
        double scale = 1;
    } cases[] = {
        {"dark, then light again",
         [](NoteLayoutView& view, Shown& shown) {
             view.applyStyle(EditorStyle::defaultDark(), shown.font);
             // Drawing in the middle state matters here and in the cases below: it gives the view
             // a chance to keep glyphs that the next change makes stale.
             rendered(view);
             view.applyStyle(shown.style, shown.font);
         }},
        {"dark",
         [](NoteLayoutView& view, Shown& shown) {
             shown.style = EditorStyle::defaultDark();
             view.applyStyle(shown.style, shown.font);
         }},
        {"a bigger font",
         [&](NoteLayoutView& view, Shown& shown) {
             shown.font = bigger;
             view.applyStyle(shown.style, shown.font);
         }},
        {"markup shown",
         [](NoteLayoutView& view, Shown& shown) {
             shown.hide = false;
             view.setHideControlCharacter(false);
             view.applyStyle(shown.style, shown.font);
         }},
        {"narrower, then as wide again",
         [](NoteLayoutView& view, Shown&) {
             // Shown is left as it is, because the view ends at 500 by 420 again. Only the render
             // at 300 sees the narrower wrapping.
             view.resize(300, 420);
             rendered(view);
             view.resize(500, 420);
         }},
        {"drawn at twice the scale", [](NoteLayoutView&, Shown&) {}, 2},
        {"a selection over lines, then none",
         [](NoteLayoutView& view, Shown&) {
             view.setSelection(10, 120);
             rendered(view);
             view.setSelection(0, 0);
         }},
        {"markup shown, then hidden again",
         [](NoteLayoutView& view, Shown& shown) {
             view.setHideControlCharacter(false);
             view.applyStyle(shown.style, shown.font);
             rendered(view);
             view.setHideControlCharacter(true);
             view.applyStyle(shown.style, shown.font);
         }},
        {"the code block's closing fence gone and back: its lines padded anew",
         goneAndBack(QStringLiteral("```\nthe end"), 4)},
        {"a quote's marker gone and back: the same words in another paragraph style",
         goneAndBack(QStringLiteral("> quoted"), 2)},
        {"a task ticked",
         [](NoteLayoutView& view, Shown&) {
             const qsizetype box = view.string().indexOf(QStringLiteral("[ ]")) + 1;
             ASSERT_TRUE(view.replaceCharacters({{box, 1}}, {QStringLiteral("x")}));
         }},
        {"Return atop the list renumbers it, and the undo takes it back",
         [&](NoteLayoutView& view, Shown&) {
             // Plays the edit as one replacement: a new item after the first, and each number from
             // 2 to 9 raised by one. The offsets are all taken from the unchanged note and rise
             // through the list, as replaceCharacters requires. Turning 9 into 10 also makes that
             // line's marker longer.
             std::vector<CMRange> ranges{{oneEnd, 0}};
             QStringList strings{QStringLiteral("\n2. ")};
             for (int n = 2; n <= 9; ++n) {
                 ranges.push_back({note.indexOf(QStringLiteral("%1. ").arg(n)), 1});
                 strings << QString::number(n + 1);
             }
             ASSERT_TRUE(view.replaceCharacters(ranges, strings));
             rendered(view);
             view.undoStack()->undo();
             rendered(view);
             // Ends on the redo, so it is the renumbered list that gets compared with the fresh
             // view.
             view.undoStack()->redo();
         }},
        {"a word made bold and plain again",
         [](NoteLayoutView& view, Shown&) {
             const qsizetype at = view.string().indexOf(QStringLiteral("words that"));
             // Both places are offsets in the old text: at + 5 is the end of "words" before the
             // first asterisks go in.
             ASSERT_TRUE(view.replaceCharacters({{at, 0}, {at + 5, 0}},
                                                {QStringLiteral("**"), QStringLiteral("**")}));
             rendered(view);
             view.undoStack()->undo();
         }},
        {"composed text, then gone",
         [](NoteLayoutView& view, Shown&) {
             view.setSelection(12, 12);
             sendInputMethod(view, QStringLiteral("ka"));
             rendered(view);
             // An empty preedit without a commit drops the composition, so the two letters drawn a
             // moment ago must be gone from the picture.
             sendInputMethod(view, QString());
             view.setSelection(0, 0);
         }},
    };
    for (const auto& c : cases) {
        Shown shown;
        NoteLayoutView view(shown.hide);
        view.applyStyle(shown.style, shown.font);
        view.resize(shown.size);
        view.setString(note);
        // Drawn before the change, so that there is something kept which the change could wrongly
        // leave behind.
        rendered(view);
        c.change(view, shown);
        settle(view);
        const QImage after = rendered(view, c.scale);
        NoteLayoutView fresh(shown.hide);
        fresh.applyStyle(shown.style, shown.font);
        fresh.resize(shown.size);
        fresh.setString(view.string());
        // The selection and the scroll position are part of the picture, so the fresh view takes
        // both over. The scroll value is set only after settle, when the bar has its final range.
        fresh.setSelection(view.anchorPosition(), view.caretPosition());
        settle(fresh);
        fresh.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
        QImage image(QSize(fresh.width(), fresh.height()) * c.scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.scale);
        image.fill(Qt::magenta);
        fresh.render(&image);
        // The height and the scroll range cover the whole note, including what lies below the 420
        // pixels that the image shows.
        EXPECT_EQ(view.noteLayout().height(), fresh.noteLayout().height()) << c.name;
        EXPECT_EQ(view.verticalScrollBar()->maximum(), fresh.verticalScrollBar()->maximum()) << c.name;
        EXPECT_TRUE(after == image) << c.name;
    }
}

} // namespace
} // namespace lv

namespace lv {
namespace {

// Found text is drawn by the blocks' own layouts; once the find closes, the
// blocks that showed it draw from their kept glyphs as a fresh view does.
TEST(NoteLayoutView, FoundTextGoneLeavesTheViewAsAFreshOne) {
    const QString note = QStringLiteral("one fish\ntwo **fish** and more words\nred fish\nthe end");
    ShownView shown(note);
    ASSERT_TRUE(shown.exposed());
    // No caret, which blinks.
    shown.view.setReadOnly(true);
    // Draws the blocks once without any found text, so that the later find has to replace drawing
    // that is already kept.
    rendered(shown.view);
    shown.view.performFind();
    NoteFindBar* bar = shown.view.findBar();
    ASSERT_TRUE(bar && bar->isVisible());
    QTest::keyClicks(bar->field(), QStringLiteral("fish"));
    // An ASSERT, because with no matches marked the rest would compare two views that never
    // differed.
    ASSERT_EQ(shown.view.foundRanges().size(), 3u);
    rendered(shown.view);
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    ASSERT_FALSE(bar->isVisible());
    // The find leaves a match selected after it closes, and that selection would be drawn; the
    // fresh view has none.
    shown.view.setSelection(0, 0);
    const QImage after = rendered(shown.view);
    NoteLayoutView fresh(true);
    fresh.applyStyle(EditorStyle::defaultLight(), test::baseFont());
    fresh.resize(shown.view.size());
    fresh.setReadOnly(true);
    fresh.setString(note);
    EXPECT_TRUE(after == rendered(fresh));
}

} // namespace
} // namespace lv

#include "app/component/noteeditor/NoteFindBar.h"
#include "app/component/noteeditor/NoteLayoutView.h"
#include "app/component/noteeditor/tests/FormatterTestSupport.h"

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace lv {
namespace {

// A shown view with the keyboard focus, as a user meets it.
struct ShownView {
    explicit ShownView(const QString& text, bool hide = true) : view(hide) {
        view.applyStyle(EditorStyle::defaultLight(), test::baseFont());
        view.resize(500, 300);
        view.setString(text);
        view.show();
        view.activateWindow();
        view.setFocus();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&view); }
    NoteLayoutView view;
};

void sendInputMethod(NoteLayoutView& view, const QString& preedit, const QString& commit = {}) {
    QList<QInputMethodEvent::Attribute> attributes;
    attributes.append({QInputMethodEvent::Cursor, int(preedit.size()), 1, QVariant()});
    QInputMethodEvent event(preedit, attributes);
    if (!commit.isEmpty())
        event.setCommitString(commit);
    QCoreApplication::sendEvent(&view, &event);
}

// Typed key by key, the styling after each key is what a fresh view makes of the same text.
TEST(NoteLayoutView, ATypedNoteIsStyledAsAWholeRestyleAfterEveryKey) {
    const QString note = QStringLiteral("# Notes\n\nSome *words* and **more** with `code`.\n\n"
                                        "- [ ] a task\n- item\n\n> quoted [link](http://x.org)\n");
    ShownView shown{QString()};
    ASSERT_TRUE(shown.exposed());
    for (const QChar c : note) {
        if (c == u'\n')
            QTest::keyClick(&shown.view, Qt::Key_Return);
        else
            QTest::keyClicks(&shown.view, QString(c));
        NoteLayoutView fresh(true);
        fresh.applyStyle(EditorStyle::defaultLight(), test::baseFont());
        fresh.setString(shown.view.string());
        ASSERT_EQ(test::describe(shown.view.textStorage()).join(u'\n').toStdString(),
                  test::describe(fresh.textStorage()).join(u'\n').toStdString())
            << shown.view.string().toStdString();
    }
    EXPECT_EQ(shown.view.string(), note);
    EXPECT_EQ(shown.view.caretPosition(), note.size());
}

TEST(NoteLayoutView, KeysMoveAndSelectOverHiddenRunsInOnePress) {
    ShownView shown(QStringLiteral("a **bold** c\nsecond line"));
    ASSERT_TRUE(shown.exposed());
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
        shown.view.setSelection(c.from, c.from);
        QTest::keyClick(&shown.view, c.key, c.modifiers);
        EXPECT_EQ(shown.view.anchorPosition(), c.anchor) << c.name;
        EXPECT_EQ(shown.view.caretPosition(), c.caret) << c.name;
    }
}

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
    QTest::keyClick(&shown.view, Qt::Key_Backspace);
    EXPECT_EQ(shown.view.string(), QStringLiteral("x wor"));
}

TEST(NoteLayoutView, ReplacingSeveralRangesIsOneStep) {
    ShownView shown(QStringLiteral("one two three"));
    ASSERT_TRUE(shown.exposed());
    EXPECT_TRUE(shown.view.replaceCharacters({{0, 3}, {8, 5}}, {QStringLiteral("1"), QStringLiteral("**3**")}));
    EXPECT_EQ(shown.view.string(), QStringLiteral("1 two **3**"));
    NoteLayoutView fresh(true);
    fresh.applyStyle(EditorStyle::defaultLight(), test::baseFont());
    fresh.setString(shown.view.string());
    EXPECT_EQ(test::describe(shown.view.textStorage()), test::describe(fresh.textStorage()));
    shown.view.undoStack()->undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("one two three"));
    // Out of order, overlapping or past the end: refused, nothing changes.
    EXPECT_FALSE(shown.view.replaceCharacters({{8, 1}, {0, 1}}, {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(shown.view.replaceCharacters({{0, 5}, {3, 1}}, {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(shown.view.replaceCharacters({{10, 5}}, {QStringLiteral("a")}));
    shown.view.setReadOnly(true);
    EXPECT_FALSE(shown.view.replaceCharacters({{0, 1}}, {QStringLiteral("a")}));
    EXPECT_EQ(shown.view.string(), QStringLiteral("one two three"));
    // An owner's stack takes the steps.
    shown.view.setReadOnly(false);
    QUndoStack owners;
    shown.view.setUndoStack(&owners);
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
    sendInputMethod(shown.view, QStringLiteral("ni"));
    EXPECT_EQ(shown.view.string(), QStringLiteral("ab **cd**"));
    EXPECT_EQ(shown.view.noteLayout().preeditText(), QStringLiteral("ni"));
    EXPECT_GT(shown.view.caretRectangle().x(), before.x());
    EXPECT_EQ(shown.view.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("ab **cd**"));
    EXPECT_EQ(shown.view.inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
    sendInputMethod(shown.view, QString(), QStringLiteral("你"));
    EXPECT_EQ(shown.view.string(), QStringLiteral("ab你 **cd**"));
    EXPECT_TRUE(shown.view.noteLayout().preeditText().isEmpty());
    EXPECT_EQ(shown.view.caretPosition(), 3);
    // Typing after a commit is a step of its own.
    QTest::keyClicks(&shown.view, QStringLiteral("z"));
    shown.view.undoStack()->undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("ab你 **cd**"));
    shown.view.undoStack()->undo();
    EXPECT_EQ(shown.view.string(), QStringLiteral("ab **cd**"));
    // A commit over a selection replaces it.
    shown.view.setSelection(0, 2);
    sendInputMethod(shown.view, QString(), QStringLiteral("日本"));
    EXPECT_EQ(shown.view.string(), QStringLiteral("日本 **cd**"));
}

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
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{2, 13}));
    QTest::mouseDClick(shown.view.viewport(), Qt::LeftButton, {}, layout.caretRect(14).center().toPoint() + origin);
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{11, 6}));
}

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
    QTest::keyClick(&shown.view, Qt::Key_PageDown);
    EXPECT_GT(shown.view.caretPosition(), 0);
    EXPECT_TRUE(shown.view.viewport()->rect().contains(shown.view.caretRectangle()));
}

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
    shown.view.setSelection(5, 5);
    QTest::keyClick(&shown.view, Qt::Key_F, Qt::ControlModifier);
    NoteFindBar* bar = shown.view.findBar();
    ASSERT_TRUE(bar && bar->isVisible());
    QTest::keyClicks(bar->field(), QStringLiteral("FISH"));
    EXPECT_EQ(shown.view.foundRanges().size(), 3u);
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{15, 4}));
    EXPECT_EQ(bar->countText(), QStringLiteral("2 of 3"));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{26, 4}));
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(shown.view.selectedRange(), (CMRange{4, 4}));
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

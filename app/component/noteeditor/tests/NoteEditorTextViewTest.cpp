#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/tests/FormatterTestSupport.h"
#include "app/util/DevicePreference.h"

#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

struct CountingDelegate : NoteEditorTextViewDelegate {
    void noteTextViewDidApplyStyle() override { ++styles; }
    int styles = 0;
};

// Typed key by key, the note's styling after each key is what a fresh view
// makes of the same text.
TEST(NoteEditorTextView, ATypedNoteIsStyledAsAWholeRestyleAfterEveryKey) {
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
            NoteEditorTextView fresh(false, hide);
            fresh.setString(view.string());
            ASSERT_EQ(test::describe(view.textStorage()).join(u'\n').toStdString(),
                      test::describe(fresh.textStorage()).join(u'\n').toStdString())
                << view.string().toStdString();
        }
        EXPECT_EQ(view.string(), note);
    }
}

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
        QTextCursor cursor(view.document());
        cursor.setPosition(c.from);
        view.setTextCursor(cursor);
        QTest::keyClick(&view, c.key, c.modifiers);
        EXPECT_EQ(view.textCursor().position(), c.to) << c.name;
        if (c.modifiers & Qt::ShiftModifier) {
            EXPECT_EQ(view.textCursor().anchor(), c.from) << c.name;
        }
    }
}

TEST(NoteEditorTextView, TwoPreferenceChangesInABurstStyleOnce) {
    NoteEditorTextView view(false, false);
    CountingDelegate delegate;
    view.setDelegate(&delegate);
    auto& prefs = DevicePreference::shared();
    const double size = prefs.payload().editorFontSize;
    prefs.setDouble(size + 1, &DevicePreference::Payload::editorFontSize);
    prefs.setBool(!prefs.payload().editorStrikeCompleteTask,
                  &DevicePreference::Payload::editorStrikeCompleteTask);
    EXPECT_EQ(delegate.styles, 0); // not at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.styles == 1; }, 5000));
    QTest::qWait(200); // a second style would come 50 ms after the first
    EXPECT_EQ(delegate.styles, 1);
    EXPECT_DOUBLE_EQ(view.font().pointSizeF(), size + 1);
    prefs.setDouble(size, &DevicePreference::Payload::editorFontSize);
    prefs.setBool(!prefs.payload().editorStrikeCompleteTask,
                  &DevicePreference::Payload::editorStrikeCompleteTask);
}

} // namespace
} // namespace lv

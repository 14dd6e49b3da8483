// What Qt's text system does with the things a styled note needs: hidden
// delimiter runs, the caret over them, input-method preedit and commit. The
// note layout lays out its own display string because of what these show.
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr QChar wordJoiner(0x2060);

// The x of each caret position of a one-line layout.
std::vector<qreal> caretXs(QTextLayout& layout) {
    std::vector<qreal> xs;
    const QTextLine line = layout.lineAt(0);
    for (int i = 0; i <= layout.text().size(); ++i)
        xs.push_back(line.cursorToX(i));
    return xs;
}

void layOut(QTextLayout& layout) {
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
}

// A QTextDocument's way: the delimiters stay in the block's own layout as a
// tiny transparent font. They keep a width of their own (here less than none),
// and the caret stops inside them.
TEST(QtTextBehaviour, SourceBoundBlockLayoutCannotHideRunsExactly) {
    QTextEdit edit;
    edit.resize(600, 200);
    edit.setPlainText(QStringLiteral("a **bold** c"));
    QTextCursor cursor(edit.document());
    cursor.setPosition(2);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    QTextCharFormat hidden;
    hidden.setFontPointSize(1);
    hidden.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    hidden.setFontLetterSpacing(-1);
    hidden.setForeground(Qt::transparent);
    cursor.mergeCharFormat(hidden);
    edit.document()->adjustSize();
    QTextLayout* layout = edit.document()->firstBlock().layout();
    ASSERT_GT(layout->lineCount(), 0);
    EXPECT_GT(std::abs(layout->lineAt(0).cursorToX(4) - layout->lineAt(0).cursorToX(2)), 0.5);
    // Arrow presses from before the run to its end: one per hidden character.
    edit.setFocus();
    QTextCursor caret(edit.document());
    caret.setPosition(2);
    edit.setTextCursor(caret);
    int presses = 0;
    while (edit.textCursor().position() < 4 && presses < 10) {
        QTest::keyClick(&edit, Qt::Key_Right);
        ++presses;
    }
    EXPECT_EQ(presses, 2);
}

// Our way: a display string as long as the source with the hidden characters
// as word joiners. They take no width, keep words whole and are neutral to bidi.
TEST(QtTextBehaviour, DisplayStringHidesRunsAtZeroWidth) {
    const struct {
        const char* name;
        QString text; // "*" marks a hidden character
    } cases[] = {
        {"latin", QStringLiteral("a **bold** c")},
        {"hebrew", QString::fromUtf8("שלום **עולם** טוב")},
        {"arabic", QString::fromUtf8("مرحبا **بالعالم**")},
        {"cjk", QString::fromUtf8("中文**粗体**字")},
    };
    for (const auto& c : cases) {
        QString display = c.text;
        for (QChar& ch : display)
            if (ch == u'*')
                ch = wordJoiner;
        QTextLayout layout(display);
        layOut(layout);
        const auto xs = caretXs(layout);
        for (int i = 0; i < c.text.size(); ++i) {
            if (c.text.at(i) == u'*') {
                EXPECT_NEAR(xs[i], xs[i + 1], 0.01) << c.name << " at " << i;
            }
        }
        // The visible text is as wide as it is without the delimiters.
        QString bare = c.text;
        bare.remove(u'*');
        QTextLayout plain(bare);
        layOut(plain);
        // Arabic joins across the hidden run a pixel differently.
        EXPECT_NEAR(layout.lineAt(0).naturalTextWidth(), plain.lineAt(0).naturalTextWidth(), 1.5) << c.name;
    }
}

// A word joiner is no break opportunity: hiding "**" inside a word keeps it whole.
TEST(QtTextBehaviour, HiddenRunsAddNoLineBreaks) {
    QString display = QStringLiteral("alpha") + wordJoiner + wordJoiner + QStringLiteral("betagamma");
    QTextLayout layout(display);
    QFontMetricsF metrics(layout.font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(metrics.horizontalAdvance(QStringLiteral("alphabe")));
    layout.endLayout();
    // Too narrow for the word: it overflows as one unit instead of breaking at the run.
    EXPECT_NE(line.textLength(), 5);
}

// The layout takes a preedit in place without touching the text, so the view
// owns every commit.
TEST(QtTextBehaviour, LayoutShowsPreeditInPlace) {
    QTextLayout layout(QStringLiteral("ab"));
    layout.setPreeditArea(1, QString::fromUtf8("ni"));
    layOut(layout);
    EXPECT_EQ(layout.text(), QStringLiteral("ab"));
    const QTextLine line = layout.lineAt(0);
    EXPECT_EQ(line.textLength(), 4); // the preedit is laid out between a and b
    EXPECT_GT(line.cursorToX(2), line.cursorToX(1));
}

// What the view has to match: Qt's own editor under an input method lands a
// commit once and takes it back with one undo.
TEST(QtTextBehaviour, InputMethodCommitLandsOnceAndUndoesInOneStep) {
    QTextEdit edit;
    edit.resize(400, 100);
    edit.show();
    edit.setPlainText(QStringLiteral("ab"));
    QTextCursor caret(edit.document());
    caret.setPosition(1);
    edit.setTextCursor(caret);
    for (const char* preedit : {"n", "ni", "nih", "niha", "nihao"}) {
        QInputMethodEvent event(QString::fromUtf8(preedit), {});
        QCoreApplication::sendEvent(&edit, &event);
        EXPECT_EQ(edit.toPlainText(), QStringLiteral("ab")); // the preedit is no text yet
    }
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("你好"));
    QCoreApplication::sendEvent(&edit, &commit);
    EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("a你好b"));
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("ab"));
}

} // namespace

// The cite-key pattern row: where help entries land, the live example, and
// the field's writes through its binding, on the offscreen platform.
#include "app/preferences/JabrefRule.h"
#include "app/preferences/JabrefHelpWindowController.h"
#include "app/util/LocalizedString.h"
#include "lib/records/DbStrings.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace lv {

// Readable failures.
void PrintTo(const JabrefInsertion& i, std::ostream* os) {
    *os << i.text.toStdString() << " @" << i.caret;
}

namespace {

// Checks insertJabrefEntry, which returns the new text together with the caret just behind the
// inserted part. An entry that begins with a colon is a modifier and belongs inside a token; the
// other entries are tokens and must not split an existing one.
TEST(JabrefInsertionTest, EntriesKeepTokensWhole) {
    const QString p = QStringLiteral("[auth]_[year]");
    struct Case {
        const char* what;
        QString text;
        // Start and length describe the selection in characters; a length of 0 means a plain
        // caret.
        int start;
        int length;
        QString insertion;
        JabrefInsertion expected;
    };
    // In "[auth]_[year]" the closing brackets are at 5 and 12. A token inserted at 3 moves behind
    // the first bracket, to 6, and its seven characters bring the caret to 13. A modifier at 0
    // goes in front of the bracket at 5, and ":upper" ends at 11. From the end, 13, no bracket
    // follows, so the last one, at 12, is used and the caret lands at 18.
    const Case cases[] = {
        {"inside the first token", p, 3, 0, "[title]", {"[auth][title]_[year]", 13}},
        {"before an opening bracket", p, 7, 0, "[title]", {"[auth]_[title][year]", 14}},
        {"inside the last token", p, 10, 0, "[title]", {"[auth]_[year][title]", 20}},
        {"at the end", p, 13, 0, "[title]", {"[auth]_[year][title]", 20}},
        {"modifier before the first token", p, 0, 0, ":upper", {"[auth:upper]_[year]", 11}},
        {"modifier inside the first token", p, 2, 0, ":upper", {"[auth:upper]_[year]", 11}},
        {"modifier inside the second token", p, 9, 0, ":upper", {"[auth]_[year:upper]", 18}},
        {"modifier at the end", p, 13, 0, ":upper", {"[auth]_[year:upper]", 18}},
        {"an escaped bracket is text", "[a\\]b]_", 1, 0, "[x]", {"[a\\]b][x]_", 9}},
        {"modifier past an escaped bracket", "[a\\]b]", 0, 0, ":lower", {"[a\\]b:lower]", 11}},
        {"a selection goes first", p, 6, 1, "[title]", {"[auth][title][year]", 13}},
        {"an empty pattern", "", 0, 0, "[auth3_1]", {"[auth3_1]", 9}},
        {"an empty pattern and a modifier", "", 0, 0, ":upper", {":upper", 6}},
        {"a separator with its backslash", p, 13, 0, ":separator=\\,", {"[auth]_[year:separator=\\,]", 25}},
        // No closing bracket anywhere: the modifier goes at the caret.
        {"modifier without any token", "abc", 1, 0, ":upper", {"a:upperbc", 7}},
        {"modifier without any token, at the end", "ab\\]", 4, 0, ":upper", {"ab\\]:upper", 10}},
        {"modifier without any token, a selection", "abcd", 1, 2, ":x", {"a:xd", 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(insertJabrefEntry(c.text, c.start, c.length, c.insertion), c.expected) << c.what;
}

// Follows one row through its life: first the example line, then typing, emptying, inserting and
// undoing. The steps build on each other, since each starts from the text the one before has left.
TEST(JabrefRuleTest, ExampleAndWrites) {
    QString stored = QStringLiteral("[auth]_[year]");
    int writes = 0;
    // The binding reads and writes a local string, so each write of the row can be seen in
    // "stored" at once. The string is declared before the row and so outlives it, which the
    // captured references need.
    JabrefRule row(Binding<QString>([&] { return stored; },
                                    [&](const QString& v) {
                                        stored = v;
                                        ++writes;
                                    }),
                   [] { return QStringLiteral(" (suffix)"); });
    row.resize(400, 60);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    const QString key = QStringLiteral("Luk\u00e1\u010d_2015");
    // The key is made from a built-in sample entry, so it needs no library. The row puts a label
    // before it and the suffix after it, and suffixStart tells where in the whole line the suffix
    // begins.
    EXPECT_EQ(JabrefRule::exampleText(stored), key);
    EXPECT_EQ(row.exampleLine(), localizedString("pref.jabref.example") + key + " (suffix)");
    EXPECT_EQ(row.exampleView()->text(), row.exampleLine());
    EXPECT_EQ(row.exampleView()->toolTip(), row.exampleLine());
    EXPECT_EQ(row.exampleView()->text().mid(row.exampleView()->suffixStart()), " (suffix)");
    // Narrow, the line is cut at its end, one line high; the tooltip keeps it whole.
    row.resize(120, 60);
    // The new width reaches the inner label through the layout, so the test waits for it before it
    // measures the text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.exampleView()->width() <= 120; }));
    const QString shown = row.exampleView()->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(row.exampleView()->fontMetrics().horizontalAdvance(shown), row.exampleView()->width());
    EXPECT_EQ(row.exampleView()->height(), row.exampleView()->fontMetrics().height());
    EXPECT_EQ(row.exampleView()->toolTip(), row.exampleLine());
    row.resize(400, 60);

    // Each keystroke writes the field's text and renews the example.
    row.field()->setFocus();
    // The caret is put at the end without a selection; otherwise typed keys could replace text or
    // land in the middle. Typed characters go in where the caret is, unlike entries passed to
    // insert.
    row.field()->end(false);
    QTest::keyClicks(row.field(), "_[title]");
    EXPECT_EQ(stored, "[auth]_[year]_[title]");
    EXPECT_TRUE(row.exampleLine().contains(key + "_Brushables")) << row.exampleLine().toStdString();

    // Emptied and left: the default pattern.
    row.field()->selectAll();
    QTest::keyClick(row.field(), Qt::Key_Backspace);
    // The empty text is written as it is while the field is being edited. Only Return puts the
    // default pattern in its place, in the store and in the field, so the user can clear the field
    // and type something new.
    EXPECT_EQ(stored, "");
    QTest::keyClick(row.field(), Qt::Key_Return);
    EXPECT_EQ(stored, JabrefRule::defaultPattern);
    EXPECT_EQ(row.field()->text(), JabrefRule::defaultPattern);

    // An insertion lands by the rules, moves the caret behind it and is written.
    row.field()->setCursorPosition(2);
    row.insert(":upper");
    // The caret was inside [auth], whose closing bracket is at 5. The modifier goes there, and its
    // six characters put the caret at 11, still before the bracket.
    EXPECT_EQ(stored, "[auth:upper]_[veryshorttitle]_[year]");
    EXPECT_EQ(row.field()->cursorPosition(), 11);
    // Undone as one step.
    row.field()->undo();
    EXPECT_EQ(row.field()->text(), JabrefRule::defaultPattern);
}

TEST(JabrefRuleTest, TheFocusedFieldOfTwoIsTheTarget) {
    // Both strings are declared before the widget that owns the rows, so they are destroyed after
    // it and the bindings never outlive what they refer to.
    QString a = "[auth]", b = "[year]";
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    auto* first = new JabrefRule(Binding<QString>([&] { return a; }, [&](const QString& v) { a = v; }));
    auto* second = new JabrefRule(Binding<QString>([&] { return b; }, [&](const QString& v) { b = v; }));
    layout->addWidget(first);
    layout->addWidget(second);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // A field holds the keyboard focus only in an active window, and the lookup of the focused
    // field depends on that.
    pane.activateWindow();
    second->refocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return JabrefRuleInputNS::focused() == second->field(); }));
    JabrefRuleInputNS::focused()->row()->insert("[title]");
    // With the caret anywhere but at the very start, the token goes behind [year]. The other row's
    // string is checked too, to show that only the focused field was written.
    EXPECT_EQ(b, "[year][title]");
    EXPECT_EQ(a, "[auth]");
    // A selection survives refocusing.
    first->field()->setFocus();
    first->field()->setSelection(1, 2);
    // A line edit that gets the focus anew may select all its text or drop the selection. Here the
    // two characters chosen from index 1, "au", must still be selected.
    first->refocus();
    EXPECT_EQ(first->field()->selectedText(), "au");
    EXPECT_EQ(JabrefRuleInputNS::focused(), first->field());
    // Leaving every pattern field leaves no target.
    pane.setFocus();
    first->field()->clearFocus();
    EXPECT_EQ(JabrefRuleInputNS::focused(), nullptr);
}

TEST(JabrefHelpTest, PlacedBesideThePreferencesAndKeptOnTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize help(400, 628);
    struct Case {
        const char* name;
        QRect prefs;
        QRect room;
        QPoint at;
    };
    // The first case shows the rule: x is 100 + 640 + 20 = 760, and y is 150 + 608 - 628 = 130,
    // which puts both bottom edges level. Near the right edge x would be 980, and 980 + 400 passes
    // 1280, so it is pulled back to 880. A short window gives 10 + 300 - 628, a negative y, which
    // is raised to the top of the room. An empty room leaves the result as computed.
    for (const Case& c : {
             // Bottom level, 20 to the right.
             Case{"room beside", {100, 150, 640, 608}, screen, {760, 130}},
             Case{"no screen known", {900, 150, 640, 608}, {}, {1560, 130}},
             // Running off the right edge: in just far enough, over the preferences.
             Case{"near the right edge", {320, 80, 640, 608}, screen, {880, 60}},
             Case{"short window near the top", {100, 10, 640, 300}, screen, {760, 0}},
             Case{"screen with a panel on top", {100, 40, 640, 300}, {0, 30, 1280, 770}, {760, 30}},
             // Wider than the room: its left edge stays on the screen.
             Case{"screen narrower than the help", {0, 0, 200, 700}, {0, 0, 300, 800}, {0, 72}},
         })
        EXPECT_EQ(JabrefHelpWindowController::placedBeside(c.prefs, help, c.room), c.at) << c.name;
}

TEST(JabrefHelpTest, ARowInsertsIntoTheFocusedFieldWhichKeepsTheFocus) {
    EXPECT_EQ(JabrefHelpWindowController::markerEntries().size(), 36u);
    EXPECT_EQ(JabrefHelpWindowController::propertyEntries().size(), 28u);
    EXPECT_EQ(JabrefHelpWindowController::filterEntries().size(), 19u);
    QString a = "[auth]", b = "[year]";
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    auto* first = new JabrefRule(Binding<QString>([&] { return a; }, [&](const QString& v) { a = v; }));
    auto* second = new JabrefRule(Binding<QString>([&] { return b; }, [&](const QString& v) { b = v; }));
    layout->addWidget(first);
    layout->addWidget(second);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.activateWindow();
    first->field()->setFocus();

    // The second row's help button: the window opens, the second field is its target.
    QTest::mouseClick(second->helpButton(), Qt::LeftButton);
    // The pointer turns null by itself when the window is deleted, which the last step of this
    // test waits for.
    QPointer<JabrefHelpWindowController> help;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        help = JabrefHelpWindowController::current();
        return help && help->isVisible() && help->targetInput == second->field();
    }));
    EXPECT_EQ(help->size(), QSize(400, 600));
    // The markers' note sits between their title and their first row.
    const auto* hint = help->findChild<QWidget*>(QStringLiteral("JabrefHint"));
    ASSERT_TRUE(hint);
    const auto* hintText = hint->findChild<QLabel*>();
    ASSERT_TRUE(hintText);
    EXPECT_EQ(hintText->text(), DbStrings::localizedString("hint.function", "", "Jabref"));
    // The comparison above would also hold if both texts were empty, so this is checked on its
    // own.
    EXPECT_FALSE(hintText->text().isEmpty());
    EXPECT_LT(hint->y(), help->rows().front()->y());
    // Both settings serve the same end: neither opening the help nor clicking in it may take the
    // focus from the pattern field, because the focused field is where entries go.
    EXPECT_TRUE(help->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(help->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

    // Finds a row by the token it displays and gives null when there is none.
    const auto row = [&](const QString& token) -> JabrefHelpRow* {
        for (JabrefHelpRow* r : help->rows())
            if (r->token() == token)
                return r;
        return nullptr;
    };
    ASSERT_TRUE(row("[authN_M]"));
    // What a row displays and what it inserts can differ: placeholders such as N, M and S are
    // replaced by values that work as they stand.
    EXPECT_EQ(row("[authN_M]")->insertion(), "[auth3_1]");
    EXPECT_EQ(row(":separator=S")->insertion(), ":separator=\\,");
    second->field()->setCursorPosition(0);
    // Before an opening bracket the token goes at the caret.
    QTest::mouseClick(row("[title]"), Qt::LeftButton);
    EXPECT_EQ(b, "[title][year]");
    EXPECT_EQ(a, "[auth]");
    EXPECT_EQ(QApplication::focusWidget(), second->field());
    QTest::mouseClick(row(":upper"), Qt::LeftButton);
    // After the first insertion the caret is at 7, right behind [title]. The next closing bracket
    // from there is that of [year], so the modifier goes to the year and not to the token just
    // inserted.
    EXPECT_EQ(b, "[title][year:upper]");
    // Unlike a skipped test, an unset folder leaves out only the pictures; the checks after them
    // still run.
    if (const QString dir = qEnvironmentVariable("LV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(help->grab().save(dir + QStringLiteral("/jabref-help.png")));
        pane.grab().save(dir + QStringLiteral("/jabref-rows.png"));
    }

    // Another field takes the focus, and the target with it; none when it leaves.
    first->field()->setFocus();
    EXPECT_EQ(help->targetInput, first->field());
    first->field()->clearFocus();
    EXPECT_EQ(help->targetInput, nullptr);
    // With no target the click has nowhere to write and must change nothing.
    QTest::mouseClick(row("[year]"), Qt::LeftButton);
    EXPECT_EQ(a, "[auth]");
    help->close();
    // The window is deleted some time after close returns, so the test waits until the pointer is
    // null before the fields it referred to go away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !help; }));
}

} // namespace
} // namespace lv

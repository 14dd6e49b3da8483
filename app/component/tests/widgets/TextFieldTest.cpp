/*
 * Checks the editing turn of a text field: it begins with focus, reports each change, and ends
 * with Return or when focus leaves. The fixture puts the field in an active dialog beside a plain
 * line edit, which takes the focus so that each test starts idle. Delegate calls and commits go
 * into one journal, so their order can be compared, while published strings are collected
 * separately. Two values matter throughout: text() is what the field shows and string() is what it
 * has stored, and they can differ during a turn.
 */
#include "app/component/cocoa/LvTextField.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Each entry holds string() as it was at the moment of the call, so the journal also proves that
// the new value was stored before the delegate heard of it.
struct Journal final : LvTextFieldDelegate {
    void controlTextDidBeginEditing(LvTextField* f) override { events << QStringLiteral("begin:") + f->string(); }
    void controlTextDidChange(LvTextField* f) override { events << QStringLiteral("change:") + f->string(); }
    void controlTextDidEndEditing(LvTextField* f) override { events << QStringLiteral("end:") + f->string(); }
    QStringList events;
};

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&dialog);
        field = new LvTextField;
        other = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(other);
        field->setDelegate(&journal);
        field->setPadding(QMarginsF(4, 4, 4, 4));
        dialog.resize(240, 100);
        dialog.show();
        // Focus reaches a widget only in the active window, and editing depends on focus.
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // The dialog gives its first field the focus; each test starts idle.
        other->setFocus();
        ASSERT_TRUE(test::waitUntil([&] { return !field->isEditing(); }));
        // The turn begun by the dialog's own first focus has already been logged, so it is dropped
        // here.
        journal.events.clear();
        publishedSub = field->stringPublisher().sink([this](const QString& s) { published << s; });
        commitSub = field->commitPublisher().sink([this](const Void&) { journal.events << QStringLiteral("commit"); });
        // Cleared after subscribing, so that anything delivered by the subscription itself does
        // not count.
        published.clear();
    }

    // Members are destroyed in reverse order, so the journal goes before the dialog that owns the
    // field. Without this the field would keep a pointer to a dead delegate.
    void TearDown() override { field->setDelegate(nullptr); }

    QDialog dialog;
    LvTextField* field = nullptr;
    QLineEdit* other = nullptr;
    Journal journal;
    QStringList published;
    reactive::AnyCancellable publishedSub;
    reactive::AnyCancellable commitSub;
};

TEST_F(TextFieldTest, ReturnStoresCommitsThenEndsTheTurn) {
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->isEditing(); }));
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(field->string(), QStringLiteral("abc"));
    EXPECT_EQ(published, QStringList({"a", "ab", "abc"}));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->isEditing());
    // The commit comes before the end of the turn, and the end already sees the stored "abc".
    EXPECT_EQ(journal.events,
              QStringList({"begin:", "change:a", "change:ab", "change:abc", "commit", "end:abc"}));
    EXPECT_TRUE(dialog.isVisible()); // Return went no further
}

TEST_F(TextFieldTest, EscapeEmptiesAndKeepsEditing) {
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->isEditing(); }));
    QTest::keyClicks(field, QStringLiteral("xy"));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->string(), QString());
    EXPECT_TRUE(field->isEditing());
    EXPECT_TRUE(dialog.isVisible()); // the dialog did not take Escape
    // Emptying by Escape is reported as a change to an empty string, and no end follows because
    // the turn goes on.
    EXPECT_EQ(journal.events.last(), QStringLiteral("change:"));
}

TEST_F(TextFieldTest, OwnerValueWhileEditingLosesToTheEditedText) {
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->isEditing(); }));
    QTest::keyClicks(field, QStringLiteral("typed"));
    // The assignment changes only the stored string: the shown text stays and nothing is
    // published. When the turn ends, the shown text is stored over it.
    field->setString(QStringLiteral("assigned"));
    EXPECT_EQ(field->text(), QStringLiteral("typed"));
    EXPECT_EQ(field->string(), QStringLiteral("assigned"));
    EXPECT_FALSE(published.contains(QStringLiteral("assigned")));
    other->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return !field->isEditing(); }));
    EXPECT_EQ(field->string(), QStringLiteral("typed"));
    EXPECT_EQ(journal.events.last(), QStringLiteral("end:typed"));
    // Idle, an assignment shows at once.
    field->setString(QStringLiteral("idle"));
    EXPECT_EQ(field->text(), QStringLiteral("idle"));
}

TEST_F(TextFieldTest, ClicksInThePaddingLandOnTheNearestEdge) {
    field->setString(QStringLiteral("hello"));
    const int middle = field->height() / 2;
    // x 1 lies in the left padding of 4, so the cursor goes before the first letter. The click
    // near the right edge below goes after the fifth.
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(1, middle));
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(field->cursorPosition(), 0);
    // Apart enough not to make a double click.
    const int apart = QApplication::doubleClickInterval() + 50;
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(field->width() - 2, middle), apart);
    EXPECT_EQ(field->cursorPosition(), 5);
    // Starts from position 5, so reaching 0 proves that a click above the text, at its left edge,
    // moved the cursor.
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(4, 1), apart); // top padding
    EXPECT_EQ(field->cursorPosition(), 0);
}

TEST_F(TextFieldTest, AutofocusStartsEditingWhenShown) {
    auto* late = new LvTextField;
    Journal j;
    late->setDelegate(&j);
    late->setAutofocus(true);
    dialog.layout()->addWidget(late);
    late->show();
    // Checked without a wait: editing has to begin within show() itself. The delegate was set
    // earlier so that it hears the beginning.
    EXPECT_TRUE(late->isEditing());
    EXPECT_EQ(j.events.value(0), QStringLiteral("begin:"));
    // The dialog keeps the field after this test's local journal is gone.
    late->setDelegate(nullptr);
}

} // namespace
} // namespace lv

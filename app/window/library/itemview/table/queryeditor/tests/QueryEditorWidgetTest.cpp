// The panel's widgets on the offscreen platform over a real library.

#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/table/queryeditor/QueryEditor.h"
#include "app/window/library/itemview/table/queryeditor/RuleEditorView.h"
#include "app/window/library/itemview/table/queryeditor/tests/QueryEditorTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace lv::testing {
namespace {

using C = QueryRule::GroupCondition;

// Drives a shown panel with mouse and key events and reads the effect from the editor's rows, the
// current rule or the store's selection. Lines and controls follow row changes with a delay, so
// the helpers and cases poll until they are visible.
class QueryEditorWidgetTest : public QueryEditorTest {
protected:
    void open(const QString& rule) {
        // Selecting comes before building the panel, so that the panel starts with this rule.
        select(DocumentView::Select::advanceSearch(rule, std::nullopt));
        panel = std::make_unique<QueryEditor>(store, &actions);
        panel->resize(800, 200);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        panel->activateWindow();
        // Keyboard focus and shortcuts need an active window, not just an exposed one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    void TearDown() override {
        // The panel goes before the base fixture is torn down, because it stores its rows as the
        // last query when it is destroyed.
        panel.reset();
        QueryEditorTest::TearDown();
    }
    RuleEditor& rows() { return panel->model().ruleEditor().editor(); }
    // Looks the line up again on every poll, since a row just added has no visible line yet. After
    // a timeout the result can be null or hidden.
    QWidget* line(int index) {
        QWidget* l = nullptr;
        test::waitUntil([&] { return (l = panel->rulesView()->lineOfRow(index)) && l->isVisible(); });
        return l;
    }
    void click(int index, const char* button, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        auto* b = line(index)->findChild<QToolButton*>(button);
        ASSERT_TRUE(b);
        QTest::mouseClick(b, Qt::LeftButton, modifiers);
    }
    // Goes through the backing row and not the line, so it finds the field even before the line is
    // shown.
    QLineEdit* field(int index) {
        auto* f = rows().row(index).backing->textField()->findChild<QLineEdit*>();
        return f;
    }

    // Declared before the panel, which holds a pointer to it, so it is destroyed after the panel.
    LibraryActions actions;
    std::unique_ptr<QueryEditor> panel;
};

TEST_F(QueryEditorWidgetTest, PlusAddsAConditionAndCtrlPlusAGroup) {
    open(QString());
    // The default rule: the root group in row 0 and one condition in row 1.
    ASSERT_EQ(rows().numberOfRows(), 2);
    click(1, "RuleAdd");
    ASSERT_TRUE(test::waitUntil([&] { return rows().numberOfRows() == 3; }));
    // The new condition is a sibling of the clicked one, under the root, and not its subrow.
    EXPECT_EQ(rows().parentRowForRow(2), 0);
    // The new row's field takes the keyboard focus once shown.
    EXPECT_TRUE(test::waitUntil([&] { return field(2)->hasFocus(); }));

    // Ctrl with + (QTest sets the modifiers the button reads).
    QTest::keyPress(panel.get(), Qt::Key_Control);
    click(2, "RuleAdd", Qt::ControlModifier);
    // Without the release, later clicks could still be read as made with Ctrl.
    QTest::keyRelease(panel.get(), Qt::Key_Control);
    // Two rows more, from 3 to 5: the group in row 3 and the condition it starts with in row 4.
    ASSERT_TRUE(test::waitUntil([&] { return rows().numberOfRows() == 5; }));
    EXPECT_EQ(rows().rowType(3), RuleEditor::RowType::compound);
    EXPECT_EQ(rows().subrowIndexesForRow(3), QList<int>{4});
    // The root holds conditions 1 and 2 and group 3; row 4 counts inside its group.
    EXPECT_EQ(panel->model().ruleEditor().currentRule()->ruleset.size(), 3u);

    // − on the group row takes it with its condition.
    click(3, "RuleRemove");
    ASSERT_TRUE(test::waitUntil([&] { return rows().numberOfRows() == 3; }));
    // Removing the root would take every row with it, so its button is disabled.
    EXPECT_FALSE(line(0)->findChild<QToolButton*>("RuleRemove")->isEnabled());
}

TEST_F(QueryEditorWidgetTest, TypingChangesOnlyItsRowAndAnotherAttributeKeepsTheText) {
    open(group(C::all, {leaf("title", "opStrContain", "a"), leaf("url", "opStrContain", "b")})->encode());
    QLineEdit* first = field(1);
    QTest::mouseClick(first, Qt::LeftButton);
    // Makes the typed text replace the "a" instead of adding to it.
    first->selectAll();
    QTest::keyClicks(first, "xyz");
    EXPECT_EQ(rows().row(1).backing->stringValue, "xyz");
    EXPECT_EQ(rows().row(2).backing->stringValue, "b");

    // Another attribute from the first pop-up.
    auto* popup = line(1)->findChild<QComboBox*>("RulePopup");
    ASSERT_TRUE(popup);
    // The index belongs to the first template, whichever attribute sorts first by name.
    const int url = popup->findText(panel->model().ruleEditor().attributeTemplates().front()->display);
    ASSERT_GE(url, 0);
    popup->setCurrentIndex(url);
    // Qt emits activated only for a choice by the user, not for setCurrentIndex, so the test emits
    // it itself.
    emit popup->activated(url);
    ASSERT_TRUE(test::waitUntil([&] {
        return panel->model().ruleEditor().currentRule()->ruleset.at(0)->name ==
               panel->model().ruleEditor().attributeTemplates().front()->attribute.rawValue;
    }));
    // The text lives in the backing row, which outlasts the change of attribute, so both the rule
    // and the field still hold it.
    EXPECT_EQ(panel->model().ruleEditor().currentRule()->ruleset.at(0)->value, "xyz");
    EXPECT_EQ(field(1)->text(), "xyz");
}

TEST_F(QueryEditorWidgetTest, CtrlReturnSearchesWhileThePanelSubscribes) {
    open(QString());
    QWidget window;
    QAction search(&window);
    search.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    QObject::connect(&search, &QAction::triggered, &window, [&] {
        // Asks for validation first and handles the action only if it is allowed.
        if (actions.validateAction("performAdvSearch:"))
            actions.handleAction("performAdvSearch:", ActionSender(&search));
    });
    panel->addAction(&search);
    // The panel subscribes to the actions for as long as it lives: true here, false after the
    // reset below.
    EXPECT_TRUE(actions.canHandleAction("performAdvSearch:"));
    EXPECT_TRUE(actions.canHandleAction("saveAdvSearch:"));
    QTest::keyClicks(field(1), "ice");
    // The field must let this key through to the panel's action instead of consuming it.
    QTest::keyClick(field(1), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settle([&] { return selection().rule.contains("ice"); }));
    EXPECT_EQ(selection().kind, DocumentView::Select::Kind::advanceSearch);
    // Also from a date picker, which keeps plain Return for itself.
    const auto& templates = panel->model().ruleEditor().attributeTemplates();
    const auto date = std::find_if(templates.begin(), templates.end(),
                                   [](const auto& t) { return t->attribute.rawValue == "date"; });
    // Row 1, column 0, then the position among the templates. The operator restarts at its first
    // choice, which is why opDateBefore is expected below.
    rows().selectCriterion(1, 0, int(date - templates.begin()));
    // This local hides the fixture's picker helper, hence the qualified call in the wait.
    QDateEdit* picker = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (picker = QueryEditorTest::picker(rows().row(1))) && picker->isVisible(); }));
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settle([&] { return selection().rule.contains("opDateBefore"); }));
    panel->removeAction(&search);
    // Destroying the panel both ends its subscription and stores the last query, as the two checks
    // below show.
    panel.reset();
    EXPECT_FALSE(actions.canHandleAction("performAdvSearch:"));
    // Leaving stored the rows as the last query.
    EXPECT_TRUE(settle([&] { return lastQuery().contains("opDateBefore"); })) << lastQuery().toStdString();
}

// A date is typed or pasted, not stepped to with the arrow keys.
TEST_F(QueryEditorWidgetTest, ADateIsTypedOrPasted) {
    open(QString());
    const auto& templates = panel->model().ruleEditor().attributeTemplates();
    const auto date = std::find_if(templates.begin(), templates.end(),
                                   [](const auto& t) { return t->attribute.rawValue == "date"; });
    ASSERT_NE(date, templates.end());
    rows().selectCriterion(1, 0, int(date - templates.begin()));
    QDateEdit* picker = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (picker = QueryEditorTest::picker(rows().row(1))) && picker->isVisible(); }));
    // The start differs from 1990-05-12 in year, month and day, so a part the typing misses would
    // show.
    picker->setDate(QDate(2026, 12, 17));
    QLineEdit* text = picker->findChild<QLineEdit*>();
    ASSERT_TRUE(text);
    // Reads the backing row and not the widget, to prove that the edits get through to the rule's
    // data.
    const auto value = [&] { return rows().row(1).backing->dateValue; };

    // A click into the year, then the digits of the whole date.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(6, text->height() / 2));
    // The digits run on from part to part without separators: 1990, then 05, then 12.
    QTest::keyClicks(picker, "19900512");
    EXPECT_EQ(value(), QDate(1990, 5, 12));
    // Into the month after a click there.
    QTest::mouseClick(text, Qt::LeftButton, {},
                      QPoint(text->fontMetrics().horizontalAdvance("1990-0"), text->height() / 2));
    // Only the month changes, from 05 to 11; year and day stay as typed before.
    QTest::keyClicks(picker, "11");
    EXPECT_EQ(value(), QDate(1990, 11, 12));
    // Pasted: the whole date, in any form the dates take.
    const struct {
        const char* pasted;
        QDate date;
    } pastes[] = {
        {"1985-03-04", QDate(1985, 3, 4)},
        {" 2001 ", QDate(2001, 1, 1)},
        {"not a date", QDate(2001, 1, 1)}, // nothing changes
    };
    // The cases build on each other. A year alone, with blanks around it, becomes 1 January 2001,
    // and the unreadable text then has to leave that date in place.
    for (const auto& p : pastes) {
        QGuiApplication::clipboard()->setText(QString::fromLatin1(p.pasted));
        QTest::keySequence(picker, QKeySequence::Paste);
        EXPECT_EQ(value(), p.date) << p.pasted;
    }
}

TEST_F(QueryEditorWidgetTest, TheHeaderCollapsesToTheTitle) {
    open(nestedRule());
    auto* header = panel->findChild<QWidget*>("QueryEditorHeader");
    auto* title = panel->findChild<QLabel*>("QueryEditorTitle");
    // Only the open header carries the key hint; collapsed, it shows the model's title alone.
    EXPECT_TRUE(title->text().contains("Ctrl"));
    // On the title's text, as a user would.
    QTest::mouseClick(header, Qt::LeftButton, {}, title->geometry().center());
    EXPECT_TRUE(panel->isShrunk());
    EXPECT_FALSE(panel->rulesView()->isVisible());
    EXPECT_EQ(title->text(), "Find items matching 5 rules.");
    // Without a point the click lands in the middle of the header, so the whole header toggles and
    // not just its text.
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_TRUE(panel->rulesView()->isVisible());
    // Collapsing only hides the rows: all eight are still there.
    EXPECT_EQ(rows().numberOfRows(), 8);
}

TEST_F(QueryEditorWidgetTest, TheRowsGrowToAHeightLimitThenScroll) {
    open(QString());
    // The height for the two default rows, taken as the base for the next comparison.
    const int one = panel->rulesView()->sizeHint().height();
    click(1, "RuleAdd");
    ASSERT_TRUE(test::waitUntil([&] { return rows().numberOfRows() == 3; }));
    EXPECT_EQ(panel->rulesView()->sizeHint().height(), one + RuleEditorView::rowHeight);
    // Added directly in the editor, from 3 rows to 11, enough to reach the limit. The size hint
    // has to follow at once, as nothing waits here.
    for (int i = 0; i < 8; ++i)
        rows().addRow(1, false);
    EXPECT_EQ(panel->rulesView()->sizeHint().height(), RuleEditorView::maximumHeight);
}

} // namespace
} // namespace lv::testing

// The detail editor over a real library: the rows a selection gets, what they
// show, what their saves write, Tab's order, the rows' heights; then the form
// on the offscreen platform, typed into as a user would.
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/itemview/panel/AttributeEditorView.h"
#include "app/window/library/itemview/panel/DetailEditorCoordinator.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbItemAttributes.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace lv {
namespace {

using namespace testing;
using K = DbDocKeyConst;
using Coordinator = DetailEditorCoordinator;
using Path = Coordinator::IndexPath;

// Builds a Coordinator over a store holding four items and compares its rows with what the store
// holds, in both directions. A test selects ids, opens the form, types through a row, then polls
// the documents until the save arrives. Two tests need no library: one drives a single row widget,
// the other the pure Tab order. The derived fixture at the end shows the form in an active window
// and sends it real mouse and key events. Store, actions and form are shared by the helpers, and
// the form has to go before the two it was built from.
class DetailEditorTest : public ItemOpsTest {
protected:
    // The four items differ on purpose: a and b hold the same keywords in another order, b alone
    // has an au2, c has a subtitle but no authors, and d is of another type. Tests lean on these
    // differences, so a changed value here can empty a case of its meaning.
    void SetUp() override {
        ItemOpsTest::SetUp();
        // The preferences are one shared object that outlives a test, so both values the form
        // depends on are set back here. Otherwise a height or an author switch left by one test
        // would change the rows of the next.
        DevicePreference::shared().setBool(false, &DevicePreference::Payload::showExtraAuthor);
        DevicePreference::shared().setValue(QMap<QString, double>(),
                                            &DevicePreference::Payload::attributeInputHeight);
        item("a", {{"doctype", "jour"},
                   {"title", "Alpha"},
                   {"subtitle", "Sub A"},
                   {"au0", docdb::Array::fromStrings({"Doe, John", "Smith, Anna"})},
                   {"keywords", docdb::Array::fromStrings({"cells", "mice"})}});
        item("b", {{"doctype", "jour"},
                   {"title", "Beta"},
                   {"au0", docdb::Array::fromStrings({"Roe, Jane"})},
                   {"au2", docdb::Array::fromStrings({"Editor, Ed"})},
                   {"keywords", docdb::Array::fromStrings({"mice", "cells"})}});
        item("c", {{"doctype", "jour"}, {"title", "Gamma"}, {"subtitle", "Sub C"}});
        item("d", {{"doctype", "bk"}, {"title", "Delta"}});
        cacheItems({"a", "b", "c", "d"});
        actions = std::make_unique<LibraryActions>();
    }
    // The form was handed the store and a raw pointer to the actions, so it is deleted first, then
    // the actions, and the base fixture comes last. The QPointer is null when no form was opened,
    // or when the coordinator is already gone, and the delete is skipped.
    void TearDown() override {
        if (editor)
            delete editor->scrollView();
        actions.reset();
        ItemOpsTest::TearDown();
    }
    // Makes a new form each time and keeps a pointer to the latest one alone. A test that wants a
    // second form must delete the first one's scroll view before calling this again, since
    // TearDown deletes just the last.
    Coordinator& open() {
        editor = new Coordinator(store, actions.get());
        editor->scrollView()->resize(360, 900);
        return *editor;
    }
    // Waits twice: for the store's snapshot to carry the ids, then for the form to take them over.
    // The lists are compared in order. Before open() there is no form and the second wait is
    // skipped, so a test may select first. A failed ASSERT leaves this helper, not the test that
    // called it.
    void selectItems(const QStringList& ids) {
        store->setSelectedItems(ids);
        ASSERT_TRUE(test::waitUntil(
            [&] { return store->transientUIState().snapshot()->selectedItems == ids; }, 10000));
        // The form follows on the main queue.
        if (editor) {
            ASSERT_TRUE(test::waitUntil([&] { return editor->selectedItemIDs() == ids; }, 10000));
        }
        QCoreApplication::processEvents();
    }
    // Searches the present sections on each call, since a key's path shifts when the selection,
    // the type or the author switch changes the sections. Gives null for a key with no row, which
    // tests use to check that a row is absent.
    AttributeEditorView* row(const K& key) const {
        for (int s = 0; s < int(editor->sections().size()); ++s)
            for (int i = 0; i < int(editor->sections()[size_t(s)].size()); ++i)
                if (editor->sections()[size_t(s)][size_t(i)] == key)
                    return editor->itemAt({s, i});
        return nullptr;
    }
    // Types into a row as the keyboard would, without a window.
    void type(const K& key, const QString& text) {
        AttributeEditorView* r = row(key);
        ASSERT_TRUE(r);
        // Editing begins before the text is set, and a row already being edited is not begun
        // again, so a second call continues the same edit.
        if (!r->isEditing())
            r->beginEditing();
        r->setValueText(text);
        // The text was set by code, so the row is told of the change by hand, as an edit from the
        // keyboard would tell it.
        r->textDidChange();
    }
    // A missing field and an empty string both come back as an empty string, so a test for
    // emptiness accepts either way of clearing.
    QString stored(const QString& id, const K& key) {
        return doc(id)->string(key.rawValue).value_or(QString());
    }
    QStringList storedList(const QString& id, const K& key) { return doc(id)->stringArray(key.rawValue); }
    bool waitFor(const std::function<bool()>& done, int ms = 10000) { return test::waitUntil(done, ms); }

    // Looked up by the same key as the form's text, so the comparisons hold in whatever language
    // the tests run.
    const QString placeholder = localizedString(QStringLiteral("panel.multipleValue"));
    std::unique_ptr<LibraryActions> actions;
    // A QPointer turns null when the coordinator is destroyed, which is what lets selectItems()
    // and TearDown() ask whether a form exists.
    QPointer<Coordinator> editor;
};

TEST_F(DetailEditorTest, SectionsByTheSelectionAndTheAuthorSwitch) {
    const auto cache = store->documentView().snapshot()->itemCache;
    const auto a = cache.value("a"), b = cache.value("b"), d = cache.value("d");
    // Picks the author keys out of the first section in their order there, leaving out the title,
    // the keywords and whatever else stands between.
    const auto authors = [](const Coordinator::Sections& sections) {
        std::vector<K> out;
        for (const K& key : sections.front())
            if (AttributeEditorModel::isLineListAttribute(key))
                out.push_back(key);
        return out;
    };
    // Each case gives the items and the switch, then the type, the section count and the author
    // rows expected. For {a, b} with the switch off: both are JOUR, so there are three sections,
    // and au2 joins au0 because b holds one. For {a, d} the types differ, so the type falls to
    // GNRC and the section of type-specific fields drops out, leaving two.
    const struct {
        std::vector<std::shared_ptr<const DbItem>> items;
        bool showExtraAuthor;
        DbItemDocType type;
        size_t sectionCount;
        std::vector<K> authors;
    } cases[] = {
        {{a}, false, DbItemDocType::JOUR, 3, {K::itemAuthor0}},
        {{a, b}, false, DbItemDocType::JOUR, 3, {K::itemAuthor0, K::itemAuthor2}}, // b holds an au2
        {{a}, true, DbItemDocType::JOUR, 3, DbItemAttributes::authorAttributes(DbItemDocType::JOUR)},
        {{a, d}, false, DbItemDocType::GNRC, 2, {K::itemAuthor0}}, // generic names, no own section
        {{}, false, DbItemDocType::GNRC, 2, {K::itemAuthor0}},
        {{}, true, DbItemDocType::GNRC, 2, {K::itemAuthor0, K::itemAuthor4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.rawValue.toStdString() + " " + std::to_string(c.items.size()));
        // Both functions are static and take the items directly, so the rules are checked without
        // a form or a selection.
        const DbItemDocType type = Coordinator::docTypeOf(c.items);
        EXPECT_EQ(type, c.type);
        const auto sections = Coordinator::sectionsFor(c.items, type, c.showExtraAuthor);
        ASSERT_EQ(sections.size(), c.sectionCount);
        EXPECT_EQ(authors(sections), c.authors);
        // The first section begins with the title and ends with the keywords in each case, however
        // many author rows lie between them.
        EXPECT_EQ(sections.front().front(), K::itemTitle);
        EXPECT_EQ(sections.front().back(), K::itemKeywords);
        EXPECT_EQ(sections.back(), DetailPanel::extraAttributeKeys());
        // The middle section exists just where the items share a real type; with two sections,
        // index 1 would already be the extra attributes.
        if (c.sectionCount == 3) {
            EXPECT_EQ(sections[1], DbItemAttributes::specificAttributes(type));
        }
    }
}

// A row keeps its place when the document type renames its field ("Publisher"
// becomes "Institution"): the new title shows whole, or cut with "…" and whole
// in the tool tip when the row is too narrow.
TEST(AttributeEditorViewWidget, ARenamedFieldShowsItsWholeTitle) {
    AttributeEditorView row(false, true);
    row.setTitle(QStringLiteral("Date"));
    row.resize(240, int(AttributeEditorView::intrinsicHeight()));
    row.show();
    // The widths below mean something only once the window is laid out, so the test waits until it
    // is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    auto* label = row.findChild<QLabel*>();
    ASSERT_TRUE(label);
    // The row was laid out for the short "Date". A label that kept that width would cut
    // "Institution", which the width check after this would catch.
    row.setTitle(QStringLiteral("Institution"));
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("Institution"));
    EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("Institution")));
    EXPECT_TRUE(label->toolTip().isEmpty());

    const QString longName = QStringLiteral("Institution of the Committee for Long Names");
    row.setTitle(longName);
    // At 90 pixels the long name cannot fit, so the label must cut it.
    row.resize(90, row.height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << qPrintable(label->text());
    EXPECT_LE(label->width(), 90);
    EXPECT_EQ(label->toolTip(), longName);
    // The row keeps the full title apart from the label's cut text. Reading the title back from
    // the label would lose the tail for good, and the widening that follows could not restore it.
    EXPECT_EQ(row.title(), longName);
    // With room again the whole name returns and the tool tip empties, so the cut is worked out
    // anew on each resize.
    row.resize(400, row.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), longName);
    EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST(DetailEditorRules, TabWrapsAtBothEnds) {
    // Laid end to end the paths are (0,0), (0,1), (1,0). Going forward from (0,1) crosses into the
    // next section, and going back from (1,0) lands on the last row of the one before.
    const Coordinator::Sections sections{{K::itemTitle, K::itemSubtitle}, {K::itemDate}};
    const struct {
        Path from;
        bool forward;
        Path to;
    } cases[] = {
        {{0, 0}, true, {0, 1}},  {{0, 1}, true, {1, 0}}, {{1, 0}, true, {0, 0}}, // last to first
        {{0, 0}, false, {1, 0}},                                                 // first to last
        {{1, 0}, false, {0, 1}}, {{7, 7}, true, {0, 1}},                         // unknown counts as first
    };
    // The path {7, 7} lies in no section and is treated as (0,0), so forward gives (0,1), the
    // second row and not the first.
    for (const auto& c : cases) {
        const auto to = Coordinator::neighbour(sections, c.from, c.forward);
        ASSERT_TRUE(to);
        EXPECT_EQ(*to, c.to) << c.from.section << "," << c.from.item << (c.forward ? " forward" : " back");
    }
    // With no rows there is nowhere to go, and the result is empty instead of a path that callers
    // might use as an index.
    EXPECT_FALSE(Coordinator::neighbour({}, {0, 0}, true));
}

TEST_F(DetailEditorTest, RowsShowTheSelectionsValuesOrThePlaceholder) {
    // Selected before the form exists, so this also checks that a new form picks up a selection
    // already made.
    selectItems({"a"});
    open();
    EXPECT_EQ(editor->docType(), DbItemDocType::JOUR);
    ASSERT_EQ(editor->sections().size(), 3u);
    EXPECT_EQ(row(K::itemTitle)->text(), "Alpha");
    // The two list fields are joined differently: authors one to a line, because a name holds a
    // comma, and keywords with commas on one line.
    EXPECT_EQ(row(K::itemAuthor0)->text(), "Doe, John\nSmith, Anna");
    EXPECT_EQ(row(K::itemKeywords)->text(), "cells, mice");
    EXPECT_EQ(row(K::itemTitle)->title(), DbItemAttributes::attrName(K::itemTitle, DbItemDocType::JOUR));
    // Row kinds: multi-line with a resizer, single-line otherwise.
    EXPECT_TRUE(row(K::itemAbstract)->multilineText() && row(K::itemAbstract)->resizer());
    EXPECT_TRUE(row(K::itemSubtitle)->singlelineText());
    EXPECT_FALSE(row(K::itemAuthor2)); // no item holds one

    // Title, keywords and au2 differ between a and b in three ways: other text, another order, and
    // a value that a lacks altogether. Each counts as multiple values.
    selectItems({"a", "b"});
    EXPECT_EQ(row(K::itemTitle)->text(), placeholder);
    EXPECT_EQ(row(K::itemKeywords)->text(), placeholder); // same keywords, another order
    EXPECT_EQ(row(K::itemAuthor2)->text(), placeholder);  // b's editor shows its row

    // A journal article and a book share no type, so the form falls back to GNRC and titles its
    // rows with the generic names.
    selectItems({"a", "d"});
    EXPECT_EQ(editor->docType(), DbItemDocType::GNRC);
    EXPECT_EQ(editor->sections().size(), 2u);
    EXPECT_EQ(row(K::itemTitle)->title(),
              DbItemAttributes::attrName(K::itemTitle, std::optional<DbItemDocType>(DbItemDocType::GNRC)));

    // With nothing selected the form keeps its two generic sections and shows empty text, not the
    // placeholder, as there are no values to differ.
    selectItems({});
    EXPECT_EQ(editor->sections().size(), 2u);
    EXPECT_EQ(row(K::itemTitle)->text(), "");

    // The switch shows every author row of the type at once.
    selectItems({"a"});
    // The form is open while the preference changes, so the new row has to arrive from the change
    // itself, without another selection.
    DevicePreference::shared().setBool(true, &DevicePreference::Payload::showExtraAuthor);
    EXPECT_TRUE(waitFor([&] { return row(K::itemAuthor3) != nullptr; }));
}

TEST_F(DetailEditorTest, ARowWritesAfterTwoSecondsOrWhenLeftAndOnlyWhatChanged) {
    selectItems({"a"});
    open();
    type(K::itemTitle, "Alpha renamed");
    // Long enough for a write per keystroke to show up, yet far below the two seconds of the
    // autosave, so the old title must still be stored.
    test::runFor(300);
    EXPECT_EQ(stored("a", K::itemTitle), "Alpha"); // not per keystroke
    EXPECT_TRUE(waitFor([&] { return stored("a", K::itemTitle) == "Alpha renamed"; }));
    // Once saved, the row no longer counts as changed even though it is still being edited.
    EXPECT_FALSE(row(K::itemTitle)->isDirty());

    // Leaving writes at once, trimmed.
    type(K::itemSubtitle, "  Sub A2 \n");
    // The text "  Sub A2 \n" loses its spaces and line break on the way out, and "Sub A2" is
    // stored.
    row(K::itemSubtitle)->finishEditing();
    EXPECT_TRUE(waitFor([&] { return stored("a", K::itemSubtitle) == "Sub A2"; }));

    // Unchanged text writes nothing.
    const qint64 before = mtime("a");
    // The trailing space makes the row differ from the store only until it is trimmed. "Sub A2 "
    // becomes "Sub A2", which is stored already, so there is nothing to write.
    type(K::itemSubtitle, "Sub A2 ");
    row(K::itemSubtitle)->finishEditing();
    // A write would come some time later, so the test lets 300 ms pass before it compares the
    // modification time.
    test::runFor(300);
    EXPECT_EQ(mtime("a"), before);
}

TEST_F(DetailEditorTest, SeveralItemsTakeTheTextAndTheUntouchedPlaceholderRestoresEach) {
    selectItems({"a", "b", "c"});
    open();
    ASSERT_EQ(row(K::itemTitle)->text(), placeholder);
    // One text typed over the placeholder goes to each of the three items, replacing "Alpha",
    // "Beta" and "Gamma".
    type(K::itemTitle, "Common");
    ASSERT_TRUE(waitFor([&] {
        return stored("a", K::itemTitle) == "Common" && stored("b", K::itemTitle) == "Common" &&
               stored("c", K::itemTitle) == "Common";
    })); // the autosave, still editing
    // The autosave leaves the row in editing. The restore below depends on this, since it happens
    // within the same edit.
    ASSERT_TRUE(row(K::itemTitle)->isEditing());
    // From here the item cache says "Common" for the three items. The original titles therefore
    // cannot be read from the cache any more and must have been kept from before the save.
    cacheItems({"a", "b", "c"}); // as the window's own refresh does
    // The exact placeholder means "leave each as it was", so it is not stored as text; a, b and c
    // get back their own titles.
    type(K::itemTitle, placeholder);
    row(K::itemTitle)->finishEditing();
    EXPECT_TRUE(waitFor([&] {
        return stored("a", K::itemTitle) == "Alpha" && stored("b", K::itemTitle) == "Beta" &&
               stored("c", K::itemTitle) == "Gamma";
    }));
    // The cache still holds "Common" from the refresh above, so it is loaded again with the
    // restored titles before the next edit.
    cacheItems({"a", "b", "c"});

    // A piece of the placeholder is text like any other.
    type(K::itemTitle, placeholder.left(5));
    row(K::itemTitle)->finishEditing();
    EXPECT_TRUE(waitFor([&] { return stored("b", K::itemTitle) == placeholder.left(5); }));

    // Clearing empties every item that held a value.
    type(K::itemSubtitle, "");
    row(K::itemSubtitle)->finishEditing();
    EXPECT_TRUE(waitFor(
        [&] { return stored("a", K::itemSubtitle).isEmpty() && stored("c", K::itemSubtitle).isEmpty(); }));
}

TEST_F(DetailEditorTest, AnAuthorRowKeepsNamesWithCommasWhole) {
    selectItems({"a"});
    open();
    // Four line breaks but three names: each line is trimmed, the blank ones are dropped, and
    // "Poe, Edgar A." stays one name despite its comma.
    type(K::itemAuthor0, "Doe, John\nSmith, Anna\n  Poe, Edgar A.  \n\n");
    row(K::itemAuthor0)->finishEditing();
    EXPECT_TRUE(waitFor([&] { return storedList("a", K::itemAuthor0).size() == 3; }));
    EXPECT_EQ(storedList("a", K::itemAuthor0), QStringList({"Doe, John", "Smith, Anna", "Poe, Edgar A."}));
    // Keywords keep the comma rule.
    type(K::itemKeywords, "cells, mice, rats");
    row(K::itemKeywords)->finishEditing();
    EXPECT_TRUE(waitFor([&] { return storedList("a", K::itemKeywords).size() == 3; }));
}

TEST_F(DetailEditorTest, ChangesElsewhereRefreshRowsButNotTheOneBeingEdited) {
    selectItems({"a"});
    open();
    // This update goes to the store directly, past the form, as a change from somewhere else
    // would. The subtitle row is not being edited and may take the new value.
    ASSERT_TRUE(await(ops::updateItems(store, QStringList{"a"}, {{K::itemSubtitle, docdb::Value("Outside")}}))
                    .isSuccess());
    EXPECT_TRUE(waitFor([&] { return row(K::itemSubtitle)->text() == "Outside"; }));

    // Puts the title row into editing with unsaved text, so the update after it would overwrite
    // what was typed if the row were refreshed.
    type(K::itemTitle, "Typing");
    ASSERT_TRUE(await(ops::updateItems(store, QStringList{"a"}, {{K::itemTitle, docdb::Value("Outside")}}))
                    .isSuccess());
    // A refresh that must not happen cannot be waited for, so the test gives it 200 ms. That stays
    // below the autosave's two seconds, and the row's own save does not interfere.
    test::runFor(200);
    EXPECT_EQ(row(K::itemTitle)->text(), "Typing");

    // Another type builds the form again.
    row(K::itemTitle)->finishEditing();
    ASSERT_TRUE(await(ops::updateItems(store, QSet<QString>{"a"}, DbItemDocType::BOOK, true)).isSuccess());
    EXPECT_TRUE(waitFor([&] { return editor->docType() == DbItemDocType::BOOK; }));
    // The middle section holds the fields of the item's type, so it shows that the rows were
    // replaced and not just retitled.
    EXPECT_EQ(editor->sections()[1], DbItemAttributes::specificAttributes(DbItemDocType::BOOK));
}

TEST_F(DetailEditorTest, HeightsKeepTheirMinimumAndOutliveTheForm) {
    selectItems({"a"});
    open();
    AttributeEditorView* abstract = row(K::itemAbstract);
    // A single-line row starts at the default height, a multi-line one at its own minimum.
    EXPECT_EQ(editor->rowHeight(K::itemSubtitle), Coordinator::defaultEditorHeight());
    EXPECT_EQ(editor->rowHeight(K::itemAbstract), Coordinator::minimumMultiLineHeight());
    // A height of 3 is below the minimum and is raised to it, so a row cannot be shrunk out of
    // reach.
    editor->setInputHeight(3, abstract);
    EXPECT_EQ(editor->rowHeight(K::itemAbstract), Coordinator::minimumMultiLineHeight());
    // Above the minimum the value is taken as given, and the widget has the new height at once,
    // with no wait.
    editor->setInputHeight(200, abstract);
    EXPECT_EQ(abstract->height(), 200);
    // Stands in for a closing document: the chosen heights have to be in the preferences by the
    // time this signal returns.
    emit DocumentCenter::shared().documentWillClose(nullptr);
    EXPECT_EQ(DevicePreference::shared().payload().attributeInputHeight.value("abstr"), 200);

    // Another item, another form: the same height.
    delete editor->scrollView();
    selectItems({"d"});
    open();
    // Item d is a book and a was a journal article, so the height belongs to the attribute and not
    // to the item or its type.
    EXPECT_EQ(editor->rowHeight(K::itemAbstract), 200);
}

TEST_F(DetailEditorTest, TheFocusActionStartsEditingTheFirstRow) {
    selectItems({"a"});
    open();
    // Sent by name through the actions, the way a menu or shortcut would, and not by calling the
    // form.
    actions->handleAction("focusDetailEditor:", ActionSender());
    EXPECT_TRUE(waitFor([&] { return editor->editingItemView() == row(K::itemTitle); }));
    // A new selection saves the edited row first, into the items it was typed for.
    type(K::itemTitle, "Saved on reload");
    selectItems({"c"});
    EXPECT_TRUE(waitFor([&] { return stored("a", K::itemTitle) == "Saved on reload"; }));
    // Were the text saved after the new selection had taken over, it would land in c. The stored
    // title and the row must both still say "Gamma".
    EXPECT_EQ(stored("c", K::itemTitle), "Gamma");
    EXPECT_EQ(row(K::itemTitle)->text(), "Gamma");
}

// ---- The form on the offscreen platform

class DetailEditorWidgetTest : public DetailEditorTest {
protected:
    // Opens the form in a window of its own. Qt gives keyboard focus to a widget in the active
    // window only, so the window is activated and waited for before a test clicks or types.
    void show() {
        open();
        QWidget* view = editor->scrollView();
        view->show();
        QApplication::setActiveWindow(view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(view));
        // Lets the layout and any queued work settle, so that the clicks, which go to fixed
        // points, hit the rows where they finally stand.
        test::runFor(200);
    }
    QWidget* focused() const { return QApplication::focusWidget(); }
};

TEST_F(DetailEditorWidgetTest, TypingTabAndReturnMoveThroughTheRows) {
    selectItems({"a"});
    show();
    AttributeEditorView* title = row(K::itemTitle);
    // The click goes to the viewport, because that is the child of a text edit that receives its
    // mouse events.
    QTest::mouseClick(title->multilineText()->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
    ASSERT_TRUE(waitFor([&] { return title->isEditing(); }));
    // With everything selected, the first key replaces "Alpha" instead of adding to it.
    title->multilineText()->selectAll();
    QTest::keyClicks(title->multilineText(), "Typed");
    QTest::keyClick(title->multilineText(), Qt::Key_Return); // a line break in a multi-line row
    QTest::keyClicks(title->multilineText(), "More");
    EXPECT_EQ(title->text(), "Typed\nMore");
    // Tab leaves the row and puts no tab character into it; the save that follows stores
    // "Typed\nMore", the inner line break included.
    QTest::keyClick(title->multilineText(), Qt::Key_Tab);
    EXPECT_TRUE(waitFor([&] { return row(K::itemSubtitle)->isEditing(); }));
    EXPECT_FALSE(title->isEditing());
    EXPECT_TRUE(waitFor([&] { return stored("a", K::itemTitle) == "Typed\nMore"; }));
    EXPECT_TRUE(title->multilineText()->document()->availableUndoSteps() == 0); // leaving forgets them

    QTest::keyClicks(row(K::itemSubtitle)->singlelineText(), "X");
    // In a single-line row Return acts like Tab, while in the title above it broke the line.
    QTest::keyClick(row(K::itemSubtitle)->singlelineText(), Qt::Key_Return); // moves on
    EXPECT_TRUE(waitFor([&] { return row(K::itemAuthor0)->isEditing(); }));
    EXPECT_TRUE(waitFor([&] { return stored("a", K::itemSubtitle) == "X"; })); // Tab selected all first

    // Three steps back: authors to subtitle, subtitle to title, and from the title, the very first
    // row, round to the last. Qt reports Shift+Tab as Key_Backtab with the Shift modifier.
    QTest::keyClick(row(K::itemAuthor0)->multilineText(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return row(K::itemSubtitle)->isEditing(); }));
    QTest::keyClick(row(K::itemSubtitle)->singlelineText(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(row(K::itemTitle)->multilineText(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return row(K::itemExtra)->isEditing(); })); // wraps to the last row
}

TEST_F(DetailEditorWidgetTest, AMultiLineRowScrollsToTheCaretWithinItsHeight) {
    selectItems({"a"});
    show();
    AttributeEditorView* authors = row(K::itemAuthor0);
    QTextEdit* text = authors->multilineText();
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
    ASSERT_TRUE(waitFor([&] { return authors->isEditing(); }));
    text->selectAll();
    // Five lines, with Return after the first four. The last stays unfinished, so the caret rests
    // at the end of "Smi" on the lowest line.
    for (const char* name : {"Doe, Jane", "Lee, Ann", "Roe, Tim", "Poe, Ed", "Smi"}) {
        QTest::keyClicks(text, name);
        if (QString(name) != "Smi")
            QTest::keyClick(text, Qt::Key_Return);
    }
    // The view keeps inside the row's frame, and the caret's line inside the view.
    EXPECT_LE(text->geometry().bottom(), authors->rect().bottom());
    // Both rectangles are in the viewport's coordinates, so this says that the line being typed
    // can be seen.
    EXPECT_TRUE(text->viewport()->rect().contains(text->cursorRect()));
    // Without this the checks above would also pass if the five lines simply fitted. A value over
    // zero proves that the text had to scroll.
    EXPECT_GT(text->verticalScrollBar()->value(), 0);
}

// A name holds a comma: the author row completes the whole line typed.
TEST_F(DetailEditorWidgetTest, AnAuthorRowCompletesTheWholeNameOnItsLine) {
    // Item c has no authors, so the row starts empty and the text at the end is purely what was
    // typed and completed.
    selectItems({"c"});
    show();
    AttributeEditorView* authors = row(K::itemAuthor0);
    QTextEdit* text = authors->multilineText();
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
    ASSERT_TRUE(waitFor([&] { return authors->isEditing(); }));
    // The names to complete from arrive after editing begins. Typed too early, the letters would
    // find no list and no popup would show.
    ASSERT_TRUE(waitFor([&] { return editor->completionData().contains(K::itemAuthor0); }));
    // The match is b's "Roe, Jane". It needs the whole line "Roe, J"; a rule that looked only
    // behind the last comma would search for "J".
    QTest::keyClicks(text, "Roe, J");
    ASSERT_TRUE(waitFor([&] { return authors->multilineText()->isShowingCompletions(); }));
    // While the list is showing, Return takes the entry and adds no line break, which is why the
    // text compares equal without a newline at its end.
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(authors->text(), "Roe, Jane");
}

TEST_F(DetailEditorWidgetTest, TheResizerDragsARowTallerButNotBelowItsMinimum) {
    selectItems({"a"});
    show();
    AttributeEditorView* abstract = row(K::itemAbstract);
    auto* resizer = abstract->resizer();
    const int start = abstract->height();
    // Sends press, move and release straight to the resizer. The global point is taken anew on
    // each call, since the resizer moves with the row's lower edge, and it shifts by dy along with
    // the local one. In the move event the left button counts as held, not as the cause, as Qt
    // reports a drag.
    auto drag = [&](int dy) {
        const QPointF local(5, 5);
        const QPointF global = resizer->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(resizer, &press);
        QMouseEvent move(QEvent::MouseMove, local + QPointF(0, dy), global + QPointF(0, dy), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(resizer, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(0, dy), global + QPointF(0, dy),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(resizer, &release);
    };
    // The height follows the pointer one to one: 60 pixels down make the row 60 taller.
    drag(60);
    EXPECT_EQ(abstract->height(), start + 60);
    EXPECT_GT(row(K::itemKeywords)->y(), abstract->geometry().bottom()); // the rows below moved down
    // A pull of 1000 pixels up would make the height negative; it stops at the minimum instead.
    drag(-1000);
    // The minimum is not a whole number type while widget heights are, so it is rounded before the
    // comparison.
    EXPECT_EQ(abstract->height(), std::lround(Coordinator::minimumMultiLineHeight()));
    // After the release the cursor is back to the open hand, so the drag has really ended.
    EXPECT_EQ(resizer->cursor().shape(), Qt::OpenHandCursor);
}

} // namespace
} // namespace lv

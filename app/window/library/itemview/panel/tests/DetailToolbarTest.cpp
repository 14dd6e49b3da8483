// The detail toolbar and panel over a real library: the type label and menu,
// the type change with its question, and the two switches.
#include "app/window/library/itemview/panel/DetailToolbar.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbItemAttributes.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace lv {
namespace {

using namespace testing;
using T = DbItemDocType;
using K = DbDocKeyConst;

// Turns menu entries into strings, "-" for a separator and a trailing "*" for a checked entry, so
// that a whole menu compares as one list. The tests around it run the detail toolbar over a
// library of books, journal articles and a thesis. A selection goes into the store, the toolbar's
// storage works out the type to show, and the label and menu follow some time later, so tests wait
// for the label before they read the menu. Type changes go in through the same static call as a
// menu click and, where values would be lost, pass through a question on the panel's window.
QStringList describe(const CustomMenuItems& items) {
    QStringList out;
    for (const auto& i : items)
        out << (i->isSeparator ? QStringLiteral("-") : i->title + (i->isChecked ? "*" : ""));
    return out;
}

class DetailToolbarTest : public ItemOpsTest {
protected:
    // What the articles hold decides what a change of type would drop: j1 has a container and an
    // issue, j2 an issue, and j3 nothing beyond its title. The tests of the question depend on
    // that, as does the one where none appears.
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("b1", {{"doctype", "bk"}, {"title", "A Book"}});
        item("b2", {{"doctype", "bk"}, {"title", "Another"}});
        item("j1", {{"doctype", "jour"}, {"container", "Cell"}, {"issue", "4"}, {"title", "Paper"}});
        item("j2", {{"doctype", "jour"}, {"issue", "7"}, {"title", "Paper 2"}});
        item("j3", {{"doctype", "jour"}, {"title", "Paper 3"}});
        item("t1", {{"doctype", "thes"}, {"title", "Thesis"}});
        cacheItems({"b1", "b2", "j1", "j2", "j3", "t1"});
        // These preferences are shared by the whole process, and the tests below flip them by
        // clicking, so each test starts from edit mode with the extra authors on.
        DevicePreference::shared().setBool(false, &DevicePreference::Payload::readOnlyDetailPanel);
        DevicePreference::shared().setBool(true, &DevicePreference::Payload::showExtraAuthor);
    }
    void TearDown() override {
        // The panel was built on the store, so it goes before the base fixture takes the library
        // down.
        panel.reset();
        ItemOpsTest::TearDown();
    }
    // Compares as sets, so the order of the ids does not matter. It waits for the store alone; the
    // toolbar may still show the old type when this returns.
    void selectItems(const QStringList& ids) {
        store->setSelectedItems(ids);
        ASSERT_TRUE(
            test::waitUntil([&] { return QSet<QString>(ids.begin(), ids.end()) == selectedNow(); }, 10000));
    }
    QSet<QString> selectedNow() {
        const auto s = store->transientUIState().snapshot()->selectedItems;
        return QSet<QString>(s.begin(), s.end());
    }
    void showPanel() {
        panel = std::make_unique<DetailPanel>(store, nullptr);
        panel->resize(300, 400);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    DetailToolbar* toolbar() { return panel->toolbar(); }
    QString label() { return toolbar()->typeLabel()->text(); }
    QString docType(const QString& id) {
        return doc(id)->string(QStringLiteral("doctype")).value_or(QString());
    }
    // Answers the confirmation on the panel's window; its texts are kept.
    void answer(const char* button) {
        // The question comes after work on the library, not within the click, hence the long wait.
        ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(panel.get()) != nullptr; }, 20000));
        QMessageBox* box = confirmAlertOf(panel.get());
        // Each answer adds two strings, the question and then its details, so texts[0] and
        // texts[1] belong to the first answer until a test clears the list.
        texts << box->text() << box->informativeText();
        // The button is found by its object name, "ok" or "cancel", which does not depend on the
        // language of its label.
        box->findChild<QPushButton*>(button)->click();
        ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(panel.get()) == nullptr; }));
    }
    // Does what picking the type in the menu does, without opening one. The window is passed as a
    // function, so it is looked up when an alert needs it and not at the click.
    void choose(const DbItemDocType& type) {
        DetailToolbar::typeMenuItemClicked(store,
                                           CustomMenuItem(type.localizedName(), true, false, type.rawValue),
                                           [this]() -> QWidget* { return panel.get(); });
    }

    std::unique_ptr<DetailPanel> panel;
    QStringList texts;
};

TEST_F(DetailToolbarTest, TheLabelAndMenuFollowTheSelectedTypes) {
    const QString mixed = localizedString("panel.detail.multipleType");
    // Two books still show "book", but one item of another type is enough for the mixed label. An
    // empty selection and an id missing from the cache both fall back to GNRC.
    const struct {
        QStringList ids;
        QString label;
    } cases[] = {
        {{"b1"}, T::BOOK.localizedName()},
        {{"b1", "b2"}, T::BOOK.localizedName()},
        {{"b1", "j1"}, mixed},
        {{"j1", "j2", "t1"}, mixed},
        {{}, T::GNRC.localizedName()},
        {{"gone"}, T::GNRC.localizedName()}, // not in the item cache
    };
    showPanel();
    for (const auto& c : cases) {
        selectItems(c.ids);
        ASSERT_TRUE(test::waitUntil([&] { return label() == c.label; })) << c.ids.join(",").toStdString();
        const auto items = toolbar()->typeMenuItems();
        QStringList checked;
        for (const auto& i : items)
            if (i->isChecked)
                checked << i->title;
        // Exactly one entry is checked, and it is the one the label names.
        EXPECT_EQ(checked, QStringList{c.label}) << c.ids.join(",").toStdString();
        // Mixed types have no entry of their own among the real ones, so one is put on top with a
        // separator below. It carries no value, and choosing it can set no type.
        if (c.label == mixed) {
            EXPECT_EQ(describe(items).mid(0, 2), (QStringList{mixed + "*", "-"}));
            EXPECT_FALSE(items.front()->value.isValid());
        }
    }

    // Favourites with a repeat: each once, a separator, then every type in name order.
    selectItems({"b1"});
    ASSERT_TRUE(test::waitUntil([&] { return label() == T::BOOK.localizedName(); }));
    // The favourites "bk", "bk", "jour" give two entries, then the separator, then the full list.
    // Book is checked in both places, since the full list repeats the favourites.
    const auto favourites = DetailToolbar::typeMenuItems(toolbar()->storage(), {"bk", "bk", "jour"});
    QStringList all;
    for (const auto& named : DbItemDocType::allSorted())
        all << named.name + (named.type == T::BOOK ? "*" : "");
    EXPECT_EQ(describe(favourites),
              QStringList({T::BOOK.localizedName() + "*", T::JOUR.localizedName(), "-"}) + all);
    // Without favourites the separator goes too, and the menu is the plain sorted list.
    EXPECT_EQ(describe(DetailToolbar::typeMenuItems(toolbar()->storage(), {})), all);
}

TEST_F(DetailToolbarTest, OnlyATypeChangeOfASelectedItemReloads) {
    selectItems({"b1"});
    // A storage of its own, with no panel, so the callback count comes from the storage alone.
    DetailToolbar::Storage storage;
    int reloads = 0;
    storage.setup(store, [&] { ++reloads; });
    EXPECT_EQ(reloads, 0); // the first reload flips nothing
    EXPECT_EQ(storage.docTypeDisplay(), T::BOOK.localizedName());
    // The cases run in order on the same documents. A reload needs three things together: the item
    // is selected, the changed key is the type, and the type really differs. The first three rows
    // each lack one of them.
    const struct {
        const char* id;
        DbDocKeyConst key;
        const char* newType; // none: the type stays
        int reloads;
        DbItemDocType shown;
    } cases[] = {
        {"b1", K::itemTitle, nullptr, 0, T::BOOK},
        {"t1", K::itemDocType, "jour", 0, T::BOOK},
        {"b1", K::itemDocType, nullptr, 0, T::BOOK},
        {"b1", K::itemDocType, "ts", 1, T::THES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.key.rawValue.toStdString());
        reloads = 0;
        // The new type is saved before the change is announced, so whoever reads the item on that
        // notice finds it.
        if (c.newType) {
            auto changed = doc(c.id)->toMutable();
            changed.setString("doctype", c.newType);
            write([&](docdb::Database& db) { db.save(changed); });
        }
        store->invalidateItems(QSet<QString>{c.id}, c.key);
        // When a reload is expected it is waited for first; the 100 ms after that would show one
        // too many, or one where none should come.
        if (c.reloads) {
            ASSERT_TRUE(test::waitUntil([&] { return reloads == c.reloads; }));
        }
        test::runFor(100);
        EXPECT_EQ(reloads, c.reloads);
        EXPECT_EQ(storage.docTypeDisplay(), c.shown.localizedName());
    }
    // A later setup only renews the callback.
    int other = 0;
    // Sets up the same storage a second time. The count of exactly one after the next selection
    // shows that the new callback is called once per change.
    storage.setup(store, [&] { ++other; });
    selectItems({"j1"});
    ASSERT_TRUE(test::waitUntil([&] { return other == 1; }));
    EXPECT_EQ(storage.docTypeDisplay(), T::JOUR.localizedName());
}

TEST_F(DetailToolbarTest, ATypeChangeThatDropsValuesAsksFirst) {
    showPanel();
    // Three journal articles and a thesis: the names are the journal article's.
    selectItems({"j1", "j2", "j3", "t1"});
    choose(T::BOOK);
    // Cancel has to leave the stored type as it was, and the document is read right after the box
    // has closed.
    answer("cancel");
    EXPECT_EQ(docType("j1"), "jour");
    EXPECT_EQ(texts[0],
              localizedFormat(localizedString("Change item type to \"%@\""), {T::BOOK.localizedName()}));
    // Both j1 and j2 hold an issue, yet its name appears once. Fields that are empty in the
    // selected items are not listed.
    QStringList names{DbItemAttributes::attrName(K::itemContainer, T::JOUR),
                      DbItemAttributes::attrName(K::itemIssue, T::JOUR)};
    EXPECT_EQ(texts[1],
              localizedFormat(localizedString("Following non-empty attributes will be removed: \n%@"),
                              {DetailToolbar::joinedAttributeNames(names)}));

    // OK changes the ids of the click, whatever is selected by then.
    texts.clear();
    choose(T::BOOK);
    ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(panel.get()) != nullptr; }, 20000));
    // The selection moves to b1 while the question is open. The four ids from the click must still
    // be the ones that change.
    selectItems({"b1"});
    answer("ok");
    ASSERT_TRUE(test::waitUntil([&] { return docType("j1") == "bk"; }, 20000));
    // Only j1 was waited for, so the others are read in the belief that they are written along
    // with it.
    for (const char* id : {"j2", "j3", "t1"})
        EXPECT_EQ(docType(id), "bk") << id;
    // After OK the value named in the question is really gone from the document.
    EXPECT_FALSE(doc("j1")->contains(QStringLiteral("container")));
    EXPECT_EQ(docType("b2"), "bk");

    // The type the items have already, and nothing selected: no question.
    selectItems({"b1"});
    choose(T::BOOK);
    selectItems({});
    choose(T::FILM);
    // Neither click should lead to anything, and the only way to see that is to let time pass and
    // look for a box.
    test::runFor(300);
    EXPECT_EQ(confirmAlertOf(panel.get()), nullptr);
    EXPECT_EQ(docType("b1"), "bk");
    // The mixed-types entry does nothing.
    DetailToolbar::typeMenuItemClicked(store, CustomMenuItem("mixed", true, true), [] { return nullptr; });
}

TEST_F(DetailToolbarTest, TheLabelFollowsAChangeMadeHere) {
    showPanel();
    selectItems({"j3"});
    ASSERT_TRUE(test::waitUntil([&] { return label() == T::JOUR.localizedName(); }));
    // Item j3 has a title and a type and no more, so the change goes through at once.
    choose(T::FILM); // nothing to drop: no question
    // The selection stays the same, so the label can only have changed because the storage noticed
    // the new type.
    ASSERT_TRUE(test::waitUntil([&] { return label() == T::FILM.localizedName(); }, 20000));
    EXPECT_EQ(docType("j3"), "film");
}

TEST_F(DetailToolbarTest, NamesSortByNumberAndOtherFailuresAlert) {
    // Digits are compared as numbers, so 2 comes before 10; letter by letter "Field 10" would come
    // first.
    EXPECT_EQ(DetailToolbar::joinedAttributeNames({"Field 10", "Field 2", "Abstract"}),
              "Abstract, Field 2, Field 10");
    showPanel();
    // A failure of the first call other than the question shows as the forced call's do.
    DetailToolbar::typeChangeFinished(AnyError(LvDbError::unexpected("disk full")), {}, T::BOOK, store,
                                      [this]() -> QWidget* { return panel.get(); }, {"b1"});
    // The alert is found by its object name among the panel's children, so this also shows that it
    // was attached to the panel given by the function.
    ASSERT_TRUE(test::waitUntil([&] { return panel->findChild<QMessageBox*>("failureAlert") != nullptr; }));
    auto* box = panel->findChild<QMessageBox*>("failureAlert");
    EXPECT_TRUE(box->text().contains("disk full")) << box->text().toStdString();
    // Closed by hand, so that no alert is left open when the fixture takes the panel down.
    box->close();
}

TEST_F(DetailToolbarTest, ReadModeTwiceAndTheMenuOpensOnItsCheckedEntry) {
    selectItems({"b1"});
    showPanel();
    // The menu and the authors button exist in edit mode alone, so both are checked before the
    // mode is switched.
    ASSERT_TRUE(toolbar()->typeMenu());
    ASSERT_TRUE(toolbar()->authorsButton());
    EXPECT_TRUE(toolbar()->authorsButton()->isSelected()); // showExtraAuthor's default
    // Kept for its address only. The view it points to is replaced by the switch, so it is
    // compared and not used.
    QWidget* editor = panel->attributeView();
    // The first click turns read mode on, the second turns it off, and each pass checks that
    // preference, buttons and view agree.
    for (bool readOnly : {true, false}) {
        QTest::mouseClick(toolbar()->readModeButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return panel->showsReadOnly() == readOnly; }));
        EXPECT_EQ(DevicePreference::shared().payload().readOnlyDetailPanel, readOnly);
        EXPECT_EQ(bool(toolbar()->typeMenu()), !readOnly);
        EXPECT_EQ(bool(toolbar()->authorsButton()), !readOnly);
        EXPECT_EQ(toolbar()->readModeButton()->isSelected(), readOnly);
        EXPECT_NE(panel->attributeView(), editor); // built afresh
        // Moves on to the new view, so the second pass compares with the one just built and not
        // with the first.
        editor = panel->attributeView();
        EXPECT_EQ(label(), T::BOOK.localizedName());
    }
    // The button was on, so one click stores false and shows itself as off.
    QTest::mouseClick(toolbar()->authorsButton(), Qt::LeftButton);
    EXPECT_FALSE(DevicePreference::shared().payload().showExtraAuthor);
    EXPECT_FALSE(toolbar()->authorsButton()->isSelected());

    // The menu opens with the checked type under the pointer.
    QString active;
    // popUp() does not return until the menu closes, so the look at the open menu is scheduled
    // before it. The timer fires inside the menu's own event loop.
    QTimer::singleShot(300, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) {
                // "none" tells an open menu with no active entry from no menu found at all, which
                // leaves the string empty.
                active = menu->activeAction() ? menu->activeAction()->text() : QString("none");
                // Closing the menu is what lets popUp() return; without it the test would hang.
                menu->close();
            }
    });
    toolbar()->typeMenu()->popUp();
    EXPECT_EQ(active, T::BOOK.localizedName());
    EXPECT_EQ(DetailPanel::extraAttributeKeys().size(), 7u);
    EXPECT_EQ(DetailPanel::extraAttributeKeys().front(), K::itemDate);
    EXPECT_EQ(DetailPanel::extraAttributeKeys().back(), K::itemExtra);
}

} // namespace
} // namespace lv

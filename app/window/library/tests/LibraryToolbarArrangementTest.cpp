// The toolbar's arrangement without windows: the default and allowed sets,
// what a stored value gives, the menu items hidden at launch and the first
// window's size.
#include "app/window/library/LibraryToolbarArrangement.h"
#include "app/util/tests/AppTestSupport.h"
#include "app/window/library/HiddenMenuItems.h"
#include "app/window/library/LibraryWindowController.h"

#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Arrangement = LibraryToolbarArrangement;
const QString flex = Arrangement::flexibleSpace;
const QString space = Arrangement::space;
const QString tracking = Arrangement::sidebarTrackingSeparator;

// QStringList equality looks at order and repeats, so both lists pin the exact sequence. The
// default set repeats items itself: the flexible space stands in it twice and the fixed space
// three times.
TEST(LibraryToolbarArrangement, DefaultAndAllowedSets) {
    EXPECT_EQ(Arrangement::defaultItemIdentifiers(),
              (QStringList{"toolbar.leftpanel", flex, "toolbar.addNote", tracking, "toolbar.documentName",
                           space, "toolbar.importItem", "toolbar.addItem", space, "toolbar.itemKeyword",
                           "toolbar.filterItem", space, "toolbar.quickAccess", flex, "toolbar.panels",
                           "toolbar.search"}));
    // Here an identifier stands once, spaces included. "toolbar.quickAccess" is in the default set
    // but not in this one, which is why a stored list that holds it gets a case of its own below.
    EXPECT_EQ(Arrangement::allowedItemIdentifiers(),
              (QStringList{"toolbar.leftpanel", "toolbar.importItem", "toolbar.addItem", "toolbar.addNote",
                           "toolbar.itemKeyword", "toolbar.filterItem", "toolbar.search",
                           "toolbar.documentName", "toolbar.panels", flex, space, tracking}));
}

// Whatever the settings hold, fromStored() must give a usable toolbar: it filters a list entry by
// entry and falls back to the default set when nothing known remains.
TEST(LibraryToolbarArrangement, WhatAStoredValueGives) {
    const QStringList defaults = Arrangement::defaultItemIdentifiers();
    struct Case {
        const char* name;
        QVariant stored;
        QStringList expected;
    };
    // Take the repeated item: seven entries go in, the second search and the second tracking
    // separator drop out, and five come back with both spaces kept. A bare text gives the defaults
    // although QVariant would turn it into a list of one known identifier, so a plain
    // toStringList() is not enough. The bytes need their explicit length because the first one is
    // zero, where a constructor without a length would stop.
    const std::vector<Case> cases{
        {"a list as stored",
         QStringList{"toolbar.search", flex, "toolbar.panels"},
         {"toolbar.search", flex, "toolbar.panels"}},
        {"an unknown identifier is skipped",
         QStringList{"toolbar.addItem", "toolbar.teleport", "toolbar.search"},
         {"toolbar.addItem", "toolbar.search"}},
        {"the separator view is not offered",
         QStringList{"toolbar.separator", "toolbar.search"},
         {"toolbar.search"}},
        {"a repeated item keeps its first place, spaces repeat",
         QStringList{"toolbar.search", space, "toolbar.addNote", space, "toolbar.search", tracking, tracking},
         {"toolbar.search", space, "toolbar.addNote", space, tracking}},
        {"quick access stays where it is", QStringList{"toolbar.quickAccess"}, {"toolbar.quickAccess"}},
        {"an empty list", QStringList{}, defaults},
        {"nothing known", QStringList{"x", "y"}, defaults},
        {"no value", QVariant(), defaults},
        {"a text", QStringLiteral("toolbar.search"), defaults},
        {"a number", 42, defaults},
        {"bytes", QByteArray("\x00\xff garbage", 10), defaults},
        {"a list of numbers", QVariantList{1, 2, 3}, defaults},
        {"a mixed list", QVariantList{1, QStringLiteral("toolbar.addItem")}, {"toolbar.addItem"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Arrangement::fromStored(c.stored), c.expected) << c.name;
}

TEST(LibraryToolbarArrangement, IsStoredAndSentOnlyWhenItChanges) {
    test::app();
    // Without a stored value the first items() below has to give the defaults; a value left by an
    // earlier run would break that.
    QSettings().remove(Arrangement::settingsKey);
    QList<QStringList> sent;
    // The lambda writes to a local list while the sender is a shared object, so the connection has
    // to be cut before the test returns.
    auto connection = QObject::connect(&Arrangement::shared(), &Arrangement::changed,
                                       [&](const QStringList& items) { sent << items; });
    EXPECT_EQ(Arrangement::shared().items(), Arrangement::defaultItemIdentifiers());
    // Filtering leaves just the search item, which differs from the defaults and is sent once. The
    // next call sets that same list and sends nothing, hence a single entry in sent.
    Arrangement::shared().setItems({"toolbar.search", "toolbar.bogus", "toolbar.search"});
    Arrangement::shared().setItems({"toolbar.search"});
    EXPECT_EQ(sent, QList<QStringList>{{"toolbar.search"}});
    EXPECT_EQ(QSettings().value(Arrangement::settingsKey).toStringList(), QStringList{"toolbar.search"});
    // Written past the arrangement object, so items() must notice what the settings hold now and
    // not answer from the list set above.
    QSettings().setValue(Arrangement::settingsKey, QStringLiteral("garbage"));
    EXPECT_EQ(Arrangement::shared().items(), Arrangement::defaultItemIdentifiers());
    Arrangement::shared().restoreDefault();
    QObject::disconnect(connection);
    QSettings().remove(Arrangement::settingsKey);
}

TEST(HiddenMenuItems, OnlyTheItemsOfTopLevelMenusAreHidden) {
    test::app();
    QMenuBar bar;
    // Returns the action it was given, so that it can wrap addAction() in one expression.
    const auto tagged = [](QAction* action, int tag) {
        action->setProperty("lvTag", tag);
        return action;
    };
    QMenu* help = bar.addMenu(QStringLiteral("Help"));
    QAction* manual = tagged(help->addAction(QStringLiteral("Manual")), 0);
    QAction* updates = tagged(help->addAction(QStringLiteral("Check for Updates…")), hiddenMenuItemTag);
    QAction* other = tagged(help->addAction(QStringLiteral("Other tag")), 554);
    QMenu* deeper = help->addMenu(QStringLiteral("More"));
    QAction* nested = tagged(deeper->addAction(QStringLiteral("Nested")), hiddenMenuItemTag);
    QAction* barItem = tagged(bar.addAction(QStringLiteral("On the bar")), hiddenMenuItemTag);
    // One call decides everything below. The tagged item directly in Help goes, while the same tag
    // one level deeper or on the bar itself has no effect, and neither do the tags 0 and 554.
    hideTaggedMenuItems(&bar);
    EXPECT_TRUE(manual->isVisible());
    EXPECT_FALSE(updates->isVisible());
    EXPECT_TRUE(other->isVisible());
    EXPECT_TRUE(deeper->menuAction()->isVisible());
    EXPECT_TRUE(nested->isVisible());
    EXPECT_TRUE(barItem->isVisible());
    hideTaggedMenuItems(nullptr); // nothing to do
}

// The size is 80% of the available area, held between 700 x 500 and 1200 x 760 in both directions.
// For 1366 x 740 that is 1092.8 x 592, rounded to 1093 x 592; for 800 x 600 it would be 640 x 480,
// so the minimum applies. Without a screen the upper limit is used.
TEST(LibraryWindowSize, AFirstWindowFitsTheScreen) {
    struct Case {
        QSize available;
        QSize expected;
    };
    const std::vector<Case> cases{
        {{2560, 1440}, {1200, 760}}, {{1600, 1000}, {1200, 760}}, // 80% is 1280 x 800
        {{1366, 740}, {1093, 592}},  {{800, 600}, {700, 500}},    // never below the minimum
        {{}, {1200, 760}},                                        // no screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibraryWindowController::firstWindowSize(c.available), c.expected) << c.available.width();
}

} // namespace
} // namespace lv

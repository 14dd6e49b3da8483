#pragma once

#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/store/LvDbStore.h"

#include <QTest>

namespace lv::test {

// A new library opened in the real library window, with the program's item
// pane shown and its panes in place.
class ItemPaneFixture : public LibraryFixture {
protected:
    void openItemPane(const QString& name) {
        LibraryDocument* doc = open(createLibrary(name));
        ASSERT_TRUE(doc);
        controller = doc->windowController();
        controller->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        ASSERT_TRUE(
            waitUntil([&] { return (pane = controller->window()->findChild<ItemTable*>()) != nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return pane->coordinator()->panesInstalled(); }));
        store = controller->boundStore();
    }

    LibraryWindowController* controller = nullptr;
    ItemTable* pane = nullptr;
    std::shared_ptr<LvDbStore> store;
};

} // namespace lv::test

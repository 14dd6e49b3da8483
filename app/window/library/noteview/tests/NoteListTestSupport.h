#pragma once

// A real library with its store, a real note editor whose crash copies go to a
// scratch support folder, and the window's action registry, for the notes list.

#include "app/util/AppGlobals.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/noteview/NoteViewListController.h"
#include "lib/ops/tests/ItemOpsFixture.h"

#include <QTemporaryDir>

namespace lv::testing {

class NoteListTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        previousSupport = appSupportDirectory();
        setAppSupportDirectory(support.path());
        item("i2", {{"doctype", "jour"}, {"title", "Item 2"}});
        editor = NoteEditorModel::create(store);
    }
    void TearDown() override {
        list.reset();
        editor.reset();
        setAppSupportDirectory(previousSupport);
        ItemOpsTest::TearDown();
    }
    static QDateTime time(int minute) { return QDateTime(QDate(2024, 5, 1), QTime(10, minute), Qt::UTC); }
    QString addStored(const QString& itemID, const QString& text, int minute) {
        const auto id = await(store->saveNote(QString(), text, time(minute), itemID, {}));
        EXPECT_TRUE(id.isSuccess());
        return id.isSuccess() ? id.value() : QString();
    }
    QString editing() const {
        return editor->editingNote() ? editor->editingNote()->content : QStringLiteral("<none>");
    }

    QTemporaryDir support;
    QString previousSupport;
    std::unique_ptr<LibraryActions> actions = std::make_unique<LibraryActions>();
    std::shared_ptr<NoteEditorModel> editor;
    std::unique_ptr<NoteViewListController> list;
};

} // namespace lv::testing

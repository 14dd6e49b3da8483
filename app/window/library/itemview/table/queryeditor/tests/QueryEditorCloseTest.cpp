// Closing a library stores the panel's rows as its last query before the store
// goes, though the panel itself lives on past the store.

#include "app/themes/InterfaceThemes.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/queryeditor/QueryEditor.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"

namespace lv::test {
namespace {

class QueryEditorCloseTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        static const bool themed = (setupInterfaceThemes(nullptr), true);
        (void)themed;
    }
};

QString lastQueryOf(LibraryDocument* doc) {
    const auto store = doc->windowController()->boundStore();
    const auto p = *store->userPreference().snapshot();
    return p ? p->lastQuery() : QString();
}

TEST_F(QueryEditorCloseTest, ClosingTheLibraryStoresTheRowsAsTheLastQuery) {
    const QString path = createLibrary(QStringLiteral("Q.lvlib"));
    LibraryDocument* doc = open(path);
    ASSERT_TRUE(doc && doc->windowController());
    std::shared_ptr<LvDbStore> store = doc->windowController()->boundStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(lastQueryOf(doc), "");
    auto panel = std::make_unique<QueryEditor>(store, nullptr);
    auto root = std::make_shared<QueryRule>();
    root->condition = QueryRule::GroupCondition::all;
    auto leaf = std::make_shared<QueryRule>();
    leaf->name = QStringLiteral("title");
    leaf->op = QStringLiteral("opStrContain");
    leaf->value = QStringLiteral("left at close");
    root->ruleset.push_back(leaf);
    panel->model().ruleEditor().loadRule(root->encode());
    store.reset();

    doc->close();
    ASSERT_TRUE(waitUntil([] { return DocumentController::shared().documents().isEmpty(); }));
    // The panel outlived its store: only the close can have stored its rows.
    panel.reset();

    LibraryDocument* again = open(path);
    ASSERT_TRUE(again && again->windowController());
    ASSERT_TRUE(waitUntil([&] { return lastQueryOf(again).contains("left at close"); }))
        << lastQueryOf(again).toStdString();
}

} // namespace
} // namespace lv::test

// The keyword list over a real library: the store's keywords listed, selections
// stored, renames and deletions written to every item.
#include "app/window/library/filter/KeywordFilterList.h"
#include "app/window/library/filter/tests/FilterTestSupport.h"
#include "lib/ops/tests/ItemOpsFixture.h"

#include <QLabel>

namespace lv {
namespace {

using namespace testing;

class KeywordList : public ItemOpsTest {
protected:
    void withKeywords() {
        item("i1", {{"keywords", strings({"ml", "ai"})}});
        item("i2", {{"keywords", strings({"bio", "ml"})}});
        item("i3", {{"keywords", strings({"chem"})}});
        cacheItems({"i1", "i2", "i3"});
        store->localPreference().update([](LocalPreference& p) { p.tableShowKeyword = true; });
        // The three items hold five keywords, but "ml" occurs in two of them, so four distinct
        // ones are expected.
        ASSERT_TRUE(
            test::waitUntil([&] { return store->transientUIState().snapshot()->keywords.size() == 4; }));
    }
    // Valid only after show(), which creates the list. A test can therefore fill the library first
    // or leave it empty.
    FilterListCoordinator& coordinator() { return list->list().coordinator(); }
    QStringList shownValues() {
        const auto& sections = coordinator().dataSource()->sections();
        // Polled while the list may still have no sections, where front() would be undefined.
        return sections.empty() ? QStringList() : sections.front().values;
    }
    QSet<QString> selectedKeywords() { return store->transientUIState().snapshot()->selectedKeywords; }
    QStringList keywordsOf(const QString& id) { return doc(id)->stringArray(QStringLiteral("keywords")); }
    void show() {
        list = std::make_unique<KeywordFilterList>(store);
        list->resize(220, 300);
        list->show();
        ASSERT_TRUE(test::waitUntil([&] { return list->isVisible(); }));
    }
    void TearDown() override {
        // The list is built on the fixture's store, so it has to go before the base class takes
        // its own state down.
        list.reset();
        ItemOpsTest::TearDown();
    }
    std::unique_ptr<KeywordFilterList> list;
};

TEST_F(KeywordList, ALibraryWithoutKeywordsSaysSo) {
    show();
    auto* empty = dynamic_cast<FilterList::EmptyContent*>(list->list().emptyContent());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->label()->text(), "No Keywords");
    EXPECT_TRUE(empty->isVisible());
}

TEST_F(KeywordList, SelectionsAreStoredAndRenamesAndDeletionsReachEveryItem) {
    withKeywords();
    show();
    ASSERT_TRUE(test::waitUntil([&] { return shownValues().size() == 4; }));
    // Alphabetical, not the order of the items, where "ml" comes first. The paths below depend on
    // this: row 0 is "ai" and row 3 is "ml".
    EXPECT_EQ(shownValues(), (QStringList{"ai", "bio", "chem", "ml"}));
    // Taken once and used for all the writes below. That works after the keywords change because
    // the callbacks receive the values as arguments and do not depend on the data listed here.
    const FilterList::DataProvider provider = list->makeProvider();
    EXPECT_EQ(provider.data.front().id, DbDocKeyConst::itemKeywords);

    // Two chosen by the user, then none.
    coordinator().collectionView()->setSelectionIndexPaths({{0, 0}, {0, 3}});
    ASSERT_TRUE(test::waitUntil([&] { return selectedKeywords() == QSet<QString>{"ai", "ml"}; }));
    coordinator().collectionView()->setSelectionIndexPaths({});
    ASSERT_TRUE(test::waitUntil([&] { return selectedKeywords().isEmpty(); }));

    // A rename goes from the old value to the typed one.
    std::optional<bool> answer;
    // The new text comes before the old one. The result is checked in order: "machine learning"
    // takes the place of "ml", first in i1 and second in i2, and is not appended.
    provider.editValue(DbDocKeyConst::itemKeywords, "machine learning", "ml", [&](bool ok) { answer = ok; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(keywordsOf("i1"), (QStringList{"machine learning", "ai"}));
    EXPECT_EQ(keywordsOf("i2"), (QStringList{"bio", "machine learning"}));
    // One the store refuses answers false.
    answer.reset();
    provider.editValue(DbDocKeyConst::itemKeywords, "", "ai", [&](bool ok) { answer = ok; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_FALSE(*answer);

    // Three deleted in one call.
    provider.deleteValues({{DbDocKeyConst::itemKeywords, {"ai", "bio", "chem"}}});
    ASSERT_TRUE(
        test::waitUntil([&] { return keywordsOf("i3").isEmpty() && keywordsOf("i1").size() == 1; }, 20000));
    EXPECT_EQ(keywordsOf("i2"), (QStringList{"machine learning"}));
}

} // namespace
} // namespace lv

// The read-only attributes over a real library: which keys a selection gets,
// what is left out, the archive's form, and when the text is made again.
#include "app/window/library/itemview/panel/ReadonlyItemAttributesView.h"
#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbItemAttributes.h"

#include <QTextBlock>

namespace lv {
namespace {

using namespace testing;
using K = DbDocKeyConst;
using T = DbItemDocType;
using View = ReadonlyItemAttributesView;

// Joins key lists in order and keeps duplicates, so an expected list built with it also fixes how
// often a key may occur.
std::vector<K> concat(std::initializer_list<std::vector<K>> parts) {
    std::vector<K> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(ReadonlyAttributeList, CommonThenEachTypeOnceThenTheTrailingKeys) {
    // The keys each list starts with, whatever the types: title and subtitle, then the authors,
    // then abstract and keywords.
    const std::vector<K> head = concat(
        {{K::itemTitle, K::itemSubtitle}, DbItemAttributes::authors(), {K::itemAbstract, K::itemKeywords}});
    const auto& journal = DbItemAttributes::specificAttributes(T::JOUR);
    const auto& book = DbItemAttributes::specificAttributes(T::BOOK);
    const auto& trailing = DetailPanel::extraAttributeKeys();
    EXPECT_EQ(View::attributeList({T::JOUR}, false), concat({head, journal, trailing}));
    // With no types the type-specific middle part drops out, while head and trailing keys remain.
    EXPECT_EQ(View::attributeList({}, false), concat({head, trailing}));

    // Two types: the book's keys the journal lacks follow the journal's, each once.
    const std::vector<K> both = View::attributeList({T::JOUR, T::BOOK}, false);
    // Builds the union by hand: if the journal had p, q and the book q, r, the middle part would
    // be p, q, r. The order of the types passed in therefore matters.
    std::vector<K> expected = concat({head, journal});
    for (const K& key : book)
        if (std::find(journal.begin(), journal.end(), key) == journal.end())
            expected.push_back(key);
    expected.insert(expected.end(), trailing.begin(), trailing.end());
    EXPECT_EQ(both, expected);

    // The archive: the type third.
    const std::vector<K> archived = View::attributeList({T::JOUR}, true);
    // Guards the index below, since reading the third element of a shorter vector is undefined.
    ASSERT_GE(archived.size(), 3u);
    EXPECT_EQ(archived[2], K::itemDocType);
    // The archive form adds exactly one key and drops none.
    EXPECT_EQ(archived.size(), View::attributeList({T::JOUR}, false).size() + 1);
}

// Sets up three items in a library and a view on its store. The items differ on purpose: "a" and
// "b" have different abstracts, only "a" has a container, and "c" has just a type and a title.
class ReadonlyItemAttributesViewTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("a", {{"doctype", "jour"},
                   {"title", "Alpha"},
                   {K::itemAbstract.rawValue, "First abstract"},
                   {"au0", docdb::Array::fromStrings({"Doe, John"})},
                   {K::itemContainer.rawValue, "Cell"}});
        item("b", {{"doctype", "bk"},
                   {"title", "Beta"},
                   {K::itemAbstract.rawValue, "Second abstract"},
                   {"au0", docdb::Array::fromStrings({"Roe, Jane"})}});
        item("c", {{"doctype", "bk"}, {"title", "Gamma"}});
        // Done before the view exists, so the items are already cached when a selection reaches
        // it.
        cacheItems({"a", "b", "c"});
        view = std::make_unique<View>();
        view->setUp(store);
        view->resize(300, 600);
    }
    // The view was set up on the fixture's store, so it is destroyed before the base class tears
    // down.
    void TearDown() override {
        view.reset();
        ItemOpsTest::TearDown();
    }
    // Selects and waits until the view has rendered at least once more. The count is read before
    // the selection changes, so a quick render is not missed. Use it only for selections that
    // cause a render, as the wait fails otherwise.
    void selectItems(const QStringList& ids) {
        const int before = view->renderCount();
        store->setSelectedItems(ids);
        ASSERT_TRUE(test::waitUntil([&] { return view->renderCount() > before; }, 10000));
    }
    QString text() const { return view->textView()->toPlainText(); }
    // Walks each fragment of each block, because a link is a character format on part of a
    // paragraph and does not show in the plain text.
    bool hasLinks() const {
        for (QTextBlock b = view->textView()->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor())
                    return true;
        return false;
    }
    std::unique_ptr<View> view;
};

TEST_F(ReadonlyItemAttributesViewTest, ShowsTheFoundItemsAndOnlyAttributesWithValues) {
    store->setSelectedItems(QStringList{"a", "b", "missing"});
    // Waits on the resolved items instead of the render count: three ids are selected, but
    // "missing" matches no record, so two must remain.
    ASSERT_TRUE(test::waitUntil([&] { return view->items.size() == 2; }, 10000));
    EXPECT_EQ(view->items, QStringList({"a", "b"}));
    const QString shown = text();
    EXPECT_TRUE(shown.contains(localizedString("panel.multipleValue"))); // two abstracts
    EXPECT_FALSE(shown.contains("First abstract"));
    // Only "a" has a container. The item without one does not count as a second value, so the name
    // is shown and not the placeholder.
    EXPECT_TRUE(shown.contains("Cell"));
    // No item has a language: neither label nor value.
    EXPECT_FALSE(shown.contains(DbItemAttributes::attrName(K::itemLang, std::optional<DbItemDocType>())));
    EXPECT_TRUE(hasLinks()); // authors and sources link outside the archive
    EXPECT_TRUE(view->renderOptions.ignoreEmpty);
}

TEST_F(ReadonlyItemAttributesViewTest, TheArchiveShowsTheTypeThirdWithoutLinks) {
    // The archive is chosen before the item, so the render that selectItems waits for already
    // happens in archive mode.
    select(DocumentView::Select::archive());
    selectItems({"a"});
    EXPECT_EQ(view->renderAttributes.at(2), K::itemDocType);
    EXPECT_FALSE(view->renderOptions.allowNavigationLink);
    EXPECT_FALSE(hasLinks());
    // The expected type name comes from the cached item itself, so the check does not depend on
    // the wording.
    EXPECT_TRUE(text().contains(store->documentView().snapshot()->itemCache.value("a")->docTypeName()));
}

TEST_F(ReadonlyItemAttributesViewTest, RendersAgainOnlyForChangesItShows) {
    selectItems({"a"});
    // The baseline for the final count. Nothing between here and the rename may add to it.
    const int once = view->renderCount();
    store->setSelectedItems(QStringList{"a"}); // the same ids
    // Each change is heard before the next is written: two writes within one
    // signal merge into one record ("a" and "c", title and rating), which
    // rightly renders.
    int heard = 0;
    // Counts the invalidation signals, which gives the test something to wait for when the view is
    // expected to do nothing.
    auto counted = store->invalidateContext()
                       .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
                       .sink([&](const Void&) { ++heard; });
    // Item "c" is not selected, so its new title does not concern the view.
    ASSERT_TRUE(await(ops::updateItems(store, QStringList{"c"}, {{K::itemTitle, docdb::Value("Other")}}))
                    .isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return heard == 1; }, 10000));
    // The right item this time, but the rating is not among the keys shown.
    ASSERT_TRUE(await(ops::updateItems(store, QStringList{"a"}, {{K::itemRating, docdb::Value(qint32(3))}}))
                    .isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return heard == 2; }, 10000));
    // None of those renders: the next change that does is the only one.
    ASSERT_TRUE(await(ops::updateItems(store, QStringList{"a"}, {{K::itemTitle, docdb::Value("Renamed")}}))
                    .isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return text().contains("Renamed"); }, 10000));
    // Had the repeated selection, the title of "c" or the rating caused a render of its own, the
    // count would be higher than one above the baseline.
    EXPECT_EQ(view->renderCount(), once + 1);
}

} // namespace
} // namespace lv

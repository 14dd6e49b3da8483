// The author and source lists: sections built from the statistics, and over a
// real library the selection, renames and deletions reaching every item.
#include "app/window/library/itemview/panel/AttributeFilterList.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbItemAttributes.h"

#include <QLabel>

namespace lv {
namespace {

using namespace testing;
using K = DbDocKeyConst;
using T = DbItemDocType;
using Select = DocumentView::Select;

// Statistics filled by hand go through the static sections function, with no store or widget. The
// selection's kind picks the keys, each key with values becomes one section, and a key that is
// empty or missing is left out.
TEST(AttributeFilterListSections, FollowTheSelectionsKeysValuesAndTypes) {
    ItemStatistics stats;
    stats.values.insert(K::itemAuthor0, {"Item 10", "Item 2", "béla", "Anna"});
    stats.values.insert(K::itemAuthor1, {}); // empty: no section
    // au2 .. au4 missing: no section
    stats.values.insert(K::itemAuthor3, {"Zed"});
    stats.values.insert(K::itemContainer, {"Nature", "Cell"});
    stats.values.insert(K::itemDistr, {"arXiv"});
    // The dominant pair of types shapes the container's heading, "Magazine / Publication" below.
    // The distributor key has no pair and falls back to the name that combinedAttrName gives
    // without types.
    stats.dominantDocTypeOfAttr.insert(K::itemContainer, DbItemDocTypePair(T::MAGA, T::JOUR));

    // An empty filter still carries the kind, which is enough to choose the author keys.
    const auto authors = AttributeFilterList::sections(stats, Select::author({}));
    ASSERT_EQ(authors.size(), 2u);
    EXPECT_EQ(authors[0].id, K::itemAuthor0);
    // Sorting ignores case and reads digits as numbers. Plain character order would give "Anna",
    // "Item 10", "Item 2", "béla".
    EXPECT_EQ(authors[0].values, (QStringList{"Anna", "béla", "Item 2", "Item 10"}));
    EXPECT_EQ(authors[1].id, K::itemAuthor3);

    const auto sources = AttributeFilterList::sections(stats, Select::source({}));
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, K::itemContainer); // key order, not value order
    EXPECT_EQ(sources[0].title, "Magazine / Publication");
    EXPECT_EQ(sources[1].id, K::itemDistr);
    EXPECT_EQ(sources[1].title, DbItemAttributes::combinedAttrName(K::itemDistr, std::nullopt, " / "));

    // The statistics still hold authors and sources here; the kind of selection alone keeps the
    // sections empty.
    for (const Select& other : {Select::allItems(), Select::tag("t"), Select::group("g"), Select::archive()})
        EXPECT_TRUE(AttributeFilterList::sections(stats, other).empty());
}

TEST(AttributeFilterListSections, EmptyTextAndSelectionFollowTheKind) {
    const struct {
        Select select;
        const char* key;
        bool keepsFilter;
    } cases[] = {
        {Select::author({{K::itemAuthor0, {"Lee"}}}), "No Authors", true},
        {Select::source({{K::itemContainer, {"Cell"}}}), "No Sources", true},
        {Select::allItems(), "No Information", false},
        {Select::tag("t"), "No Information", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AttributeFilterList::emptyTextKey(c.select), c.key);
        // With nothing to list, the provider differs only by the selection it is given.
        const auto provider = AttributeFilterList::makeProvider({}, {}, c.select);
        // Author and source selections pass their filter on as the list's selection; other kinds
        // start with none. A kept selection such as "Lee" does not make the provider count as
        // filled, as the next check shows.
        EXPECT_EQ(provider.selection, c.keepsFilter ? c.select.filter : FilterList::Selection()) << c.key;
        EXPECT_TRUE(provider.isEmpty());
    }
}

// Here the real list widget runs over a real store. Tests add the items with withAuthors, then
// call show; choices go in through the coordinator's view or data provider, and results are read
// from the store's snapshots, the documents and the rows shown.
class AttributeList : public ItemOpsTest {
protected:
    // Lee is in i1 and i2, Wu in i1 and i3, Smith in i2 alone. That makes three distinct authors,
    // the count the wait at the end looks for.
    void withAuthors() {
        item("i1", {{"au0", strings({"Lee", "Wu"})}, {"container", "Cell"}});
        item("i2", {{"au0", strings({"Smith", "Lee"})}, {"container", "Nature"}});
        item("i3", {{"au0", strings({"Wu"})}});
        // As the store does once a library opens with the authors and sources shown.
        QSet<DbDocKeyConst> keys;
        for (const auto& k : DbItemAttributes::authors())
            keys.insert(k);
        for (const auto& k : DbItemAttributes::sources())
            keys.insert(k);
        // The values are not taken as ready when this call returns, so the fixture polls the
        // snapshot before any test relies on them.
        store->updateStatisticsValues(keys, true);
        ASSERT_TRUE(test::waitUntil(
            [&] { return store->statistics().snapshot()->values.value(K::itemAuthor0).size() == 3; }, 20000));
    }
    void show() {
        list = std::make_unique<AttributeFilterList>(store);
        list->resize(220, 300);
        list->show();
        ASSERT_TRUE(test::waitUntil([&] { return list->isVisible(); }));
    }
    FilterListCoordinator& coordinator() { return list->list().coordinator(); }
    QStringList shown(int section = 0) {
        // A section that does not exist yet reads as an empty list, so waits can poll this before
        // the list has filled.
        const auto& sections = coordinator().dataSource()->sections();
        return int(sections.size()) > section ? sections[size_t(section)].values : QStringList();
    }
    Select selectNow() { return store->documentView().snapshot()->select; }
    QStringList authorsOf(const QString& id) { return doc(id)->stringArray(QStringLiteral("au0")); }
    void TearDown() override {
        // The list was built on the store, so it is destroyed before the base fixture is torn
        // down.
        list.reset();
        ItemOpsTest::TearDown();
    }
    std::unique_ptr<AttributeFilterList> list;
};

TEST_F(AttributeList, OtherSelectionsShowNoInformationAndIgnoreChoices) {
    withAuthors();
    select(Select::tag("t"));
    show();
    auto* empty = dynamic_cast<FilterList::EmptyContent*>(list->list().emptyContent());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->label()->text(), "No Information");
    // The choice goes straight to the provider, as there are no rows to click under a tag
    // selection.
    list->list().coordinator().dataProvider()->selectValues({{K::itemAuthor0, {"Lee"}}});
    // A change that must not happen cannot be waited for, so the event loop gets a short time in
    // which a wrong one would show.
    test::runFor(100);
    EXPECT_EQ(selectNow(), Select::tag("t"));
    // Turning to authors shows them, and the empty text follows the kind.
    ASSERT_TRUE(await(store->setDocumentViewSelect(Select::author({}))).isSuccess());
    // The store's success does not mean the widget has been refilled, so the rows are awaited
    // separately.
    ASSERT_TRUE(test::waitUntil([&] { return shown() == QStringList{"Lee", "Smith", "Wu"}; }));
    ASSERT_TRUE(await(store->setDocumentViewSelect(Select::source({}))).isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return shown() == QStringList{"Cell", "Nature"}; }));
}

TEST_F(AttributeList, ChoosingRenamingAndDeletingReachTheStore) {
    withAuthors();
    ASSERT_TRUE(await(store->setDocumentViewSelect(Select::author({}))).isSuccess());
    show();
    ASSERT_TRUE(test::waitUntil([&] { return shown() == QStringList{"Lee", "Smith", "Wu"}; }));

    // Two chosen: the window's selection becomes that author filter, and the
    // list shows it selected.
    coordinator().collectionView()->setSelectionIndexPaths({{0, 0}, {0, 2}});
    // Rows 0 and 2 of the sorted list are "Lee" and "Wu".
    ASSERT_TRUE(test::waitUntil([&] {
        return selectNow().filter.value(K::itemAuthor0) == QSet<QString>{"Lee", "Wu"};
    }));
    EXPECT_EQ(selectNow().kind, Select::Kind::author);
    // An item matches if it has any chosen author: i2 has only Lee of the two and i3 only Wu, yet
    // both are in.
    EXPECT_EQ(store->documentView().snapshot()->items, (QSet<QString>{"i1", "i2", "i3"}));

    // A rename reaches the store old value first, although the list hands the new one first.
    std::optional<bool> answer;
    // The optional stays empty until the callback runs, which tells an answer of false from no
    // answer yet.
    coordinator().dataProvider()->editValue(K::itemAuthor0, "Li", "Lee", [&](bool ok) { answer = ok; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_TRUE(*answer);
    // The new name takes the old one's place in each item: first in i1, second in i2.
    EXPECT_EQ(authorsOf("i1"), (QStringList{"Li", "Wu"}));
    EXPECT_EQ(authorsOf("i2"), (QStringList{"Smith", "Li"}));
    ASSERT_TRUE(test::waitUntil([&] { return shown() == QStringList{"Li", "Smith", "Wu"}; }, 20000));
    // One the store refuses answers false.
    answer.reset();
    // An empty new name is refused, so "Wu" is still there for the deletion below.
    coordinator().dataProvider()->editValue(K::itemAuthor0, "", "Wu", [&](bool ok) { answer = ok; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 20000));
    EXPECT_FALSE(*answer);

    // A deletion leaves every item and the list.
    coordinator().dataProvider()->deleteValues({{K::itemAuthor0, {"Wu"}}});
    // deleteValues takes no callback here, so the shrinking list is the sign that the deletion is
    // done.
    ASSERT_TRUE(test::waitUntil([&] { return shown() == QStringList{"Li", "Smith"}; }, 20000));
    EXPECT_EQ(authorsOf("i1"), QStringList{"Li"});
    // Wu was the only author of i3, which is left with an empty list.
    EXPECT_TRUE(authorsOf("i3").isEmpty());
}

} // namespace
} // namespace lv

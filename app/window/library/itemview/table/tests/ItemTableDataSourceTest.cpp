#include "app/window/library/itemview/table/tests/ItemTableTestSupport.h"
#include "app/window/library/itemview/table/tests/LargeLibrary.h"

#include "lib/store/ItemTitleKeys.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LocalizedCompare.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <algorithm>
#include <random>

namespace lv::test {
namespace {

using Select = DocumentView::Select;
using docdb::Array;

class ItemTableDataSourceTest : public ItemTableFixture {
protected:
    // Four items that differ on every sorted key; now is 1,700,000,000 s.
    void openSample() {
        openWith({
            itemRecord("a", {{"title", "Item 10"},
                             {"rating", 3},
                             {"date", "2020-01-05"},
                             {"tags", Array{"t2"}},
                             {"importat", 1'700'000'000.0 - 86400},
                             {"openat", 1'600'000'000.0},
                             {"keywords", Array{"neural", "vision"}},
                             {"group", "g1"}}),
            itemRecord("b", {{"title", "item 9"},
                             {"rating", 5},
                             {"marked", true},
                             {"date", "2020-11-30"},
                             {"tags", Array{"t1", "t2"}},
                             {"importat", 1'700'000'000.0 - 86401},
                             {"keywords", Array{"graphs"}},
                             {"group", "g2"}}),
            itemRecord("c", {{"title", "Apple"},
                             {"rating", 3},
                             {"marked", true},
                             {"date", "2019-02-02"},
                             {"doctype", "bk"},
                             {"group", "gone"}}),
            itemRecord("d", {{"title", QString::fromUtf8("Deep Learning 東京大学")},
                             {"date", "2020-03-03"},
                             {"tags", Array{"t1"}},
                             {"keywords", Array{"vision"}}}),
            record("g1", "G", {{"name", "Outer"}, {"parent", "-1"}, {"index", 1}}),
            record("g2", "G", {{"name", "Inner"}, {"parent", "g1"}, {"index", 1}}),
            record("t1", "T", {{"name", "Red"}, {"index", 1}, {"color", "#800000"}}),
            record("t2", "T", {{"name", "Yellow"}, {"index", 2}, {"color", "#ffff00"}}),
        });
    }
};

TEST_F(ItemTableDataSourceTest, SortsByEachKindOfKey) {
    openSample();
    makeTable({"title", "rating", "marked", "date", "tags", "group"});
    struct Case {
        const char* name;
        SortDescriptors sort;
        QStringList rows;
    };
    const std::vector<Case> cases{
        {"title ascending (empty first, numbers by value)", {{"title", true}}, {"c", "d", "b", "a"}},
        {"title descending", {{"title", false}}, {"a", "b", "d", "c"}},
        {"unmarked first ascending", {{"marked", true}, {"title", true}}, {"d", "a", "c", "b"}},
        {"marked first descending", {{"marked", false}, {"title", true}}, {"c", "b", "d", "a"}},
        {"year only: equal years fall to the next key",
         {{"date", true}, {"title", true}},
         {"c", "d", "b", "a"}},
        {"untagged first, [1] before [1, 2]", {{"tags", true}, {"title", true}}, {"c", "d", "b", "a"}},
        {"rating descending", {{"rating", false}, {"title", true}}, {"b", "c", "a", "d"}},
        {"a descriptor without a key is dropped", {{"", true}, {"title", true}}, {"c", "d", "b", "a"}},
    };
    for (const Case& c : cases) {
        view->setSortDescriptors(c.sort);
        EXPECT_EQ(rows(), c.rows) << c.name;
    }
    // Unknown groups first; d has no group at all.
    view->setSortDescriptors({{"group", true}, {"title", true}});
    EXPECT_EQ(rows().mid(0, 2), (QStringList{"c", "d"}));
    source->setShowYearOnly(false);
    view->setSortDescriptors({{"date", true}});
    EXPECT_EQ(rows(), (QStringList{"c", "a", "d", "b"}));
}

// A change of the year display redraws the date column with one signal; the
// rows move only when the sort reads the dates, the selection going with them.
TEST_F(ItemTableDataSourceTest, TheYearDisplayRedrawsTheDateColumnAndSortsOnlyByDates) {
    openSample();
    makeTable({"title", "date"}, {{"title", true}});
    source->setShowYearOnly(false);
    settle();
    const int date = source->columnOf(QStringLiteral("date"));
    const QStringList byTitle = rows();
    QSignalSpy changed(source.get(), &QAbstractItemModel::dataChanged);
    source->setShowYearOnly(true);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), source->index(0, date));
    EXPECT_EQ(changed[0][1].toModelIndex(), source->index(3, date));
    EXPECT_EQ(rows(), byTitle);
    EXPECT_EQ(source->cellView(date, int(rows().indexOf("a"))).text, "2020");

    view->setSortDescriptors({{"date", true}, {"title", true}});
    EXPECT_EQ(rows(), (QStringList{"c", "d", "b", "a"})); // equal years fall to the title
    view->selectRows({int(rows().indexOf("d"))});
    settle();
    source->setShowYearOnly(false);
    EXPECT_EQ(rows(), (QStringList{"c", "a", "d", "b"}));
    EXPECT_EQ(source->cellView(date, int(rows().indexOf("a"))).text, "2020-01-05");
    EXPECT_EQ(view->selectedRowList(), QList<int>{int(rows().indexOf("d"))});
}

TEST_F(ItemTableDataSourceTest, MissingItemsFollowAllOthersBothWays) {
    openSample();
    const auto view = store->documentView().snapshot();
    ItemSortKeyCache keys;
    const ItemSortContext context{};
    for (bool ascending : {true, false}) {
        const QStringList sorted = sortItemIds({"ghost1", "a", "ghost2", "c", "b"}, view->itemCache,
                                               {{"title", ascending}}, context, keys);
        EXPECT_EQ(sorted.mid(3), (QStringList{"ghost1", "ghost2"}));
        const ItemOrder order(view->itemCache, {{"title", ascending}}, context, keys);
        EXPECT_FALSE(order("ghost1", "ghost1"));
        EXPECT_FALSE(order("ghost1", "ghost2"));
        EXPECT_FALSE(order("ghost2", "ghost1"));
        EXPECT_TRUE(order("a", "ghost1"));
        EXPECT_FALSE(order("ghost1", "a"));
    }
    // No keyed descriptor: the given order.
    EXPECT_EQ(sortItemIds({"b", "a"}, view->itemCache, {}, context, keys), (QStringList{"b", "a"}));
}

// Titles that agree far into their keys (the sort reads sixteen bytes of a key
// per round), repeat exactly, differ in case only or end where others go on;
// every order is checked against the comparison, ties in their given order.
TEST_F(ItemTableDataSourceTest, SortsTextsThatAgreeFarIntoTheirKeys) {
    const QString start = QStringLiteral("Proceedings of the International Conference on Learning ");
    const QStringList tails{"",       "a",        "A",         "ab",    "Graphs",
                            "graphs", "Graphs 9", "Graphs 10", "Étude", "Etude"};
    std::vector<docdb::MutableDocument> records;
    QStringList ids;
    std::mt19937 random(7);
    for (int i = 0; i < 1500; ++i) {
        const QString id = QStringLiteral("i%1").arg(i);
        const int depth = int(random() % 4); // how much of the shared start a title has
        const QString title = start.left(start.size() * depth / 3) + tails[int(random() % tails.size())];
        records.push_back(itemRecord(id, {{"title", title},
                                          {"rating", int(random() % 3)},
                                          {"container", QStringLiteral("J%1").arg(random() % 3)}}));
        ids.append(id);
    }
    openWith(records);
    std::shuffle(ids.begin(), ids.end(), random);
    const auto snapshot = store->documentView().snapshot();
    ItemSortKeyCache keys;
    const std::vector<SortDescriptors> sorts{
        {{"title", true}},
        {{"title", false}},
        {{"title", true}, {"rating", false}},
        {{"rating", true}, {"title", false}},
        {{"title", false}, {"container", true}, {"rating", true}},
    };
    auto check = [&](const SortDescriptors& sort) {
        const QStringList sorted = sortItemIds(ids, snapshot->itemCache, sort, ItemSortContext{}, keys);
        ASSERT_EQ(sorted.size(), ids.size());
        const ItemOrder order(snapshot->itemCache, sort, ItemSortContext{}, keys);
        for (qsizetype r = 1; r < sorted.size(); ++r) {
            ASSERT_FALSE(order(sorted[r], sorted[r - 1])) << sort.first().key.toStdString() << " row " << r;
            if (!order(sorted[r - 1], sorted[r])) { // equal: the given order stays
                ASSERT_LT(ids.indexOf(sorted[r - 1]), ids.indexOf(sorted[r])) << "row " << r;
            }
        }
    };
    for (const SortDescriptors& sort : sorts)
        check(sort);
    // Dropping most keys packs the others again; they stay the titles' keys.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i % 4 != 0)
            keys.removeItem(ids[i], QSet<DbDocKeyConst>{DbDocKeyConst::itemTitle});
    }
    EXPECT_EQ(keys.keyCount("title"), (ids.size() + 3) / 4);
    for (qsizetype i = 0; i < ids.size(); i += 4) {
        const auto key = keys.key("title", ids[i]);
        ASSERT_TRUE(key);
        EXPECT_EQ(*key, QByteArrayView(localizedStandardSortKey(snapshot->itemCache.value(ids[i])->title())));
    }
    for (const SortDescriptors& sort : sorts)
        check(sort);
}

// Long lists are looked up, keyed and copied in chunks on several threads: the
// rows are still the titles' collation order, ties and ids without an item in
// their given order, whether the keys are made or found, from a list or a set.
TEST_F(ItemTableDataSourceTest, LongListsSortAsTheirTitlesCollate) {
    constexpr int count = 45000; // more than one chunk
    std::vector<docdb::MutableDocument> records;
    records.reserve(count);
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("item%1").arg(i);
        // Every fiftieth title is the same, so ties cross chunk borders.
        records.push_back(
            itemRecord(id, {{"title", i % 50 == 0 ? QStringLiteral("Same") : generatedTitle(i)}}));
        ids.append(id);
        if (i % 9001 == 0)
            ids.append(QStringLiteral("ghost%1").arg(i));
    }
    openWith(records);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
    const auto snapshot = store->documentView().snapshot();
    // What the rows should be: the given ids with items, in the stable order of
    // their titles, then the others as given.
    auto expected = [&](const QStringList& given, bool ascending) {
        QStringList present, missing, titles;
        for (const QString& id : given) {
            if (const auto item = snapshot->itemCache.value(id)) {
                present.append(id);
                titles.append(item->title());
            } else {
                missing.append(id);
            }
        }
        QStringList rows;
        for (qsizetype at : localizedStandardOrder(titles, ascending))
            rows.append(present[at]);
        return rows + missing;
    };
    ItemSortKeyCache keys;
    for (bool ascending : {true, false}) {
        const SortDescriptors sort{{"title", ascending}};
        keys.clear();
        EXPECT_EQ(sortItemIds(ids, snapshot->itemCache, sort, {}, keys), expected(ids, ascending))
            << "keys made, ascending " << ascending;
        EXPECT_EQ(keys.keyCount("title"), count);
        EXPECT_EQ(sortItemIds(ids, snapshot->itemCache, sort, {}, keys), expected(ids, ascending))
            << "keys found, ascending " << ascending;
        const QSet<QString> set(ids.cbegin(), ids.cend());
        EXPECT_EQ(sortItemIdSet(set, snapshot->itemCache, sort, {}, keys),
                  expected(QStringList(set.cbegin(), set.cend()), ascending))
            << "a set, ascending " << ascending;
    }
}

TEST_F(ItemTableDataSourceTest, TheFirstSortByTitleTakesTheKeysMadeWithTheItems) {
    openWith({itemRecord("a", {{"title", "Item 10"}}), itemRecord("b", {{"title", "item 9"}}),
              itemRecord("c", {{"title", QString::fromUtf8("\u00c9clair")}}),
              itemRecord("d", {{"title", "zebra"}})});
    const auto keys = store->documentView().value().titleKeys;
    ASSERT_TRUE(keys);
    // Retitled after its key was made, before the table came.
    docdb::MutableDocument retitled = (*db->database()).document("d")->toMutable();
    retitled.setString("title", "Apple");
    (*db->database()).save(retitled);
    store->invalidateItems(QSet<QString>{"d"}, DbDocKeyConst::itemTitle);
    ASSERT_TRUE(
        waitUntil([&] { return store->documentView().value().itemCache.value("d")->title() == "Apple"; }));
    makeTable({"title"}, {{"title", true}});
    EXPECT_EQ(rows(), QStringList({"d", "c", "b", "a"}));
    EXPECT_FALSE(keys->take(store->documentView().value().itemCache)) << "the table took them";
    view->setSortDescriptors({{"title", false}});
    EXPECT_EQ(rows(), QStringList({"a", "b", "c", "d"}));
}

TEST_F(ItemTableDataSourceTest, ASearchTextIsMadeOnceTheShownTableHasPaintedRows) {
    openSample();
    makeTable({"title"}, {{"title", true}});
    // Shown but not yet painted (a loaded machine's first paint comes late).
    view->setUpdatesEnabled(false);
    view->show();
    spin(300);
    EXPECT_FALSE(view->hasPaintedRows());
    EXPECT_FALSE(source->isTextFilterPreparing());
    EXPECT_FALSE(source->isTextFilterPrepared());
    view->setUpdatesEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return view->hasPaintedRows(); }));
    EXPECT_TRUE(waitUntil([&] { return source->isTextFilterPrepared(); }));
}

TEST_F(ItemTableDataSourceTest, FiltersByDayKeywordAndText) {
    openSample();
    makeTable({"title", "doctype", "keywords"}, {{"title", true}});
    struct Case {
        const char* name;
        QSet<QString> keywords;
        std::optional<double> day;
        QString text;
        QStringList rows;
    };
    const std::vector<Case> cases{
        {"nothing", {}, {}, "", {"c", "d", "b", "a"}},
        {"exactly one day ago is kept", {}, 86400.0, "", {"a"}},
        {"either keyword", {"neural", "graphs"}, {}, "", {"b", "a"}},
        {"mixed case", {}, {}, "deep LEARNING", {"d"}},
        {"across columns in order", {}, {}, "apple bo", {"c"}},
        {"across columns out of order", {}, {}, "bo apple", {}},
        {"ideographs", {}, {}, QString::fromUtf8("东京"), {}},
        {"ideographs in order", {}, {}, QString::fromUtf8("東京"), {"d"}},
        {"input-method space", {}, {}, QString::fromUtf8("東京　大学"), {"d"}},
        {"spaces only keep items with values", {}, {}, "  ", {"c", "d", "b", "a"}},
        {"keyword and text", {"vision"}, {}, "learning", {"d"}},
    };
    for (const Case& c : cases) {
        setTransient([&](TransientUIState& s) {
            s.selectedKeywords = c.keywords;
            s.tableDayFilter = c.day;
            s.tableTextFilter = c.text;
        });
        EXPECT_EQ(rows(), c.rows) << c.name;
    }
}

// Each typed character searches only what the shorter text kept; a change to
// an item between keystrokes is not lost to that.
TEST_F(ItemTableDataSourceTest, TypingOnKeepsEveryMatchingRow) {
    openSample();
    makeTable({"title", "doctype", "keywords"}, {{"title", true}});
    const auto type = [&](const QString& text) {
        setTransient([&](TransientUIState& s) { s.tableTextFilter = text; });
        return rows();
    };
    EXPECT_EQ(type("item"), (QStringList{"b", "a"}));
    EXPECT_EQ(type("item 1"), QStringList{"a"});
    writeItem("c", {{"title", "Item 19"}}, {DbDocKeyConst::itemTitle});
    EXPECT_EQ(rows(), (QStringList{"a", "c"}));
    EXPECT_EQ(type("item 19"), QStringList{"c"});
    EXPECT_EQ(type("item 1"), (QStringList{"a", "c"}));
    EXPECT_EQ(type("item 1 vis"), QStringList{"a"});
    EXPECT_EQ(type("item"), (QStringList{"b", "a", "c"}));
}

// Texts typed key by key, extended, cut back, replaced, in another case and
// over moved columns give the rows a table filtering afresh gives, in order,
// on a library of a few thousand items.
TEST_F(ItemTableDataSourceTest, EditedFiltersGiveTheRowsOfAFreshFilter) {
    std::vector<docdb::MutableDocument> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(
            itemRecord(QStringLiteral("item%1").arg(i),
                       {{"title", generatedTitle(i) + QStringLiteral(" #%1").arg(i)},
                        {"container", QStringLiteral("Journal of Things %1").arg(i % 500)},
                        {"date", QStringLiteral("%1-0%2-1%3").arg(1990 + i % 30).arg(1 + i % 9).arg(i % 10)},
                        {"au0", Array{QStringLiteral("Author %1, A.").arg(i % 2000)}}}));
    openWith(records);
    const SortDescriptors sort{{"title", true}};
    makeTable({"title", "au0", "date", "container"}, sort);
    ASSERT_TRUE(waitUntil([&] { return source->isTextFilterPrepared(); }));
    const auto freshRows = [&] {
        ItemTableView freshView;
        ItemTableDataSource fresh;
        freshView.setDataSource(&fresh);
        for (const QString& key : view->visualColumnKeys())
            freshView.makeColumn(key, key);
        freshView.setSortDescriptors(sort);
        fresh.setClock([this] { return now; });
        fresh.bind(store, &freshView);
        return fresh.itemListDisplay();
    };
    // Typed, cut back, tokens added, replaced, in capitals, folded letters, a
    // column moved between two keys (the source column first, before "journal
    // 44"), nothing found, cleared.
    const QStringList texts{"j",
                            "jo",
                            "jou",
                            "journal",
                            "journal 1",
                            "journal 12",
                            "journal 1",
                            "journal",
                            "journa",
                            "journal 1",
                            "journal 1 of",
                            "journal 1 of 2",
                            "deep",
                            "deep l",
                            "DEEP LE",
                            "deep le #1",
                            "\xc3\x89tu",
                            "\xc3\xa9tude 4",
                            "\xc3\xa9tude 4 a",
                            "4 journal",
                            "journal 4",
                            "journal 44",
                            "journal 4",
                            "things",
                            "things 49",
                            "things 499",
                            "xyz",
                            "xyzw",
                            "x",
                            ""};
    for (const QString& text : texts) {
        if (text == QStringLiteral("journal 44"))
            view->horizontalHeader()->moveSection(view->horizontalHeader()->visualIndex(3), 0);
        setTransient([&](TransientUIState& s) { s.tableTextFilter = text; });
        ASSERT_EQ(rows(), freshRows()) << text.toStdString();
    }
    EXPECT_EQ(rows().size(), 3000);
}

// The search texts a worker makes after the rows show are those a typed key
// would make, for every kind of column.
TEST_F(ItemTableDataSourceTest, SearchTextsMadeAfterLoadAreThoseMadeOnDemand) {
    openWith({
        itemRecord("a", {{"title", "Item 10"},
                         {"date", "2020-01-05"},
                         {"tags", Array{"t2", "t1"}},
                         {"keywords", Array{"vision", "Neural"}},
                         {"group", "g2"},
                         {"author", Array{"Ng, A", "Lee, B"}},
                         {"event", "NeurIPS"},
                         {"duration", 125.0},
                         {"abstr", "An Abstract"}}),
        itemRecord("b", {{"title", "Apple"}, {"doctype", "bk"}, {"container", "Journal"}, {"group", "gone"}}),
        itemRecord("c", {}),
        record("g1", "G", {{"name", "Outer"}, {"parent", "-1"}, {"index", 1}}),
        record("g2", "G", {{"name", "Inner"}, {"parent", "g1"}, {"index", 1}}),
        record("t1", "T", {{"name", "Red"}, {"index", 1}, {"color", "#800000"}}),
        record("t2", "T", {{"name", "Yellow"}, {"index", 2}, {"color", "#ffff00"}}),
    });
    makeTable(
        {"title", "doctype", "keywords", "group", "tags", "date", "source", "duration", "author", "abstr"});
    ASSERT_TRUE(waitUntil([&] { return source->isTextFilterPrepared(); }));
    const auto snapshot = store->documentView().snapshot();
    QHash<QString, QString> prepared;
    const QStringList ids{"a", "b", "c"};
    for (const QString& id : ids)
        prepared.insert(id, source->textFilterDisplayValues(*snapshot->itemCache.value(id)));
    source->dropCaches();
    for (const QString& id : ids)
        EXPECT_EQ(source->textFilterDisplayValues(*snapshot->itemCache.value(id)), prepared.value(id))
            << id.toStdString();
    EXPECT_TRUE(prepared.value("a").contains(QStringLiteral("outer\u27a4inner")))
        << prepared.value("a").toStdString();
    EXPECT_TRUE(prepared.value("a").contains(QStringLiteral("red, yellow")))
        << prepared.value("a").toStdString();
    EXPECT_TRUE(prepared.value("a").contains(QStringLiteral("neural, vision")))
        << prepared.value("a").toStdString();
    EXPECT_TRUE(prepared.value("a").contains(QStringLiteral("neurips"))) << prepared.value("a").toStdString();
    EXPECT_TRUE(prepared.value("b").contains(QStringLiteral("journal"))) << prepared.value("b").toStdString();
}

// An item written while the worker makes the texts is searched by its new
// text, not by the one the worker read before.
TEST_F(ItemTableDataSourceTest, AnItemWrittenWhileTextsAreMadeIsSearchedByItsNewText) {
    openSample();
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore held;
    const int workers = pool->maxThreadCount();
    for (int i = 0; i < workers; ++i)
        pool->start([&held] { held.acquire(); });
    makeTable({"title"}, {{"title", true}});
    ASSERT_TRUE(waitUntil([&] { return source->isTextFilterPreparing(); }));
    writeItem("a", {{"title", "Zebra"}}, {DbDocKeyConst::itemTitle});
    held.release(workers);
    ASSERT_TRUE(waitUntil([&] { return source->isTextFilterPrepared(); }));
    setTransient([](TransientUIState& s) { s.tableTextFilter = "zebra"; });
    EXPECT_EQ(rows(), QStringList{"a"});
    setTransient([](TransientUIState& s) { s.tableTextFilter = "item 10"; });
    EXPECT_EQ(rows(), QStringList{});
}

// A renamed tag is found by its new name only.
TEST_F(ItemTableDataSourceTest, ARenamedTagIsSearchedByItsNewName) {
    openSample();
    makeTable({"title", "tags"}, {{"title", true}});
    setTransient([](TransientUIState& s) { s.tableTextFilter = "red"; });
    EXPECT_EQ(rows(), (QStringList{"d", "b"}));
    ASSERT_FALSE(waitFor(store->updateTag("t1", QStringLiteral("Blue"), std::nullopt)).error);
    ASSERT_TRUE(waitUntil([&] { return store->tag().value().payload.first().name == "Blue"; }));
    setTransient([](TransientUIState& s) { s.tableTextFilter = "blue"; });
    EXPECT_EQ(rows(), (QStringList{"d", "b"}));
    setTransient([](TransientUIState& s) { s.tableTextFilter = "red"; });
    EXPECT_EQ(rows(), QStringList{});
}

TEST_F(ItemTableDataSourceTest, StaleFilterCombinationsNeverShow) {
    openSample();
    makeTable({"title"}, {{"title", true}});
    const auto set = QSet<QString>{"a", "b", "c", "d"};
    setTransient([](TransientUIState& s) { s.tableTextFilter = "item"; });
    // A pair whose text is not the store's current text is dropped.
    EXPECT_FALSE(source->filterIfCurrent(set, ItemTableFilterValues{{}, {}, "apple"}));
    // Or whose id set is not the current one.
    EXPECT_FALSE(source->filterIfCurrent({"a"}, ItemTableFilterValues{{}, {}, "item"}));
    EXPECT_EQ(source->filterIfCurrent(set, ItemTableFilterValues{{}, {}, "item"}), (QSet<QString>{"a", "b"}));
}

TEST_F(ItemTableDataSourceTest, ItemChangesUpdateRowsInPlace) {
    openSample();
    makeTable({"title", "rating", "keywords"}, {{"title", true}, {"date", true}, {"rating", true}});
    source->selectItem("b");
    settle();
    QList<std::pair<int, int>> reloaded;
    QObject::connect(source.get(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& tl, const QModelIndex& br) {
                         EXPECT_TRUE(source->isReloadingRow());
                         reloaded.append({tl.row(), br.column() - tl.column() + 1});
                     });
    QSignalSpy moved(source.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(source.get(), &QAbstractItemModel::modelReset);

    // A rating is only the third key: one cell reloads, nothing moves.
    writeItem("a", {{"rating", 0}}, {DbDocKeyConst::itemRating});
    EXPECT_EQ(reloaded, (QList<std::pair<int, int>>{{3, 1}}));
    EXPECT_EQ(rows(), (QStringList{"c", "d", "b", "a"}));
    EXPECT_EQ(moved.count(), 0);

    // Sorted by rating first, the changed row moves to its place; b stays selected.
    view->setSortDescriptors({{"rating", true}, {"title", true}});
    EXPECT_EQ(rows(), (QStringList{"d", "a", "c", "b"}));
    source->selectItem("b");
    settle();
    reloaded.clear();
    writeItem("c", {{"rating", 4}}, {DbDocKeyConst::itemRating});
    EXPECT_EQ(rows(), (QStringList{"d", "a", "c", "b"})); // 4 still sorts before 5
    writeItem("c", {{"rating", 9}}, {DbDocKeyConst::itemRating});
    EXPECT_EQ(rows(), (QStringList{"d", "a", "b", "c"}));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(view->selectedRowList(), QList<int>{2});
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList{"b"});

    // An update naming no items refreshes every row.
    reloaded.clear();
    invalidate(std::nullopt, QSet<DbDocKeyConst>{DbDocKeyConst::itemTitle});
    EXPECT_EQ(reloaded.size(), 4);
    // "openat" reloads every column of the changed rows.
    reloaded.clear();
    writeItem("d", {{"openat", 1'650'000'000.0}}, {DbDocKeyConst::itemOpenAt});
    EXPECT_EQ(reloaded, (QList<std::pair<int, int>>{{0, 3}}));
    EXPECT_EQ(reset.count(), 1); // the sort change alone
}

TEST_F(ItemTableDataSourceTest, LongReordersBecomeOneLayoutChange) {
    std::vector<docdb::MutableDocument> records;
    for (int i = 0; i < 150; ++i)
        records.push_back(itemRecord(QStringLiteral("i%1").arg(i),
                                     {{"title", QStringLiteral("T%1").arg(i)}, {"rating", i % 5}}));
    openWith(records);
    makeTable({"title", "rating"}, {{"rating", true}, {"title", true}});
    source->selectItem("i42");
    settle();
    QSignalSpy layout(source.get(), &QAbstractItemModel::layoutChanged);
    QSignalSpy moved(source.get(), &QAbstractItemModel::rowsMoved);
    // Every rating turns around: far more moves than row signals are sent for.
    auto handle = *db->database();
    QSet<QString> ids;
    handle.inBatch([&] {
        for (int i = 0; i < 150; ++i) {
            auto doc = handle.document(QStringLiteral("i%1").arg(i))->toMutable();
            doc.setInteger("rating", 4 - i % 5);
            handle.save(doc);
            ids.insert(doc.id());
        }
    });
    invalidate(ids, QSet<DbDocKeyConst>{DbDocKeyConst::itemRating});
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(rows().first(), "i4"); // rating 0 now: i4, i9, ... in numeric title order
    EXPECT_EQ(view->selectedRowList(), QList<int>{int(rows().indexOf("i42"))});
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList{"i42"});
}

// Merges read the values the last sort kept per row; they must follow every
// merge, and be made again when the key block is packed under them.
TEST_F(ItemTableDataSourceTest, MergedRowsMatchAFullSortRoundAfterRound) {
    const int count = 120;
    std::mt19937 random(77);
    const QString filler = QStringLiteral(" of a rather long title that makes long keys");
    auto title = [&](int i, int round) {
        return QStringLiteral("T%1 r%2").arg(int(random() % 1000)).arg(round) + filler + QString::number(i);
    };
    std::vector<docdb::MutableDocument> records;
    for (int i = 0; i < count; ++i)
        records.push_back(
            itemRecord(QStringLiteral("i%1").arg(i), {{"title", title(i, 0)}, {"rating", i % 4}}));
    openWith(records);
    const std::vector<SortDescriptors> sorts{{{"rating", true}, {"title", true}},
                                             {{"title", false}, {"rating", true}},
                                             {{"rating", false}, {"title", false}, {"marked", true}}};
    for (const SortDescriptors& sort : sorts) {
        makeTable({"title", "rating", "marked"}, sort);
        settle();
        SCOPED_TRACE(sort.first().key.toStdString());
        // Ten rows a round (few enough to be merged); new titles drop old keys
        // until the block is packed, some rounds change ratings or marks instead.
        for (int round = 1; round <= 60; ++round) {
            auto handle = *db->database();
            QSet<QString> ids;
            const int what = round % 3;
            handle.inBatch([&] {
                while (ids.size() < 10) {
                    const int i = int(random() % count);
                    auto doc = handle.document(QStringLiteral("i%1").arg(i))->toMutable();
                    if (what == 2)
                        doc.setInteger("rating", int(random() % 4));
                    else if (what == 1)
                        doc.setBoolean("marked", random() % 2 == 0);
                    else
                        doc.setString("title", title(i, round));
                    handle.save(doc);
                    ids.insert(doc.id());
                }
            });
            invalidate(ids, {what == 2   ? DbDocKeyConst::itemRating
                             : what == 1 ? DbDocKeyConst::itemMarked
                                         : DbDocKeyConst::itemTitle});
            const auto snapshot = store->documentView().snapshot();
            ItemSortKeyCache keys;
            const QStringList got = rows();
            const QStringList sorted = sortItemIds(got, snapshot->itemCache, sort.mid(0, 2), {}, keys);
            ASSERT_EQ(got, sorted) << "round " << round;
        }
    }
}

// A key or a sidebar entry that narrows the rows keeps their order, equal keys
// included, also after the year display changed; what the sort compared follows them, so that changed rows
// still merge into their places. A set with a new id is sorted anew.
TEST_F(ItemTableDataSourceTest, NarrowedRowsKeepTheirOrder) {
    std::mt19937 random(5);
    std::vector<docdb::MutableDocument> records;
    for (int i = 0; i < 200; ++i)
        records.push_back(itemRecord(
            QStringLiteral("i%1").arg(i),
            {{"title", QStringLiteral("T%1 %2").arg(i % 7).arg(QLatin1String(i % 3 ? "alpha" : "beta"))},
             {"rating", int(random() % 4)},
             {"group", i % 2 ? "g1" : "g2"}}));
    records.push_back(record("g1", "G", {{"name", "Odd"}, {"parent", "-1"}, {"index", 1}}));
    records.push_back(record("g2", "G", {{"name", "Even"}, {"parent", "-1"}, {"index", 2}}));
    openWith(records);
    const SortDescriptors sort{{"rating", true}, {"title", true}};
    makeTable({"title", "rating"}, sort);
    // The year display, as the preferences may change it at any time,
    // moves none of these rows.
    source->setShowYearOnly(false);
    const auto sortedAnew = [&](const QStringList& ids) {
        ItemSortKeyCache keys;
        return sortItemIds(ids, store->documentView().snapshot()->itemCache, sort, {}, keys);
    };
    const auto kept = [](const QStringList& from, const QSet<QString>& shown) {
        QStringList out;
        for (const QString& id : from) {
            if (shown.contains(id))
                out.append(id);
        }
        return out;
    };
    const auto type = [&](const QString& text) {
        setTransient([&](TransientUIState& s) { s.tableTextFilter = text; });
        return rows();
    };
    struct Step {
        const char* text;
        bool narrows;
    };
    for (const Step& step : {Step{"alpha", true}, Step{"t3 al", true}, Step{"t", false}, Step{"", false}}) {
        const QStringList before = rows();
        const QStringList after = type(QString::fromLatin1(step.text));
        ASSERT_FALSE(after.isEmpty()) << step.text;
        EXPECT_EQ(after, sortedAnew(after)) << step.text;
        if (step.narrows) {
            EXPECT_EQ(after, kept(before, QSet<QString>(after.cbegin(), after.cend()))) << step.text;
        }
    }

    const QStringList all = rows();
    selectSidebar(Select::group("g1"));
    const QSet<QString> odd = store->documentView().value().items;
    ASSERT_EQ(odd.size(), 100);
    EXPECT_EQ(rows(), kept(all, odd));
    // Few enough changed rows to be merged by the kept values.
    for (int round = 0; round < 5; ++round) {
        QSet<QString> ids;
        auto handle = *db->database();
        handle.inBatch([&] {
            while (ids.size() < 4) {
                auto doc = handle.document(rows()[int(random() % 100)])->toMutable();
                doc.setInteger("rating", int(random() % 4));
                handle.save(doc);
                ids.insert(doc.id());
            }
        });
        invalidate(ids, {DbDocKeyConst::itemRating});
        ASSERT_EQ(rows(), sortedAnew(rows())) << "round " << round;
    }
}

TEST_F(ItemTableDataSourceTest, ChangesUnderAFilterAddAndRemoveRows) {
    openSample();
    makeTable({"title", "rating"}, {{"title", true}});
    setTransient([](TransientUIState& s) { s.tableTextFilter = "item"; });
    EXPECT_EQ(rows(), (QStringList{"b", "a"}));
    // A title that stops matching loses its row.
    writeItem("a", {{"title", "Other"}}, {DbDocKeyConst::itemTitle});
    EXPECT_EQ(rows(), QStringList{"b"});
    // One that starts matching gains a row at its sorted place.
    writeItem("c", {{"title", "Item 1"}}, {DbDocKeyConst::itemTitle});
    EXPECT_EQ(rows(), (QStringList{"c", "b"}));
    // A new sort starts from the rows the changes left, not from the set before.
    view->setSortDescriptors({{"title", false}});
    EXPECT_EQ(rows(), (QStringList{"b", "c"}));

    // Keywords are filtered but shown in no column: the row still goes.
    setTransient([](TransientUIState& s) {
        s.tableTextFilter.clear();
        s.selectedKeywords = {"vision"};
    });
    EXPECT_EQ(rows(), (QStringList{"a", "d"})); // a is "Other" now
}

// A filter that drops the selected row takes it out of the selection the panes
// follow; one that keeps it leaves the selection alone.
TEST_F(ItemTableDataSourceTest, AFilterThatDropsTheSelectedItemClearsTheSelection) {
    openSample();
    makeTable({"title"}, {{"title", true}});
    source->selectItem("a");
    settle();
    ASSERT_EQ(store->transientUIState().value().selectedItems, QStringList{"a"});
    setTransient([](TransientUIState& s) { s.tableTextFilter = "item"; });
    settle();
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList{"a"});
    setTransient([](TransientUIState& s) { s.tableTextFilter = "item 9"; });
    settle();
    ASSERT_EQ(rows(), QStringList{"b"});
    EXPECT_TRUE(view->selectedRowList().isEmpty());
    EXPECT_TRUE(store->transientUIState().value().selectedItems.isEmpty());
}

TEST_F(ItemTableDataSourceTest, KeywordChangesRefilterWithoutAColumn) {
    openSample();
    makeTable({"title"}, {{"title", true}});
    setTransient([](TransientUIState& s) { s.selectedKeywords = {"vision"}; });
    EXPECT_EQ(rows(), (QStringList{"d", "a"}));
    writeItem("a", {{"keywords", Array{"other"}}}, {DbDocKeyConst::itemKeywords});
    EXPECT_EQ(rows(), QStringList{"d"});
}

TEST_F(ItemTableDataSourceTest, ChangedItemsOutsideTheSidebarSelectionGainNoRow) {
    openSample();
    makeTable({"title"}, {{"title", true}});
    selectSidebar(Select::group("g1"));
    setTransient([](TransientUIState& s) { s.tableTextFilter = "item"; });
    const QSet<QString> inGroup = store->documentView().value().items;
    ASSERT_FALSE(inGroup.contains("c"));
    writeItem("c", {{"title", "Item 1"}}, {DbDocKeyConst::itemTitle});
    EXPECT_FALSE(rows().contains("c"));
}

TEST_F(ItemTableDataSourceTest, SelectionFollowsTheStoreOnceAndSkipsTheEcho) {
    openSample();
    makeTable({"title"}, {{"title", true}});
    // A new sidebar selection without stored items selects the first row.
    EXPECT_EQ(view->selectedRowList(), QList<int>{0});
    source->selectItem("nope");
    EXPECT_EQ(view->selectedRowList(), QList<int>{0});
    source->selectItem("a");
    settle();
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList{"a"});
    EXPECT_EQ(store->transientUIState().value().highlightedItem, std::optional<QString>("a"));
    // The store selects from elsewhere: the table follows.
    store->setSelectedItems(QStringList{"b", "c"});
    EXPECT_TRUE(waitUntil([&] { return view->selectedRowList() == QList<int>{0, 2}; }));
    // A table selection equal to the store's as a set changes only the highlight.
    view->selectRows({2, 0});
    settle();
    EXPECT_EQ(store->transientUIState().value().selectedItems, (QStringList{"c", "b"}));
    // Another writer's selection that lands before the table's own write went
    // out is followed all the same: only the value written comes back as an echo.
    source->selectItem("d");
    store->setSelectedItems(QStringList{"a"});
    EXPECT_TRUE(waitUntil([&] { return view->selectedRowList() == QList<int>{3}; }));
    // The year-only switch reloads the date column of every row.
    QSignalSpy changed(source.get(), &QAbstractItemModel::dataChanged);
    source->setShowYearOnly(false);
    EXPECT_EQ(changed.count(), 0); // no date column shown
}

TEST_F(ItemTableDataSourceTest, EmptyListsSetTheBindingAndTellTheOwner) {
    openSample();
    bool empty = false;
    int refreshes = 0;
    view = std::make_unique<ItemTableView>();
    source = std::make_unique<ItemTableDataSource>();
    source->setTableEmptyBinding(Binding<bool>([&] { return empty; }, [&](const bool& v) { empty = v; }));
    source->setOnEmptyList([&] { ++refreshes; });
    view->setDataSource(source.get());
    view->makeColumn("title", "Title");
    source->bind(store, view.get());
    EXPECT_FALSE(empty);
    store->transientUIState().update([](TransientUIState& s) { s.tableTextFilter = "zzz"; });
    EXPECT_TRUE(waitUntil([&] { return empty; }));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(view->selectedRowList().isEmpty());
}

TEST_F(ItemTableDataSourceTest, CellsShowTheItemsValues) {
    openSample();
    makeTable({"title", "rating", "marked", "tags", "group", "openat", "date"}, {{"title", true}});
    auto cell = [&](const QString& id, const QString& key) {
        return source->cellView(source->columnOf(key), int(rows().indexOf(id)));
    };
    EXPECT_EQ(cell("a", "title").text, "Item 10");
    EXPECT_FALSE(cell("a", "title").bold); // opened
    EXPECT_TRUE(cell("b", "title").bold);  // never opened
    EXPECT_EQ(cell("b", "rating").rating, 5);
    EXPECT_EQ(cell("b", "marked").image, ItemTableCell::Image::tick);
    EXPECT_EQ(cell("a", "marked").image, ItemTableCell::Image::empty);
    EXPECT_EQ(cell("c", "tags").kind, ItemTableCell::Kind::none);
    ASSERT_EQ(cell("b", "tags").kind, ItemTableCell::Kind::tags);
    QStringList names;
    for (const auto& dot : *cell("b", "tags").tags)
        names.append(dot.name);
    EXPECT_EQ(names, (QStringList{"Red", "Yellow"}));
    EXPECT_EQ(cell("b", "group").text, QString::fromUtf8("Outer➤Inner"));
    EXPECT_EQ(cell("d", "group").kind, ItemTableCell::Kind::none);
    EXPECT_EQ(source->groupDisplay(""), "");
    EXPECT_EQ(source->groupDisplay("ap_rg_"), "");
    EXPECT_EQ(cell("b", "openat").kind, ItemTableCell::Kind::none);
    EXPECT_FALSE(cell("a", "openat").text.isEmpty());
    EXPECT_EQ(cell("a", "date").text, "2020");
    source->setShowYearOnly(false);
    EXPECT_EQ(cell("a", "date").text, "2020-01-05");
    EXPECT_EQ(source->cellView(0, 99).kind, ItemTableCell::Kind::none);
    EXPECT_EQ(source->cellView(99, 0).kind, ItemTableCell::Kind::none);
}

// Random small libraries and steps: after each step the rows are a fresh data
// source's as a set, in an order its comparator accepts.
TEST_F(ItemTableDataSourceTest, ModelStepsMatchAFreshRebuild) {
    std::mt19937 random(1138);
    const QStringList words{"alpha",  "Beta",   "gamma", QString::fromUtf8("東京"), QString::fromUtf8("大学"),
                            "item 2", "Item 10"};
    auto title = [&] { return words[random() % words.size()] + u' ' + words[random() % words.size()]; };
    std::vector<docdb::MutableDocument> records;
    for (int i = 0; i < 24; ++i) {
        records.push_back(itemRecord(QStringLiteral("i%1").arg(i),
                                     {{"title", title()},
                                      {"rating", int(random() % 4)},
                                      {"marked", bool(random() % 2)},
                                      {"importat", 1'700'000'000.0 - double(random() % 200000)},
                                      {"keywords", Array{words[random() % 3]}}}));
    }
    openWith(records);
    const QStringList columns{"title", "rating", "marked"};
    makeTable(columns, {{"title", true}});
    const std::vector<SortDescriptors> sorts{{{"title", true}},
                                             {{"rating", false}, {"title", true}},
                                             {{"marked", true}, {"rating", true}, {"title", false}}};
    for (int step = 0; step < 120; ++step) {
        const int kind = int(random() % 6);
        const QString id = QStringLiteral("i%1").arg(random() % 24);
        SCOPED_TRACE(testing::Message()
                     << "kind " << kind << " id " << id.toStdString() << " filter '"
                     << store->transientUIState().value().tableTextFilter.toStdString() << "' kw "
                     << store->transientUIState().value().selectedKeywords.size() << " day "
                     << store->transientUIState().value().tableDayFilter.has_value());
        if (kind == 0) {
            writeItem(id, {{"rating", int(random() % 4)}}, {DbDocKeyConst::itemRating});
        } else if (kind == 1) {
            writeItem(id, {{"title", title()}}, {DbDocKeyConst::itemTitle});
        } else if (kind == 2) {
            writeItem(id, {{"keywords", Array{words[random() % 3]}}}, {DbDocKeyConst::itemKeywords});
        } else if (kind == 3) {
            const int f = int(random() % 4);
            setTransient([&](TransientUIState& s) {
                s.tableTextFilter = f == 0   ? QString()
                                    : f == 1 ? QStringLiteral("a")
                                             : words[random() % words.size()];
                s.selectedKeywords = random() % 3 == 0 ? QSet<QString>{words[random() % 3]} : QSet<QString>{};
                s.tableDayFilter = random() % 3 == 0 ? std::optional<double>(100000) : std::nullopt;
            });
        } else if (kind == 4) {
            view->setSortDescriptors(sorts[random() % sorts.size()]);
        } else {
            view->selectRows({int(random() % std::max<qsizetype>(1, rows().size()))});
            settle();
        }
        // A fresh data source over the same store and columns.
        ItemTableView freshView;
        ItemTableDataSource fresh;
        freshView.setDataSource(&fresh);
        for (const QString& key : columns)
            freshView.makeColumn(key, key);
        freshView.setSortDescriptors(view->sortDescriptors());
        fresh.setClock([this] { return now; });
        fresh.bind(store, &freshView);
        const QStringList got = rows();
        ASSERT_EQ(QSet<QString>(got.cbegin(), got.cend()),
                  QSet<QString>(fresh.itemListDisplay().cbegin(), fresh.itemListDisplay().cend()))
            << "step " << step;
        // Without a filter only the first two keys among shown columns are kept.
        SortDescriptors checked = view->sortDescriptors();
        if (!source->filter().isActive())
            checked = checked.mid(0, 2);
        ItemSortKeyCache keys;
        const auto snapshot = store->documentView().snapshot();
        const ItemOrder order(snapshot->itemCache, checked, ItemSortContext{}, keys);
        for (qsizetype r = 1; r < got.size(); ++r)
            ASSERT_FALSE(order(got[r], got[r - 1])) << "step " << step << " row " << r;
        ASSERT_EQ(source->rowCount(), got.size());
    }
}

} // namespace
} // namespace lv::test

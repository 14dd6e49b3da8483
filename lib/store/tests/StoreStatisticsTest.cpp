/*
 * Checks what a store derives from the records of its library: the document types ordered by use,
 * a pair of types for each attribute key, and the distinct values found under author and container
 * keys. The tests write records of several kinds, open a store on them and wait on the main thread
 * until the statistics signal that they are ready. After that they read a copy of the module's
 * value. One test changes the library later and expects the same module to follow.
 */
#include "lib/store/StatisticsReady.h"
#include "lib/store/tests/StoreTestSupport.h"

namespace lv {
namespace {

using namespace test;

const DbItemDocType gnrc = DbItemDocType::GNRC;

class StoreStatisticsTest : public StoreFixture {
protected:
    // The statistics are read after the store is made: each test waits for them.
    void openWith(const std::vector<docdb::MutableDocument>& records) {
        // The qualified name is needed: this method hides the base one, and a plain call would
        // recurse.
        StoreFixture::openWith(records);
        // A failed ASSERT here leaves this helper, not the test that called it, so the test's own
        // checks still run.
        const auto ready = waitFor(statisticsReady(*store));
        ASSERT_EQ(ready.completions, 1);
        ASSERT_FALSE(ready.error);
    }
    ItemStatistics stats() const { return store->statistics().value(); }
    DbItemDocTypePair pair(const char* key) const {
        return stats().dominantDocTypeOfAttr.value(DbDocKeyConst(QString::fromLatin1(key)));
    }
    static docdb::MutableDocument item(const QString& id, const QString& type, docdb::Dictionary more = {}) {
        // Set last, so the type argument wins over a "doctype" already in the extra fields.
        more.set("doctype", type);
        return record(id, "I", std::move(more));
    }
};

TEST_F(StoreStatisticsTest, TheStoreIsMadeBeforeItsStatisticsAndSignalsThemOnce) {
    // Calls the fixture's method directly, because the waiting version would already have let the
    // result through.
    StoreFixture::openWith({item("1", "jour", {{"au0", docdb::Array{"Ada"}}})});
    // The read hands its result to the main thread, which has not run since.
    EXPECT_FALSE(statisticsReady(*store).result());
    EXPECT_TRUE(stats().values.isEmpty());
    EXPECT_TRUE(stats().dominantDocType.isEmpty());

    const auto ready = waitFor(statisticsReady(*store));
    EXPECT_EQ(ready.completions, 1);
    EXPECT_FALSE(ready.error);
    EXPECT_EQ(stats().values.value(DbDocKeyConst::itemAuthor0), QSet<QString>{"Ada"});
    EXPECT_EQ(stats().dominantDocType.size(), 1);
    // A waiter that comes later hears it at once.
    EXPECT_TRUE(statisticsReady(*store).result().has_value());
    EXPECT_EQ(waitFor(statisticsReady(*store)).completions, 1);
}

TEST_F(StoreStatisticsTest, ALibraryWithoutItemsPairsEveryKeyWithTheGenericType) {
    openWith({});
    EXPECT_TRUE(stats().dominantDocType.isEmpty());
    // With no types counted, both halves of the pair fall back to the generic type.
    EXPECT_EQ(pair("au1"), DbItemDocTypePair(gnrc, gnrc));
    EXPECT_EQ(pair("container"), DbItemDocTypePair(gnrc, gnrc));
    // A type-independent key gets no entry, even when the table shows it.
    EXPECT_FALSE(stats().dominantDocTypeOfAttr.contains(DbDocKeyConst::itemTitle));
    EXPECT_EQ(stats().authorsValueCount(), 0);
}

TEST_F(StoreStatisticsTest, TypesAreOrderedMostUsedFirst) {
    // The counts are four empty types, three "jour" and one "bk", which gives the order below. The
    // "film" of the ARC record adds no entry, so three types remain.
    openWith({item("1", "jour"), item("2", "jour"), item("3", "jour"), item("4", "bk"), item("5", ""),
              item("5b", ""), item("5c", ""), item("5d", ""), record("6", "I"),
              record("arc", "ARC", {{"doctype", "film"}})});
    const auto types = stats().dominantDocType;
    ASSERT_EQ(types.size(), 3);
    EXPECT_EQ(types[0].rawValue, ""); // counted, never paired
    EXPECT_EQ(types[1].rawValue, "jour");
    EXPECT_EQ(types[2].rawValue, "bk");
    // The second half depends on the key: from the same counts "au1" pairs with the book type,
    // while "container" gets the generic one.
    EXPECT_EQ(pair("container"), DbItemDocTypePair(DbItemDocType::JOUR, gnrc));
    EXPECT_EQ(pair("au1"), DbItemDocTypePair(DbItemDocType::JOUR, DbItemDocType::BOOK));
}

// The types that dominate name the columns: a rare type among many others
// renames nothing.
TEST_F(StoreStatisticsTest, TheDominantTypeNamesTheColumns) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> mix;
        const char* author;
    };
    // Each mix lists its most used type first, since the loop compares the first entry with the
    // first dominant type.
    const std::vector<Case> cases{
        {"one patent among articles and books", {{"jour", 6}, {"pt", 1}, {"bk", 3}}, "Author"},
        {"one patent among articles only", {{"jour", 6}, {"pt", 1}}, "Author"},
        {"patents dominate", {{"pt", 5}, {"jour", 1}}, "Inventor"},
        {"a single patent", {{"pt", 1}}, "Inventor"},
        {"articles, then books, then a patent", {{"jour", 3}, {"bk", 2}, {"pt", 1}}, "Author"},
    };
    for (const Case& c : cases) {
        std::vector<docdb::MutableDocument> records;
        for (const auto& [type, count] : c.mix)
            for (int i = 0; i < count; ++i)
                records.push_back(
                    item(QStringLiteral("%1-%2").arg(QLatin1String(type)).arg(i), QString::fromLatin1(type)));
        openWith(records);
        const DbItemDocTypePair authors = pair("au0");
        EXPECT_EQ(stats().dominantDocType.first().rawValue, QLatin1String(c.mix.front().first)) << c.name;
        EXPECT_EQ(DbItemAttributes::attrName(DbDocKeyConst::itemAuthor0, std::optional(authors)),
                  QLatin1String(c.author))
            << c.name;
        // Close before removing the folder, so that the records of one mix are not counted in the
        // next.
        closeLibrary();
        QDir(folder()).removeRecursively();
    }
}

TEST_F(StoreStatisticsTest, ValuesCollectStringsOfArraysAndNonEmptyTexts) {
    // The number 3 is dropped from the array while its empty string is kept; an empty plain text,
    // as in the first container, is not a value. The ARC record contributes nothing.
    openWith({record("1", "I", {{"au0", docdb::Array{"Ada", 3, ""}}, {"container", ""}}),
              record("2", "I", {{"au1", docdb::Array{"Ada"}}, {"container", "Nature"}}),
              record("3", "ARC", {{"au0", docdb::Array{"Archived"}}})});
    EXPECT_EQ(stats().values.value(DbDocKeyConst::itemAuthor0), QSet<QString>({"Ada", ""}));
    EXPECT_EQ(stats().values.value(DbDocKeyConst::itemContainer), QSet<QString>{"Nature"});
    // A key without values has no entry at all, not an empty set.
    EXPECT_FALSE(stats().values.contains(DbDocKeyConst::itemEvent));
    // "Ada" and "" under au0 make two, "Ada" under au1 makes the third.
    EXPECT_EQ(stats().authorsValueCount(), 3); // "Ada" under two keys counts twice
    EXPECT_EQ(stats().sourcesValueCount(), 1);
}

TEST_F(StoreStatisticsTest, ItemChangesRefreshValuesAndTypes) {
    openWith({item("1", "jour", {{"au0", docdb::Array{"Ada"}}})});
    // This write goes straight to the database, not through the store, so the test signals the
    // item change itself by updating the item module.
    waitFor(db->futureWriteDb([](docdb::Database& handle) {
        handle.save(record("2", "I", {{"doctype", "bk"}, {"au0", docdb::Array{"Bo"}}}));
    }));
    store->item().update([](LvDbModuleData::Item& i) { ++i.count; });
    // Waits for the second author, since the refreshed values arrive some time after the module
    // update.
    settleUntil([&] { return stats().values.value(DbDocKeyConst::itemAuthor0).size() == 2; });
    EXPECT_EQ(stats().values.value(DbDocKeyConst::itemAuthor0), QSet<QString>({"Ada", "Bo"}));
    EXPECT_EQ(stats().dominantDocType.size(), 2);

    // An invalidation whose attributes the statistics do not hold changes nothing.
    const ItemStatistics before = stats();
    store->invalidateItems(std::nullopt, DbDocKeyConst::itemTitle);
    settle();
    EXPECT_EQ(stats(), before);
}

} // namespace
} // namespace lv

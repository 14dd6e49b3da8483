/*
 * Checks the title sort keys that are prepared while a library loads and handed over with the
 * first document view. A test opens a library from given records, gets the keys from the view and
 * calls take() with the item cache to receive them. The tests cover that the keys match those
 * computed directly, that items changed in the meantime are left out, and that keys are made only
 * when the saved table sort involves the title.
 */
#include "lib/store/ItemTitleKeys.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbItem.h"
#include "lib/store/tests/StoreTestSupport.h"
#include "lib/util/LocalizedCompare.h"

#include <algorithm>

namespace lv {
namespace {

using namespace test;
using Select = DocumentView::Select;

class ItemTitleKeysTest : public StoreFixture {
protected:
    DocumentView view() const { return store->documentView().value(); }

    // The user preference record with the table sorted by these keys.
    static docdb::MutableDocument sortedBy(const QStringList& keys) {
        UserPreference preference(QStringLiteral("{}"));
        QList<UserPreference::HeaderSortInfo> sort;
        for (const QString& key : keys)
            sort.append({key, false});
        preference.setUnifiedTableHeaderSort(sort);
        docdb::MutableDocument doc(DbDocIdConst::userPreference.rawValue);
        // Stored as serialized text under the preference's data key, so the record can be passed
        // to openWith along with the items.
        doc.setString(DbDocKeyConst::userPrefData.rawValue, *preference.serializedChanges());
        return doc;
    }
};

// Titles whose order turns on accents, case, numbers and scripts, and enough
// items that the keys are made over several loading chunks.
TEST_F(ItemTitleKeysTest, KeysMadeWhileLoadingAreThoseMadeHere) {
    // These 17 titles go to the first items and the remaining ones up to 4500 get "A study, part
    // N". The list includes an empty title and one of 300 characters, so very short and long keys
    // are covered too.
    const QStringList tricky{
        QStringLiteral("Item 10"),        QStringLiteral("item 9"),        QStringLiteral("Item 9"),
        QString::fromUtf8("Éclair"),      QStringLiteral("eclair"),        QStringLiteral("Eclair"),
        QString::fromUtf8("Ångström"),    QStringLiteral("Angstrom"),      QString::fromUtf8("straße"),
        QStringLiteral("strasse"),        QString::fromUtf8("東京大学"),   QString::fromUtf8("Σωκράτης"),
        QStringLiteral("part 2 of 10"),   QStringLiteral("part 10 of 10"), QStringLiteral(""),
        QStringLiteral(" leading space"), QString(300, QLatin1Char('z'))};
    std::vector<docdb::MutableDocument> records;
    QHash<QString, QString> titles;
    for (qsizetype i = 0; i < 4500; ++i) {
        const QString id = QStringLiteral("i%1").arg(i);
        const QString title = i < tricky.size() ? tricky[i] : QStringLiteral("A study, part %1").arg(i);
        records.push_back(record(id, "I", {{"title", title}}));
        titles.insert(id, title);
    }
    openWith(records);
    const DocumentView shown = view();
    ASSERT_TRUE(shown.titleKeys) << "the saved sort (none: by title) reads titles";
    auto keys = shown.titleKeys->take(shown.itemCache);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->spans.size(), titles.size());
    for (auto it = titles.cbegin(); it != titles.cend(); ++it) {
        SCOPED_TRACE(it.value().left(40).toStdString());
        // All keys lie in one shared byte buffer, and a span gives the offset and length of an
        // item's key in it.
        const auto span = keys->spans.constFind(it.key());
        ASSERT_NE(span, keys->spans.cend());
        EXPECT_EQ(keys->bytes.mid(span->offset, span->length), localizedStandardSortKey(it.value()));
    }
    // The order of the keys is the order of the titles.
    QStringList ids = titles.keys();
    // A QHash returns its keys in no fixed order, so the ids are sorted first. Both orderings
    // below then start from the same list, and titles that compare equal can be expected to tie in
    // the same way.
    std::sort(ids.begin(), ids.end());
    QStringList byKeys = ids;
    std::stable_sort(byKeys.begin(), byKeys.end(), [&](const QString& a, const QString& b) {
        const SortKeySpan x = keys->spans.value(a), y = keys->spans.value(b);
        return compareSortKeys(keys->bytes.mid(x.offset, x.length), keys->bytes.mid(y.offset, y.length)) < 0;
    });
    QStringList titleList;
    for (const QString& id : ids)
        titleList.append(titles.value(id));
    QStringList byTitles;
    // The order comes back as positions in titleList, which runs parallel to ids, so each position
    // also picks the id.
    for (qsizetype at : localizedStandardOrder(titleList, true))
        byTitles.append(ids[at]);
    EXPECT_EQ(byKeys, byTitles);
    EXPECT_FALSE(shown.titleKeys->take(shown.itemCache)) << "handed over once";
}

TEST_F(ItemTitleKeysTest, KeysOfItemsChangedSinceAreLeftOut) {
    openWith({record("i1", "I", {{"title", "apple"}}), record("i2", "I", {{"title", "Zebra"}}),
              record("i3", "I", {{"title", "Item 10"}, {"rating", 1}}),
              record("i4", "I", {{"title", "Item 9"}})});
    // The keys are held from before the changes, so that take() below compares them with a newer
    // item cache.
    const auto keys = view().titleKeys;
    ASSERT_TRUE(keys);
    waitFor(db->futureWriteDb([](docdb::Database& handle) {
        auto retitled = handle.document("i1")->toMutable();
        retitled.setString("title", "changed");
        handle.save(retitled);
        auto rated = handle.document("i3")->toMutable();
        rated.setValue("rating", 4); // a new view, the same title
        handle.save(rated);
        // Item i2 is saved over with a record of another kind, after which its key must not be
        // handed out.
        handle.save(record("i2", "D_"));
    }));
    const auto before = view().itemCache.value("i3");
    store->invalidateItems(QSet<QString>{"i1", "i2", "i3"}, DbDocKeyConst::itemTitle);
    // The write has finished by now, but the cache is refreshed later, so the test waits until the
    // new title shows.
    settleUntil([&] { return view().itemCache.value("i1")->title() == "changed"; });
    // Makes sure that i3 really got a new view; otherwise keeping its key would not prove that the
    // title decides, not the identity of the view.
    ASSERT_NE(view().itemCache.value("i3"), before);
    const auto taken = keys->take(view().itemCache);
    ASSERT_TRUE(taken);
    QStringList kept = taken->spans.keys();
    kept.sort();
    // Item i1 has a new title and i2 was replaced, so both are dropped. Item i3 changed only its
    // rating and i4 not at all, so their keys are still good.
    EXPECT_EQ(kept, QStringList({"i3", "i4"}));
}

TEST_F(ItemTitleKeysTest, OnlyAnOpenWhoseTableSortsByTitleMakesThem) {
    struct Case {
        const char* name;
        std::optional<QStringList> sort;
        bool made;
    };
    // The title may stand anywhere in the sort: as a second key after the date it still needs
    // title keys, while a sort by date alone does not.
    const std::vector<Case> cases{
        {"no saved sort", std::nullopt, true},
        {"by title", QStringList{"title"}, true},
        {"by date, then title", QStringList{"date", "title"}, true},
        {"by date", QStringList{"date"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<docdb::MutableDocument> records{record("i1", "I", {{"title", "apple"}}),
                                                    record("g1", "G", {{"name", "G1"}, {"parent", "-1"}})};
        // Without a saved sort the preference record is left out altogether, which counts as
        // sorting by title.
        if (c.sort)
            records.push_back(sortedBy(*c.sort));
        openWith(records);
        EXPECT_EQ(bool(view().titleKeys), c.made);
        // A later selection loads nothing new: the keys go with the view they came with.
        ASSERT_FALSE(waitFor(store->setDocumentViewSelect(Select::group("g1"))).error);
        // Selecting the group makes a new view, and this one carries no keys even if the first
        // did.
        EXPECT_FALSE(view().titleKeys);
        closeLibrary();
        // The directory is deleted and made again under the same path, so the next case starts
        // with an empty library and no preference left from this one.
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
    }
}

} // namespace
} // namespace lv

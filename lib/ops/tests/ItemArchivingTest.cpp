// Archiving, restoring and deleting items, on a real library package.

#include "lib/ops/ItemArchiving.h"
#include "lib/ops/tests/ItemOpsFixture.h"

#include <QThreadPool>

namespace lv {
namespace {

using namespace testing;

// Runs the archive, restore and delete operations on real records and checks three places that
// have to agree afterwards: the stored documents, the store's counts and its group and tag sets,
// and the item list of the document view. SetUp writes records that point at each other through
// their "item" field, then sets the module values by hand to match, so every test starts from
// known numbers. A test awaits the operation and reads the results back through the fixture's
// helpers. Files reach the Trash in the background, after the result, so tests on files wait
// separately.
class ItemArchiving : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("i1", {{"title", "One"}, {"group", "g1"}, {"tags", strings({"t1"})}});
        item("i2", {{"title", "Two"}, {"tags", strings({"t1", "t2"})}});
        item("i3", {{"title", "Three"}});
        item("a1", {{"title", "Archived"}}, QStringLiteral("ARC"));
        write([](docdb::Database& db) {
            // Three kinds of note: n1 belongs to an active item, n2 to an archived one, n3 to
            // none. Its second file name is empty, so deleting i1 also meets a blank path.
            saveRecord(db, "n1", "N", {{"item", "i1"}, {"files", strings({"ntfiles/n1.png", ""})}});
            saveRecord(db, "n2", "N", {{"item", "a1"}});
            saveRecord(db, "n3", "N", {{"item", ""}});
            saveRecord(db, "f1", "AST", {{"item", "i1"}, {"path", "assets/one.pdf"}});
            // Neither this path nor the next one lies in the package: f2 is absolute, and f3
            // climbs out, as "assets/.." is the package itself and the second ".." its parent
            // folder.
            saveRecord(db, "f2", "AST", {{"item", "i2"}, {"path", "/tmp/linked-elsewhere.pdf"}});
            saveRecord(db, "f3", "AST", {{"item", "i2"}, {"path", "assets/../../escape.pdf"}});
        });
        resetModules();
    }
    // The numbers follow from the records in SetUp: items i1 to i3 give 3, a1 gives 1, and the
    // notes are n1 and n3. n2 is left out because its item is archived.
    void resetModules() {
        store->item().setValue({3});
        store->archive().setValue({1});
        store->note().setValue({2});
        store->group().setValue({{{"g1", DbGroup("g1", {}, {"i1"})}}});
        store->tag().setValue({{DbTag("t1", {}, {"i1", "i2"}), DbTag("t2", {}, {"i2"})}});
    }
    // Compared as a whole, so a test that expects one number to move also proves that the other
    // two are right.
    struct Counts {
        int items, archived, notes;
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    Counts counts() const {
        return {store->item().value().count, store->archive().value().count, store->note().value().count};
    }
    QSet<QString> listed() const { return store->documentView().snapshot()->items; }
    // The tag payload is a list and has to be searched. An unknown tag gives an empty set, the
    // same answer as a tag without items.
    QSet<QString> tagItems(const QString& id) const {
        for (const DbTag& tag : store->tag().snapshot()->payload) {
            if (tag.id == id)
                return tag.items;
        }
        return {};
    }
};

TEST_F(ItemArchiving, ArchiveAndRestoreMoveCountsAndListedItems) {
    cacheItems({"i1", "i2", "i3"});
    // Only i1 can be archived here: a1 already is, and "nope" has no record. Neither makes the
    // call fail or counts, so items go from 3 to 2 and archived from 1 to 2.
    ASSERT_TRUE(await(ops::archiveItems(store, {"i1", "a1", "nope"})).isSuccess());
    EXPECT_EQ(kind("i1"), QStringLiteral("ARC"));
    EXPECT_EQ(doc("i1")->string(QStringLiteral("group")), QString());
    EXPECT_EQ(doc("i1")->stringArray(QStringLiteral("tags")), QStringList());
    EXPECT_EQ(counts(), (Counts{2, 2, 1})); // n1 belongs to an archived item now; n3 has none
    EXPECT_FALSE(listed().contains("i1"));
    EXPECT_TRUE(store->documentView().snapshot()->itemCache.value("i1")->group().isEmpty());
    EXPECT_TRUE(groupMembers("g1").isEmpty());
    EXPECT_EQ(tagItems("t1"), QSet<QString>{"i2"});

    // With the archive on show, a newly archived item belongs in the list, the reverse of the
    // check on i1 above.
    select(DocumentView::Select::archive());
    ASSERT_TRUE(await(ops::archiveItems(store, {"i3"})).isSuccess());
    EXPECT_TRUE(listed().contains("i3"));

    // i2 was never archived, so just two items move: items go from 1 to 3 and archived from 3 to
    // 1. The note n1 counts again, which makes 2.
    ASSERT_TRUE(await(ops::unarchiveItems(store, {"i1", "i3", "i2"})).isSuccess());
    EXPECT_EQ(kind("i1"), QStringLiteral("I"));
    EXPECT_EQ(counts(), (Counts{3, 1, 2}));
    EXPECT_FALSE(listed().contains("i3"));
}

TEST_F(ItemArchiving, RestoreOutsideTheArchiveViewWarnsAndKeepsTheList) {
    select(DocumentView::Select::allItems());
    cacheItems({"i2"});
    // Restoring a1 also brings its note n2 into the count, from 2 to 3. The list holds only i2,
    // since outside the archive view a restored item is not added or removed.
    ASSERT_TRUE(await(ops::unarchiveItems(store, {"a1"})).isSuccess());
    EXPECT_EQ(counts(), (Counts{4, 0, 3}));
    EXPECT_EQ(listed(), QSet<QString>{"i2"});
    const QStringList lines = LogCapture::installed().take();
    EXPECT_TRUE(
        lines.contains(QStringLiteral("[A] Unarchive items while not in archive view, got: allItems")))
        << lines.join('\n').toStdString();
}

TEST_F(ItemArchiving, ArchivingAnArchivedItemWritesNothing) {
    ASSERT_TRUE(await(ops::archiveItems(store, {"a1"})).isSuccess());
    // item() stamps every record with 1000, so an unchanged value shows that the document was not
    // saved again.
    EXPECT_EQ(mtime("a1"), 1000);
    EXPECT_EQ(counts(), (Counts{3, 1, 2}));
}

TEST_F(ItemArchiving, DeleteLeavesTombstonesAndTrashesOnlyPackageFiles) {
    const QString assetFile = packageFile("assets/one.pdf");
    const QString noteFile = packageFile("ntfiles/n1.png");
    // The very file that f3's path resolves to, one level above the package. It has to exist for
    // its survival to mean anything.
    const QString outside = QFileInfo(lib->userDbUrl() + "/../escape.pdf").absoluteFilePath();
    QFile(outside).open(QIODevice::WriteOnly);
    cacheItems({"i1", "i2", "i3"});

    ASSERT_TRUE(await(ops::deleteItems(store, {"i1", "i2", "a1"})).isSuccess());
    // The notes and assets go with their items, including n2 of the archived item and the assets
    // whose files lie elsewhere: the record is deleted even where the file must stay.
    for (const QString id : {"i1", "i2", "a1", "n1", "n2", "f1", "f2", "f3"}) {
        EXPECT_EQ(kind(id), QStringLiteral("D_")) << id.toStdString();
        // The former content is gone: a deleted record holds exactly three fields, whatever it
        // held before.
        EXPECT_EQ(doc(id)->count(), 3) << id.toStdString();
    }
    EXPECT_EQ(kind("n3"), QStringLiteral("N"));
    // Items drop by i1 and i2, archived by a1. Notes drop by one only, from 2 to 1, because n2 was
    // not in the count while its item was archived.
    EXPECT_EQ(counts(), (Counts{1, 0, 1}));
    EXPECT_EQ(listed(), QSet<QString>{"i3"});
    EXPECT_FALSE(store->documentView().snapshot()->itemCache.contains("i1"));
    EXPECT_TRUE(groupMembers("g1").isEmpty());
    EXPECT_TRUE(tagItems("t2").isEmpty());
    // Unlike the count, the invalidation names n2 too.
    EXPECT_EQ(store->invalidateContext().snapshot()->lastUpdatedNotes.notes, (QSet<QString>{"n1", "n2"}));

    // The operation's result does not wait for the files, so their disappearance is polled for
    // while the main loop runs.
    EXPECT_TRUE(dispatch::MainLoop::runUntil(
        [&] { return !QFile::exists(assetFile) && !QFile::exists(noteFile); }, 20s));
    // The fixture points XDG_DATA_HOME at a scratch folder, and the desktop Trash keeps its files
    // below that.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/";
    EXPECT_TRUE(QFile::exists(trash + "one.pdf"));
    // A file that must stay can only be checked once the pool is idle; earlier, a job still queued
    // could remove it after the check had passed.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(QFile::exists(outside));
}

TEST_F(ItemArchiving, ANoteFileThatAnAssetStillNamesStays) {
    const QString shared = packageFile("ntfiles/n1.png");
    write([](docdb::Database& db) {
        // i3 is not deleted, so its asset f9 still needs the file that i1's note n1 names.
        saveRecord(db, "f9", "AST", {{"item", "i3"}, {"path", "ntfiles/n1.png"}});
    });
    ASSERT_TRUE(await(ops::deleteItems(store, {"i1"})).isSuccess());
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(QFile::exists(shared));
}

// Its text copied into a note of another item, the picture is that note's too.
TEST_F(ItemArchiving, ANoteFileThatAnotherNoteLinksStays) {
    const QString shared = packageFile("ntfiles/n1.png");
    write([](docdb::Database& db) {
        // The path is spelled with an extra "./" on purpose: the two notes name one file, which a
        // plain comparison of the strings would miss.
        saveRecord(db, "n9", "N", {{"item", "i3"}, {"files", strings({"ntfiles/./n1.png"})}});
    });
    ASSERT_TRUE(await(ops::deleteItems(store, {"i1"})).isSuccess());
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(QFile::exists(shared));
}

TEST_F(ItemArchiving, AFailureInsideTheBatchWritesTrashesAndCountsNothing) {
    const QString assetFile = packageFile("assets/one.pdf");
    // "i2" is read inside the batch, after the attached records and "i1" have
    // been deleted there.
    docdb::Database::setReadFaultForTesting([](const QString&, const QString& id) { return id == u"i2"; });
    const auto outcome = await(ops::deleteItems(store, {"i1", "i2"}));
    // The fault is set on the class, not on one database, so it is cleared before any check:
    // kind("i2") below would run into it, and so would later tests.
    docdb::Database::setReadFaultForTesting({});
    ASSERT_TRUE(outcome.isFailure());
    // The records deleted before the fault must be back as they were, which shows that the whole
    // batch is undone and not just the item that failed.
    for (const QString id : {"i1", "i2", "n1", "f1", "f2"})
        EXPECT_NE(kind(id), QStringLiteral("D_")) << id.toStdString();
    EXPECT_EQ(counts(), (Counts{3, 1, 2}));
    // Had a file been queued for the Trash despite the failure, the job would be finished by now
    // and the file gone.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(QFile::exists(assetFile));
}

TEST_F(ItemArchiving, ARestoreThatFailsInsideTheBatchChangesNoCount) {
    // A second archived item, with the count raised to match, so that one id can be restored
    // before the read of the other fails.
    item("a2", {{"title", "Archived too"}}, QStringLiteral("ARC"));
    store->archive().setValue({2});
    // In this view a successful restore takes the item off the list, so a1 still being listed
    // shows that the view was not touched either.
    select(DocumentView::Select::archive());
    cacheItems({"a1", "a2"});
    docdb::Database::setReadFaultForTesting([](const QString&, const QString& id) { return id == u"a2"; });
    const auto outcome = await(ops::unarchiveItems(store, {"a1", "a2"}));
    docdb::Database::setReadFaultForTesting({});
    ASSERT_TRUE(outcome.isFailure());
    EXPECT_EQ(kind("a1"), QStringLiteral("ARC"));
    EXPECT_EQ(counts(), (Counts{3, 2, 2}));
    EXPECT_TRUE(listed().contains("a1"));
}

TEST_F(ItemArchiving, CountsNeverGoBelowZero) {
    // Set lower than the real number of items: taking off two would give -2, and the count has to
    // stop at 0.
    store->item().setValue({0});
    ASSERT_TRUE(await(ops::deleteItems(store, {"i1", "i2"})).isSuccess());
    EXPECT_EQ(store->item().value().count, 0);
}

} // namespace
} // namespace lv

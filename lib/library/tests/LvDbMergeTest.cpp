/*
 * Checks how a source copy of a database is merged into the active working copy. Version histories
 * decide whether a merge is needed and from which time on source records matter; the times in each
 * record's companion document then decide, property by property, which side wins. The tests set
 * histories and records on both databases, run mergeVersion, and inspect the returned ids, the
 * merged documents, the history and the set of synced versions. Failure tests make a read or the
 * final write throw and expect the working copy to be unchanged. Times are small made-up seconds,
 * so only their order matters.
 */
#include "lib/library/LvDbMerge.h"

#include "lib/library/tests/SyncTestSupport.h"
#include "platform/docdb/DocDbError.h"
#include "platform/docdb/Query.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

using testing::historyOf;
using testing::putRecord;
using testing::setHistory;

const QString I = QStringLiteral("I");

// A working copy and a version written elsewhere that continues it: both
// share version V1 (time 100); the source went on to V2.
class MergeTest : public ::testing::Test {
protected:
    // VA at 150 is the newest version both histories hold, and the record times in the tests are
    // chosen around it: a source record last written at 140 is too old to be looked at, while 150
    // and 210 count. V2 exists only in the source, which gives the merge something to do.
    void SetUp() override {
        setHistory(active, {{"V1", 100}, {"VA", 150}});
        setHistory(source, {{"V1", 100}, {"VA", 150}, {"V2", 200}});
    }
    // Runs before the members are destroyed, so both databases are closed before their folder is
    // removed.
    void TearDown() override {
        active.close();
        source.close();
    }

    // Without a value no merge was needed; an empty set means a merge ran but changed no record.
    // The synced set is read and also extended by the call, so it carries state from one merge to
    // the next within a test.
    std::optional<QSet<QString>> merge() { return LvDbMerge::mergeVersion(active, source, versions, synced); }
    docdb::Dictionary content(const QString& id) { return active.document(id).value().toDictionary(); }
    // Reads the time of a single property from the record's companion document, where times are
    // stored under the property's own name.
    qint64 metaTime(const QString& id, const QString& key) {
        return active.document(metaDocumentId(id)).value().int64(key);
    }

    // Declared first because both database paths are built from it, and destroyed last for the
    // same reason.
    QTemporaryDir dir;
    docdb::Database active{QStringLiteral("db"), dir.filePath("active")};
    docdb::Database source{QStringLiteral("db"), dir.filePath("source")};
    // Has to follow active, from which it is built. Its writeVersion hook can be replaced, which
    // is how a test makes the last write of a merge fail.
    LvDbMerge::Versions versions = LvDbMerge::Versions::plain(active);
    QSet<QString> synced;
};

TEST_F(MergeTest, PropertiesMergeByTheirOwnTimes) {
    // title edited here, note edited there, rating edited on both (there later),
    // label edited on both at the same second, extra removed there later.
    putRecord(
        active, "r1",
        {{"_t", "T"}, {"title", "here"}, {"note", "old"}, {"rating", 1}, {"label", "A"}, {"extra", "x"}},
        {{"_t", 90}, {"title", 300}, {"note", 90}, {"rating", 250}, {"label", 260}, {"extra", 90}});
    // The source has no value for extra but does have a time for it, 280. That is how a removal is
    // expressed: 280 beats the 90 held here, and since the winning side holds no value, the
    // property disappears.
    putRecord(source, "r1", {{"_t", "T"}, {"title", "old"}, {"note", "there"}, {"rating", 5}, {"label", "B"}},
              {{"_t", 90}, {"title", 90}, {"note", 310}, {"rating", 270}, {"label", 260}, {"extra", 280}});

    const auto changed = merge();

    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, QSet<QString>{"r1"});
    const docdb::Dictionary r = content("r1");
    EXPECT_EQ(r.string(u"title"), "here");
    EXPECT_EQ(r.string(u"note"), "there");
    EXPECT_EQ(r.int64(u"rating"), 5);
    EXPECT_EQ(r.string(u"label"), "A") << "equal times keep the working copy's value";
    EXPECT_FALSE(r.contains(u"extra")) << "a property the winner does not hold is gone";
    EXPECT_EQ(r.string(u"id"), "r1");
    // 310 is the time of the source's edit to note, the latest among all the edits on either side.
    EXPECT_EQ(r.int64(u"_mtime"), 310) << "the record time merges like a property";
    EXPECT_EQ(metaTime("r1", "title"), 300);
    EXPECT_EQ(metaTime("r1", "note"), 310);
    EXPECT_EQ(metaTime("r1", "rating"), 270);
    EXPECT_EQ(metaTime("r1", "extra"), 90) << "a key left out keeps its time";
    // In the companion, _t is a type string, unlike the property times beside it, so merging times
    // must leave it as it is.
    EXPECT_EQ(active.document(metaDocumentId("r1"))->string(u"_t"), "P");
}

TEST_F(MergeTest, RecordOnlyInTheSourceIsCopiedWithItsCompanion) {
    putRecord(source, "new", {{"_t", "T"}, {"title", "t"}}, {{"_t", 210}, {"title", 210}});
    // Saved directly, without a companion, to cover a source record that has no property times at
    // all. The copy is still expected to have a companion here, an empty one.
    source.save(docdb::MutableDocument("bare", {{"_t", "T"}, {"_mtime", 220}}));

    const auto changed = merge();

    EXPECT_EQ(*changed, (QSet<QString>{"new", "bare"}));
    // Whole dictionaries are compared, so the copy may neither lose a key nor receive a new record
    // time.
    EXPECT_EQ(content("new"), source.document("new")->toDictionary());
    EXPECT_EQ(content(metaDocumentId("new")), source.document(metaDocumentId("new"))->toDictionary());
    EXPECT_TRUE(content(metaDocumentId("bare")).isEmpty());
}

TEST_F(MergeTest, OnlyRecordsWrittenAfterTheCommonVersionAreConsidered) {
    putRecord(active, "r", {{"_t", "T"}, {"title", "here"}}, {{"_t", 90}, {"title", 90}});
    // Written there before the common version's time: not looked at.
    putRecord(source, "r", {{"_t", "T"}, {"title", "there"}}, {{"_t", 90}, {"title", 95}});
    // 140 lies between V1 at 100 and VA at 150. Starting from V1 instead of the newest common
    // version would wrongly copy this record.
    putRecord(source, "old", {{"_t", "T"}}, {{"_t", 140}});

    const auto changed = merge();

    EXPECT_TRUE(changed->isEmpty());
    // The source's title has the later time, 95 against 90, and would win if the record were
    // considered. Keeping the old title therefore proves that the record was skipped.
    EXPECT_EQ(content("r").string(u"title"), "here");
    EXPECT_FALSE(active.document("old"));
}

struct DeletionCase {
    const char* name;
    bool deletedHere; // otherwise deleted there
    qint64 deletedAt;
    qint64 editedAt; // the other side's last edit
    // Whether the edited record survives in the working copy; otherwise a deletion marker is left
    // there.
    bool recordKept;
    // Whether the id is in the returned set. This follows changes to the working copy, not who
    // wins: an edit made here that outlives a deletion there is kept but not reported, as nothing
    // changes here.
    bool reported;
};

TEST_F(MergeTest, DeletionAgainstAnEditOnTheOtherSide) {
    // At equal times the deletion wins on either side. This differs from properties, where a tie
    // keeps the working copy's value.
    const DeletionCase cases[] = {
        {"deleted here after the edit there", true, 400, 300, false, false},
        {"deleted here, edited there later", true, 300, 400, true, true},
        {"deleted here, edited there the same second", true, 300, 300, false, false},
        {"deleted there after the edit here", false, 400, 300, false, true},
        {"deleted there, edited here later", false, 300, 400, true, false},
        {"deleted there, edited here the same second", false, 300, 300, false, true},
    };
    for (const DeletionCase& c : cases) {
        const QString id = QString::fromUtf8(c.name);
        // Only the roles change with the case: one database deletes the record and the other edits
        // it, so the same steps set up both directions.
        docdb::Database& deleting = c.deletedHere ? active : source;
        docdb::Database& editing = c.deletedHere ? source : active;
        putRecord(deleting, id, {{"_t", "T"}, {"title", "old"}}, {{"_t", 90}, {"title", 90}});
        // The record has to be written first, since the deletion works on the existing document.
        apDelete(deleting, deleting.document(id), c.deletedAt);
        putRecord(editing, id, {{"_t", "T"}, {"title", "edited"}}, {{"_t", 90}, {"title", c.editedAt}});
    }

    // A single merge handles all six cases; each has its own record, with the case name as its id.
    const auto changed = merge();

    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromUtf8(c.name);
        const docdb::Dictionary r = content(id);
        if (c.recordKept) {
            EXPECT_EQ(r.string(u"title"), "edited");
            EXPECT_EQ(r.string(u"_t"), "T");
            EXPECT_EQ(metaTime(id, "title"), c.editedAt);
        } else {
            EXPECT_EQ(r.string(u"_t"), "D_");
            // Only three keys are left in the marker, so the title must have been dropped with the
            // deletion.
            EXPECT_EQ(r.count(), 3);
            EXPECT_EQ(r.int64(u"_mtime"), c.deletedAt) << "a deletion's time never moves back";
        }
        EXPECT_EQ(changed->contains(id), c.reported);
    }
}

TEST_F(MergeTest, SourceContinuingTheWorkingCopyAddsItsVersion) {
    putRecord(source, "r", {{"_t", "T"}}, {{"_t", 210}});
    merge();
    // V2 enters this history at 150, the time of the last common version, and not at its source
    // time of 200. No extra version is created, because the source merely continues the working
    // copy.
    EXPECT_EQ(historyOf(active), (QList<QPair<QString, qint64>>{{"V1", 100}, {"VA", 150}, {"V2", 150}}));
    EXPECT_TRUE(synced.contains("V2"));
}

TEST(MergeVersions, CasesWithoutDocumentMerge) {
    struct Case {
        const char* name;
        QList<QPair<QString, qint64>> active;
        QList<QPair<QString, qint64>> source;
        QSet<QString> synced;
        // Whether the source's newest version is in the synced set afterwards. It is added when
        // the working copy is already ahead, but not when both histories are identical.
        bool remembered;
    };
    const Case cases[] = {
        {"identical", {{"V1", 100}, {"V2", 200}}, {{"V1", 100}, {"V2", 200}}, {}, false},
        {"working copy is newer", {{"V1", 100}, {"V2", 200}}, {{"V1", 100}}, {}, true},
        {"handled before", {{"V1", 100}}, {{"V9", 900}}, {"V9"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        docdb::Database active(QStringLiteral("db"), dir.filePath("a"));
        docdb::Database source(QStringLiteral("db"), dir.filePath("s"));
        setHistory(active, c.active);
        setHistory(source, c.source);
        // Written at 1000, later than any version in the table. A merge that ran by mistake would
        // copy this record, and the check for its absence would catch it.
        putRecord(source, "r", {{"_t", "T"}}, {{"_t", 1000}});
        // A copy, because the call may add to the set while the cases are constant.
        QSet<QString> synced = c.synced;

        EXPECT_FALSE(LvDbMerge::mergeVersion(active, source, LvDbMerge::Versions::plain(active), synced));

        EXPECT_FALSE(active.document("r"));
        EXPECT_EQ(historyOf(active), c.active);
        EXPECT_EQ(synced.contains(c.source.last().first), c.remembered);
        active.close();
        source.close();
    }
}

TEST(MergeVersions, DivergedCopiesMergeEverythingUnderAFreshVersion) {
    struct Case {
        const char* name;
        QList<QPair<QString, qint64>> source;
        qint64 sourceVersionTime;
    };
    // The source's version is recorded at the last common version's time here,
    // so this copy's own later writes still reach the other side.
    const Case cases[] = {
        {"no common version", {{"S1", 50}}, 0},
        {"a common ancestor", {{"A1", 100}, {"S1", 250}}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        docdb::Database active(QStringLiteral("db"), dir.filePath("a"));
        docdb::Database source(QStringLiteral("db"), dir.filePath("s"));
        setHistory(active, {{"A1", 100}, {"A2", 300}});
        setHistory(source, c.source);
        // Time 1 is older than every version in these histories. The record must still be merged,
        // since diverged copies ignore the usual starting time even when they share an ancestor.
        putRecord(source, "r", {{"_t", "T"}}, {{"_t", 1}});
        QSet<QString> synced;

        const auto changed =
            LvDbMerge::mergeVersion(active, source, LvDbMerge::Versions::plain(active), synced);

        EXPECT_EQ(*changed, QSet<QString>{"r"}) << "every source record is considered";
        const auto history = historyOf(active);
        // The two versions already here, then the source's S1, then a fresh one for the merged
        // state. This is an assertion because the entries are indexed below.
        ASSERT_EQ(history.size(), 4);
        EXPECT_EQ(history[2], (QPair<QString, qint64>{"S1", c.sourceVersionTime}));
        EXPECT_EQ(history[3].first.size(), 36);
        EXPECT_GT(history[3].second, 1'700'000'000);
        // The ap_vh_ document must name the same version as the last history entry, or the two
        // would disagree about which one is current.
        EXPECT_EQ(active.document("ap_vh_")->string(u"versionid"), history[3].first);
        active.close();
        source.close();
    }
}

TEST_F(MergeTest, AFailedMergeLeavesTheWorkingCopyAsItWas) {
    putRecord(active, "r1", {{"_t", "T"}, {"title", "here"}}, {{"_t", 90}, {"title", 160}});
    putRecord(source, "r1", {{"_t", "T"}, {"title", "there"}}, {{"_t", 90}, {"title", 260}});
    putRecord(source, "r2", {{"_t", "T"}}, {{"_t", 260}});
    // Without the failure, the source's title would win with 260 against 160 and r2 would be
    // added. Both writes therefore have to be undone, and the state before the merge is kept for
    // comparison.
    const docdb::Dictionary before = content("r1");
    const auto historyBefore = historyOf(active);
    // The last write of the merge fails, after every record was written.
    versions.writeVersion = [](const QString&, qint64) { throw std::runtime_error("disk full"); };

    EXPECT_THROW(merge(), std::runtime_error);

    EXPECT_EQ(content("r1"), before);
    EXPECT_EQ(metaTime("r1", "title"), 160);
    EXPECT_FALSE(active.document("r2"));
    EXPECT_EQ(historyOf(active), historyBefore);
    EXPECT_FALSE(synced.contains("V2")) << "a failed version is tried again";
}

TEST_F(MergeTest, RecordsWrittenThereInTheSecondOfTheCommonVersionAreMerged) {
    // VA was recorded at 150; there, the copy went on within that same second.
    putRecord(active, "r", {{"_t", "T"}, {"title", "old"}}, {{"_t", 90}, {"title", 90}});
    // 150 is exactly the time of VA, so the limit has to be inclusive: comparing with "later than"
    // would lose this edit for good once V2 counts as merged.
    putRecord(source, "r", {{"_t", "T"}, {"title", "there"}}, {{"_t", 90}, {"title", 150}});
    putRecord(source, "new", {{"_t", "T"}, {"title", "new"}}, {{"_t", 150}, {"title", 150}});
    // The same on both sides, written in that second: nothing to do.
    putRecord(active, "same", {{"_t", "T"}, {"title", "s"}}, {{"_t", 150}, {"title", 150}});
    putRecord(source, "same", {{"_t", "T"}, {"title", "s"}}, {{"_t", 150}, {"title", 150}});

    const auto changed = merge();

    ASSERT_TRUE(changed);
    // The record named same is within the considered range too, but it is equal on both sides and
    // so must not be reported as changed.
    EXPECT_EQ(*changed, (QSet<QString>{"r", "new"}));
    EXPECT_EQ(content("r").string(u"title"), "there");
    EXPECT_EQ(content("new").string(u"title"), "new");
}

TEST_F(MergeTest, AReadErrorFailsTheMergeAndWritesNothing) {
    putRecord(active, "r1", {{"_t", "T"}, {"title", "here"}, {"note", "mine"}},
              {{"_t", 90}, {"title", 300}, {"note", 300}});
    // The 260 on rating brings r1 into the range the merge looks at, although its title and note
    // are older than the ones here. If an unreadable document were taken for a missing one, these
    // old values could replace the newer ones.
    putRecord(source, "r1", {{"_t", "T"}, {"title", "there"}, {"note", "old"}},
              {{"_t", 90}, {"title", 90}, {"note", 90}, {"rating", 260}});
    putRecord(source, "r2", {{"_t", "T"}}, {{"_t", 260}});
    // Maps each document id to its full JSON. The query has no filter, so companions and other
    // stored documents are covered as well as the records.
    const auto snapshot = [this] {
        QMap<QString, QByteArray> all;
        for (const docdb::Result& row :
             docdb::QueryBuilder::select({docdb::SelectResult::id()}).from(active).execute())
            all.insert(*row.string(0), active.document(*row.string(0))->toJSON());
        return all;
    };
    const auto before = snapshot();
    // Four runs: the record and its companion, each unreadable once in the working copy and once
    // in the source.
    for (const QString& failing : {QStringLiteral("r1"), QStringLiteral("r1_meta")}) {
        for (docdb::Database* where : {&active, &source}) {
            const QString folder = where->path();
            // Matches the folder as well as the id, because both databases hold documents with the
            // same ids and only one of them should fail.
            docdb::Database::setReadFaultForTesting([folder, failing](const QString& f, const QString& id) {
                return f == folder && id == failing;
            });
            EXPECT_THROW(merge(), docdb::DocDbError)
                << failing.toStdString() << " in " << folder.toStdString();
            // The fault is set for the class, not for one database object, so it must be cleared
            // before the snapshot, which reads the same documents.
            docdb::Database::setReadFaultForTesting({});
            EXPECT_EQ(snapshot(), before) << failing.toStdString() << " in " << folder.toStdString();
            EXPECT_FALSE(synced.contains("V2"));
        }
    }
    // Readable again: the merge goes through.
    ASSERT_TRUE(merge());
    EXPECT_EQ(content("r1").string(u"title"), "here");
    EXPECT_TRUE(active.document("r2"));
}

TEST_F(MergeTest, ItemsAreNormalisedAfterTheMerge) {
    putRecord(active, "item", {{"_t", I}, {"title", "here"}}, {{"_t", 90}, {"title", 300}});
    // The time of bogus, 300, has no rival here, so merging by property alone would bring the key
    // in. Its absence afterwards shows that the merged item is cleaned up by type, while the title
    // is still decided by time, 300 against 90.
    putRecord(source, "item", {{"_t", I}, {"title", "there"}, {"bogus", 1}},
              {{"_t", 90}, {"title", 90}, {"bogus", 300}});

    merge();

    const docdb::Dictionary r = content("item");
    EXPECT_EQ(r.string(u"title"), "here");
    EXPECT_FALSE(r.contains(u"bogus")) << "keys foreign to an item's type are dropped";
}

} // namespace
} // namespace lv

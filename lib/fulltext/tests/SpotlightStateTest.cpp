/*
 * Exercises how library documents become desktop search entries and how the progress, ignored ids
 * and bookmarks behind those entries are kept on disk. The first tests are pure conversions. The
 * SpotlightStateFiles tests drive SpotlightConfig and indexInBatches directly in a temporary
 * folder, with a scripted index standing in front of a real one. The SpotlightSetUp tests run
 * whole libraries: a document is saved, background jobs put it in the index, and the test waits
 * for that before it closes, moves or erases anything. Those waits matter, because a job still
 * running could change the index or the state files under the assertions.
 */
#include "lib/fulltext/tests/SpotlightTestSupport.h"
#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/library/LvDbStartup.h"
#include "lib/records/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace lv {
namespace {

using namespace lv::testing;
using searchindex::SearchableItem;

// The same five creator lists go in for each document type, so a difference in the result comes
// from the type alone. For a film, au0 {A, B} gives director A and au2 gives performer C. For a
// journal, au0 gives both authors and au1 the editor. With no type, just au4 arrives, as
// contributors.
TEST(SpotlightEntriesTest, AttributeSetsFollowTheItemAndItsDocumentType) {
    struct Case {
        const char* name;
        QString doctype; // empty: none
        QStringList director, performers, authors, editors, contributors;
        QString producer;
    };
    const std::vector<Case> cases{
        {"film", "film", {"A"}, {"C"}, {}, {}, {"X"}, ""},
        {"radio", "rb", {"A"}, {"C"}, {}, {}, {"X"}, ""},
        {"video", "vd", {"A"}, {"C"}, {}, {}, {"X"}, ""},
        {"journal", "jour", {}, {}, {"A", "B"}, {"E"}, {"X"}, ""},
        {"none", "", {}, {}, {}, {}, {"X"}, ""},
    };
    for (const auto& c : cases) {
        docdb::Dictionary item;
        item.set(QStringLiteral("id"), QStringLiteral("it"));
        // The key is left out entirely for the "none" case, which tests a missing type and not an
        // empty string.
        if (!c.doctype.isEmpty())
            item.set(QStringLiteral("doctype"), c.doctype);
        item.set(QStringLiteral("au0"), strings({"A", "B"}));
        item.set(QStringLiteral("au1"), strings({"E"}));
        item.set(QStringLiteral("au2"), strings({"C"}));
        // An empty list must leave the attribute unset: producer is expected to be absent for
        // every type below.
        item.set(QStringLiteral("au3"), strings({}));
        item.set(QStringLiteral("au4"), strings({"X"}));
        const auto set = SpotlightEntries::attributeSet(item);
        SCOPED_TRACE(c.name);
        // Turning the optional into a list of none or one lets a missing director compare equal to
        // the empty list in the table.
        EXPECT_EQ(set.director ? QStringList{*set.director} : QStringList(), c.director);
        EXPECT_EQ(set.performers, c.performers);
        EXPECT_FALSE(set.producer);
        EXPECT_EQ(set.authorNames, c.authors);
        EXPECT_EQ(set.editors, c.editors);
        EXPECT_EQ(set.contributors, c.contributors);
    }

    docdb::Dictionary item;
    // A rating of 0 means unrated and must give no attribute; the same item gets 4 further down
    // and then yields 4.0.
    item.set(QStringLiteral("rating"), 0);
    // The space in the host makes this an invalid URL, so the attribute is dropped and not passed
    // on as text.
    item.set(QStringLiteral("url"), QStringLiteral("http://exa mple.org/"));
    item.set(QStringLiteral("issn"), QStringLiteral("1234-5678"));
    item.set(QStringLiteral("doi"), QStringLiteral("10.1/x"));
    item.set(QStringLiteral("place"), QStringLiteral("Basel"));
    // An empty archive location must not displace the place: namedLocation is still Basel.
    item.set(QStringLiteral("archloc"), QString());
    item.set(QStringLiteral("lang"), QStringLiteral("de"));
    item.set(QStringLiteral("distr"), QStringLiteral("Press"));
    item.set(QStringLiteral("keywords"), strings({"k1", "k2"}));
    // Seconds with a fraction: 12.5 has to come out as 12500 ms, so the half second may not be cut
    // off. No last-used time is set on the item, and that reads as the epoch, 0, not as a missing
    // date.
    item.set(QStringLiteral("importat"), 12.5);
    auto set = SpotlightEntries::attributeSet(item);
    EXPECT_FALSE(set.rating);
    EXPECT_FALSE(set.url);
    EXPECT_EQ(set.value(QStringLiteral("ISSN")), QVariant(QStringLiteral("1234-5678")));
    EXPECT_EQ(set.value(QStringLiteral("DOI")), QVariant(QStringLiteral("10.1/x")));
    EXPECT_FALSE(set.value(QStringLiteral("ISBN")));
    EXPECT_EQ(set.namedLocation, QStringLiteral("Basel"));
    EXPECT_EQ(set.languages, QStringList{"de"});
    EXPECT_EQ(set.publishers, QStringList{"Press"});
    EXPECT_EQ(set.keywords, QStringList({"k1", "k2"}));
    EXPECT_EQ(set.addedDate->toMSecsSinceEpoch(), 12500);
    EXPECT_EQ(set.lastUsedDate->toMSecsSinceEpoch(), 0);
    item.set(QStringLiteral("rating"), 4);
    item.set(QStringLiteral("url"), QStringLiteral("https://example.org/a"));
    set = SpotlightEntries::attributeSet(item);
    EXPECT_EQ(set.rating, 4.0);
    EXPECT_EQ(set.url, QStringLiteral("https://example.org/a"));

    // The entry carries its bookmark in thumbnailData and the key for it in accountIdentifier.
    // prepareForIndexing moves that pair into the hash and clears both fields, along with
    // contentURL, so none of them reaches the index.
    SearchableItem entry;
    entry.attributeSet.thumbnailData = QByteArray("bm");
    entry.attributeSet.accountIdentifier = QStringLiteral("a1");
    entry.attributeSet.contentURL = QStringLiteral("file:///x");
    QHash<QString, QByteArray> bookmarks;
    SpotlightEntries::prepareForIndexing(entry, bookmarks);
    EXPECT_EQ(bookmarks.value(QStringLiteral("a1")), QByteArray("bm"));
    EXPECT_FALSE(entry.attributeSet.thumbnailData || entry.attributeSet.accountIdentifier ||
                 entry.attributeSet.contentURL);
    // An exact comparison is possible because the expiration is a fixed instant and does not
    // depend on the time of the call.
    EXPECT_EQ(entry.expirationDate->toSecsSinceEpoch(), 94608000000LL);
}

// An identifier is accepted when it splits at the colons into exactly three parts, the last two
// being library and document. Two parts, four parts, a value that is not text, a missing key and a
// foreign activity type must each give nothing, not a half-filled id.
TEST(SpotlightEntriesTest, IdentifiersAreReadBackOnlyWithThreeParts) {
    using searchindex::SearchActivity;
    const auto type = searchindex::searchableItemActionType;
    const auto key = searchindex::searchableItemActivityIdentifier;
    struct Case {
        SearchActivity activity;
        std::optional<std::pair<QString, QString>> expected;
    };
    const std::vector<Case> cases{
        {{type, {{key, "app.lorvane.lib:L1:doc9"}}}, std::pair<QString, QString>{"L1", "doc9"}},
        {{type, {{key, "app.lorvane.lib:L1"}}}, std::nullopt},
        {{type, {{key, "app.lorvane.lib:L1:a:b"}}}, std::nullopt},
        {{type, {{key, 42}}}, std::nullopt},
        {{type, {}}, std::nullopt},
        {{QStringLiteral("other"), {{key, "app.lorvane.lib:L1:doc9"}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = SpotlightManager::documentID(c.activity);
        // This has to be an assertion that stops the test: expected is dereferenced below whenever
        // got has a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->libraryID, c.expected->first);
            EXPECT_EQ(got->documentID, c.expected->second);
        }
    }
}

// Gives each test a working copy folder and a package directory on disk, without opening a
// library. Members are initialised in the order they are declared, so dir must stay ahead of the
// two paths built from it.
class SpotlightStateFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("wc"));
    QString package = dir.filePath(QStringLiteral("Lib.lvlib"));
    void SetUp() override {
        QDir().mkpath(folder);
        QDir().mkpath(package);
    }
    // The assertion returns from this helper alone. After a failed open the calling test goes on,
    // although it is already marked as failed.
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& name) {
        QFile f(folder + u'/' + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    bool exists(const QString& name) { return QFileInfo::exists(folder + u'/' + name); }
    // Builds the bytes of a complete state file with one ignored id. The package must exist when
    // this is called, since the bookmark is made from it and dereferenced unchecked.
    QByteArray stored(qint64 latest) {
        SpotlightConfig::PersistedData data;
        data.libraryUUID = QStringLiteral("L");
        data.userLibraryBookmark = *LvDbSSRBookmarks::bookmarkData(package);
        data.latestMTime = latest;
        data.ignoredDocumentIds = {QStringLiteral("a")};
        return data.toJson();
    }
};

// With just the old file its progress of 1 is carried over; with both files the new one wins,
// giving 2. In either case the result lies under the new name and both old files are gone after
// load.
TEST_F(SpotlightStateFiles, OldNamesMigrateAndTheOldBookmarksGo) {
    struct Case {
        const char* name;
        bool oldConfig, newConfig;
        qint64 expectedLatest;
    };
    for (const auto& c : std::vector<Case>{{"only old", true, false, 1}, {"both", true, true, 2}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder; otherwise the new-name file left by the first
        // case would be found by the next.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (c.oldConfig)
            write(SpotlightConfig::oldConfigFileName, stored(1));
        if (c.newConfig)
            write(SpotlightConfig::configFileName, stored(2));
        // The old bookmarks are deleted without being converted. The new bookmarks file has to be
        // present as well, because load resets the progress to 0 when it is missing, and the
        // expected 1 or 2 would be lost.
        write(SpotlightConfig::oldBookmarksFileName, "old");
        write(SpotlightConfig::bookmarksFileName, "{}");
        const auto config = SpotlightConfig::load(folder);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->latestMTime(), c.expectedLatest);
        EXPECT_EQ(read(SpotlightConfig::configFileName), stored(c.expectedLatest));
        EXPECT_FALSE(exists(SpotlightConfig::oldConfigFileName));
        EXPECT_FALSE(exists(SpotlightConfig::oldBookmarksFileName));
    }
}

TEST_F(SpotlightStateFiles, AMissingMemberOrBadJsonIsNoStateAndAMissingBookmarkFileResets) {
    // The first text is valid JSON that lacks ignoredDocumentIds, and "[]" is valid JSON but no
    // object. Both count as no state, just like text that does not parse.
    for (const QByteArray& bad :
         {QByteArray(
              "{\"libraryUUID\":\"L\",\"userLibraryBookmark\":\"\",\"latestMTime\":1,\"latestNoteMTime\":1}"),
          QByteArray("not json"), QByteArray("[]")}) {
        write(SpotlightConfig::configFileName, bad);
        EXPECT_FALSE(SpotlightConfig::load(folder)) << bad.toStdString();
        // An opening library starts from nothing then.
        SpotlightConfig opened(folder, QStringLiteral("L2"), package);
        EXPECT_EQ(opened.libraryUUID(), QStringLiteral("L2"));
        EXPECT_EQ(opened.latestMTime(), 0);
        // The part after this loop needs a state file with no bookmarks file beside it, so none
        // may be left over from here.
        QFile::remove(folder + u'/' + SpotlightConfig::bookmarksFileName);
    }

    // A good state without bookmarks cannot be trusted: files up to progress 7 would never be
    // visited again, and their bookmarks would stay lost. load therefore puts the progress back to
    // 0, drops the ignored ids and writes both files at once.
    write(SpotlightConfig::configFileName, stored(7));
    testing::LogCapture log;
    const auto config = SpotlightConfig::load(folder);
    ASSERT_TRUE(config);
    EXPECT_TRUE(log.contains(QStringLiteral("[SL] Reset config due to invalid bookmark: L")));
    EXPECT_EQ(config->latestMTime(), 0);
    EXPECT_TRUE(config->ignoredDocumentIds().isEmpty());
    EXPECT_EQ(read(SpotlightConfig::bookmarksFileName), QByteArray("{}"));
    const QJsonObject json = QJsonDocument::fromJson(read(SpotlightConfig::configFileName)).object();
    EXPECT_EQ(json.value("latestMTime").toInt(-1), 0);
    EXPECT_EQ(json.value("ignoredDocumentIds").toArray().size(), 0);

    // Removing bookmarks that are not there changes nothing.
    config->removeBookmarks({QStringLiteral("none")});
    EXPECT_FALSE(config->bookmarkNeedsPersist());
    // Without a second argument the merge reaches the file immediately; AQI= is the Base64 form of
    // the bytes 01 02. Removing is different: it only marks the bookmarks as changed, and persist
    // writes them.
    config->mergeBookmarks({{QStringLiteral("a1"), QByteArray("\x01\x02")}});
    EXPECT_EQ(read(SpotlightConfig::bookmarksFileName), QByteArray("{\"a1\":\"AQI=\"}"));
    config->removeBookmarks({QStringLiteral("a1")});
    EXPECT_TRUE(config->bookmarkNeedsPersist());
    config->persist();
    EXPECT_EQ(read(SpotlightConfig::bookmarksFileName), QByteArray("{}"));
}

// Follows one stored bookmark through three situations: the package untouched, replaced by another
// directory at the same path, and gone from that path. Each load reads the state file again, so
// what one load saved is what the next one sees.
TEST_F(SpotlightStateFiles, ThePackageIsFoundByItsBookmarkUntilItMoves) {
    SpotlightConfig opened(folder, QStringLiteral("L"), package);
    opened.persist();
    EXPECT_EQ(SpotlightConfig::load(folder)->userLibraryURL(), package);

    // Another package at the same path: the bookmark is refreshed.
    ASSERT_TRUE(QDir().rename(package, package + QStringLiteral(".old")));
    QDir().mkpath(package);
    const QByteArray before = read(SpotlightConfig::configFileName);
    {
        testing::LogCapture log;
        EXPECT_EQ(SpotlightConfig::load(folder)->userLibraryURL(), package);
        EXPECT_TRUE(log.contains(QStringLiteral("[SL] Saving new user lib bookmark")));
    }
    // The refreshed bookmark has to reach the disk during load. The second load proves it by
    // finding nothing left to save.
    EXPECT_NE(read(SpotlightConfig::configFileName), before);
    {
        testing::LogCapture log;
        EXPECT_EQ(SpotlightConfig::load(folder)->userLibraryURL(), package);
        EXPECT_FALSE(log.contains(QStringLiteral("[SL] Saving new user lib bookmark")));
    }
    // Moved away: unreachable.
    ASSERT_TRUE(QDir().rename(package, package + QStringLiteral(".moved")));
    EXPECT_FALSE(SpotlightConfig::load(folder)->userLibraryURL());
    // A package that cannot be bookmarked at open leaves empty data.
    SpotlightConfig missing(folder, QStringLiteral("L"), package);
    EXPECT_TRUE(missing.data().userLibraryBookmark.isEmpty());
    EXPECT_FALSE(missing.userLibraryURL());
}

// A full update's steps write progress more often than bookmarks: whenever the
// update is cut off, the stored progress must not pass a file whose bookmark
// is not stored, or that file keeps an entry without one.
TEST_F(SpotlightStateFiles, TheStoredProgressNeverPassesTheStoredBookmarks) {
    SpotlightConfig config(folder, QStringLiteral("L"), package);
    // Progress and bookmark of a step go in together, then persist(false) may write either, both
    // or neither. The test does not fix which, only what must hold between the two files.
    const std::vector<std::pair<qint64, QString>> steps{{10, "a1"}, {20, "a2"}, {30, "a3"}};
    for (const auto& [latest, asset] : steps) {
        config.setLatestMTime(latest);
        config.mergeBookmarks({{asset, QByteArray("bm-") + asset.toUtf8()}}, true);
        config.persist(false);
        const qint64 stored = readJson(folder + u'/' + SpotlightConfig::configFileName)
                                  .value("latestMTime")
                                  .toInteger();
        const QJsonObject bookmarks = readJson(folder + u'/' + SpotlightConfig::bookmarksFileName);
        for (const auto& [passed, id] : steps) {
            // With 20 stored, a1 and a2 must be in the bookmarks file while a3 may still be
            // missing. A lower stored progress is harmless, since those files are merely visited
            // again.
            if (passed <= stored) {
                EXPECT_TRUE(bookmarks.contains(id)) << "progress " << stored << " without " << id.toStdString();
            }
        }
    }
    // The update's last write stores both.
    config.persist(true);
    EXPECT_EQ(readJson(folder + u'/' + SpotlightConfig::configFileName).value("latestMTime").toInteger(), 30);
    EXPECT_EQ(readJson(folder + u'/' + SpotlightConfig::bookmarksFileName).keys(),
              QStringList({"a1", "a2", "a3"}));
}

// Writing entries in batches: a table of index behaviours.
TEST_F(SpotlightStateFiles, EntriesGoInBatchesOfTenInTimeOrderWithOneRetry) {
    struct Case {
        const char* name;
        // Gets the number of the send, counted from 1 and including retries, so calls 2 and 3 are
        // both attempts at the second batch.
        std::function<ScriptedIndex::Outcome(int)> rule;
        std::vector<qint64> steps;
        int written;
        int ignored;
        size_t sends;
    };
    using O = ScriptedIndex::Outcome;
    const std::vector<Case> cases{
        {"all pass", [](int) { return O::pass; }, {10, 20, 25}, 25, 0, 3},
        {"second fails once", [](int c) { return c == 2 ? O::fail : O::pass; }, {10, 20, 25}, 25, 0, 4},
        {"second fails twice",
         [](int c) { return c == 2 || c == 3 ? O::fail : O::pass; },
         {10, 25},
         15,
         10,
         4},
        {"second never answers",
         [](int c) { return c == 2 || c == 3 ? O::silent : O::pass; },
         {10, 25},
         15,
         10,
         4},
        // The answer that comes after its wait ran out sends nothing more.
        {"second answers too late", [](int c) { return c == 2 ? O::late : O::pass; }, {10, 20, 25}, 25, 0, 4},
        {"second throws once", [](int c) { return c == 2 ? O::throws : O::pass; }, {10, 20, 25}, 25, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One database file per case, so the count at the end is not raised by entries from an
        // earlier case.
        auto real =
            std::make_shared<SearchableIndex>(QStringLiteral("t"), dir.filePath(QString(c.name) + ".sqlite"));
        ScriptedIndex scripted(real);
        std::vector<std::vector<QString>> sent;
        // Records the ids of every send, failed ones too, before the scripted outcome is applied.
        scripted.rule = [&](int call, const std::vector<SearchableItem>& items) {
            std::vector<QString> ids;
            for (const auto& i : items)
                ids.push_back(i.uniqueIdentifier);
            sent.push_back(ids);
            return c.rule(call);
        };
        SpotlightManager manager;
        // A short limit keeps the cases that answer late or never from waiting for long; running
        // out of time counts as a failed attempt.
        manager.setBatchWaitLimit(std::chrono::milliseconds(300));
        SpotlightConfig config(folder, QStringLiteral("L"), package);
        std::vector<SpotlightEntry> entries;
        // The identifiers are zero-padded to two digits, u01 to u25. The checks on the first and
        // last batch prove that entries were sorted by time before they were split.
        for (int i = 25; i >= 1; --i) // out of order on purpose
            entries.push_back({i, QStringLiteral("d%1").arg(i),
                               entryOf(QStringLiteral("u%1").arg(i, 2, 10, QChar('0')), "dom")});
        std::vector<qint64> steps;
        manager.indexInBatches(entries, scripted, config,
                               [&](qint64 latest, const QHash<QString, QByteArray>&, const QSet<QString>&) {
                                   steps.push_back(latest);
                               });
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(real->count(), c.written);
        EXPECT_EQ(config.ignoredDocumentIds().size(), c.ignored);
        ASSERT_EQ(sent.size(), c.sends);
        EXPECT_EQ(sent[0].front(), QStringLiteral("u01"));
        EXPECT_EQ(sent[0].back(), QStringLiteral("u10"));
        EXPECT_EQ(sent.back().size(), 5u);
        EXPECT_EQ(sent.back().back(), QStringLiteral("u25"));
    }
}

// Entries made ahead of a stop (a close) are never sent: their documents go
// to the next full update, even those that had left the ignored ids.
TEST_F(SpotlightStateFiles, AStopLeavesTheEntriesNotSentToTheNextFullUpdate) {
    auto real = std::make_shared<SearchableIndex>(QStringLiteral("t"), dir.filePath(QStringLiteral("stop.sqlite")));
    ScriptedIndex scripted(real);
    scripted.rule = [](int, const std::vector<SearchableItem>&) { return ScriptedIndex::Outcome::pass; };
    SpotlightManager manager;
    SpotlightConfig config(folder, QStringLiteral("L"), package);
    // n entries in time order; all but the first batch of 10 stay unsent.
    const auto make = [](const char* prefix, int n, std::vector<SpotlightEntry>& entries, QSet<QString>& unsent) {
        for (int i = 1; i <= n; ++i) {
            const QString id = QString::fromLatin1(prefix) + QString::number(i);
            entries.push_back({i, id, entryOf(QStringLiteral("u") + id, "dom")});
            if (i > 10)
                unsent.insert(id);
        }
    };
    std::vector<SpotlightEntry> entries;
    QSet<QString> unsent;
    make("d", 25, entries, unsent);
    int asked = 0;
    // The callback says no the first time and yes from then on, so one batch goes out: d1 to d10
    // are in the index, and d11 to d25 become ignored ids.
    manager.indexInBatches(
        entries, scripted, config, [](qint64, const QHash<QString, QByteArray>&, const QSet<QString>&) {},
        [&] { return ++asked > 1; });
    EXPECT_EQ(real->count(), 10);
    EXPECT_EQ(config.ignoredDocumentIds(), unsent);

    // Entries made beyond the batches prepared ahead when the stop came count too.
    SpotlightConfig many(folder, QStringLiteral("M"), package);
    std::vector<SpotlightEntry> plenty;
    QSet<QString> notSent;
    make("m", 400, plenty, notSent);
    bool given = false;
    asked = 0;
    // This form pulls entries from a source. All 400 are handed over on the first call and none on
    // a later one, and false says that nothing more follows. m1 to m10 join the ten from before,
    // which makes 20, and the other 390 ids must be ignored.
    manager.indexInBatches(
        SpotlightManager::EntrySource([&](std::vector<SpotlightEntry>& out) {
            if (!std::exchange(given, true))
                out.insert(out.end(), plenty.begin(), plenty.end());
            return false;
        }),
        scripted, many, [](qint64, const QHash<QString, QByteArray>&, const QSet<QString>&) {},
        [&] { return ++asked > 1; });
    EXPECT_EQ(real->count(), 20);
    EXPECT_EQ(many.ignoredDocumentIds(), notSent);
}

class SpotlightSetUp : public SpotlightFixture {};

// A start without an index uses the system index, and a later start with one must empty it, or its
// entries would stay behind with nothing updating them.
TEST_F(SpotlightSetUp, AStartWithAnIndexAfterOneWithoutErasesTheSystemIndex) {
    const QString modePath = AppGroupContainer::workingDir() + QStringLiteral("/.spotlight.mode");
    // The fixture's start handed an index in over a missing mode file.
    QFile mode(modePath);
    ASSERT_TRUE(mode.open(QIODevice::ReadOnly));
    EXPECT_EQ(mode.readAll(), QByteArray("helper"));
    mode.close();
    QFile shared(t.dir.filePath(QStringLiteral("shared")));
    ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(shared.readAll()), SpotlightConfig::sharedDocumentText);

    // A missing mode file stands for "app", so this start sees no change of mode and writes no
    // file.
    QFile::remove(modePath);
    SpotlightConfig::configureMode(t.dir.filePath(QStringLiteral("shared")), nullptr);
    EXPECT_FALSE(QFileInfo::exists(modePath)); // "app" both times
    // The pointer is kept so that the emptying can be checked on the same index after the manager
    // has switched to another.
    auto system = std::dynamic_pointer_cast<SearchableIndex>(SpotlightManager::shared().index());
    ASSERT_TRUE(system);
    EXPECT_EQ(system->path(), SearchableIndex::defaultPath(QStringLiteral("lorvane")));
    system->indexSearchableItems({entryOf("x", "d")}, {});
    EXPECT_EQ(system->count(), 1);

    testing::LogCapture log;
    SpotlightConfig::configureMode(t.dir.filePath(QStringLiteral("shared")), index);
    EXPECT_TRUE(log.contains(QStringLiteral("[SL] Switching from app to helper")));
    EXPECT_EQ(system->count(), 0);
    // Opening goes by path again, so this reads the file the switch has just written, not the one
    // removed above.
    ASSERT_TRUE(mode.open(QIODevice::ReadOnly));
    EXPECT_EQ(mode.readAll(), QByteArray("helper"));
    EXPECT_EQ(SpotlightManager::shared().index(), index);
}

// Two libraries face the same check. The first is unreachable and loses its entries and state; the
// second has a failed open on record and must keep both.
TEST_F(SpotlightSetUp, CheckOfAllLibrariesDropsUnreachableOnesAndSkipsFailedOpens) {
    auto lib = LvDbLibrary::open(t.package);
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        saveDoc(db, QStringLiteral("i1"), QStringLiteral("I"), {});
    }
    ASSERT_TRUE(eventually([&] { return index->item(uid("i1")).has_value(); }));
    ASSERT_TRUE(closeAndWait(lib).completed);
    idle();
    // A second library whose open failed, with an entry of its own.
    const QString failed = AppGroupContainer::workingDir() + QStringLiteral("/libs/failedlib");
    QDir().mkpath(failed);
    {
        SpotlightConfig config(failed, QStringLiteral("F"), t.package);
        config.persist();
    }
    // An empty .opening file left in the folder is what marks the open as failed.
    QFile(failed + QStringLiteral("/.opening")).open(QIODevice::WriteOnly);
    index->indexSearchableItems(
        {entryOf(SpotlightEntries::uniqueIdentifier("F", "x"), SpotlightEntries::itemsDomain("F"))}, {});

    // Both configs point to this package, so neither bookmark resolves now. That F keeps its entry
    // shows that the marker is looked at before reachability.
    ASSERT_TRUE(QDir().rename(t.package, t.package + QStringLiteral(".moved")));
    testing::LogCapture log;
    SpotlightManager::shared().checkExistingLibs({});
    idle();
    EXPECT_TRUE(log.contains(QStringLiteral("[SL] Skip failed opening library")));
    EXPECT_TRUE(log.contains(QStringLiteral("[SL] UserLib for ") + QFileInfo(folder()).fileName() +
                             QStringLiteral(" is not readable.")));
    EXPECT_TRUE(index->items(itemsDomain()).empty());
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("/.spotlight.config")));
    EXPECT_EQ(index->items(SpotlightEntries::itemsDomain("F")).size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(failed + QStringLiteral("/.spotlight.config")));
}

TEST_F(SpotlightSetUp, AReachableLibraryIsOpenedAndCheckedUnlessExcluded) {
    LvDbLibrary::installOpener();
    SetUp(); // the fixture's own hooks again
    auto lib = LvDbLibrary::open(t.package);
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        saveDoc(db, QStringLiteral("i1"), QStringLiteral("I"), {});
    }
    ASSERT_TRUE(eventually([&] { return index->item(uid("i1")).has_value(); }));
    ASSERT_TRUE(closeAndWait(lib).completed);
    idle();
    // Lost from the index while the library was closed: the check writes it again.
    index->deleteAllSearchableItems({});
    {
        testing::LogCapture log;
        // The argument lists packages to leave out. No log line may appear for this one, and the
        // next call without exclusions does the repair.
        SpotlightManager::shared().checkExistingLibs({t.package});
        idle();
        EXPECT_FALSE(log.contains(QStringLiteral("[SL] Checking user lib: ")));
    }
    testing::LogCapture log;
    SpotlightManager::shared().checkExistingLibs({});
    ASSERT_TRUE(eventually([&] { return index->item(uid("i1")).has_value(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("[SL] Checking user lib: ") + uuid()));
    settle();
    LvDbCoordinator::closeAllDatabases();
    // The condition never becomes true, so this simply waits the full two seconds after the
    // databases were told to close; its result is not needed.
    eventually([] { return false; }, std::chrono::seconds(2));
}

// Covers a library that is open and one that exists only as a folder with state files. Both must
// lose their bookmarks file, which is what makes a later load start from progress 0.
TEST_F(SpotlightSetUp, EraseAllDataEmptiesTheIndexAndRemovesEveryBookmarkFile) {
    auto lib = LvDbLibrary::open(t.package);
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        saveDoc(db, QStringLiteral("i1"), QStringLiteral("I"), {});
    }
    ASSERT_TRUE(eventually([&] { return index->count() == 1; }));
    settle(); // the open's check and the change's update both done
    const QString other = AppGroupContainer::workingDir() + QStringLiteral("/libs/other");
    QDir().mkpath(other);
    SpotlightConfig(other, QStringLiteral("O"), t.package).persist();
    ASSERT_TRUE(QFileInfo::exists(other + QStringLiteral("/.spotlight.bookmarks2")));

    // Atomic, as the completion may run on another thread than the one polling it.
    std::atomic<bool> done{false};
    testing::LogCapture log;
    SpotlightManager::shared().eraseAllData([&](std::optional<SearchIndexError> e) {
        EXPECT_FALSE(e);
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("[SL] Finish deleting all data")));
    EXPECT_EQ(index->count(), 0);
    EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral("/.spotlight.bookmarks2")));
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("/.spotlight.bookmarks2")));
    EXPECT_TRUE(closeAndWait(lib).completed);
    // The next load resets the state: the next open writes everything again.
    lib = LvDbLibrary::open(t.package);
    ASSERT_TRUE(eventually([&] { return index->count() == 1; }));
    EXPECT_TRUE(closeAndWait(lib).completed);
}

// Entries have to go before the folder does. If the index refuses the deletion, the folder stays,
// so a later run can still find the library and try again.
TEST_F(SpotlightSetUp, AStaleWorkingCopyWithEntriesLosesThemAndItsFolderUnlessTheIndexRefuses) {
    auto scripted = std::make_shared<ScriptedIndex>(index);
    SpotlightManager::shared().setIndex(scripted);
    auto lib = LvDbLibrary::open(t.package);
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        saveDoc(db, QStringLiteral("i1"), QStringLiteral("I"), {});
    }
    ASSERT_TRUE(eventually([&] { return index->count() == 1; }));
    ASSERT_TRUE(closeAndWait(lib).completed);
    idle();
    ASSERT_TRUE(QDir(t.package).removeRecursively());
    const QString db = LvDbFiles::mainFile(folder() + QStringLiteral("/active"));
    // The age is taken from the main database file, here set back 31 days. The file must be open
    // to set its time, and nothing is written to it, so closing leaves that time alone.
    QFile file(db);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addDays(-31), QFileDevice::FileModificationTime));
    file.close();

    scripted->failDomainDeletes = true;
    LvLib::removeStaleWorkingCopies(QDateTime::currentSecsSinceEpoch());
    EXPECT_TRUE(QFileInfo::exists(folder()));
    EXPECT_EQ(index->count(), 1);

    scripted->failDomainDeletes = false;
    testing::LogCapture log;
    LvLib::removeStaleWorkingCopies(QDateTime::currentSecsSinceEpoch());
    EXPECT_TRUE(log.contains(QStringLiteral("[LvLib] Removing stale lib: ")));
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_EQ(index->count(), 0);
}

// Uses a separate manager, so the abort does not reach the shared one that serves the open
// library. All four ways to start work are tried after the abort, and none may log or register a
// check.
TEST_F(SpotlightSetUp, AfterAbortNoJobRunsButDeletionsStillWork) {
    auto lib = LvDbLibrary::open(t.package);
    settle();
    SpotlightManager manager;
    manager.setIndex(index);
    manager.setConfig(uuid(), SpotlightManager::shared().config(uuid()));
    manager.abortChecking();
    testing::LogCapture log;
    manager.scheduleCheck(lib);
    manager.checkLibrary(t.package);
    manager.scheduleUpdate({"x"}, lib);
    manager.checkExistingLibs({});
    EXPECT_FALSE(manager.isChecking(uuid()));
    // Lets anything that was queued by mistake finish first, so the missing log lines below mean
    // something.
    manager.queue().waitUntilAllOperationsAreFinished(std::chrono::seconds(30));
    EXPECT_FALSE(log.contains(QStringLiteral("[SL] UserLib ")));
    EXPECT_FALSE(log.contains(QStringLiteral("[SL] Checking")));

    // The library itself has no documents, so this entry is put in directly to give the deletion
    // something to remove.
    index->indexSearchableItems({entryOf(uid("d"), itemsDomain())}, {});
    std::atomic<bool> done{false};
    manager.deleteDocuments(uuid(), [&](std::optional<SearchIndexError> e) {
        EXPECT_FALSE(e);
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_EQ(index->count(), 0);
    EXPECT_TRUE(closeAndWait(lib).completed);
}

TEST_F(SpotlightSetUp, ASecondCheckOfTheSameLibraryQueuesNothing) {
    auto lib = LvDbLibrary::open(t.package);
    settle();
    SpotlightManager manager;
    manager.setIndex(index);
    manager.setConfig(uuid(), SpotlightManager::shared().config(uuid()));
    // Hold the jobs queue so the first check stays queued.
    std::atomic<bool> release{false};
    // The first operation blocks the queue until released, with 30 seconds as the limit so that a
    // failed test cannot hang. The count of 2 below is this operation plus a single check, though
    // two were scheduled.
    manager.queue().addOperation(
        [&] { eventually([&] { return release.load(); }, std::chrono::seconds(30)); });
    testing::LogCapture log;
    manager.scheduleCheck(lib);
    manager.scheduleCheck(lib);
    EXPECT_EQ(manager.queue().operationCount(), 2);
    manager.checkLibrary(t.package);
    EXPECT_TRUE(log.contains(QStringLiteral("[SL] UserLib ") + uuid() +
                             QStringLiteral(" is already being checked.")));
    release = true;
    // The blocking operation refers to release, which is destroyed before manager, so the queue
    // must be done before the test ends. Afterwards the library no longer counts as being checked,
    // and a new check would be possible.
    manager.queue().waitUntilAllOperationsAreFinished(std::chrono::seconds(60));
    EXPECT_FALSE(manager.isChecking(uuid()));
    EXPECT_TRUE(closeAndWait(lib).completed);
}

} // namespace
} // namespace lv

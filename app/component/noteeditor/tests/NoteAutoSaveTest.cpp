// Autosave records on a real folder, for two real libraries open side by side.
#include "app/component/noteeditor/NoteAutoSave.h"
#include "app/util/AppGlobals.h"
#include "lib/ops/tests/ItemOpsFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

namespace lv {
namespace {

using namespace testing;

// Reads ISO text that may carry milliseconds. The times passed here end in Z, so they are UTC and
// compare the same whatever zone the machine is in.
QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// Replaces whatever file is at the path, since WriteOnly truncates. The bytes are on disk when the
// call returns because the destructor of f closes the file. A failed ASSERT_TRUE leaves this
// helper, not the test that called it. The parent folder must already exist.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Fills in a fixed, non-empty itemID, so that a round trip through JSON can show that this member
// survives too.
AutoSavedNote record(const QString& id, const QString& content, const QDateTime& time) {
    return AutoSavedNote{id, time, content, QStringLiteral("item1")};
}

// Adds a second open library beside the one from ItemOpsTest and points the application support
// directory at a temporary folder. Records are therefore written to real disk, under a root that
// starts empty for each test.
class NoteAutoSaveTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        // The support directory is a setting that outlives one test, so the old value is kept and
        // TearDown puts it back. Without that, later tests in the process would be left with the
        // path of a deleted temporary folder.
        previousSupport = appSupportDirectory();
        setAppSupportDirectory(support.path());
        other = LvDbLibrary::open(otherTemp.package);
        // When this fails, the test body is skipped but TearDown still runs, which is why TearDown
        // checks other before closing it.
        ASSERT_TRUE(other);
    }
    void TearDown() override {
        if (other)
            closeAndWait(other);
        // The library is closed and released here, while its package folder still exists: the
        // fixture's members are destroyed only after TearDown.
        other.reset();
        setAppSupportDirectory(previousSupport);
        ItemOpsTest::TearDown();
    }

    QTemporaryDir support;
    QString previousSupport;
    // Declared before other, so it is destroyed after it and the package outlives the handle to
    // the library.
    TempLibrary otherTemp;
    std::shared_ptr<LvDbLibrary> other;
};

TEST_F(NoteAutoSaveTest, TheRecordIsCompactJsonWithSecondsSince2001) {
    // The content holds a line break and quotes on purpose. JSON escapes a line break inside a
    // string as a backslash and an n, so a raw one in the bytes could come only from indented
    // output.
    const AutoSavedNote note{QStringLiteral("n1"), at("2001-01-01T00:00:01.250Z"),
                             QStringLiteral("# Title\n\"x\""), QString()};
    const QByteArray bytes = note.encode();
    EXPECT_FALSE(bytes.contains('\n'));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order in which they were written. It also proves that an empty itemID is written,
    // not left out.
    EXPECT_EQ(o.keys(), (QStringList{"content", "id", "itemID", "modifyTime"}));
    // One second and 250 ms after the start of 2001 is 1.25, which a double holds exactly.
    EXPECT_DOUBLE_EQ(o.value("modifyTime").toDouble(), 1.25);
    EXPECT_EQ(o.value("content").toString(), note.content);
    EXPECT_EQ(o.value("itemID").toString(), QString());

    // A time of today keeps its milliseconds through the round trip.
    const QDateTime now = at("2026-12-16T00:21:07.123Z");
    // This time is about 819 million seconds after 2001, where neighbouring doubles lie roughly
    // 0.0000001 s apart. That is fine enough for milliseconds, but .123 has no exact double, so a
    // decoder that cut off the fraction instead of rounding could come back with .122.
    const auto back = AutoSavedNote::decode(record("n", "t", now).encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->modifyTime, now);
    EXPECT_EQ(back->itemID, QStringLiteral("item1"));
}

TEST_F(NoteAutoSaveTest, DecodingNeedsEveryMemberWithItsType) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool decodes;
    };
    // The failing objects each differ from a complete one in a single member, so a failure points
    // at the check for that member. The second entry is used again by its index below, so new
    // cases belong after it.
    const Case cases[] = {
        {"complete", R"({"id":"n","modifyTime":787,"content":"c","itemID":""})", true},
        {"fractional time", R"({"id":"n","modifyTime":787.5,"content":"c","itemID":"i"})", true},
        {"an extra member", R"({"id":"n","modifyTime":1,"content":"c","itemID":"","x":1})", true},
        {"not JSON", "{\"id\":\"n\",", false},
        {"an array", "[1,2]", false},
        {"no id", R"({"modifyTime":1,"content":"c","itemID":""})", false},
        {"no modifyTime", R"({"id":"n","content":"c","itemID":""})", false},
        {"no content", R"({"id":"n","modifyTime":1,"itemID":""})", false},
        {"no itemID", R"({"id":"n","modifyTime":1,"content":"c"})", false},
        {"time as text", R"({"id":"n","modifyTime":"1","content":"c","itemID":""})", false},
        {"id as number", R"({"id":5,"modifyTime":1,"content":"c","itemID":""})", false},
        {"content null", R"({"id":"n","modifyTime":1,"content":null,"itemID":""})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoSavedNote::decode(c.bytes).has_value(), c.decodes) << c.name;
    const auto half = AutoSavedNote::decode(cases[1].bytes);
    ASSERT_TRUE(half);
    // 787.5 seconds are 13 minutes and 7.5 seconds.
    EXPECT_EQ(half->modifyTime, at("2001-01-01T00:13:07.500Z"));
}

TEST_F(NoteAutoSaveTest, EachLibraryHasItsOwnFolderAndRestoresOnlyItsOwnNotes) {
    const QString mine = NoteAutoSave::folderFor(*lib);
    const QString theirs = NoteAutoSave::folderFor(*other);
    EXPECT_EQ(mine, support.path() + "/note_autosave/" + lib->uuid());
    EXPECT_EQ(theirs, support.path() + "/note_autosave/" + other->uuid());
    // Fatal, because with a shared folder the two stores below would overwrite each other's
    // records and the remaining checks would mean nothing.
    ASSERT_NE(mine, theirs);

    const NoteAutoSave a(mine), b(theirs);
    ASSERT_TRUE(a.isValid() && b.isValid());
    EXPECT_TRUE(QFileInfo(mine).isDir());
    const QDateTime stored = at("2026-01-01T10:00:00Z");
    // A record must be newer than the stored note to be offered, so the records are dated two
    // seconds after it.
    const QDateTime later = stored.addSecs(2);
    // The notes list's unsaved new note has the same name in every library.
    EXPECT_EQ(a.write(record("new_id", "text of A", later)), NoteAutoSave::WriteResult::written);
    EXPECT_EQ(b.write(record("new_id", "text of B", later)), NoteAutoSave::WriteResult::written);
    EXPECT_EQ(a.write(record("onlyA", "only in A", later)), NoteAutoSave::WriteResult::written);

    EXPECT_EQ(a.restorable("new_id", stored).record->content, QStringLiteral("text of A"));
    EXPECT_EQ(b.restorable("new_id", stored).record->content, QStringLiteral("text of B"));
    // The record exists, but under the other library's folder, so here it counts as missing and
    // not as damaged.
    EXPECT_EQ(b.restorable("onlyA", stored).status, NoteAutoSave::ReadStatus::missing);
    EXPECT_EQ(a.restorable("onlyA", stored).record->content, QStringLiteral("only in A"));

    // Removing in one library leaves the other's record.
    a.remove("new_id");
    EXPECT_EQ(a.read("new_id").status, NoteAutoSave::ReadStatus::missing);
    EXPECT_EQ(b.read("new_id").status, NoteAutoSave::ReadStatus::ok);
}

TEST_F(NoteAutoSaveTest, RestoreTakesOnlyARecordStrictlyNewerAndKeepsADamagedOne) {
    const NoteAutoSave saves(NoteAutoSave::folderFor(*lib));
    const QDateTime stored = at("2026-01-01T10:00:00.500Z");
    using S = NoteAutoSave::ReadStatus;
    struct Case {
        const char* name;
        // Puts the state under test at the record's path; the case without a file does nothing.
        std::function<void(const QString& path)> prepare;
        S status;
        const char* content;
    };
    // Returns a function that holds its own copy of the time, because it is called later, from the
    // loop over the cases.
    const auto recordAt = [](const QDateTime& t) {
        return [t](const QString& path) { writeBytes(path, record("n", "saved text", t).encode()); };
    };
    // The first three cases surround the limit: with a stored time of .500 a record of .501 is
    // offered, one of .500 is not. A sound record that is too old reads as missing, not as
    // damaged. The unreadable case creates a directory where the record belongs, so opening it as
    // a file fails.
    const Case cases[] = {
        {"newer by a millisecond", recordAt(stored.addMSecs(1)), S::ok, "saved text"},
        {"same time", recordAt(stored), S::missing, nullptr},
        {"older", recordAt(stored.addSecs(-60)), S::missing, nullptr},
        {"no file", [](const QString&) {}, S::missing, nullptr},
        {"not JSON", [](const QString& p) { writeBytes(p, "\x00\x01garbage"); }, S::damaged, nullptr},
        {"a member missing",
         [](const QString& p) { writeBytes(p, R"({"id":"n","content":"c","itemID":""})"); }, S::damaged,
         nullptr},
        {"unreadable", [](const QString& p) { QDir().mkpath(p + "/inside"); }, S::damaged, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = saves.fileFor("n");
        // The path may hold a directory or a file, and each of these two calls removes just one of
        // the kinds.
        QDir(path).removeRecursively();
        QFile::remove(path);
        c.prepare(path);
        // Taken before the restore, so the check at the end of the loop also covers the case that
        // starts without a file.
        const bool existed = QFileInfo::exists(path);
        const auto r = saves.restorable("n", stored);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.record ? r.record->content : QString(), c.content ? QString(c.content) : QString());
        if (c.status == S::damaged) {
            EXPECT_FALSE(r.error.isEmpty());
        }
        // Restoring never removes a record, damaged or not.
        EXPECT_EQ(QFileInfo::exists(path), existed);
    }
}

TEST_F(NoteAutoSaveTest, AfterASaveOnlyARecordNoNewerIsRemoved) {
    const NoteAutoSave saves(NoteAutoSave::folderFor(*lib));
    const QDateTime saved = at("2026-01-01T10:00:00Z");
    using A = NoteAutoSave::AfterSave;
    struct Case {
        const char* name;
        std::function<void(const QString& path)> prepare;
        A outcome;
        bool fileStays;
    };
    const auto recordAt = [](const QDateTime& t) {
        return [t](const QString& path) { writeBytes(path, record("n", "text", t).encode()); };
    };
    // Here the limit is the time of the saved text. A record of the same time holds nothing newer
    // and goes, one from 1.5 seconds later holds typing that the save missed and stays. A damaged
    // record can't be dated, so it stays as well.
    const Case cases[] = {
        {"typed after the saved text", recordAt(saved.addMSecs(1500)), A::keptNewer, true},
        {"same time", recordAt(saved), A::removed, false},
        {"older", recordAt(saved.addSecs(-5)), A::removed, false},
        {"damaged", [](const QString& p) { writeBytes(p, "{"); }, A::keptDamaged, true},
        {"none", [](const QString&) {}, A::nothing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that keep their record leave a file behind. The damaged one comes right before the
        // case that needs no file at all.
        QFile::remove(saves.fileFor("n"));
        c.prepare(saves.fileFor("n"));
        EXPECT_EQ(saves.settleAfterSave("n", saved), c.outcome);
        EXPECT_EQ(QFileInfo::exists(saves.fileFor("n")), c.fileStays);
    }
}

TEST_F(NoteAutoSaveTest, WritingReplacesWholeAndSkipsAnEmptyText) {
    const QString folder = NoteAutoSave::folderFor(*lib);
    // A file where the folder belongs is replaced by the folder.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // The stray file takes the exact path of the library's folder; only the parent folder was made
    // above.
    writeBytes(folder, "stray");
    const NoteAutoSave saves(folder);
    ASSERT_TRUE(QFileInfo(folder).isDir());

    const QDateTime t = at("2026-01-01T10:00:00Z");
    EXPECT_EQ(saves.write(record("n", "first", t)), NoteAutoSave::WriteResult::written);
    EXPECT_EQ(saves.write(record("n", "second", t.addSecs(1))), NoteAutoSave::WriteResult::written);
    // An emptied note keeps its earlier record until a commit settles it.
    EXPECT_EQ(saves.write(record("n", "", t.addSecs(2))), NoteAutoSave::WriteResult::skippedEmpty);
    // The skipped write carried the latest time, yet neither its text nor its time replaced the
    // second record.
    EXPECT_EQ(saves.read("n").record->content, QStringLiteral("second"));
    // No temporary file is left beside the record.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"n.json"});

    // An ID that would name a file outside the folder names none.
    for (const char* id : {"../escape", ".", "..", "a/b", ""}) {
        // The path is refused as a whole rather than cleaned up, so two different IDs can't end up
        // on one file this way.
        EXPECT_TRUE(saves.fileFor(id).isEmpty()) << id;
        EXPECT_EQ(saves.write(record(id, "x", t)), NoteAutoSave::WriteResult::failed) << id;
    }
    // This is where "../escape" would have landed: one level above the library's folder, with the
    // record's extension added.
    EXPECT_FALSE(QFileInfo::exists(support.path() + "/note_autosave/escape.json"));
}

TEST_F(NoteAutoSaveTest, WithoutASupportFolderOrUuidThereIsNoFolder) {
    EXPECT_TRUE(NoteAutoSave::folderFor(QString()).isEmpty());
    // The library still has its UUID, so the missing support directory alone must be enough to
    // give no folder. TearDown sets the directory back.
    setAppSupportDirectory(QString());
    EXPECT_TRUE(NoteAutoSave::folderFor(*lib).isEmpty());
    const NoteAutoSave none(NoteAutoSave::folderFor(*lib));
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.write(record("n", "x", at("2026-01-01T10:00:00Z"))), NoteAutoSave::WriteResult::failed);
    // Without a folder a write reports failure, but a read reports a missing record, the same
    // answer as for a note that was never autosaved.
    EXPECT_EQ(none.read("n").status, NoteAutoSave::ReadStatus::missing);
}

} // namespace
} // namespace lv

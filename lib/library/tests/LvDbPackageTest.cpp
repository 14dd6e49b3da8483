/*
 * Checks the file-level rules of a library: how the id in a package becomes the name of a working
 * folder, which packages and attachment paths are accepted, how backups are described and pruned,
 * and how database files are hashed and copied. The id takes one path through several tests: it is
 * read from the package's id file, parsed as a UUID, written in base 36 and used as a folder under
 * libs in the working directory, where a marker file may lie. The working directory is static
 * state, so a test that depends on it sets its own first.
 */
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbBackup.h"
#include "lib/library/LvDbFiles.h"
#include "lib/store/LvDbError.h"
#include "lib/store/LvDbShutDownState.h"
#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lv {
namespace {

// Creates the parent folders first, since QFile does not, and truncates a file that is already
// there. ASSERT_TRUE in a void helper leaves only the helper: the failure is recorded, but the
// calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison
// shows which of the two happened.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The bytes are read as one big number, and the reversed flag makes the last byte the highest. The
// UUID ending in 01 is therefore 2 to the power 120 when reversed, which takes 24 base 36 digits,
// while the one starting with 01 is just 1. Short results are not padded, and zero gives no digit
// at all.
TEST(LvDbPackage, Base36OfUuidBytes) {
    struct Case {
        const char* uuid;
        bool reversed;
        const char* expected;
    };
    const Case cases[] = {
        {"00000000-0000-0000-0000-000000000001", true, "24q5bylddqo566k7npiubn5s"},
        {"01000000-0000-0000-0000-000000000000", true, "1"},
        {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true, "f5lxx1zz5pnorynqglhzmsp33"},
        {"00000000-0000-0000-0000-000000000001", false, "1"},
        {"00000000-0000-0000-0000-000000000000", false, ""},
    };
    for (const auto& c : cases) {
        const auto bytes = LvDbPackage::parseUuid(QString::fromLatin1(c.uuid));
        // Stops the test here on failure, because the next check dereferences the result.
        ASSERT_TRUE(bytes) << c.uuid;
        EXPECT_EQ(LvDbPackage::base36EncodedString(*bytes, c.reversed), QString::fromLatin1(c.expected))
            << c.uuid;
    }
}

TEST(LvDbPackage, LibraryFolderAcceptsOnlyWellFormedUuids) {
    QTemporaryDir dir;
    AppGroupContainer::setWorkingDir(dir.path());
    const auto lower = LvDbPackage::libraryFolder(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    ASSERT_TRUE(lower);
    // The folder name uses the reversed byte order: this is the first expected value of the base
    // 36 test.
    EXPECT_EQ(*lower, dir.path() + QStringLiteral("/libs/24q5bylddqo566k7npiubn5s"));
    // The letter case differs but the bytes are the same, so the spelling of an id cannot give one
    // library two folders.
    EXPECT_EQ(LvDbPackage::libraryFolder(QStringLiteral("abcdefab-0000-0000-0000-00000000000a")),
              LvDbPackage::libraryFolder(QStringLiteral("ABCDEFAB-0000-0000-0000-00000000000A")));
    // The result becomes part of a path, so a string that is not exactly a UUID gives no folder: a
    // line end, braces or the letter g, which is no hex digit, are enough to refuse it. The
    // all-zero UUID does parse, but it has no base 36 digits, so its folder would be libs itself.
    for (const char* bad :
         {"../../etc", "00000000-0000-0000-0000-000000000001\n", "{00000000-0000-0000-0000-000000000001}",
          "00000000-0000-0000-0000-000000000000", "0000000g-0000-0000-0000-000000000001", ""})
        EXPECT_FALSE(LvDbPackage::libraryFolder(QString::fromLatin1(bad))) << bad;
    // The log name takes the first seven characters of the last path component; a shorter name,
    // such as 1 below, is used whole.
    EXPECT_EQ(LvDbPackage::logNameForFolder(dir.path() + QStringLiteral("/libs/24q5bylddqo566k7npiubn5s")),
              QStringLiteral("[24q5byl] "));
    EXPECT_EQ(LvDbPackage::logNameForFolder(QStringLiteral("/x/1")), QStringLiteral("[1] "));
}

// The steps build on each other: folders are added one at a time until the check passes, and later
// each write replaces the id file left by the step before.
TEST(LvDbPackage, PackageCheckAndId) {
    QTemporaryDir dir;
    const QString noDb = dir.filePath(QStringLiteral("a.lvlib"));
    QDir().mkpath(noDb);
    // The ending .lvlib alone is not enough: without db.lvdocdb inside, the check throws.
    EXPECT_THROW(LvDbPackage::validateLibraryPackage(noDb), LvDbError);

    const QString other = dir.filePath(QStringLiteral("x"));
    QDir().mkpath(other + QStringLiteral("/db.lvdocdb"));
    // Caught by hand instead of with EXPECT_THROW because the code carried by the error matters
    // here, not just its type.
    try {
        LvDbPackage::validateLibraryPackage(other);
        FAIL() << "a folder without signs passed";
    } catch (const LvDbError& e) {
        EXPECT_EQ(e.code(), LvDbError::Code::notRecognized);
    }
    // With ntfiles beside the database the same folder passes, although its name still lacks the
    // ending.
    QDir().mkpath(other + QStringLiteral("/ntfiles"));
    EXPECT_NO_THROW(LvDbPackage::validateLibraryPackage(other));

    // No id file: a new one, written once and read back unchanged afterwards.
    const QString pkg = dir.filePath(QStringLiteral("b.lvlib"));
    QDir().mkpath(pkg + QStringLiteral("/db.lvdocdb"));
    const QString id = LvDbPackage::readOrCreateLibraryUUID(pkg);
    EXPECT_TRUE(LvDbPackage::parseUuid(id));
    EXPECT_EQ(readFile(pkg + QStringLiteral("/id")), id.toUtf8());
    EXPECT_EQ(LvDbPackage::readOrCreateLibraryUUID(pkg), id);

    // A trailing line end is trimmed; the letter case is kept.
    writeFile(pkg + QStringLiteral("/id"), "abcdefab-0000-0000-0000-00000000000a\n");
    EXPECT_EQ(LvDbPackage::readOrCreateLibraryUUID(pkg),
              QStringLiteral("abcdefab-0000-0000-0000-00000000000a"));

    // A UTF-8 byte order mark in front is dropped too. The literal is split in two because a hex
    // escape runs on over the hex digits that follow it: unsplit, the last escape would swallow
    // abcdefab.
    writeFile(pkg + QStringLiteral("/id"), "\xEF\xBB\xBF"
                                           "abcdefab-0000-0000-0000-00000000000b");
    EXPECT_EQ(LvDbPackage::readOrCreateLibraryUUID(pkg),
              QStringLiteral("abcdefab-0000-0000-0000-00000000000b"));

    // An id file that cannot be read or does not hold a UUID is never replaced.
    writeFile(pkg + QStringLiteral("/id"), "garbage");
    // The working folder is derived from the id, so a replaced id would cut the package off from
    // the working copy it had.
    EXPECT_THROW(LvDbPackage::readOrCreateLibraryUUID(pkg), LvDbError);
    EXPECT_EQ(readFile(pkg + QStringLiteral("/id")), QByteArray("garbage"));
    // An empty permission set takes away the right to read, but root can read anyway, so the
    // branch below is entered only where opening really fails.
    QFile::setPermissions(pkg + QStringLiteral("/id"), QFileDevice::Permissions());
    if (!QFile(pkg + QStringLiteral("/id")).open(QIODevice::ReadOnly)) { // not when running as root
        EXPECT_THROW(LvDbPackage::readOrCreateLibraryUUID(pkg), LvDbError);
        // Reading must be allowed again before the comparison, or readFile would return its marker
        // text instead of the content.
        QFile::setPermissions(pkg + QStringLiteral("/id"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(readFile(pkg + QStringLiteral("/id")), QByteArray("garbage"));
    }
}

// Eight threads ask for the id of a package that has none, so several may try to create the file
// together. One id has to win, and a thread that loses must return the winner's id, not the one it
// made.
TEST(LvDbPackage, OpensAtOnceOfAPackageWithoutIdAgreeOnOne) {
    QTemporaryDir dir;
    const QString pkg = dir.filePath(QStringLiteral("c.lvlib"));
    QDir().mkpath(pkg + QStringLiteral("/db.lvdocdb"));
    // Each thread writes its own element and the vector keeps its size, so no lock is needed and
    // the captured references stay valid. The ids are read only after the joins.
    std::vector<QString> ids(8);
    std::vector<std::thread> threads;
    for (auto& id : ids)
        threads.emplace_back([&] { id = LvDbPackage::readOrCreateLibraryUUID(pkg); });
    for (auto& t : threads)
        t.join();
    for (const auto& id : ids)
        EXPECT_EQ(id, ids.front());
    EXPECT_EQ(readFile(pkg + QStringLiteral("/id")), ids.front().toUtf8());
    // Hidden files are listed too, so a temporary file left behind by a losing thread would fail
    // the test.
    EXPECT_EQ(QDir(pkg).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("id")});
}

// The marker is found through the id, not the package path: .opening lies in the working folder
// that libraryFolder derives. The answer stays false while a link is missing, first the id file,
// then the marker.
TEST(LvDbPackage, FailedOpeningMarker) {
    QTemporaryDir dir;
    AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("work")));
    const QString pkg = dir.filePath(QStringLiteral("p.lvlib"));
    EXPECT_FALSE(LvDbPackage::isUserLibraryFailedOpening(pkg)); // no id
    writeFile(pkg + QStringLiteral("/id"), "00000000-0000-0000-0000-000000000001");
    EXPECT_FALSE(LvDbPackage::isUserLibraryFailedOpening(pkg));
    writeFile(*LvDbPackage::libraryFolder(QStringLiteral("00000000-0000-0000-0000-000000000001")) +
                  QStringLiteral("/.opening"),
              "1");
    EXPECT_TRUE(LvDbPackage::isUserLibraryFailedOpening(pkg));
    // The untrimmed id is malformed: no marker is found.
    writeFile(pkg + QStringLiteral("/id"), "00000000-0000-0000-0000-000000000001\n");
    // readOrCreateLibraryUUID would trim this line end; this lookup does not, although it reads
    // the same file.
    EXPECT_FALSE(LvDbPackage::isUserLibraryFailedOpening(pkg));
}

// Backslashes become slashes, dot segments are resolved, and the result must still lie below the
// assets or ntfiles folder it began with. So assets/./b/../a.pdf passes as assets/a.pdf,
// assets/../id is refused although it stays in the package, and ntfiles/../assets/a.pdf is refused
// although its target would be allowed by itself.
TEST(LvDbPackage, AttachmentPathsStayInsideThePackage) {
    const QString pkg = QStringLiteral("/lib/p.lvlib");
    struct Case {
        const char* stored;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"assets\\a.pdf", QStringLiteral("/lib/p.lvlib/assets/a.pdf")},
        {"ntfiles/n/x.png", QStringLiteral("/lib/p.lvlib/ntfiles/n/x.png")},
        {"assets/./b/../a.pdf", QStringLiteral("/lib/p.lvlib/assets/a.pdf")},
        {"assets", std::nullopt},
        {"assetsX/a", std::nullopt},
        {"/tmp/a", std::nullopt},
        {"", std::nullopt},
        {"assets/../../secret", std::nullopt},
        {"assets/../id", std::nullopt},
        {"ntfiles/../assets/a.pdf", std::nullopt},
        {"assets/../../../etc/passwd", std::nullopt},
        // The folder itself is no attachment: trashing one would take the folder.
        {"assets/", std::nullopt},
        {"assets/.", std::nullopt},
        {"assets/x/..", std::nullopt},
        {"ntfiles//./", std::nullopt},
    };
    // With false as the last argument the disk is not consulted, so /lib/p.lvlib need not exist.
    for (const auto& c : cases)
        EXPECT_EQ(LvDbPackage::expandAttachmentPath(pkg, QString::fromLatin1(c.stored), false), c.expected)
            << c.stored;
    // With true the file must exist as well: gone.pdf has a valid form but gives no path.
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("assets/here.pdf")), "x");
    EXPECT_TRUE(LvDbPackage::expandAttachmentPath(dir.path(), QStringLiteral("assets/here.pdf"), true));
    EXPECT_FALSE(LvDbPackage::expandAttachmentPath(dir.path(), QStringLiteral("assets/gone.pdf"), true));
}

// A raw value outside the enumeration yields no state: 4 is accepted as backingup, 5 and -1 are
// refused.
TEST(LvDbPackage, ShutDownStateFromRawValue) {
    EXPECT_EQ(lvDbShutDownStateFromRawValue(4), LvDbShutDownState::backingup);
    EXPECT_EQ(lvDbShutDownStateFromRawValue(0), LvDbShutDownState::none);
    EXPECT_FALSE(lvDbShutDownStateFromRawValue(5));
    EXPECT_FALSE(lvDbShutDownStateFromRawValue(-1));
}

TEST(LvDbBackup, MetaFields) {
    // Empty fields are skipped, so those after a gap move up. This text becomes v, 100, 3 and
    // 2048: the hash is 3, the item count 2048, and the size, now missing, shows a dash.
    const auto a = LibraryBackup::parseMeta(QStringLiteral("/b"), QStringLiteral("v,100,,3,2048"));
    EXPECT_EQ(a.uuid, QStringLiteral("v"));
    EXPECT_EQ(a.ctime, 100);
    EXPECT_EQ(a.hashDb, QStringLiteral("3"));
    EXPECT_EQ(a.itemCount, QStringLiteral("2048"));
    EXPECT_EQ(a.size, QStringLiteral("-"));
    // Missing fields have different fallbacks: 0 for the time, an empty string for the hash, a
    // dash for count and size.
    const auto b = LibraryBackup::parseMeta(QStringLiteral("/b"), QStringLiteral("v"));
    EXPECT_EQ(b.ctime, 0);
    EXPECT_EQ(b.hashDb, QString());
    EXPECT_EQ(b.itemCount, QStringLiteral("-"));
    EXPECT_EQ(b.size, QStringLiteral("-"));
    // A time that is not a number counts as 0 and raises no error; blanks and the line end around
    // count and size are trimmed.
    const auto c = LibraryBackup::parseMeta(QStringLiteral("/b"), QStringLiteral("v,x,0badf00d, 7 ,9\n"));
    EXPECT_EQ(c.ctime, 0);
    EXPECT_EQ(c.itemCount, QStringLiteral("7"));
    EXPECT_EQ(c.size, QStringLiteral("9"));
}

// The eight newest stay whatever their age, and beyond them a backup goes once it is too old. With
// ten, of which the ninth is young and the tenth old, nine stay.
TEST(LvDbBackup, PruningKeepsEightAndTheYoung) {
    const qint64 now = 10'000'000;
    // The age limit is tested on both sides: an age of 604800 still counts as young, 604801 as
    // old.
    const qint64 old = now - 604801;
    const qint64 young = now - 604800;
    struct Case {
        const char* name;
        std::vector<qint64> times; // newest first
        size_t kept;
    };
    const Case cases[] = {
        {"eight old stay", {old, old, old, old, old, old, old, old}, 8},
        {"ten, two oldest old", {now, now, now, now, now, now, now, now, old, old}, 8},
        {"ten, oldest old, next young", {now, now, now, now, now, now, now, now, young, old}, 9},
        {"ten, oldest young", {now, now, now, now, now, now, now, now, now, young}, 10},
        {"twelve all old", {old, old, old, old, old, old, old, old, old, old, old, old}, 8},
    };
    for (const auto& c : cases) {
        // The folders are named by index, and the names repeat from case to case, so each case
        // gets its own parent folder.
        QTemporaryDir dir;
        std::vector<LibraryBackup> backups;
        for (size_t i = 0; i < c.times.size(); ++i) {
            LibraryBackup b;
            b.backupUrl = dir.filePath(QString::number(i));
            QDir().mkpath(b.backupUrl);
            b.ctime = c.times[i];
            backups.push_back(b);
        }
        LvDbBackups::prune(backups, now);
        EXPECT_EQ(backups.size(), c.kept) << c.name;
        // Pruning deletes folders as well as list entries. As the list runs from newest to oldest,
        // the folders with an index below kept must remain and the rest must be gone.
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::number(i))), i < c.kept) << c.name << " " << i;
    }
}

// cbf43926 is the well-known CRC-32 check value of the digits 1 to 9. An empty file gives eight
// zeros and a missing one an empty string, so a caller can tell them apart.
TEST(LvDbFiles, Crc32Hash) {
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("empty")), "");
    writeFile(dir.filePath(QStringLiteral("digits")), "123456789");
    EXPECT_EQ(LvDbFiles::getFileHash(dir.filePath(QStringLiteral("empty"))), QStringLiteral("00000000"));
    EXPECT_EQ(LvDbFiles::getFileHash(dir.filePath(QStringLiteral("digits"))), QStringLiteral("cbf43926"));
    EXPECT_EQ(LvDbFiles::getFileHash(dir.filePath(QStringLiteral("none"))), QString());
}

TEST(LvDbFiles, CopyDatabaseReplacesBothFilesAndDropsStaleLog) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src"));
    const QString dst = dir.filePath(QStringLiteral("dst"));
    writeFile(LvDbFiles::mainFile(src), "new main");
    writeFile(LvDbFiles::mainFile(dst), "old main");
    writeFile(LvDbFiles::walFile(dst), "old wal");
    // The source has no log, so the target's old one must go: SQLite could otherwise replay pages
    // of the old database over the new main file.
    LvDbFiles::copyDatabase(src, dst, false);
    EXPECT_EQ(readFile(LvDbFiles::mainFile(dst)), QByteArray("new main"));
    EXPECT_FALSE(QFileInfo::exists(LvDbFiles::walFile(dst)));

    writeFile(LvDbFiles::walFile(src), "new wal");
    LvDbFiles::copyDatabase(src, dst, false);
    EXPECT_EQ(readFile(LvDbFiles::walFile(dst)), QByteArray("new wal"));
    // The exact list also shows that no temporary file stays behind under a visible name.
    EXPECT_EQ(QDir(LvDbFiles::databaseFolder(dst)).entryList(QDir::Files),
              (QStringList{QStringLiteral("db.sqlite3"), QStringLiteral("db.sqlite3-wal")}));

    // A missing source main file fails; with removal the target goes, without it stays intact.
    const QString empty = dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(empty);
    // The call without removal comes first, while there is still a target to find intact; the call
    // with true then deletes dst as a whole.
    EXPECT_THROW(LvDbFiles::copyDatabase(empty, dst, false), LvDbError);
    EXPECT_EQ(readFile(LvDbFiles::mainFile(dst)), QByteArray("new main"));
    EXPECT_THROW(LvDbFiles::copyDatabase(empty, dst, true), LvDbError);
    EXPECT_FALSE(QFileInfo::exists(dst));
}

} // namespace
} // namespace lv

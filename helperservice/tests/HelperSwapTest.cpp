// The helper swap on real folders and real zip archives, and the service's
// checks of who and what it swaps.
#include "helperservice/HelperService.h"
#include "cmake/support/ReadFaults.h"
#include "helperservice/HelperSwap.h"

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <future>

namespace lv {
namespace {

// The mode carries the file type as well as the permissions, so one struct describes regular
// files, folders and links. For a link the data is its target.
struct Entry {
    QString name;
    QByteArray data;
    mode_t mode = S_IFREG | 0644;
};

// A zip archive written with libzip, entries stored so that tests can touch their bytes.
void makeZip(const QString& path, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_TRUE(zip);
    for (const Entry& e : entries) {
        const QByteArray name = e.name.toUtf8();
        zip_int64_t index;
        if (S_ISDIR(e.mode)) {
            index = zip_dir_add(zip, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument of zip_source_buffer gives the buffer to libzip, which releases it
            // with free; hence malloc and not the QByteArray's own memory. The extra byte keeps
            // the allocation above zero for an empty entry.
            char* copy = static_cast<char*>(malloc(size_t(e.data.size()) + 1));
            memcpy(copy, e.data.constData(), size_t(e.data.size()));
            zip_source_t* source = zip_source_buffer(zip, copy, zip_uint64_t(e.data.size()), 1);
            index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(index, 0) << zip_strerror(zip);
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        // The counterpart of the shift in unpack: the mode goes into the upper 16 bits, marked as
        // coming from Unix.
        zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(e.mode) << 16);
    }
    // libzip reads the sources and writes the archive only now, so a write error shows up here and
    // not at the calls above.
    ASSERT_EQ(zip_close(zip), 0);
}

// A small helper bundle with one entry of each kind that unpack treats differently: a folder, a
// plain file, an executable and a relative link. The version text in Info.plist later tells which
// bundle lies at a path.
std::vector<Entry> helperEntries(const QString& version) {
    return {{QStringLiteral("Contents/"), {}, S_IFDIR | 0755},
            {QStringLiteral("Contents/Info.plist"), ("version " + version).toUtf8()},
            {QStringLiteral("Contents/MacOS/LorvaneHelper"), "#!/bin/sh\n", S_IFREG | 0755},
            {QStringLiteral("Contents/Resources/link"), "../Info.plist", S_IFLNK | 0777}};
}

// A file that cannot be opened reads as an empty string, which differs from every expected version
// text, so a missing bundle fails the comparison.
QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes the same Info.plist text as helperEntries does, so installed and unpacked bundles can be
// told apart by the version alone.
void makeBundle(const QString& path, const QString& version) {
    QDir().mkpath(path + QStringLiteral("/Contents"));
    QFile f(path + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("version " + version).toUtf8());
}

class HelperSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        items_ = dir_.path() + QStringLiteral("/LoginItems");
        dest_ = items_ + QStringLiteral("/LorvaneHelper.app");
        // The service test's accepted case depends on this name being the staging folder name that
        // HelperService uses.
        staging_ = items_ + QStringLiteral("/newver");
        QDir().mkpath(staging_);
        // The archive has no zip extension; libzip goes by the content.
        archive_ = staging_ + QStringLiteral("/helper.2");
    }
    QString at(const QString& name) const { return items_ + u'/' + name; }

    QTemporaryDir dir_;
    QString items_, dest_, staging_, archive_;
};

TEST_F(HelperSwapTest, MovesBundlesByTheLayout) {
    struct Case {
        const char* name;
        QStringList before;  // bundles present, each holding its own name as version
        QStringList after;   // name -> the version it then holds ("name=version")
    };
    const std::vector<Case> cases = {
        {"first installation", {}, {"LorvaneHelper.app=2"}},
        {"previous copy kept", {"LorvaneHelper.app"}, {"LorvaneHelper.app=2", "LorvaneHelper.old.app=LorvaneHelper.app"}},
        {"older copies renumbered",
         {"LorvaneHelper.app", "LorvaneHelper.old.app", "LorvaneHelper.1.old"},
         {"LorvaneHelper.app=2", "LorvaneHelper.old.app=LorvaneHelper.app", "LorvaneHelper.1.old=LorvaneHelper.1.old",
          "LorvaneHelper.2.old=LorvaneHelper.old.app"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty LoginItems folder, so that bundles kept by the case
        // before do not take part in the numbering.
        QDir(items_).removeRecursively();
        QDir().mkpath(staging_);
        makeZip(archive_, helperEntries(QStringLiteral("2")));
        for (const QString& b : c.before)
            makeBundle(at(b), b);
        // The swap returns an optional error, so false means success.
        ASSERT_FALSE(HelperSwap::swap(archive_, dest_));
        for (const QString& expected : c.after) {
            // The expectation LorvaneHelper.2.old=LorvaneHelper.old.app splits at the equals sign:
            // the bundle now named .2.old has to hold the version written into the one that was
            // named .old.app. In that case .1.old was taken, so it stays in place and the older
            // copy gets the next number.
            const QString name = expected.section(u'=', 0, 0);
            EXPECT_EQ(read(at(name) + QStringLiteral("/Contents/Info.plist")),
                      QStringLiteral("version ") + expected.section(u'=', 1));
        }
        // The fresh folder became the installed bundle by a rename, so nothing may remain under
        // its working name.
        EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("LorvaneHelper.new"))));
        // A first installation has no previous bundle to keep.
        if (c.before.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("LorvaneHelper.old.app"))));
        }
    }
    // Permissions and links come through.
    EXPECT_TRUE(QFileInfo(dest_ + QStringLiteral("/Contents/MacOS/LorvaneHelper")).isExecutable());
    // symLinkTarget gives an absolute path: ../Info.plist counted from Contents/Resources is
    // Contents/Info.plist. It lies under the final name, which shows that the link survived the
    // rename from the .new folder.
    EXPECT_EQ(QFileInfo(dest_ + QStringLiteral("/Contents/Resources/link")).symLinkTarget(),
              dest_ + QStringLiteral("/Contents/Info.plist"));
}

TEST_F(HelperSwapTest, BadArchivesLeaveTheInstalledBundleUntouched) {
    // The reason is a piece of text that the error's failure reason has to contain, so a case
    // cannot pass by failing for a different cause.
    struct Case {
        const char* name;
        const char* reason;
        std::function<void(const QString&)> make;
    };
    const std::vector<Case> cases = {
        {"not an archive", "", [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("this is no zip archive");
         }},
        {"entry climbing out", "leaves", [](const QString& p) { makeZip(p, {{QStringLiteral("../../evil"), "x"}}); }},
        {"entry climbing out inside", "leaves", [](const QString& p) {
             // The name begins inside the folder, so looking at its first part is not enough; the
             // levels have to be counted.
             makeZip(p, {{QStringLiteral("Contents/../../evil"), "x"}});
         }},
        {"absolute entry", "leaves", [](const QString& p) { makeZip(p, {{QStringLiteral("/tmp/lv-evil"), "x"}}); }},
        {"link leaving the folder", "Link leaves", [](const QString& p) {
             // The link lies one level down, in Contents, so the second of the four ".." already
             // has nothing left to drop.
             makeZip(p, {{QStringLiteral("Contents/out"), "../../../..", S_IFLNK | 0777}});
         }},
        {"absolute link", "Link leaves", [](const QString& p) { makeZip(p, {{QStringLiteral("etc"), "/etc", S_IFLNK | 0777}}); }},
        {"bad CRC", "CRC", [](const QString& p) {
             makeZip(p, {{QStringLiteral("Contents/Info.plist"), "CRCPAYLOAD-version-2"}});
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             QByteArray bytes = f.readAll();
             const qsizetype at = bytes.indexOf("CRCPAYLOAD");
             ASSERT_GE(at, 0);
             // One stored byte changes while the length and the recorded checksum stay, so the
             // archive still opens and the damage shows only when the entry is read. Whether
             // libzip or the comparison in unpack notices it, the reason contains CRC.
             bytes[at] = 'X';
             // readAll left the position at the end, where the write would append a second copy.
             f.seek(0);
             f.write(bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(items_).removeRecursively();
        QDir().mkpath(staging_);
        // An installed version 1 makes it visible whether a failed swap touched the bundle.
        makeBundle(dest_, QStringLiteral("1"));
        c.make(archive_);
        const auto error = HelperSwap::swap(archive_, dest_);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->failureReason().contains(QLatin1String(c.reason))) << qPrintable(error->failureReason());
        EXPECT_EQ(read(dest_ + QStringLiteral("/Contents/Info.plist")), QStringLiteral("version 1"));
        EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("LorvaneHelper.new"))));
        // Unpacking fails before the first bundle is moved, so the installed one was not even set
        // aside for a while.
        EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("LorvaneHelper.old.app"))));
        // ../../evil counted from LoginItems/LorvaneHelper.new would land here, beside the
        // LoginItems folder.
        EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/evil")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/lv-evil")));
    }
}

TEST_F(HelperSwapTest, FailedLastMovePutsEveryBundleBack) {
    makeZip(archive_, helperEntries(QStringLiteral("2")));
    makeBundle(dest_, QStringLiteral("1"));
    makeBundle(at(QStringLiteral("LorvaneHelper.old.app")), QStringLiteral("0"));
    // Only the move out of the .new folder fails. By then version 0 has gone to .1.old and version
    // 1 to .old.app; the undo moves do not start from .new, so the hook lets them through, and
    // version 1 returns first, then version 0.
    const auto error = HelperSwap::swap(archive_, dest_, [](const QString& from, const QString& to) {
        return from.endsWith(QStringLiteral(".new")) ? false : HelperSwap::rename(from, to);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(read(dest_ + QStringLiteral("/Contents/Info.plist")), QStringLiteral("version 1"));
    EXPECT_EQ(read(at(QStringLiteral("LorvaneHelper.old.app/Contents/Info.plist"))), QStringLiteral("version 0"));
    // The number given to the older copy has to be free again, or the undo has stopped halfway.
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("LorvaneHelper.1.old"))));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("LorvaneHelper.new"))));
}

TEST_F(HelperSwapTest, ServiceSwapsOnlyItsOwnHelperFromItsStagingFolder) {
    const QString other = dir_.path() + QStringLiteral("/Other.app");
    // The same content as the staged archive, so the refusal can come only from where the file
    // lies.
    const QString loose = dir_.path() + QStringLiteral("/helper.2");
    makeZip(archive_, helperEntries(QStringLiteral("2")));
    makeZip(loose, helperEntries(QStringLiteral("2")));
    makeBundle(dest_, QStringLiteral("1"));
    makeBundle(other, QStringLiteral("1"));
    qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
    HelperService service(dest_, std::make_shared<LvLog>(QStringLiteral("helper_xpc"), false));
    // Turns the callback into a return value. A refusal is answered during the call, a success
    // about 350 ms later from another thread, so get waits; that wait also keeps the promise alive
    // until the reply has used it.
    auto call = [&](const QString& archive, const QString& dest) {
        std::promise<std::pair<bool, std::optional<xpc::NSError>>> done;
        service.upgradeHelperWithNewVersion(QUrl::fromLocalFile(archive), QUrl::fromLocalFile(dest),
                                            [&](bool ok, std::optional<xpc::NSError> e) { done.set_value({ok, e}); });
        return done.get_future().get();
    };
    struct Case {
        const char* name;
        QString archive, dest;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"another bundle", archive_, other, false},
        {"archive outside the staging folder", loose, dest_, false},
        {"own helper from its staging folder", archive_, dest_, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [ok, error] = call(c.archive, c.dest);
        EXPECT_EQ(ok, c.ok);
        // An error has to come with a refusal and must be absent on success, so the two reply
        // arguments are checked against each other.
        EXPECT_EQ(error.has_value(), !c.ok);
    }
    // The archive offered for this bundle was valid, so the unchanged version shows that the
    // refusal came before any move.
    EXPECT_EQ(read(other + QStringLiteral("/Contents/Info.plist")), QStringLiteral("version 1"));
    EXPECT_EQ(read(dest_ + QStringLiteral("/Contents/Info.plist")), QStringLiteral("version 2"));
}

TEST(EndnotePreferencesTest, StyleListReplacesItsKeyAndKeepsTheOthers) {
    QTemporaryDir dir;
    // The config folder does not exist yet, so the first setValue also has to create it.
    const QString file = dir.path() + QStringLiteral("/config/com.ThomsonResearchSoft.EndNote.plist");
    ASSERT_TRUE(EndnotePreferences::setValue(file, QStringLiteral("other"), QStringLiteral("kept")));
    ASSERT_TRUE(EndnotePreferences::setValue(file, EndnotePreferences::favoriteStylesKey,
                                             QStringList{QStringLiteral("APA"), QStringLiteral("MLA")}));
    // A second list under the same key replaces the first and is not added to it.
    ASSERT_TRUE(EndnotePreferences::setValue(file, EndnotePreferences::favoriteStylesKey,
                                             QStringList{QStringLiteral("Chicago")}));
    const QVariantMap values = EndnotePreferences::read(file);
    EXPECT_EQ(values.value(QStringLiteral("other")).toString(), QStringLiteral("kept"));
    // The same list again writes nothing: the file keeps the time it had.
    const QDateTime earlier = QFileInfo(file).lastModified().addSecs(-60);
    {
        // The time is set back by a minute because a rewrite right after the last one could
        // otherwise leave a time too close to tell apart. The block closes the file before
        // setValue opens it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) &&
                    f.setFileTime(earlier, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(EndnotePreferences::setValue(file, EndnotePreferences::favoriteStylesKey,
                                             QStringList{QStringLiteral("Chicago")}));
    // A rewrite would put a new file with the present time in its place.
    EXPECT_EQ(QFileInfo(file).lastModified(), earlier);
    EXPECT_EQ(values.value(EndnotePreferences::favoriteStylesKey).toStringList(), QStringList{QStringLiteral("Chicago")});
    // A file that is not a property list is replaced, not trusted.
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("garbage");
    broken.close();
    // Text that does not parse gives no dictionary but is not reported as a failed read, so
    // setValue starts afresh. The empty list is still stored, as an empty array, and its key is
    // present afterwards.
    ASSERT_TRUE(EndnotePreferences::setValue(file, EndnotePreferences::favoriteStylesKey, QStringList{}));
    EXPECT_TRUE(EndnotePreferences::read(file).contains(EndnotePreferences::favoriteStylesKey));
}

TEST(EndnotePreferencesTest, AFileThatCannotBeReadIsNotWrittenOver) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "skipped as root: root reads every file";
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/com.ThomsonResearchSoft.EndNote.plist");
    ASSERT_TRUE(EndnotePreferences::setValue(file, QStringLiteral("other"), QStringLiteral("kept")));
    // With write permission alone the file exists but does not open for reading, which readPlist
    // reports as failed.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::WriteOwner));
    EXPECT_FALSE(EndnotePreferences::setValue(file, EndnotePreferences::favoriteStylesKey, QStringList{}));
    // Read permission has to return before the check, since read gives an empty map for a file it
    // cannot open.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QVariantMap values = EndnotePreferences::read(file);
    EXPECT_EQ(values.value(QStringLiteral("other")).toString(), QStringLiteral("kept"));
    EXPECT_FALSE(values.contains(EndnotePreferences::favoriteStylesKey));
}

// The child of the next test: writes the style list into LV_ENDNOTE_FILE while
// reads of it fail.
TEST(EndnotePreferencesReadFaultChild, SetValue) {
    // In an ordinary run of all tests this one is skipped, as it has a meaning only while reads
    // are made to fail.
    if (!test::isReadFaultChild())
        GTEST_SKIP() << "runs only as the child of the read-error tests";
    // The path comes through the environment because a test body receives no arguments.
    const bool written = EndnotePreferences::setValue(qEnvironmentVariable("LV_ENDNOTE_FILE"),
                                                      EndnotePreferences::favoriteStylesKey,
                                                      QStringList{QStringLiteral("APA")});
    // The child makes no assertion of its own; it prints the result for the parent to look up
    // under WRITTEN.
    std::printf("WRITTEN %s\n", written ? "yes" : "no");
}

// The file opens, then its read fails: the style list is not written over the
// owner's other keys (as root too, unlike a file without read permission).
TEST(EndnotePreferencesTest, AFileWhoseReadFailsAfterOpeningIsNotWrittenOver) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/com.ThomsonResearchSoft.EndNote.plist");
    ASSERT_TRUE(EndnotePreferences::setValue(file, QStringLiteral("other"), QStringLiteral("kept")));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are kept for comparison, which would also reveal a rewrite that leaves the same
    // keys but changes the text.
    const QByteArray before = f.readAll();
    f.close();
    // The first argument is the suite and test name of the child above, so renaming that test
    // means changing this string too.
    const QByteArray out =
        test::runWithReadFaults(QStringLiteral("EndnotePreferencesReadFaultChild.SetValue"), {file},
                                {{QStringLiteral("LV_ENDNOTE_FILE"), file}});
    // The child has to have printed no: the file opened, the read error set failed, and setValue
    // returned before building a dictionary.
    EXPECT_EQ(test::printedValue(out, "WRITTEN"), QStringLiteral("no")) << out.constData();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

} // namespace
} // namespace lv

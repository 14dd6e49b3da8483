/*
 * Tests the preferences kept per folder as one JSON object in ".localpref". Decoding is all or
 * nothing: one bad member gives nullopt, which the folder reader turns into a complete set of
 * defaults. Reading a folder also changes it, because an older "local.pref" is either moved to the
 * new name or deleted. The file tests each work in a temporary folder of their own.
 */
#include "lib/prefs/LocalPreference.h"

#include "lib/util/tests/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace lv {
namespace {

using test::writeFile;
using test::readFile;

// Puts entries in both filters and both lists, so that losing one in a round trip fails the
// comparison. Its "/tag/t1" also tells it apart from the "/archive" of kComplete in the folder
// test.
LocalPreference sample() {
    LocalPreference value;
    value.lastSelect = "/tag/t1";
    value.lastAuthorSelectFilter = {{"au0", {"Smith, J", "Doe, A"}}};
    value.lastSourceSelectFilter = {{"container", {"Nature"}}};
    value.selectedItems = {"i1", "i2"};
    value.tableShowKeyword = true;
    value.recentQuickAccess = {"q"};
    return value;
}

// The unknown member must be ignored by decoding. It also helps the folder test, since a migration
// that re-encoded the record would lose it and no longer match these bytes.
const QByteArray kComplete =
    R"({"lastSelect":"/archive","lastAuthorSelectFilter":{},"lastSourceSelectFilter":{},"selectedItems":["a"],
        "tableShowKeyword":false,"recentQuickAccess":[],"unknown":1})";

TEST(LocalPreference, RoundTripsTheSixMembers) {
    const LocalPreference value = sample();
    const QByteArray data = value.encode();
    // QJsonObject gives its keys sorted, so the expected list is alphabetical.
    EXPECT_EQ(QJsonDocument::fromJson(data).object().keys(),
              QStringList({"lastAuthorSelectFilter", "lastSelect", "lastSourceSelectFilter",
                           "recentQuickAccess", "selectedItems", "tableShowKeyword"}));
    EXPECT_FALSE(data.contains('\n'));
    EXPECT_EQ(LocalPreference::decode(data), value);
}

TEST(LocalPreference, AnyMissingOrMistypedMemberRejectsTheWholeFile) {
    // If the untouched record did not decode, the nullopt results below would prove nothing.
    ASSERT_TRUE(LocalPreference::decode(kComplete).has_value());
    EXPECT_EQ(LocalPreference::decode(kComplete)->lastSelect, u"/archive");
    QJsonObject complete = QJsonDocument::fromJson(kComplete).object();
    for (const char* key : {"lastSelect", "lastAuthorSelectFilter", "lastSourceSelectFilter", "selectedItems",
                            "tableShowKeyword", "recentQuickAccess"}) {
        QJsonObject missing = complete;
        missing.remove(QString::fromUtf8(key));
        EXPECT_EQ(LocalPreference::decode(QJsonDocument(missing).toJson()), std::nullopt) << key;
        QJsonObject mistyped = complete;
        // The number 1 is the wrong type for all six members, so it must not pass as true for
        // "tableShowKeyword" either.
        mistyped[QString::fromUtf8(key)] = 1;
        EXPECT_EQ(LocalPreference::decode(QJsonDocument(mistyped).toJson()), std::nullopt) << key;
    }
    // The filter is an object and its entry an array, as required, yet the number inside that
    // array is enough to reject the record.
    EXPECT_EQ(LocalPreference::decode(R"({"lastSelect":"/x","lastAuthorSelectFilter":{"a":[1]},
        "lastSourceSelectFilter":{},"selectedItems":[],"tableShowKeyword":false,"recentQuickAccess":[]})"),
              std::nullopt);
    EXPECT_EQ(LocalPreference::decode("garbage"), std::nullopt);
}

TEST(LocalPreference, ReadingAFolder) {
    const struct {
        const char* name;
        std::optional<QByteArray> current;
        std::optional<QByteArray> legacy;
        const char* lastSelect;
        bool legacyLeft;
    } cases[] = {
        {"first open", std::nullopt, std::nullopt, "/all", false},
        {"only legacy is moved", std::nullopt, kComplete, "/archive", false},
        {"both: legacy deleted", sample().encode(), kComplete, "/tag/t1", false},
        {"missing member gives all defaults",
         R"({"lastSelect":"/archive","lastAuthorSelectFilter":{},"lastSourceSelectFilter":{},
             "selectedItems":["a"],"tableShowKeyword":true})",
         std::nullopt, "/all", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QDir folder(dir.path());
        if (c.current)
            writeFile(folder.filePath(".localpref"), *c.current);
        if (c.legacy)
            writeFile(folder.filePath("local.pref"), *c.legacy);
        // Migration happens inside this call, so the checks on both files have to come after it.
        const LocalPreference value = LocalPreference::readFromFolder(dir.path());
        EXPECT_EQ(value.lastSelect, QString::fromUtf8(c.lastSelect));
        EXPECT_EQ(QFile::exists(folder.filePath("local.pref")), c.legacyLeft);
        // With no current file, the legacy bytes must arrive under the new name unchanged.
        if (c.legacy && !c.current) {
            EXPECT_EQ(readFile(folder.filePath(".localpref")), *c.legacy);
        }
        // Here "recentQuickAccess" is absent, so even the readable "/archive" is given up for
        // "/all".
        if (QString(c.name).startsWith("missing")) {
            EXPECT_EQ(value, LocalPreference{});
        }
    }
}

TEST(LocalPreference, WritesByReplacingTheFile) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(".localpref");
    writeFile(path, "old content that is longer than the new one ......................................");
    const LocalPreference value = sample();
    ASSERT_TRUE(value.writeTo(path));
    EXPECT_EQ(LocalPreference::decode(readFile(path)), value);
    // QDir::Hidden is needed to list a dot file. The single entry shows that no temporary file
    // stays behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({".localpref"}));
    EXPECT_FALSE(value.writeTo(QDir(dir.path()).filePath("missing/.localpref")));
}

} // namespace
} // namespace lv

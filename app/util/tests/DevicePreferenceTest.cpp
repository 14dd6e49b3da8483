/*
 * Runs the device preferences against a real file in a temporary directory: defaults, bad content,
 * migration, change signals and saving. A typical test takes the encoded defaults with one key
 * altered, opens a DevicePreference on them and looks at the payload, then at the JSON written
 * back. The second constructor argument is the save delay in milliseconds. Tests that pass 60000
 * keep the timed save out of the way, so what they find on disk comes from their own writes,
 * persist() or savePendingNow().
 */
#include "app/util/DevicePreference.h"

#include "app/util/AppGlobals.h"
#include "app/util/tests/AppTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lv {
namespace {

using Payload = DevicePreference::Payload;

// Each test gets a fresh directory, so no file is left over from the one before. test::app()
// supplies the event loop that delayed saves need and points HOME at a temporary folder.
class DevicePreferenceTest : public ::testing::Test {
protected:
    void SetUp() override { test::app(); }

    QString path() const { return dir.filePath(QStringLiteral(".deviceconf")); }
    void write(const QByteArray& bytes) const {
        QFile f(path());
        // A failed ASSERT here returns from write() only; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and one that isn't a JSON object both read as an empty object.
    QJsonObject stored() const {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    // Gives the default payload as JSON with one key changed. Undefined removes the key, while
    // Null writes an explicit null; the two cases are tested apart.
    static QByteArray defaultsWith(const char* key, const QJsonValue& value) {
        QJsonObject o = QJsonDocument::fromJson(DevicePreference::encode(Payload{}).value()).object();
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), value);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

    QTemporaryDir dir;
};

TEST_F(DevicePreferenceTest, FirstStartWritesTheDefaultsAfterTheDelay) {
    DevicePreference prefs(path(), 50);
    EXPECT_EQ(prefs.payload(), Payload{});
    // The save waits for its 50 ms and for the event loop, which runs only inside waitUntil().
    EXPECT_FALSE(QFile::exists(path()));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(path()); }));
    const QJsonObject o = stored();
    // A new key that is written by default raises this count. Optionals without a value are left
    // out of the file, which the loop below checks by name.
    EXPECT_EQ(o.size(), 37);
    for (const QString& key : o.keys())
        EXPECT_FALSE(key.startsWith(u'_') || key == QStringLiteral("tableAlternateRowColor") ||
                     key == QStringLiteral("tableBorderColor"))
            << key.toStdString();
}

TEST_F(DevicePreferenceTest, ReadingTakesEachGoodKeyAndDefaultsOnlyTheBadOnes) {
    struct Case {
        const char* name;
        QByteArray file;
        bool showSidebar; // the file says false everywhere it is readable
        DevicePreference::TablePanelTab tab;
        double rowHeight;
    };
    using Tab = DevicePreference::TablePanelTab;
    // Gives the neighbouring keys values other than their defaults, to show that they were read
    // and not just filled in. The key under test is skipped, or its bad value would be
    // overwritten. For "mistyped key" the row height falls back to 18, while the tab still reads 2
    // as note and the sidebar stays false.
    auto base = [](const char* key, QJsonValue value) {
        QJsonObject o = QJsonDocument::fromJson(defaultsWith(key, value)).object();
        o.insert(QStringLiteral("showSidebar"), false);
        if (QLatin1String(key) != QLatin1String("tableRowHeight"))
            o.insert(QStringLiteral("tableRowHeight"), 30);
        if (QLatin1String(key) != QLatin1String("tablePanelTab"))
            o.insert(QStringLiteral("tablePanelTab"), 2);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    const Case cases[] = {
        {"complete", base("editorFontName", "Serif"), false, Tab::note, 30},
        {"missing key", base("tableRowHeight", QJsonValue::Undefined), false, Tab::note, 18},
        {"panel tab 7", base("tablePanelTab", 7), false, Tab::overview, 30},
        {"mistyped key", base("tableRowHeight", "tall"), false, Tab::note, 18},
    };
    for (const auto& c : cases) {
        write(c.file);
        DevicePreference prefs(path(), 60000);
        EXPECT_EQ(prefs.payload().showSidebar, c.showSidebar) << c.name;
        EXPECT_EQ(prefs.payload().tablePanelTab, c.tab) << c.name;
        EXPECT_EQ(prefs.payload().tableRowHeight, c.rowHeight) << c.name;
    }
}

// Positive sizes are clamped: 1e308 becomes 128 and 0.5 becomes 6. Zero and negative sizes count
// as bad values and give the default 14, not the lower limit.
TEST_F(DevicePreferenceTest, TheEditorFontSizeIsBroughtIntoItsRange) {
    // From 6 to 128 points.
    const std::pair<double, double> cases[] = {{1e308, 128}, {0.5, 6}, {-3, 14}, {0, 14}, {17.5, 17.5}};
    for (const auto& [stored, read] : cases) {
        const auto decoded = DevicePreference::decode(defaultsWith("editorFontSize", stored));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->payload.editorFontSize, read) << stored;
    }
}

TEST_F(DevicePreferenceTest, UnknownMembersStayAndNullReadsAsAbsent) {
    QJsonObject o = QJsonDocument::fromJson(defaultsWith("_citationForWord", QJsonValue::Null)).object();
    // A member this program doesn't know has to survive reading and saving, or settings written by
    // another version would be lost.
    o.insert(QStringLiteral("futureSetting"), 42);
    write(QJsonDocument(o).toJson());
    DevicePreference prefs(path(), 60000);
    // The accessor gives false for an absent value; the next line checks that the null was not
    // stored as a real false.
    EXPECT_FALSE(prefs.payload().citationForWord());
    EXPECT_FALSE(prefs.payload()._citationForWord.has_value());
    // Writes at once instead of waiting for the delay. The null key is not written back.
    prefs.persist();
    EXPECT_EQ(stored().value(QStringLiteral("futureSetting")).toInt(), 42);
    EXPECT_FALSE(stored().contains(QStringLiteral("_citationForWord")));
}

TEST_F(DevicePreferenceTest, AnUnreadableFileIsMovedAside) {
    write("not json {");
    DevicePreference prefs(path(), 60000);
    EXPECT_EQ(prefs.payload(), Payload{});
    // The defaults are still waiting for their delayed save, so nothing has taken the old path
    // yet.
    EXPECT_FALSE(QFile::exists(path()));
    QFile aside(path() + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "not json {");
}

TEST_F(DevicePreferenceTest, TheOldFileIsMigrated) {
    // Has to come before shared() is called, which looks for the old file in this directory.
    setAppSupportDirectory(dir.path());
    // The default of showPanel is true, so reading false below proves that the value came from the
    // old file.
    QJsonObject o = QJsonDocument::fromJson(defaultsWith("showPanel", false)).object();
    QFile old(dir.filePath(QStringLiteral("device.config")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QJsonDocument(o).toJson());
    old.close();
    EXPECT_FALSE(DevicePreference::shared().payload().showPanel);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("device.config"))));
}

TEST_F(DevicePreferenceTest, UpdatesStoreAndSignalOnlyChanges) {
    DevicePreference prefs(path(), 60000);
    int signalCount = 0;
    auto sub = prefs.didChange().sink([&](const Void&) { ++signalCount; });
    ASSERT_EQ(signalCount, 1); // the current value at subscription
    // The steps build on one another, and signalsAfter is the running total, not the signals of
    // one step: a step that repeats its predecessor's total must not signal.
    struct Step {
        const char* name;
        std::function<void()> change;
        int signalsAfter;
    };
    // Values equal to the current ones stay silent, and so do refused ones. The decomposed e with
    // accent is a new font name and raises the total from 3 to 4; its precomposed form is
    // canonically equal and leaves it at 4.
    const Step steps[] = {
        {"same bool", [&] { prefs.setBool(true, &Payload::showSidebar); }, 1},
        {"new bool", [&] { prefs.setBool(false, &Payload::showSidebar); }, 2},
        {"same tab",
         [&] { prefs.setByteEnum(DevicePreference::TablePanelTab::overview, &Payload::tablePanelTab); }, 2},
        {"new int", [&] { prefs.setInt(4, &Payload::pdfPreviewSidebarTab); }, 3},
        {"same double", [&] { prefs.setDouble(18, &Payload::tableRowHeight); }, 3},
        {"NaN refused", [&] { prefs.setDouble(std::nan(""), &Payload::tableRowHeight); }, 3},
        {"infinity refused",
         [&] { prefs.setDouble(std::numeric_limits<double>::infinity(), &Payload::editorFontSize); }, 3},
        {"composed = precomposed",
         [&] { prefs.setString(QStringLiteral("e\u0301"), &Payload::editorFontName); }, 4},
        {"canonically equal", [&] { prefs.setString(QStringLiteral("\u00e9"), &Payload::editorFontName); },
         4},
        {"optional set", [&] { prefs.setOptionalString(QStringLiteral("#fff"), &Payload::tableBorderColor); },
         5},
        {"optional cleared", [&] { prefs.setOptionalString(std::nullopt, &Payload::tableBorderColor); }, 6},
        {"map",
         [&] {
             prefs.setDictionaryValue({{"a", 1}, {"b", 2}}, &Payload::libraryContentThickness);
         },
         7},
        {"same map, other order",
         [&] {
             // QMap orders by key, so inserting b before a gives the same map as the step before.
             QMap<QString, double> m;
             m.insert(QStringLiteral("b"), 2);
             m.insert(QStringLiteral("a"), 1);
             prefs.setDictionaryValue(m, &Payload::libraryContentThickness);
         },
         7},
        {"int-keyed map",
         [&] {
             prefs.setArrayValue({{3, true}, {10, false}}, &Payload::assetShowingPanels);
         },
         8},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(signalCount, s.signalsAfter) << s.name;
    }
    // The refused NaN and infinity left the earlier values in place.
    EXPECT_EQ(prefs.payload().tableRowHeight, 18);
    EXPECT_EQ(prefs.payload().editorFontSize, 14);
    prefs.persist();
    const QJsonObject o = stored();
    EXPECT_FALSE(o.contains(QStringLiteral("tableBorderColor")));
    // JSON object keys are strings, so the integer key 10 is stored as "10".
    EXPECT_EQ(o.value(QStringLiteral("assetShowingPanels")).toObject().value(QStringLiteral("10")), false);
    // A second instance reads the file just written, which checks that the changed values survive
    // encoding and decoding.
    DevicePreference again(path(), 60000);
    EXPECT_EQ(again.payload(), prefs.payload());
}

TEST_F(DevicePreferenceTest, APublisherGivesItsKeyOnlyWhenItChanges) {
    DevicePreference prefs(path(), 60000);
    QList<bool> values;
    // The sink gets the current value, true, on subscribing. The two changes to other keys and the
    // repeated false add nothing, which leaves true, false, true.
    auto sub = prefs.publisher(&Payload::showPanel).sink([&](const bool& v) { values << v; });
    prefs.setBool(false, &Payload::showSidebar);
    prefs.setInt(1, &Payload::pdfPreviewSidebarTab);
    prefs.setBool(false, &Payload::showPanel);
    prefs.setBool(false, &Payload::showPanel);
    prefs.setBool(true, &Payload::showPanel);
    EXPECT_EQ(values, (QList<bool>{true, false, true}));
}

TEST_F(DevicePreferenceTest, ABurstIsSavedOnceAndAPendingSaveIsWrittenAtQuit) {
    DevicePreference prefs(path(), 60000);
    // With no file yet, the constructor has already scheduled the save of the defaults.
    EXPECT_TRUE(prefs.hasPendingSave());
    prefs.setBool(false, &Payload::showSidebar);
    prefs.setBool(true, &Payload::showSidebar);
    prefs.setBool(false, &Payload::showSidebar);
    // The three changes only leave a save pending; savePendingNow() then writes the last value,
    // false, without waiting for the delay.
    EXPECT_FALSE(QFile::exists(path()));
    prefs.savePendingNow();
    EXPECT_FALSE(prefs.hasPendingSave());
    EXPECT_EQ(stored().value(QStringLiteral("showSidebar")), false);
}

TEST_F(DevicePreferenceTest, ANumberThatIsNotFiniteFailsTheSaveAndKeepsTheFile) {
    DevicePreference prefs(path(), 60000);
    // Puts a good file in place first; without it both reads would give an empty object and the
    // comparison would prove nothing.
    prefs.persist();
    const QJsonObject before = stored();
    // JSON has no form for NaN, so the second persist() must leave the first one's file as it was.
    prefs.setDictionaryValue({{"x", std::nan("")}}, &Payload::libraryContentThickness);
    prefs.persist();
    EXPECT_EQ(stored(), before);
}

} // namespace
} // namespace lv

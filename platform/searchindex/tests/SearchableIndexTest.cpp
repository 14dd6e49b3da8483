/*
 * Runs the search index against an SQLite file in a temporary directory, then checks the JSON
 * forms of an attribute set and the naming rule of custom keys without an index. Index writes
 * report through handlers that may run on another thread, so their results gather in Calls, and a
 * test waits there for a running total before it looks at them. Reads such as count() and items()
 * follow writes directly and are expected to see them. One test also queries the file from a
 * separate sqlite3 process, which pins down the table and column names as well as the values.
 */
#include "platform/searchindex/SearchableIndex.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace lv {
namespace {

using searchindex::CustomAttributeKey;
using searchindex::SearchableItem;
using searchindex::SearchableItemAttributeSet;

// Collects handler calls; waits for a number of them.
struct Calls {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::optional<SearchIndexError>> results;

    // The returned function keeps a pointer to this object, so a Calls has to outlive every write
    // it was handed to.
    SpotlightIndex::Handler handler() {
        return [this](std::optional<SearchIndexError> e) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(e));
            cv.notify_all();
        };
    }
    // The total counts from the start of the test, not from the last wait: after waitFor(1), the
    // next handler call is awaited with waitFor(2). Gives false when 60 seconds pass first, so a
    // lost handler call fails the test instead of hanging it.
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() >= n; });
    }
};

SearchableItem entry(const QString& id, const QString& domain, const QString& title = {}) {
    SearchableItem item;
    item.uniqueIdentifier = id;
    item.domainIdentifier = domain;
    // Without a title the attribute stays unset, which is not the same as a set but empty one.
    if (!title.isEmpty())
        item.attributeSet.title = title;
    return item;
}

// Keeps the order of the items. The lists compared in these tests hold one identifier each, so no
// test depends on the order the index gives.
QStringList ids(const std::vector<SearchableItem>& items) {
    QStringList out;
    for (const auto& item : items)
        out << item.uniqueIdentifier;
    return out;
}

class SearchableIndexTest : public ::testing::Test {
protected:
    // Declared before the index, so it is destroyed after it: the index lets go of its file before
    // the directory is removed.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("SearchIndex/lorvane.sqlite"));
    SearchableIndex index{QStringLiteral("lorvane"), path};
};

TEST_F(SearchableIndexTest, DefaultPathLiesInTheContainer) {
    // Has to come before the call below, whose expected result starts with this directory. The
    // fixture's own index has an explicit path and does not depend on it.
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    EXPECT_EQ(SearchableIndex::defaultPath(QStringLiteral("lorvane")),
              dir.path() + QStringLiteral("/K4T9W2Z7QH.app.lorvane.group/SearchIndex/lorvane.sqlite"));
}

TEST_F(SearchableIndexTest, FourOperationsCallEachHandlerOnceAndWorkWithoutOne) {
    Calls calls;
    index.indexSearchableItems({entry("a:1", "d1", "one"), entry("a:2", "d1"), entry("b:1", "d2"), entry("c:1", "d3")},
                               calls.handler());
    // Replacing by identifier leaves one entry, the new one.
    index.indexSearchableItems({entry("a:1", "d1", "new")}, {});
    // Waits only for the first write. The replacement has no handler, so the count and the title
    // below also show that a read sees writes requested before it. The count stays 4, since a:1 is
    // replaced and not added.
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(index.count(), 4);
    EXPECT_EQ(index.item("a:1")->attributeSet.title, QStringLiteral("new"));

    // Domain d1 holds a:1 and a:2, and d3 holds c:1, so b:1 in d2 is what remains.
    index.deleteSearchableItems({"d1", "d3"}, calls.handler());
    ASSERT_TRUE(calls.waitFor(2));
    EXPECT_EQ(ids(index.allItems()), QStringList{"b:1"});
    index.indexSearchableItems({entry("x", "d4"), entry("y", "d4")}, {});
    // An identifier that is not in the index must not keep the others in the list from being
    // deleted.
    index.deleteSearchableItemsWithIdentifiers({"x", "missing"}, {});
    EXPECT_EQ(ids(index.items("d4")), QStringList{"y"});
    index.deleteAllSearchableItems(calls.handler());
    ASSERT_TRUE(calls.waitFor(3));
    EXPECT_EQ(index.count(), 0);
    // Leaves time for a surplus handler call to arrive. waitFor accepts more results than asked
    // for, so only the exact size check below can catch a handler called twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(calls.mutex);
    ASSERT_EQ(calls.results.size(), 3u);
    for (const auto& r : calls.results)
        EXPECT_FALSE(r);
}

TEST_F(SearchableIndexTest, OverlappingCallsFromSeveralThreadsAllLand) {
    Calls calls;
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it while threads run. The
    // identifiers run from 0:0 to 3:24, all different, so no entry replaces another and 4 times 25
    // gives 100.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                index.indexSearchableItems({entry(QStringLiteral("%1:%2").arg(t).arg(i), "d")}, calls.handler());
        });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(calls.waitFor(100));
    EXPECT_EQ(index.items("d").size(), 100u);
}

TEST_F(SearchableIndexTest, AttributesTextAndExpirationAreStoredAsTheShellReadsThem) {
    SearchableItem item = entry("app.lorvane.lib:L:i1", "app.lorvane.lib:L:item");
    auto& set = item.attributeSet;
    set.contentType = QStringLiteral("application/pdf");
    set.authorNames = {"Ann", "Bob"};
    set.rating = 3;
    set.addedDate = QDateTime::fromSecsSinceEpoch(100, QTimeZone::utc());
    set.textContent = QStringLiteral("Full text");
    set.setValue(QStringLiteral("10.1/x"), *CustomAttributeKey::make(QStringLiteral("DOI")));
    // Larger than 32 bits can hold (4294967296 is the first value past them), so a narrowed
    // expiration would show both in the read below and in the shell's output.
    item.expirationDate = QDateTime::fromSecsSinceEpoch(94608000000LL, QTimeZone::utc());
    Calls calls;
    index.indexSearchableItems({item}, calls.handler());
    ASSERT_TRUE(calls.waitFor(1));

    const auto back = index.item(item.uniqueIdentifier);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->domainIdentifier, item.domainIdentifier);
    EXPECT_EQ(back->attributeSet.authorNames, set.authorNames);
    EXPECT_EQ(back->attributeSet.textContent, set.textContent);
    EXPECT_EQ(back->attributeSet.value(QStringLiteral("DOI")), QVariant(QStringLiteral("10.1/x")));
    EXPECT_EQ(back->attributeSet.addedDate, set.addedDate);
    EXPECT_EQ(back->expirationDate, item.expirationDate);

    // Needs the sqlite3 program on the search path. It opens the file while the index is still in
    // use, so the entry must be visible to another process by the time the handler has been
    // called. In SQL, || with a NULL operand gives NULL, so one missing value empties the whole
    // line and fails the comparison.
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                {path, QStringLiteral("SELECT json_extract(attributes, '$.DOI') || '|' || "
                                      "json_extract(attributes, '$.contentType') || '|' || textContent || '|' || "
                                      "CAST(expiration AS INTEGER) FROM entry")});
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()).trimmed(),
              QStringLiteral("10.1/x|application/pdf|Full text|94608000000"));
}

TEST_F(SearchableIndexTest, ExpiredEntriesAreNotGiven) {
    SearchableItem old = entry("old", "d");
    // Ten seconds in the past, so the entry has expired before it is even written. The other entry
    // has no expiration date and must still be given.
    old.expirationDate = QDateTime::currentDateTimeUtc().addSecs(-10);
    index.indexSearchableItems({old, entry("new", "d")}, {});
    EXPECT_EQ(ids(index.items("d")), QStringList{"new"});
}

TEST_F(SearchableIndexTest, BadInputAndAnUnopenableFileReachTheHandler) {
    Calls calls;
    // An empty unique identifier is refused with an error, and nothing is stored for it.
    index.indexSearchableItems({entry("", "d")}, calls.handler());
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_TRUE(calls.results[0]);
    EXPECT_EQ(index.count(), 0);

    // A plain file stands where the path below needs a directory, so file/sub cannot be created.
    // Constructing the index must still succeed; the failure comes only through the handler of the
    // first operation.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SearchableIndex broken(QStringLiteral("x"), dir.filePath(QStringLiteral("file/sub/x.sqlite")));
    broken.deleteAllSearchableItems(calls.handler());
    ASSERT_TRUE(calls.waitFor(2));
    ASSERT_TRUE(calls.results[1]);
    EXPECT_TRUE(calls.results[1]->description().contains(QStringLiteral("cannot be opened")));
}

// The stored text reads back as what the object form wrote, value for value.
TEST(SearchableItemAttributeSetTest, StoredTextReadsBackAsTheObjectForm) {
    const auto key = [](const char* name) { return *CustomAttributeKey::make(QString::fromLatin1(name)); };
    std::vector<std::pair<const char*, SearchableItemAttributeSet>> cases;
    cases.emplace_back("empty", SearchableItemAttributeSet{});
    {
        SearchableItemAttributeSet set(QStringLiteral("application/pdf"));
        set.keywords = {QStringLiteral("quote \" and \\ backslash"), QStringLiteral("tab\tnew\nline\x01")};
        set.rating = 4;
        set.addedDate = QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc());
        set.metadataModificationDate = QDateTime::fromSecsSinceEpoch(-86400, QTimeZone::utc());
        // The epoch itself is a set date and must not be taken for an absent one.
        set.lastUsedDate = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
        set.title = QStringLiteral("Über Straße — 日本語 😀");
        // Half of a surrogate pair has no UTF-8 form, so both writers must settle on the same
        // replacement.
        set.contentDescription = QString(QChar(0xD800)) + QStringLiteral("lone surrogate");
        set.authorNames = {QStringLiteral("Ann"), QStringLiteral("Bö")};
        set.editors = {QString()};
        // The length is explicit because the leading zero byte would end a C string: 2 bytes and
        // the 8 letters make 10. The literal is split so that the b is not read as a further hex
        // digit of \x01.
        set.thumbnailData = QByteArray("\x00\x01" "bookmark", 10);
        // Set, but to a null string, unlike the fields left unset.
        set.accountIdentifier = QString();
        set.contentURL = QStringLiteral("file:///tmp/a%20b.pdf");
        set.setValue(7, key("count"));
        set.setValue(2.5, key("ratio"));
        set.setValue(1e300, key("huge"));
        set.setValue(true, key("flag"));
        set.setValue(QStringList{QStringLiteral("a"), QStringLiteral("b")}, key("list"));
        set.setValue(QVariantMap{{QStringLiteral("k"), 1}}, key("map"));
        set.setValue(QVariant(), key("nothing"));
        cases.emplace_back("every kind of value", set);
    }
    {
        SearchableItemAttributeSet set;
        // JSON has no NaN, so this checks that the text stays parseable and agrees with the object
        // form.
        set.rating = std::nan("");
        set.setValue(-0.0, key("negativeZero"));
        // Widened before the shift, as 1 << 60 would overflow an int.
        set.setValue(qint64(1) << 60, key("bigInteger"));
        cases.emplace_back("odd numbers", set);
    }
    {
        // A text cut inside an emoji, with other non-ASCII text beside it.
        SearchableItemAttributeSet set;
        // The two halves of the emoji end the title and begin the keyword. They are in different
        // strings, so neither may be joined with the other.
        set.title = QStringLiteral("Résumé 日本語 \"q\" ") + QChar(0xD83D);
        set.keywords = {QChar(0xDE00) + QStringLiteral("ü 中\n")};
        cases.emplace_back("lone surrogates beside accents and CJK", set);
    }
    for (const auto& [name, set] : cases) {
        QJsonParseError error{};
        const QJsonDocument written = QJsonDocument::fromJson(set.toJsonText(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << name << ": " << set.toJsonText().constData();
        // The object form also goes through text and the parser, so both sides have undergone the
        // same conversions of numbers and broken characters. Comparing objects leaves the order of
        // keys out of it.
        const QJsonDocument expected = QJsonDocument::fromJson(QJsonDocument(set.toJson()).toJson(QJsonDocument::Compact));
        EXPECT_EQ(written.object(), expected.object())
            << name << ":\n" << set.toJsonText().constData() << "\n"
            << QJsonDocument(set.toJson()).toJson(QJsonDocument::Compact).constData();
        // Attribute sets have no comparison of their own, so they are turned back into objects to
        // be compared.
        EXPECT_EQ(SearchableItemAttributeSet::fromJson(written.object()).toJson(),
                  SearchableItemAttributeSet::fromJson(expected.object()).toJson())
            << name;
    }
}

TEST(CustomAttributeKeyTest, NamesTheIndexCannotStoreGiveNoKey) {
    // "title" has only permitted letters but is refused, as it is already the name of a built-in
    // attribute.
    const std::vector<std::pair<QString, bool>> cases{
        {"ISBN", true}, {"DOI", true}, {"my.key-1_x", true}, {"", false}, {"with space", false},
        {"title", false}, {"a$b", false}};
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(CustomAttributeKey::make(name).has_value(), valid) << name.toStdString();
}

} // namespace
} // namespace lv

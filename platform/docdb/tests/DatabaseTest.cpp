/*
 * Tests documents from end to end: values go in through MutableDocument, are saved, and are
 * compared with what comes back through Document, the stored-field readers, the multi-document
 * read and a query. Several tests take two routes to the same content and require equal results,
 * so a difference between encoding, decoding and direct field reads shows up. The read fault hook
 * is shared state outside any one database, so a test that sets it clears it again. The last test
 * works on the files themselves and depends on the writer having closed first.
 */
#include "DocDbFixture.h"
#include "platform/docdb/DocumentAccess.h"
#include "platform/docdb/Documents.h"
#include "platform/docdb/SavedDocument.h"
#include "platform/docdb/StoredFields.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <cmath>

using namespace lv::docdb;
using lv::docdb::test::DocDbTest;

namespace {

TEST_F(DocDbTest, SaveAndReadKeepsEveryValueType) {
    Database db = open();
    MutableDocument doc(QStringLiteral("doc1"));
    // The values are picked to be easy to lose in a text encoding: 90 and 90.0 differ only in
    // type, the lowest qint64 needs all 64 bits, the title needs escapes, and the emoji is a
    // four-byte UTF-8 character that QString holds as a surrogate pair.
    doc.setString("title", "Über Straße \"quoted\" \\ \n tab\t")
        .setInt64("int", 90)
        .setDouble("double", 90.0)
        .setDouble("fraction", 0.1)
        .setInt64("big", std::numeric_limits<qint64>::min())
        .setBoolean("flag", true)
        .setValue("nothing", Value())
        .setArray("list", Array{1, "two", 3.5, Array{}, Dictionary{{"k", "v"}}})
        .setDictionary("nested", Dictionary{{"a", Dictionary{{"b", Array{Value(), false}}}}})
        .setString("emoji", QString::fromUtf8("\xF0\x9F\x98\x80 \xE6\x97\xA5"));
    db.save(doc);

    std::optional<Document> read = db.document("doc1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id(), "doc1");
    // Values compare as variants, so an integer 90 and a double 90.0 are unequal and a changed
    // type fails here too.
    EXPECT_EQ(read->toDictionary(), doc.toDictionary());
    EXPECT_EQ(read->value(u"int")->type(), Value::Type::Integer);
    EXPECT_EQ(read->value(u"double")->type(), Value::Type::Double);
    EXPECT_EQ(read->int64(u"int"), 90);
    EXPECT_EQ(read->doubleValue(u"fraction"), 0.1);
    // A stored null is a present Value that is null, while a key that was never set gives no
    // Value.
    EXPECT_TRUE(read->value(u"nothing")->isNull());
    EXPECT_FALSE(read->value(u"missing"));

    // What a writer keeps instead of reading back is what the read gives.
    const Document kept = savedDocument(doc);
    EXPECT_EQ(kept.id(), "doc1");
    EXPECT_EQ(kept.toJSON(), read->toJSON());
    EXPECT_EQ(kept.toDictionary(), read->toDictionary());
    EXPECT_EQ(kept.value(u"double")->type(), Value::Type::Double);

    // Fields read from the stored text of a document never decoded are those
    // decoding gives, one by one and in one pass.
    const Document undecoded = detail::DocumentAccess::make("doc1", read->toJSON(), nullptr);
    QStringList keys = doc.keys();
    // A key the document lacks still needs its own absent slot in the result, or the indexes in
    // the loop below would no longer line up.
    keys << "missing";
    // The views point into the strings of keys, so keys must stay unchanged while they are in use.
    const std::vector<QStringView> views(keys.begin(), keys.end());
    const std::vector<std::optional<Value>> values = storedValues(undecoded, views);
    ASSERT_EQ(values.size(), views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(values[i], doc.value(views[i])) << keys[int(i)].toStdString();
        EXPECT_EQ(storedValue(undecoded, views[i]), doc.value(views[i])) << keys[int(i)].toStdString();
    }
    EXPECT_EQ(storedString(undecoded, u"title"), doc.string(u"title"));
    // Of the five elements only "two" is text; the numbers, the empty array and the dictionary are
    // skipped.
    EXPECT_EQ(storedStringArray(undecoded, u"list"), QStringList{"two"});
    // Comes last because the field reads above are about a document whose content has not yet been
    // asked for as a whole.
    EXPECT_EQ(undecoded.toDictionary(), doc.toDictionary());
}

TEST_F(DocDbTest, AnEncodedDocumentSavesAsTheDocumentItself) {
    Database db = open();
    MutableDocument doc(QStringLiteral("plain"));
    doc.setInt64("int", 90)
        .setDouble("double", 90.0)
        .setBlob("file", Blob(QByteArray("bytes"), "text/plain"));
    // Same content under another id, so the stored texts can be compared directly: the id is not
    // part of them.
    const EncodedDocument encoded(MutableDocument(QStringLiteral("encoded"), doc.toDictionary()));
    EXPECT_EQ(encoded.id(), "encoded");
    // Saved first, so the blob's bytes are stored by the encoded save.
    db.inBatch([&] { db.save(encoded); });
    db.save(doc);
    const std::optional<Document> fromEncoded = db.document("encoded");
    const std::optional<Document> fromPlain = db.document("plain");
    ASSERT_TRUE(fromEncoded && fromPlain);
    EXPECT_EQ(fromEncoded->toJSON(), fromPlain->toJSON());
    EXPECT_EQ(fromEncoded->blob(u"file")->content(), QByteArray("bytes"));

    // A number JSON cannot hold fails when encoded, before any write.
    MutableDocument unstorable(QStringLiteral("nan"));
    unstorable.setDouble("x", std::nan(""));
    // The constructor itself throws; no database takes part.
    EXPECT_THROW(EncodedDocument{unstorable}, DocDbError);
}

TEST_F(DocDbTest, TypedGettersGiveAbsentOrZeroForMissingAndMistyped) {
    Database db = open();
    MutableDocument doc(QStringLiteral("d"));
    doc.setString("s", "text").setInt64("n", 7).setDouble("x", 2.5).setArray("a", Array{"x", 1, "y"});
    db.save(doc);
    Document d = *db.document("d");
    // Numbers convert to each other, so 2.5 reads as 2 and 7 as 7.0, but never to or from text.
    EXPECT_FALSE(d.string(u"n"));
    EXPECT_EQ(d.int64(u"s"), 0);
    EXPECT_EQ(d.int64(u"missing"), 0);
    EXPECT_FALSE(d.boolean(u"missing"));
    EXPECT_EQ(d.integer(u"x"), 2);
    EXPECT_EQ(d.doubleValue(u"n"), 7.0);
    EXPECT_FALSE(d.array(u"s"));
    EXPECT_FALSE(d.dictionary(u"a"));
    // The number between the two strings is left out without leaving a gap.
    EXPECT_EQ(d.stringArray(u"a"), QStringList({"x", "y"}));
    EXPECT_TRUE(d.stringArray(u"s").isEmpty());
    EXPECT_FALSE(db.document("nope"));
}

TEST_F(DocDbTest, GeneratedIdsAreUniqueAndReadableBeforeSave) {
    Database db = open();
    // No id and a null id both lead to a generated one, already there at construction.
    MutableDocument a, b{QString()};
    EXPECT_FALSE(a.id().isEmpty());
    EXPECT_NE(a.id(), b.id());
    db.save(a);
    EXPECT_TRUE(db.document(a.id()));
}

TEST_F(DocDbTest, SaveReplacesWholeContentAndDeleteRemoves) {
    Database db = open();
    MutableDocument doc("d", Dictionary{{"a", 1}, {"b", 2}});
    db.save(doc);
    // The mutable copy keeps the id "d", so saving it replaces the stored document. setData swaps
    // the whole content instead of merging, which is why "a" and "b" are gone afterwards.
    MutableDocument edit = db.document("d")->toMutable();
    edit.setData(Dictionary{{"c", 3}});
    db.save(edit);
    EXPECT_EQ(db.document("d")->keys(), QStringList({"c"}));
    EXPECT_TRUE(db.deleteDocument("d"));
    // The result tells whether there was a document to delete, so the second call gives false
    // without throwing.
    EXPECT_FALSE(db.deleteDocument("d"));
    EXPECT_FALSE(db.document("d"));
}

// The multi-document read answers as one document() per id: in the order
// asked, absent for a missing id and for a failed read, and inside a batch it
// sees the batch's own writes.
TEST_F(DocDbTest, DocumentsReadsManyInTheOrderAsked) {
    Database db = open();
    for (const char* id : {"a", "b", "c"})
        db.save(MutableDocument(id, Dictionary{{"name", QString::fromLatin1(id)}}));
    // Turns each result into one mark: the name, "-" for an absent document, or "?" for one read
    // without its name, so an empty document cannot pass for a missing one.
    const auto names = [](const std::vector<std::optional<Document>>& docs) {
        QStringList out;
        for (const auto& doc : docs)
            out << (doc ? doc->string(u"name").value_or(QStringLiteral("?")) : QStringLiteral("-"));
        return out;
    };
    struct Case {
        QStringList ids;
        QStringList expected;
    };
    // An id asked for twice is answered twice, and a missing one keeps its place as "-".
    const std::vector<Case> cases = {
        {{}, {}},
        {{"c", "a", "b"}, {"c", "a", "b"}},
        {{"a", "missing", "a", "c"}, {"a", "-", "a", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.join(u',').toStdString());
        EXPECT_EQ(names(documents(db, c.ids)), c.expected);
    }
    Database::setReadFaultForTesting([](const QString&, const QString& id) { return id == "b"; });
    EXPECT_EQ(names(documents(db, {"a", "b", "c"})), QStringList({"a", "-", "c"}));
    Database::setReadFaultForTesting({});
    db.inBatch([&] {
        db.save(MutableDocument("d", Dictionary{{"name", "d"}}));
        db.deleteDocument("a");
        // Neither write is committed yet, so both answers must come from the batch's own view.
        EXPECT_EQ(names(documents(db, {"a", "d"})), QStringList({"-", "d"}));
    });
    db.close();
    // Both documents are stored and the fault is cleared, so the absence comes from the closed
    // database alone, and it is reported without throwing.
    EXPECT_EQ(names(documents(db, {"b", "c"})), QStringList({"-", "-"}));
}

} // namespace

namespace {

// Maps file names to contents for the files directly in the folder, hidden ones included.
// Comparing two such maps finds added, removed and changed files, but not changed timestamps. A
// file that cannot be opened is left out.
QMap<QString, QByteArray> folderBytes(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            files.insert(info.fileName(), file.readAll());
    }
    return files;
}

TEST_F(DocDbTest, AReadOnlyOpenReadsAndLeavesTheFolderAsItWas) {
    {
        Database db = open();
        MutableDocument doc(QStringLiteral("d1"));
        doc.setString("title", "kept");
        db.save(doc);
        db.close();
    }
    const QString folder = Database::folderPath(QStringLiteral("db"), dir.path());
    // Taken after the writer has closed, since closing folds the log into the database file and
    // removes it.
    const auto before = folderBytes(folder);
    {
        Database db = Database::openReadOnly(QStringLiteral("db"), dir.path());
        ASSERT_TRUE(db.document(QStringLiteral("d1")));
        EXPECT_EQ(db.document(QStringLiteral("d1"))->string(u"title"), QStringLiteral("kept"));
        const auto rows = QueryBuilder::select({SelectResult::id()})
                              .from(db)
                              .where(Expression::property("title").like(Expression::string("k%")))
                              .executeTexts();
        EXPECT_EQ(rows, QStringList{QStringLiteral("d1")});
        // A second reader of the same file at the same time.
        Database other = Database::openReadOnly(QStringLiteral("db"), dir.path());
        EXPECT_EQ(other.count(), 1);
        MutableDocument change(QStringLiteral("d2"));
        EXPECT_THROW(db.save(change), DocDbError);
        other.close();
        db.close();
    }
    // Compared once both readers have closed, so a file left behind by either of them, or by the
    // refused save, would show.
    EXPECT_EQ(folderBytes(folder), before);

    // Missing databases and logs that only a writer may fold in are refused.
    EXPECT_THROW(Database::openReadOnly(QStringLiteral("none"), dir.path()), DocDbError);
    // The refused open must not create the folder it looked for.
    EXPECT_FALSE(QFileInfo::exists(Database::folderPath(QStringLiteral("none"), dir.path())));
    // An empty log file is enough for the refusal. It is made only now because it changes the
    // folder compared above.
    QFile log(folder + QStringLiteral("/db.sqlite3-wal"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    EXPECT_THROW(Database::openReadOnly(QStringLiteral("db"), dir.path()), DocDbError);
}

} // namespace

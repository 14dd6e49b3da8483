#include "DocDbFixture.h"

#include <QDir>

using namespace lv::docdb;
using lv::docdb::test::DocDbTest;

namespace {

TEST_F(DocDbTest, SaveAndReadKeepsEveryValueType) {
    Database db = open();
    MutableDocument doc(QStringLiteral("doc1"));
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
    EXPECT_EQ(read->toDictionary(), doc.toDictionary());
    EXPECT_EQ(read->value(u"int")->type(), Value::Type::Integer);
    EXPECT_EQ(read->value(u"double")->type(), Value::Type::Double);
    EXPECT_EQ(read->int64(u"int"), 90);
    EXPECT_EQ(read->doubleValue(u"fraction"), 0.1);
    EXPECT_TRUE(read->value(u"nothing")->isNull());
    EXPECT_FALSE(read->value(u"missing"));
}

TEST_F(DocDbTest, TypedGettersGiveAbsentOrZeroForMissingAndMistyped) {
    Database db = open();
    MutableDocument doc(QStringLiteral("d"));
    doc.setString("s", "text").setInt64("n", 7).setDouble("x", 2.5).setArray("a", Array{"x", 1, "y"});
    db.save(doc);
    Document d = *db.document("d");
    EXPECT_FALSE(d.string(u"n"));
    EXPECT_EQ(d.int64(u"s"), 0);
    EXPECT_EQ(d.int64(u"missing"), 0);
    EXPECT_FALSE(d.boolean(u"missing"));
    EXPECT_EQ(d.integer(u"x"), 2);
    EXPECT_EQ(d.doubleValue(u"n"), 7.0);
    EXPECT_FALSE(d.array(u"s"));
    EXPECT_FALSE(d.dictionary(u"a"));
    EXPECT_EQ(d.stringArray(u"a"), QStringList({"x", "y"}));
    EXPECT_TRUE(d.stringArray(u"s").isEmpty());
    EXPECT_FALSE(db.document("nope"));
}

TEST_F(DocDbTest, GeneratedIdsAreUniqueAndReadableBeforeSave) {
    Database db = open();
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
    MutableDocument edit = db.document("d")->toMutable();
    edit.setData(Dictionary{{"c", 3}});
    db.save(edit);
    EXPECT_EQ(db.document("d")->keys(), QStringList({"c"}));
    EXPECT_TRUE(db.deleteDocument("d"));
    EXPECT_FALSE(db.deleteDocument("d"));
    EXPECT_FALSE(db.document("d"));
}

} // namespace

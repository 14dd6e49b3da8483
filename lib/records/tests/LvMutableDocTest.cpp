/*
 * Checks how LvMutableDoc changes a document while recording which keys were written. Tests of
 * edits start from a document built by existing(), run setters or array edits, and look at the
 * stored values, the recorded keys or both, since the two can differ: writing an equal value
 * changes nothing but is recorded. The others cover withData(), which builds new documents.
 * Attempts to change the id are followed through the messages LogCapture collects.
 */
#include "lib/records/LvMutableDoc.h"
#include "lib/records/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using docdb::Array;
using docdb::Dictionary;
using docdb::Value;
using testing::LogCapture;

const QString kIdRefused = QStringLiteral("[LvMutableDoc] ID is not editable");

// Sets the id in its own copy of the content, so the data and the document agree on "d1".
LvMutableDoc existing(Dictionary content) {
    content.set(QStringLiteral("id"), QStringLiteral("d1"));
    return LvMutableDoc(docdb::MutableDocument(QStringLiteral("d1"), std::move(content)));
}

Array strings(std::initializer_list<const char*> list) {
    Array a;
    for (const char* s : list)
        a.append(QString::fromUtf8(s));
    return a;
}

TEST(LvMutableDoc, IdIsNeverWritten) {
    LogCapture log;
    LvMutableDoc doc = existing({{"tags", strings({"a"})}});
    const std::vector<std::function<void(LvMutableDoc&)>> writes{
        [](LvMutableDoc& d) { d.setString(u"id", QStringLiteral("x")); },
        [](LvMutableDoc& d) { d.removeValue(u"id"); },
        [](LvMutableDoc& d) { d.setInt64(DbDocKeyConst::id, 5); },
        [](LvMutableDoc& d) { d.setValue(u"id", Value()); },
        [](LvMutableDoc& d) { d.arrayUion(std::vector<QString>{"b"}, u"id"); },
        [](LvMutableDoc& d) { d.arraySubtract(std::vector<QString>{"b"}, u"id"); },
        [](LvMutableDoc& d) { d.arrayRemove(QStringLiteral("b"), u"id"); },
        [](LvMutableDoc& d) { d.arrayReplaceFirst(QStringLiteral("a"), QStringLiteral("b"), u"id"); },
    };
    for (const auto& write : writes) {
        // The log keeps growing through the loop, so each write is judged by the difference:
        // exactly one more message equal to the whole refusal text.
        const int before = log.messages().count(kIdRefused);
        write(doc);
        EXPECT_EQ(log.messages().count(kIdRefused), before + 1);
    }
    EXPECT_EQ(doc.string(u"id"), QStringLiteral("d1"));
    EXPECT_TRUE(doc.modifiedKeys().isEmpty());
    EXPECT_FALSE(doc.isValueChanged(u"id"));
}

TEST(LvMutableDoc, EveryWriteIsRecordedEvenWhenEqual) {
    LvMutableDoc doc = existing({{"title", "T"}, {"n", 1}});
    EXPECT_FALSE(doc.isValueChanged(DbDocKeyConst::itemTitle));
    // Equal values are still recorded, and so is the removal of a key that was not there.
    doc.setString(DbDocKeyConst::itemTitle, QStringLiteral("T")).setInt(u"n", 1).removeValue(u"gone");
    doc.setString(u"nulled", std::nullopt);
    EXPECT_TRUE(doc.isValueChanged(DbDocKeyConst::itemTitle));
    EXPECT_EQ(doc.modifiedKeys(), (QSet<QString>{"title", "n", "gone", "nulled"}));
    // An empty optional is stored as a null under its key, so value() yields something to
    // dereference.
    EXPECT_TRUE(doc.value(u"nulled")->isNull());
    EXPECT_EQ(doc.string(u"title"), QStringLiteral("T"));
}

TEST(LvMutableDoc, TypedSettersStoreTheirKinds) {
    LvMutableDoc doc = existing({});
    // 2^40 does not fit in 32 bits, so a truncating setInt64 would show, and 90.0 must stay a
    // double although it is a whole number.
    doc.setInt(u"i", 3).setInt64(u"l", qint64(1) << 40).setDouble(u"d", 90.0).setBoolean(u"b", true);
    // Each channel is a fraction of 1 written as two hex digits, so 0x42 / 255 becomes 42 again;
    // an alpha of 1 adds no digits.
    doc.setColor(u"c", DbColor{0x42 / 255.0, 0xa5 / 255.0, 0xf5 / 255.0, 1});
    doc.setStringArray(u"a", {"x", "y"});
    EXPECT_EQ(doc.value(u"i")->type(), Value::Type::Integer);
    EXPECT_EQ(doc.int64(u"l"), qint64(1) << 40);
    EXPECT_EQ(doc.value(u"d")->type(), Value::Type::Double);
    EXPECT_TRUE(doc.boolean(u"b"));
    EXPECT_EQ(doc.string(u"c"), QStringLiteral("#42a5f5"));
    EXPECT_EQ(doc.stringArray(u"a"), QStringList({"x", "y"}));
    EXPECT_EQ(doc.arrayCount(u"a"), 2);
    EXPECT_EQ(doc.arrayCount(u"i"), 0);
}

// One row of the table below: the array stored under "k" beforehand, absent for a missing key, the
// edit to run, and what must be stored and recorded afterwards.
struct ArrayCase {
    const char* name;
    std::optional<Array> stored;
    std::function<void(LvMutableDoc&)> edit;
    std::optional<Array> expected; // absent: nothing stored under "k"
    bool recorded;
};

// A union appends only values not yet present, so b, c joined with a, b gives b, c, a. A subtract
// is recorded for an array of texts even when nothing matches, but leaves a missing key or a mixed
// array alone. A replace without a match is not recorded.
TEST(LvMutableDoc, SetLikeArrayEdits) {
    const QString k = QStringLiteral("k");
    auto S = [](std::initializer_list<const char*> l) { return std::optional(strings(l)); };
    using V = std::vector<QString>;
    const std::vector<ArrayCase> cases{
        {"union adds new values after the existing", S({"b", "c"}),
         [&](LvMutableDoc& d) {
             d.arrayUion(V{"a", "b"}, k);
         },
         S({"b", "c", "a"}), true},
        {"union onto a missing key", std::nullopt,
         [&](LvMutableDoc& d) {
             d.arrayUion(V{"a", "b"}, k);
         },
         S({"a", "b"}), true},
        {"union adds a repeated value once", S({"b"}),
         [&](LvMutableDoc& d) {
             d.arrayUion(V{"a", "a"}, k);
         },
         S({"b", "a"}), true},
        {"union keeps values of another type", Array{Value(3), Value("a")},
         [&](LvMutableDoc& d) {
             d.arrayUion(V{"a", "z"}, k);
         },
         Array{Value(3), Value("a"), Value("z")}, true},
        {"union of integers", Array{Value(1)},
         [&](LvMutableDoc& d) {
             d.arrayUion(std::vector<qint64>{1, 2}, k);
         },
         Array{Value(1), Value(2)}, true},
        {"remove every equal element", S({"a", "b", "a"}),
         [&](LvMutableDoc& d) { d.arrayRemove(QStringLiteral("a"), k); }, S({"b"}), true},
        {"replace the first equal element", S({"a", "b", "a"}),
         [&](LvMutableDoc& d) { d.arrayReplaceFirst(QStringLiteral("a"), QStringLiteral("z"), k); },
         S({"z", "b", "a"}), true},
        {"replace without a match writes nothing", S({"a"}),
         [&](LvMutableDoc& d) { d.arrayReplaceFirst(QStringLiteral("q"), QStringLiteral("z"), k); }, S({"a"}),
         false},
        {"subtract from a missing key records nothing", std::nullopt,
         [&](LvMutableDoc& d) { d.arraySubtract(V{"x"}, k); }, std::nullopt, false},
        {"subtract of an absent value still records", S({"a"}),
         [&](LvMutableDoc& d) { d.arraySubtract(V{"x"}, k); }, S({"a"}), true},
        {"subtract from a mixed array does nothing", Array{Value(1), Value("a")},
         [&](LvMutableDoc& d) { d.arraySubtract(V{"a"}, k); }, Array{Value(1), Value("a")}, false},
        {"subtract a set of texts", S({"a", "b", "c"}),
         [&](LvMutableDoc& d) {
             d.arraySubtract(QSet<QString>{"a", "c"}, k);
         },
         S({"b"}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary content;
        if (c.stored)
            content.set(k, *c.stored);
        LvMutableDoc doc = existing(content);
        c.edit(doc);
        // Comparing optionals also tells a missing array from an empty one.
        EXPECT_EQ(doc.array(k), c.expected);
        EXPECT_EQ(doc.isValueChanged(k), c.recorded);
    }
}

TEST(LvMutableDoc, NewDocumentsGetKindTimeAndId) {
    // The clock is read before and after the call, so the check holds even if the second changes
    // in between.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The kind argument wins over the "_t" in the data, an absent id is generated, and the missing
    // "_mtime" is filled in. The id is left out of the recorded keys.
    LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, QStringLiteral("N"), {{"md", "x"}, {"_t", "Q"}});
    EXPECT_FALSE(doc.id().isEmpty());
    EXPECT_EQ(doc.string(u"id"), doc.id());
    EXPECT_EQ(doc.string(u"_t"), QStringLiteral("N"));
    EXPECT_GE(doc.int64(u"_mtime"), before);
    EXPECT_LE(doc.int64(u"_mtime"), QDateTime::currentSecsSinceEpoch());
    EXPECT_EQ(doc.modifiedKeys(), (QSet<QString>{"md", "_t", "_mtime"}));

    // An empty id is replaced by a generated one too. A given "_mtime" is kept, and an explicit
    // key list replaces the computed one, so name is recorded although the data has no such key.
    LvMutableDoc kept =
        LvMutableDoc::withData(QString(), QStringLiteral("T"), {{"_mtime", 7}}, QStringList{"name"});
    EXPECT_EQ(kept.int64(u"_mtime"), 7);
    EXPECT_EQ(kept.modifiedKeys(), (QSet<QString>{"name"}));
    EXPECT_FALSE(kept.id().isEmpty());
}

TEST(LvMutableDoc, DataIdAgainstDocumentId) {
    LogCapture log;
    // On a mismatch the document id wins over the one in the data, and a message is logged.
    LvMutableDoc mismatched =
        LvMutableDoc::withData(QStringLiteral("g1"), QStringLiteral("G"), {{"id", "other"}});
    EXPECT_TRUE(log.contains(QStringLiteral("[LvMutableDoc] Unmatch ID!")));
    EXPECT_EQ(mismatched.string(u"id"), QStringLiteral("g1"));
    EXPECT_FALSE(mismatched.isValueChanged(u"id"));
    EXPECT_FALSE(mismatched.modifiedKeys().contains(QStringLiteral("id")));

    // With the last argument true, a text id in the data is kept although it differs from the
    // document id; the integer 5 further down falls back to the document id.
    LvMutableDoc root = LvMutableDoc::withData(QStringLiteral("ap_rg_"), QStringLiteral("G"), {{"id", "-1"}},
                                               std::nullopt, true);
    EXPECT_EQ(root.string(u"id"), QStringLiteral("-1"));
    LvMutableDoc noText = LvMutableDoc::withData(QStringLiteral("ap_rg_"), QStringLiteral("G"), {{"id", 5}},
                                                 std::nullopt, true);
    EXPECT_EQ(noText.string(u"id"), QStringLiteral("ap_rg_"));
}

TEST(LvMutableDoc, SetDataRecordsOldAndNewKeysAndKeepsTheId) {
    LogCapture log;
    LvMutableDoc doc = existing({{"a", 1}, {"b", 2}});
    // Replacing the data records old keys as well as new ones: a is dropped, b overwritten and c
    // added. The id in the new data is refused.
    doc.setData({{"id", "intruder"}, {"b", 3}, {"c", 4}});
    EXPECT_TRUE(log.contains(kIdRefused));
    EXPECT_EQ(doc.modifiedKeys(), (QSet<QString>{"a", "b", "c"}));
    EXPECT_EQ(doc.string(u"id"), QStringLiteral("d1"));
    EXPECT_FALSE(doc.contains(u"a"));
    EXPECT_EQ(doc.int64(u"c"), 4);

    doc.clearData();
    EXPECT_EQ(doc.keys(), QStringList({"id"}));
}

} // namespace
} // namespace lv

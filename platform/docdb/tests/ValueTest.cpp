/*
 * Checks how document values are written to and read from JSON, how copies of arrays and
 * dictionaries behave, and how the bounded readers stop at a limit on values or text length. Many
 * cases write a value with toJSON, read it back with fromJSON and compare, while fixed strings pin
 * the exact text. For the bounded reads, plain fromJSON is the reference for what a successful
 * read must return. The tests share no state, so their order does not matter.
 */
#include "platform/docdb/Value.h"
#include "platform/docdb/BoundedJson.h"
#include "platform/docdb/BoundedJsonObject.h"
#include "platform/docdb/DocDbError.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lv::docdb;

namespace {

TEST(ValueTest, NumbersKeepTheirKindInJson) {
    struct Case {
        Value value;
        const char* json;
    } cases[] = {
        {Value(90), "90"},
        {Value(90.0), "90.0"},
        {Value(-0.5), "-0.5"},
        {Value(1e300), "1e+300"},
        {Value(std::numeric_limits<qint64>::max()), "9223372036854775807"},
        {Value(true), "true"},
        {Value(), "null"},
        {Value(Array{}), "[]"},
        {Value(Dictionary{{"b", 1}, {"a", 2}}), "{\"a\":2,\"b\":1}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.toJSON(), QByteArray(c.json));
        std::optional<Value> back = Value::fromJSON(c.json);
        ASSERT_TRUE(back) << c.json;
        EXPECT_EQ(*back, c.value) << c.json;
        // The kind is compared apart from the value: 90 must come back as an integer and 90.0 as a
        // double, which is why the writer keeps the ".0".
        EXPECT_EQ(back->type(), c.value.type()) << c.json;
    }
}

TEST(ValueTest, NonFiniteNumbersAreRefused) {
    EXPECT_THROW(Value(std::nan("")).toJSON(), DocDbError);
    // The infinity sits inside an array, so the refusal has to reach nested elements and not just
    // the outermost value.
    EXPECT_THROW(Value(Array{HUGE_VAL}).toJSON(), DocDbError);
}

TEST(ValueTest, StringsRoundTripWhereverSpecialCharactersFall) {
    const QString specials[] = {
        "\"", "\\", "\n", QString(QChar(1)), "é", "日", QString::fromUtf8("\xF0\x9F\x98\x80")};
    for (const QString& special : specials) {
        // There are always 19 filler characters, and the special one slides from the front (at =
        // 0) to the very end (at = 19). Code that scans text in blocks thus meets it at different
        // places in a block and in the tail.
        for (int at = 0; at < 20; ++at) {
            QString s = QString(at, u'a') + special + QString(19 - at, u'b');
            std::optional<Value> back = Value::fromJSON(Value(s).toJSON());
            ASSERT_TRUE(back);
            EXPECT_EQ(back->asString(), s) << at;
        }
    }
    // A lone surrogate has no UTF-8 form and is stored as U+FFFD.
    QString lone = QString(10, u'x') + QChar(0xD800);
    EXPECT_EQ(Value::fromJSON(Value(lone).toJSON())->asString(), QString(10, u'x') + QChar(0xFFFD));
}

TEST(ValueTest, DecoderRejectsMalformedJsonAndReadsEscapes) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"open", "tru", "1 2", "{\"a\":1,}", "\"\\x\""})
        EXPECT_FALSE(Value::fromJSON(bad)) << bad;
    EXPECT_EQ(Value::fromJSON("\"\\u00e9\\ud83d\\ude00\\n\"")->asString(),
              QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80\n"));
    // Thirty digits do not fit a 64-bit integer, so the number is read as a double instead of
    // being refused.
    EXPECT_EQ(Value::fromJSON("123456789012345678901234567890")->type(), Value::Type::Double);
}

TEST(ValueTest, ABoundedReadCountsValuesAndKeysAndStopsPastTheBound) {
    // For example, "[1,[2,{}]]" counts 2 for the outer array, 1 for the number 1, 2 for the inner
    // array, 1 for the number 2 and 2 for the object, 8 in all. A key adds one of its own beside
    // its value.
    struct Case {
        const char* json;
        qint64 count; // values and keys, arrays and objects twice
    } cases[] = {
        {"1", 1},
        {"[]", 2},
        {"[1,[2,{}]]", 8},
        {R"({"a":1,"b":[true,null]})", 9},
        {R"([{"k":"v"},{"k":"v"}])", 10},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so the check below also proves that a
        // successful read clears it. The exact count must pass and one less must fail, which pins
        // the bound as inclusive.
        bool tooMany = true;
        EXPECT_EQ(fromBoundedJSON(c.json, c.count, tooMany), Value::fromJSON(c.json)) << c.json;
        EXPECT_FALSE(tooMany) << c.json;
        EXPECT_FALSE(fromBoundedJSON(c.json, c.count - 1, tooMany)) << c.json;
        EXPECT_TRUE(tooMany) << c.json;
    }
    // Malformed text within the bound is not "too many".
    bool tooMany = true;
    EXPECT_FALSE(fromBoundedJSON("[1,]", 100, tooMany));
    EXPECT_FALSE(tooMany);
}

// A text is measured as written, escapes and all, keys as well as values.
TEST(ValueTest, ABoundedReadRefusesATextPastItsBound) {
    struct Case {
        const char* json;
        bool within; // at a bound of 4 bytes
    } cases[] = {
        {R"(["abcd"])", true},     {R"(["abcde"])", false}, {R"({"abcd":1})", true},
        {R"({"abcde":1})", false}, {R"(["a\nb"])", true},   {R"(["a\u00e9"])", false},
    };
    for (const Case& c : cases) {
        bool tooMany = true;
        // Set to the wrong answer beforehand, so the read has to assign the flag in both outcomes.
        bool tooLong = !c.within;
        const auto read = fromBoundedJSON(c.json, 100, 4, tooMany, tooLong);
        EXPECT_EQ(read.has_value(), c.within) << c.json;
        EXPECT_EQ(tooLong, !c.within) << c.json;
        EXPECT_FALSE(tooMany) << c.json;
        if (c.within) {
            EXPECT_EQ(read, Value::fromJSON(c.json)) << c.json;
        }
    }
}

// Members are built one at a time from the checked text; a key given twice
// counts once, as its last value, and an array holding anything but objects
// gives none, as a whole read would have it.
TEST(ValueTest, ABoundedObjectGivesTheObjectsOfItsArraysOneByOne) {
    using Outcome = BoundedJsonObject::Outcome;
    BoundedJsonObject read;
    ASSERT_EQ(BoundedJsonObject::read(R"( {"a":[{"n":1}, {"n":2}], "b":[{"n":1},2], "c":{"n":1}, "e":[],
                                          "d":[{"n":0}], "d":[{"n":3}], "x":"[{}]"} )",
                                      100, 100, read),
              Outcome::read);
    const auto members = [&](const char* key) {
        QList<qint64> out;
        auto list = read.objects(QString::fromLatin1(key));
        for (Dictionary d; list.next(d);)
            out << d.int64(u"n");
        return out;
    };
    EXPECT_EQ(members("a"), (QList<qint64>{1, 2}));
    EXPECT_EQ(members("d"), QList<qint64>{3});
    // "b" gives nothing even though its first element is an object, so the whole array has to be
    // judged before a member is handed out. "x" is a string that merely looks like an array.
    for (const char* none : {"b", "c", "e", "x", "missing"}) {
        EXPECT_TRUE(members(none).isEmpty()) << none;
    }

    // Both limits are 10 here. The ten numbers plus their key already exceed the value limit, and
    // the long text has 19 bytes. Text after the closing brace makes the input malformed even
    // though the object itself is complete.
    const struct {
        const char* json;
        Outcome outcome;
    } refused[] = {
        {"[1]", Outcome::notAnObject},
        {R"({"a":[{},]})", Outcome::malformed},
        {R"({"a":[{}]} x)", Outcome::malformed},
        {R"({"a":[1,2,3,4,5,6,7,8,9,10]})", Outcome::tooManyValues},
        {R"({"a":"a text far too long"})", Outcome::textTooLong},
    };
    for (const auto& c : refused) {
        BoundedJsonObject out;
        EXPECT_EQ(BoundedJsonObject::read(c.json, 10, 10, out), c.outcome) << c.json;
    }
}

TEST(ValueTest, CopiesAreIndependent) {
    Dictionary a{{"list", Array{1, 2}}};
    Dictionary b = a;
    // Changes the nested array through a pointer, so a copy that separated just the outer
    // dictionary would let the third element show up in a.
    b["list"].arrayPtr()->append(3);
    b.set("new", "x");
    EXPECT_EQ(a.array(u"list")->count(), 2);
    EXPECT_FALSE(a.contains(u"new"));
    EXPECT_EQ(b.array(u"list")->count(), 3);
}

TEST(ValueTest, ManySetAtOnceMatchOneByOne) {
    const Dictionary start{{"b", 1}, {"d", 2}, {"f", 3}};
    // Mixes the cases a merge must handle: new keys before, between and after the existing ones,
    // "d" replacing a present value, and "a" given twice, where the later 14 must win over 11.
    const std::vector<Dictionary::Entry> entries{{"e", 10}, {"a", 11}, {"d", 12}, {"g", 13}, {"a", 14}};
    Dictionary oneByOne = start;
    for (const auto& [key, value] : entries)
        oneByOne.set(key, value);
    Dictionary atOnce = start;
    atOnce.setAll(entries);
    EXPECT_EQ(atOnce, oneByOne);
    EXPECT_EQ(Value(atOnce).toJSON(), QByteArray("{\"a\":14,\"b\":1,\"d\":12,\"e\":10,\"f\":3,\"g\":13}"));
    EXPECT_EQ(start.keys(), (QStringList{"b", "d", "f"})); // the shared original is untouched
    EXPECT_EQ(Dictionary(entries), Dictionary({{"a", 14}, {"d", 12}, {"e", 10}, {"g", 13}}));
    // Entries already in order are taken as they are, unless a key repeats.
    const Dictionary ordered(std::vector<Dictionary::Entry>{{"a", 1}, {"a", 2}, {"b", 3}});
    // The keys are in order but "a" repeats, so the shortcut for sorted input must still fold the
    // two into one entry with the later value.
    EXPECT_EQ(ordered.count(), 2);
    EXPECT_EQ(Value(ordered).toJSON(), QByteArray("{\"a\":2,\"b\":3}"));
}

TEST(ValueTest, DatesAreIsoTextInUtc) {
    QDateTime when = QDateTime::fromString("2024-02-29T12:34:56.789+02:00", Qt::ISODateWithMs);
    Dictionary d{{"when", Value::fromDate(when)}};
    // 12:34 at two hours ahead of UTC is 10:34 in UTC. The date read back still equals the
    // original because QDateTime compares instants, not offsets.
    EXPECT_EQ(d.string(u"when"), "2024-02-29T10:34:56.789Z");
    EXPECT_EQ(d.date(u"when"), when);
    EXPECT_FALSE(d.date(u"missing"));
}

} // namespace

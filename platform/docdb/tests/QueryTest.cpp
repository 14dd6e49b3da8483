/*
 * Runs queries against a small database and checks the ids, columns and values that come back.
 * Four documents are saved before each test, and ids() turns a condition into the sorted list of
 * matching ids, so an expected list counts those four beside what the test itself adds. Several
 * tests put the same question in two forms, such as a set and a written-out list, and require the
 * same documents from both. The last two close the database, overwrite stored bodies through
 * SQLite directly and reopen it, to see how undecodable content is reported.
 */
#include "DocDbFixture.h"

#include "platform/docdb/Documents.h"

#include <QFile>

#include <sqlite3.h>

using namespace lv::docdb;
using lv::docdb::test::DocDbTest;

namespace {

// The database is optional so that a test can close it and put a newly opened one in its place.
class QueryTest : public DocDbTest {
protected:
    void SetUp() override {
        DocDbTest::SetUp();
        db.emplace(open());
        auto put = [&](const QString& id, Dictionary d) { db->save(MutableDocument(id, std::move(d))); };
        // Each document brings an edge case: i1 a title outside ASCII, i2 a stored null under x,
        // i3 a double year and a text where i1 and i2 hold an array, n1 none of title, year and
        // au.
        put("i1", {{"_t", "I"}, {"title", "Ärger im Büro"}, {"year", 1999}, {"au", Array{"Smith", "Jones"}}});
        put("i2", {{"_t", "I"}, {"title", "50% off"}, {"year", 2005}, {"au", Array{"Doe"}}, {"x", Value()}});
        put("i3", {{"_t", "I"}, {"title", "big"}, {"year", 90.0}, {"au", "not an array"}});
        put("n1", {{"_t", "N"}, {"text", "a note"}, {"item", "i1"}});
    }

    // Sorting makes the expected lists independent of the order in which rows arrive.
    QStringList ids(const Expression& where) {
        QStringList out;
        for (const Result& r : QueryBuilder::select({SelectResult::id()}).from(*db).where(where).execute())
            out.append(*r.string(0));
        out.sort();
        return out;
    }

    std::optional<Database> db;
};

TEST_F(QueryTest, ConditionsSelectTheRightDocuments) {
    using E = Expression;
    auto p = [](const char* k) { return E::property(k); };
    // Several rows hinge on SQL's NULL. In "not equal skips missing", i1 to i3 have no text, so
    // the comparison is unknown and they drop out. In "or and not", i3 passes because 90 > 1000 is
    // false and its negation true; n1 has no year, which is unknown, yet its type makes the or
    // true.
    struct Case {
        const char* name;
        Expression where;
        QStringList expected;
    } cases[] = {
        {"equal", p("_t").equalTo(E::string("N")), {"n1"}},
        {"not equal skips missing", p("text").notEqualTo(E::string("x")), {"n1"}},
        {"greater, int and double", p("year").greaterThan(E::int64(100)), {"i1", "i2"}},
        {"less", p("year").lessThan(E::doubleValue(90.5)), {"i3"}},
        {"is null matches null and missing",
         p("x").is(E::null()).and_(p("_t").equalTo(E::string("I"))),
         {"i1", "i2", "i3"}},
        {"is not", p("item").isNot(E::string("i1")), {"i1", "i2", "i3"}},
        {"like is case-sensitive", p("title").like(E::string("B%")), {}},
        {"like wildcard", p("title").like(E::string("_ig")), {"i3"}},
        {"lower is Unicode-aware", E::lower(p("title")).like(E::string("ärger%")), {"i1"}},
        {"in list", E::id().in({E::string("i2"), E::string("n1"), E::string("zz")}), {"i2", "n1"}},
        {"in empty list", E::id().in({}), {}},
        {"or and not",
         p("_t").equalTo(E::string("N")).or_(E::negated(p("year").greaterThan(E::int64(1000)))),
         {"i3", "n1"}},
        {"has value", p("x").isValued(), {}},
        {"has value present", p("item").isValued(), {"n1"}},
        {"array length", E::arrayLength(p("au")).equalTo(E::int64(2)), {"i1"}},
        {"array contains", E::arrayContains(p("au"), E::string("Doe")), {"i2"}},
        {"array contains on text", E::arrayContains(p("au"), E::string("not an array")), {}},
        {"any satisfies", E::any("a", p("au"), E::lower(E::variable("a")).like(E::string("%on%"))), {"i1"}},
        {"property key with odd characters", E::property("weird key.$").isValued(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(c.where), c.expected) << c.name;
}

TEST_F(QueryTest, LongListsOfConstants) {
    using E = Expression;
    // More elements than SQLite takes parameters, of every scalar kind.
    std::vector<E> names;
    // None of these names a stored document; the two ids appended after them are the ones to be
    // found, so a list cut short would lose them.
    for (int i = 0; i < 300000; ++i)
        names.push_back(E::string(QStringLiteral("x%1").arg(i)));
    names.push_back(E::string("i2"));
    names.push_back(E::string("n1"));
    EXPECT_EQ(ids(E::id().in(names)), (QStringList{"i2", "n1"}));
    // i2 matches the integer 2005 and i3 the double 90.0. i1's 1999 equals nothing in the list,
    // but the null makes the answer unknown instead of false, and n1 has no year at all; so the
    // negated list selects nothing.
    std::vector<E> years{E::null(), E::boolean(true), E::doubleValue(90.0)};
    for (int i = 0; i < 100; ++i)
        years.push_back(E::int64(2000 + i));
    EXPECT_EQ(ids(E::property("year").in(years)), (QStringList{"i2", "i3"}));
    // A null in the list leaves "not in" unknown, as in a short list.
    EXPECT_EQ(ids(E::negated(E::property("year").in(years))), QStringList());
}

TEST_F(QueryTest, SetsOfTextsMatchAsTheirListsWritten) {
    using E = Expression;
    const auto strings = [](const QSet<QString>& texts) {
        std::vector<E> out;
        for (const QString& t : texts)
            out.push_back(E::string(t));
        return out;
    };
    QSet<QString> many{"i2", "n1"};
    for (int i = 0; i < 100000; ++i)
        many.insert(QStringLiteral("x%1").arg(i));
    // With an empty set the answer is false even for a missing item, so its negation selects all
    // four documents. With texts in the set a missing item is unknown, and just n1, which has one,
    // can be selected either way. A number such as 1999 does not match its digits as text.
    struct Case {
        const char* name;
        Expression left;
        QSet<QString> texts;
        bool negated;
        QStringList expected;
    } cases[] = {
        {"ids", E::id(), {"i2", "n1", "zz"}, false, {"i2", "n1"}},
        {"ids not in", E::id(), {"i2", "n1"}, true, {"i1", "i3"}},
        {"many ids", E::id(), many, false, {"i2", "n1"}},
        {"many ids not in", E::id(), many, true, {"i1", "i3"}},
        {"empty", E::id(), {}, false, {}},
        {"not in empty, missing values too", E::property("item"), {}, true, {"i1", "i2", "i3", "n1"}},
        {"a missing value is unknown", E::property("item"), {"i1"}, false, {"n1"}},
        {"a missing value is unknown, not in", E::property("item"), {"i2"}, true, {"n1"}},
        {"numbers are no texts", E::property("year"), {"1999", "2005", "90.0"}, false, {}},
        {"exact text, Unicode",
         E::property("title"),
         {QStringLiteral("Ärger im Büro"), "BIG"},
         false,
         {"i1"}},
    };
    for (const Case& c : cases) {
        const E set = c.left.inTexts(c.texts);
        const E list = c.left.in(strings(c.texts));
        EXPECT_EQ(ids(c.negated ? set.not_() : set), c.expected) << c.name;
        EXPECT_EQ(ids(c.negated ? list.not_() : list), c.expected) << c.name << ", written out";
    }
    EXPECT_EQ(ids(E::any("a", E::property("au"), E::variable("a").inTexts({"Jones", "Doe"}))),
              (QStringList{"i1", "i2"}));
    // The same set twice in one query, each bound.
    EXPECT_EQ(ids(E::id().inTexts({"i1", "i2"}).and_(E::id().inTexts({"i2", "i3"}))), QStringList{"i2"});
}

TEST_F(QueryTest, LowerFoldsAsciiAndUnicodeAlike) {
    using E = Expression;
    // Keeps the query to n1. The conditions joined to it do not depend on stored values that vary,
    // so a true one gives exactly n1 and a false or unknown one an empty list.
    const E note = E::property("_t").equalTo(E::string("N"));
    // The zero is added as a QChar because a plain string literal would be read up to its first
    // zero. 42 must come back as a number: the text 42 would not be equal to it.
    struct Case {
        const char* name;
        Expression lowered;
        Expression expected;
    } cases[] = {
        {"ASCII", E::lower(E::string("MiXeD 50% [Z]@")), E::string("mixed 50% [z]@")},
        {"Unicode beside ASCII", E::lower(E::string(QStringLiteral("ÄRGER Im BÜRO"))),
         E::string(QStringLiteral("ärger im büro"))},
        {"outside the Latin script", E::lower(E::string(QStringLiteral("ΣΟΦΙΑ"))),
         E::string(QStringLiteral("σοφια"))},
        {"a zero inside", E::lower(E::string(QString("A") + QChar(0) + "B")),
         E::string(QString("a") + QChar(0) + "b")},
        {"empty", E::lower(E::string("")), E::string("")},
        {"a number stays a number", E::lower(E::int64(42)), E::int64(42)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(note.and_(c.lowered.is(c.expected))), QStringList{"n1"}) << c.name;
    EXPECT_EQ(ids(note.and_(E::lower(E::property("missing")).isValued())), QStringList())
        << "null stays null";
}

TEST_F(QueryTest, ColumnsByPositionAndName) {
    // The same row is read by position and by key. The whole document comes under db, and the
    // expression, which was given no name, under $1.
    ResultSet rows =
        QueryBuilder::select({SelectResult::all(), SelectResult::property("year"), SelectResult::id(),
                              SelectResult::property("x"),
                              SelectResult::expression(Expression::lower(Expression::property("title")))})
            .from(*db)
            .where(Expression::id().equalTo(Expression::string("i2")))
            .execute();
    ASSERT_EQ(rows.count(), 1);
    const Result& r = rows.at(0);
    EXPECT_EQ(r.keys(), QStringList({"db", "year", "id", "x", "$1"}));
    EXPECT_EQ(r.dictionary(u"db")->string(u"title"), "50% off");
    EXPECT_EQ(r.int64(1), 2005);
    EXPECT_EQ(r.string(u"id"), "i2");
    ASSERT_TRUE(r.value(u"x"));
    EXPECT_TRUE(r.value(u"x")->isNull());
    EXPECT_EQ(r.string(4), "50% off");
}

TEST_F(QueryTest, AggregatesAndDoublesStayDoubles) {
    using E = Expression;
    // The smallest year is i3's 90.0 and the largest is i2's integer 2005. n1 is kept out of the
    // count by its type.
    ResultSet rows = QueryBuilder::select({SelectResult::expression(E::count(E::all())),
                                           SelectResult::expression(E::min(E::property("year"))),
                                           SelectResult::expression(E::max(E::property("year")))})
                         .from(*db)
                         .where(E::property("_t").equalTo(E::string("I")))
                         .execute();
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.at(0).int64(u"$1"), 3);
    // 90.0 has no fraction, so a comparison of numbers would not notice if it had become an
    // integer on the way; the type has to be checked.
    EXPECT_EQ(rows.at(0).value(u"$2")->type(), Value::Type::Double);
    EXPECT_EQ(rows.at(0).int64(u"$3"), 2005);

    ResultSet year = QueryBuilder::select({SelectResult::property("year")})
                         .from(*db)
                         .where(E::id().equalTo(E::string("i3")))
                         .execute();
    EXPECT_EQ(year.at(0).value(0)->type(), Value::Type::Double);
}

TEST_F(QueryTest, IndexIsListedAndUsed) {
    db->createIndex("IndexType", {Expression::property("_t")});
    // Repeating the call with the same name and key must neither throw nor list the index twice.
    db->createIndex("IndexType", {Expression::property("_t")});
    EXPECT_EQ(db->indexes(), QStringList({"IndexType"}));
    Query q = QueryBuilder::select({SelectResult::id()})
                  .from(*db)
                  .where(Expression::property("_t").equalTo(Expression::string("N")));
    EXPECT_TRUE(q.explain().contains("lvidx_IndexType")) << q.explain().toStdString();
    EXPECT_EQ(q.execute().count(), 1);
    // Index names and indexed keys are held to stricter characters than queried ones: a query may
    // ask for a property such as "weird key.$".
    EXPECT_THROW(db->createIndex("bad name; drop", {Expression::property("_t")}), DocDbError);
    EXPECT_THROW(db->createIndex("Odd", {Expression::property("a b")}), DocDbError);
    db->deleteIndex("IndexType");
    EXPECT_TRUE(db->indexes().isEmpty());
}

// Array tests against texts run as one function over the stored text; the
// same conditions written so that they cannot (a doubled test) run the scan
// through json_each, and every pair must select the same documents, negated
// too (a document without an array is in neither).
TEST_F(QueryTest, ArrayTextTestsSelectWhatTheScanSelects) {
    using E = Expression;
    // The documents hold what could set the two ways apart: quotes and backslashes that JSON
    // escapes (a2), a text instead of an array (a3), near misses in case and spacing (a4), nested
    // values (a5), a number, a boolean and a null beside the text 1 (a6), an empty array (a7), a
    // zero character and a character outside the basic plane (a8), and no au at all (a9).
    auto put = [&](const QString& id, const Value& au) {
        db->save(MutableDocument(id, Dictionary{{"_t", "A"}, {"au", au}}));
    };
    put("a1", Array{"Smith", "Jones"});
    put("a2", Array{"O\"Brien", "back\\slash", QStringLiteral("Müller, J.")});
    put("a3", "Smith");
    put("a4", Array{"smith", "Smith "});
    put("a5", Array{Array{"Smith"}, Dictionary{{"k", "v"}}});
    put("a6", Array{1, true, Value(), "1"});
    put("a7", Array{});
    put("a8", Array{QString("a") + QChar(0) + "b", QStringLiteral("\U0001F600")});
    db->save(MutableDocument("a9", Dictionary{{"_t", "A"}}));
    const E au = E::property("au");
    const E a = E::variable("a");
    auto strings = [](const QStringList& list) {
        std::vector<E> out;
        for (const QString& s : list)
            out.push_back(E::string(s));
        return out;
    };
    auto contains = [&](const QString& text) { return E::arrayContains(au, E::string(text)); };
    // Repeating the test changes nothing in its result, as x and x is x, even for unknown. It
    // changes just the shape, so that the query goes through the scan.
    auto scanFor = [&](const QString& text) {
        return E::any("a", au, a.equalTo(E::string(text)).and_(a.equalTo(E::string(text))));
    };
    auto anyIn = [&](const QStringList& list) { return E::any("a", au, a.in(strings(list))); };
    auto scanIn = [&](const QStringList& list) {
        return E::any("a", au, a.in(strings(list)).and_(a.in(strings(list))));
    };
    // The probes 1 and true are texts: a6 holds both a number and a text 1, but true just as a
    // boolean. The probe a checks that a8's text is not cut at its zero character.
    const QStringList probes = {"Smith",
                                "Jones",
                                "O\"Brien",
                                "back\\slash",
                                QStringLiteral("Müller, J."),
                                "smith",
                                "1",
                                "true",
                                R"(["Smith"])",
                                R"({"k":"v"})",
                                QString("a") + QChar(0) + "b",
                                "a",
                                QStringLiteral("\U0001F600"),
                                ""};
    const E type = E::property("_t").equalTo(E::string("A"));
    for (const QString& probe : probes) {
        SCOPED_TRACE(probe.toStdString());
        EXPECT_EQ(ids(contains(probe)), ids(scanFor(probe)));
        EXPECT_EQ(ids(type.and_(E::negated(contains(probe)))), ids(type.and_(E::negated(scanFor(probe)))));
        EXPECT_EQ(ids(E::any("a", au, E::string(probe).equalTo(a))), ids(scanFor(probe)));
        // a9 has no array, so its test is unknown; the or has to select it all the same by its id.
        EXPECT_EQ(ids(contains(probe).or_(E::id().equalTo(E::string("a9")))),
                  ids(scanFor(probe).or_(E::id().equalTo(E::string("a9")))));
    }
    // Two ways can agree and both be wrong, so a few results are also written out. i1 comes from
    // the documents saved at the start; a3 holds a text, and a4 has smith in lower case and Smith
    // with a space after it.
    EXPECT_EQ(ids(contains("Smith")), QStringList({"a1", "i1"}));
    EXPECT_EQ(ids(contains(R"(["Smith"])")), QStringList({"a5"})); // a nested array reads as its JSON text
    for (const QStringList& list : {QStringList{"Jones", "O\"Brien"}, QStringList{"nobody", "1"}, probes}) {
        EXPECT_EQ(ids(anyIn(list)), ids(scanIn(list)));
        EXPECT_EQ(ids(type.and_(E::negated(anyIn(list)))), ids(type.and_(E::negated(scanIn(list)))));
    }
    EXPECT_EQ(ids(anyIn({"Jones", "O\"Brien"})), QStringList({"a1", "a2", "i1"}));
    // Without a look at the plans, the pairs above might compare one way with itself.
    const Query fast = QueryBuilder::select({SelectResult::id()}).from(*db).where(contains("Smith"));
    EXPECT_TRUE(fast.explain().contains("lv_array_holds")) << fast.explain().toStdString();
    const Query scan = QueryBuilder::select({SelectResult::id()}).from(*db).where(scanFor("Smith"));
    EXPECT_FALSE(scan.explain().contains("lv_array_holds")) << scan.explain().toStdString();
}

// Selected properties and id lists come from the stored text: a value as it
// was saved, null apart from missing, a text only where the column holds one.
TEST_F(QueryTest, SelectedPropertiesAndTextsReadTheStoredValues) {
    const Dictionary nested{{"k", Array{1, "two"}}};
    db->save(MutableDocument("p1", Dictionary{{"_t", "P"}, {"v", "plain"}, {"w", nested}}));
    db->save(MutableDocument("p2", Dictionary{{"_t", "P"}, {"v", "quote \" and \\"}, {"w", 90.0}}));
    db->save(MutableDocument("p3", Dictionary{{"_t", "P"}, {"v", 7}, {"w", Value()}}));
    db->save(MutableDocument("p4", Dictionary{{"_t", "P"}}));
    const Expression ofP = Expression::property("_t").equalTo(Expression::string("P"));
    // Column 3 holds the whole document, which serves as the reference for the two properties
    // selected beside it.
    const ResultSet rows = QueryBuilder::select({SelectResult::id(), SelectResult::property("v"),
                                                 SelectResult::property("w"), SelectResult::all()})
                               .from(*db)
                               .where(ofP)
                               .orderBy({Ordering::expression(Expression::id())})
                               .execute();
    ASSERT_EQ(rows.count(), 4);
    for (const Result& row : rows) {
        const Dictionary whole = *row.dictionary(3);
        SCOPED_TRACE(row.string(0)->toStdString());
        for (const QString& key : {QStringLiteral("v"), QStringLiteral("w")}) {
            const Value* stored = whole.find(key);
            // p3 stores a null under w, so its row contains that key; p4 has neither key, so its
            // row must not claim them. The assertion also guards the value read below.
            ASSERT_EQ(row.contains(key), stored != nullptr);
            if (stored) {
                EXPECT_TRUE(*row.value(key) == *stored);
            }
        }
    }
    EXPECT_EQ(rows.at(1).value(u"w")->type(), Value::Type::Double);
    EXPECT_TRUE(rows.at(2).value(u"w")->isNull());
    const Query texts = QueryBuilder::select({SelectResult::property("v")})
                            .from(*db)
                            .where(ofP)
                            .orderBy({Ordering::expression(Expression::id())});
    // Four rows give two texts: p3 holds the number 7 and p4 has no v, and both are left out
    // rather than turned into empty texts.
    EXPECT_EQ(texts.executeTexts(), QStringList({"plain", "quote \" and \\"}));
    EXPECT_EQ(QueryBuilder::select({SelectResult::id()}).from(*db).where(ofP).executeTexts().size(), 4);
}

TEST_F(QueryTest, HostileTextStaysData) {
    // The quote would end an SQL string literal if the text were pasted into the statement. It
    // serves as key and as value, so both ways into a query are tried.
    QString evil = QStringLiteral("x'); DROP TABLE docs; --");
    db->save(MutableDocument("e", Dictionary{{evil, evil}}));
    EXPECT_EQ(ids(Expression::property(evil).equalTo(Expression::string(evil))), QStringList({"e"}));
    EXPECT_EQ(db->count(), 5);
}

} // namespace

// The body saves the very documents the query is selecting, and they still match after the change.
// Each must nevertheless come up once, in the state it had before its own save.
TEST_F(QueryTest, ForEachDocumentHandsOverWholeDocumentsOnceEvenWhenTheBodyWrites) {
    using E = Expression;
    QStringList seen;
    db->inBatch([&] {
        QueryBuilder::select({SelectResult::id()})
            .from(*db)
            .where(E::property("_t").equalTo(E::string("I")))
            .forEachDocument([&](const Document& doc) {
                seen << doc.id();
                EXPECT_EQ(doc.toDictionary(), db->readDocument(doc.id())->toDictionary());
                MutableDocument changed = doc.toMutable();
                // seen already includes this document, so the values run 1, 2, 3 and i3 gets 3.
                changed.setInt64("seen", seen.size());
                db->save(changed);
            });
    });
    EXPECT_EQ(seen, QStringList({"i1", "i2", "i3"}));
    EXPECT_EQ(db->readDocument("i3")->int64(u"seen"), 3);
    EXPECT_EQ(db->readDocument("i3")->string(u"title"), "big");
}

TEST_F(QueryTest, ReadsRefuseContentThatCannotBeDecoded) {
    // The database is closed first so that the raw connection does not share the file with it;
    // db.emplace below opens it again with the changed rows.
    db->close();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.path() + "/db.lvdocdb/db.sqlite3").constData(), &raw),
              SQLITE_OK);
    // Not an object, cut short inside a long text, and a bad escape after a long text.
    ASSERT_EQ(sqlite3_exec(
                  raw,
                  "UPDATE docs SET body = '[1]' WHERE id = 'i1';"
                  "UPDATE docs SET body = '{\"title\":\"a text longer than sixteen bytes' WHERE id = 'i2';"
                  "UPDATE docs SET body = '{\"title\":\"a text longer than sixteen \\x\"}' WHERE id = 'i3'",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    db.emplace(open());
    for (const char* id : {"i1", "i2", "i3"}) {
        try {
            db->readDocument(id);
            ADD_FAILURE() << id << ": an undecodable document must throw";
        } catch (const DocDbError& e) {
            EXPECT_EQ(e.code(), DocDbError::Code::Corrupt) << id;
        }
        // document() hides what readDocument reports: the same content comes back as an empty
        // optional instead of an exception.
        EXPECT_FALSE(db->document(id)) << id << ": the showing getter reads it as absent";
    }
    // The result keeps one place for each id asked for, in that order; an undecodable document
    // leaves its place empty and does not stop n1 from being read.
    const auto many = documents(*db, {"i1", "n1", "i3"});
    ASSERT_EQ(many.size(), 3u);
    EXPECT_FALSE(many[0]);
    ASSERT_TRUE(many[1]);
    EXPECT_EQ(many[1]->string(u"text"), "a note");
    EXPECT_FALSE(many[2]);
}

TEST_F(QueryTest, ForEachDocumentRefusesContentThatCannotBeDecoded) {
    db->close();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.path() + "/db.lvdocdb/db.sqlite3").constData(), &raw),
              SQLITE_OK);
    // Just i2 is changed, so that a readable document precedes the undecodable one.
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE docs SET body = '[1]' WHERE id = 'i2'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    db.emplace(open());
    QStringList seen;
    try {
        QueryBuilder::select({SelectResult::id()})
            .from(*db)
            .where(Expression::id().in({Expression::string("i1"), Expression::string("i2")}))
            .forEachDocument([&](const Document& doc) { seen << doc.id(); });
        ADD_FAILURE() << "an undecodable document must throw";
    } catch (const DocDbError& e) {
        EXPECT_EQ(e.code(), DocDbError::Code::Corrupt);
    }
    // A caller must expect that the body has already run for some documents when the exception
    // comes out; here i1 was handed over before i2 failed.
    EXPECT_EQ(seen, QStringList({"i1"}));
}

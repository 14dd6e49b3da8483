#include "DocDbFixture.h"

using namespace lv::docdb;
using lv::docdb::test::DocDbTest;

namespace {

class QueryTest : public DocDbTest {
protected:
    void SetUp() override {
        DocDbTest::SetUp();
        db.emplace(open());
        auto put = [&](const QString& id, Dictionary d) { db->save(MutableDocument(id, std::move(d))); };
        put("i1", {{"_t", "I"}, {"title", "Ärger im Büro"}, {"year", 1999}, {"au", Array{"Smith", "Jones"}}});
        put("i2", {{"_t", "I"}, {"title", "50% off"}, {"year", 2005}, {"au", Array{"Doe"}}, {"x", Value()}});
        put("i3", {{"_t", "I"}, {"title", "big"}, {"year", 90.0}, {"au", "not an array"}});
        put("n1", {{"_t", "N"}, {"text", "a note"}, {"item", "i1"}});
    }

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
    for (int i = 0; i < 300000; ++i)
        names.push_back(E::string(QStringLiteral("x%1").arg(i)));
    names.push_back(E::string("i2"));
    names.push_back(E::string("n1"));
    EXPECT_EQ(ids(E::id().in(names)), (QStringList{"i2", "n1"}));
    std::vector<E> years{E::null(), E::boolean(true), E::doubleValue(90.0)};
    for (int i = 0; i < 100; ++i)
        years.push_back(E::int64(2000 + i));
    EXPECT_EQ(ids(E::property("year").in(years)), (QStringList{"i2", "i3"}));
    // A null in the list leaves "not in" unknown, as in a short list.
    EXPECT_EQ(ids(E::negated(E::property("year").in(years))), QStringList());
}

TEST_F(QueryTest, ColumnsByPositionAndName) {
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
    ResultSet rows = QueryBuilder::select({SelectResult::expression(E::count(E::all())),
                                           SelectResult::expression(E::min(E::property("year"))),
                                           SelectResult::expression(E::max(E::property("year")))})
                         .from(*db)
                         .where(E::property("_t").equalTo(E::string("I")))
                         .execute();
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.at(0).int64(u"$1"), 3);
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
    db->createIndex("IndexType", {Expression::property("_t")});
    EXPECT_EQ(db->indexes(), QStringList({"IndexType"}));
    Query q = QueryBuilder::select({SelectResult::id()})
                  .from(*db)
                  .where(Expression::property("_t").equalTo(Expression::string("N")));
    EXPECT_TRUE(q.explain().contains("lvidx_IndexType")) << q.explain().toStdString();
    EXPECT_EQ(q.execute().count(), 1);
    EXPECT_THROW(db->createIndex("bad name; drop", {Expression::property("_t")}), DocDbError);
    EXPECT_THROW(db->createIndex("Odd", {Expression::property("a b")}), DocDbError);
    db->deleteIndex("IndexType");
    EXPECT_TRUE(db->indexes().isEmpty());
}

TEST_F(QueryTest, HostileTextStaysData) {
    QString evil = QStringLiteral("x'); DROP TABLE docs; --");
    db->save(MutableDocument("e", Dictionary{{evil, evil}}));
    EXPECT_EQ(ids(Expression::property(evil).equalTo(Expression::string(evil))), QStringList({"e"}));
    EXPECT_EQ(db->count(), 5);
}

} // namespace

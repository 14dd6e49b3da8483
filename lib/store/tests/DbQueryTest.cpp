/*
 * Checks the query helpers against a real database in a temporary directory, filled with three
 * items and one note before each test. The first test runs a table of where-expressions and
 * compares the ids found, and the second reads selected rows back as lists, dictionaries and
 * single values. The last needs no database, since it looks only at the list of select results.
 */
#include "lib/store/DbQuery.h"
#include "lib/store/LvDb.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace lv {
namespace {

using docdb::Expression;

class DbQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.emplace(LvDb::DBNAME, dir.path());
        db->inBatch([&] {
            add("i1", "I", {{"title", "Alpha"}, {"rating", 3}, {"tags", docdb::Array{"t1", 5, "t2"}}});
            add("i2", "I", {{"title", "Beta"}, {"rating", 5}});
            // This item has no title on purpose: an "is not" comparison still matches it, while a
            // select of titles yields no entry for it.
            add("i3", "I", {{"rating", 1}});
            add("n1", "N", {{"title", "Note"}});
        });
    }
    void TearDown() override { db->close(); }
    void add(const QString& id, const QString& kind, docdb::Dictionary values) {
        docdb::MutableDocument doc(id, std::move(values));
        // The id and kind are set after the given values, so they win over entries of the same
        // name. The id is also stored as a property, beside being the document's own id.
        doc.setString("id", id).setString("_t", kind);
        db->save(doc);
    }
    QStringList ids(const Expression& where) const {
        auto found = DbQuery::executeForSelectOnlyId(DbQuery::selectOnlyId().from(*db).where(where));
        // The query sets no order, so the ids are sorted here and the expected lists must be
        // written in ascending order.
        found.sort();
        return found;
    }

    // Declared before the database so that it is destroyed after it; the directory must outlast
    // the open files.
    QTemporaryDir dir;
    std::optional<docdb::Database> db;
};

TEST_F(DbQueryTest, ExpressionsNameKindsAndKeysByTheirConstants) {
    const DbDocKeyConst title("title"), rating("rating");
    const struct {
        const char* name;
        Expression where;
        QStringList ids;
    } cases[] = {
        {"kind", DbQuery::documentType(DbDocTypeConst::tpItem), {"i1", "i2", "i3"}},
        {"not kind", DbQuery::documentTypeNot(DbDocTypeConst::tpItem), {"n1"}},
        {"kind and in",
         DbQuery::documentType(DbDocTypeConst::tpItem, title, QStringList{"Beta", "Note"}),
         {"i2"}},
        {"kind and empty in", DbQuery::documentType(DbDocTypeConst::tpItem, title, QStringList{}), {}},
        {"equal", DbQuery::property(title, "Alpha"), {"i1"}},
        {"greater", DbQuery::propertyGreaterThan(rating, 3), {"i2"}},
        {"greater or equal", DbQuery::propertyGreaterThanOrEqualTo(rating, 3), {"i1", "i2"}},
        {"is", DbQuery::is(DbQuery::expression(title), "Beta"), {"i2"}},
        {"is not",
         DbQuery::isNot(DbQuery::expression(title), "Beta")
             .and_(DbQuery::documentType(DbDocTypeConst::tpItem)),
         {"i1", "i3"}},
        {"and nothing", DbQuery::andOptional(DbQuery::property(title, "Note"), std::nullopt), {"n1"}},
        {"and something",
         DbQuery::andOptional(DbQuery::documentType(DbDocTypeConst::tpItem),
                              DbQuery::property(title, "Note")),
         {}},
        {"in", DbQuery::in(DbQuery::expression(title), {"Alpha", "Note"}), {"i1", "n1"}},
    };
    // The name is printed on failure, as the line number is the same for every case.
    for (const auto& c : cases)
        EXPECT_EQ(ids(c.where), c.ids) << c.name;
    EXPECT_EQ(DbQuery::executeForSelectOnlyId(
                  DbQuery::whereDocumentType(DbQuery::selectOnlyId().from(*db), DbDocTypeConst::tpNote)),
              QStringList({"n1"}));
}

TEST_F(DbQueryTest, ReadersTurnRowsIntoPlainLists) {
    const DbDocKeyConst title("title"), tags("tags");
    // Only rows whose first column is text give an id.
    auto titles = DbQuery::executeForSelectOnlyId(
        DbQuery::select(title).from(*db).orderBy({DbQuery::ordering(title).ascending()}));
    // Four documents are selected but three titles come back: the row of i3 has no text in its
    // first column and is skipped.
    EXPECT_EQ(titles, QStringList({"Alpha", "Beta", "Note"}));

    const auto all = DbQuery::executeForSelectAll(
        DbQuery::whereDocumentType(DbQuery::selectAll().from(*db), DbDocTypeConst::tpNote), LvDb::DBNAME);
    // Asserted, not just expected, because the next line indexes the first element.
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].string(u"title"), "Note");

    const auto rows = DbQuery::executeForSelectAll(
        docdb::QueryBuilder::select(DbQuery::properties({title, title, DbDocKeyConst::id}))
            .from(*db)
            .where(DbQuery::property(title, "Alpha")),
        LvDb::DBNAME);
    ASSERT_EQ(rows.size(), 1);
    // The title was asked for twice and appears once, and keys() lists "id" first although it was
    // selected last.
    EXPECT_EQ(rows[0].keys(), QStringList({"id", "title"}));

    const auto tagRows = docdb::QueryBuilder::select({DbQuery::property(tags)})
                             .from(*db)
                             .where(DbQuery::property(title, "Alpha"))
                             .execute();
    // The stored array is "t1", 5, "t2"; the number is dropped and the texts keep their order.
    EXPECT_EQ(DbQuery::stringArray(tagRows.at(0), 0), QStringList({"t1", "t2"}));
    // Looked up by key instead of column index, the value is still the whole array.
    EXPECT_EQ(DbQuery::value(tagRows.at(0), tags)->type(), docdb::Value::Type::Array);
    const auto none = docdb::QueryBuilder::select({DbQuery::property(tags)})
                          .from(*db)
                          .where(DbQuery::property(title, "Beta"))
                          .execute();
    // Item i2 has a row but no tags, which reads as an empty list and not as an error.
    EXPECT_TRUE(DbQuery::stringArray(none.at(0), 0).isEmpty());
}

// A repeated key is dropped and the rest keep the order of first appearance: title, title, date
// becomes title, date.
TEST(DbQuery, PropertiesKeepTheFirstOfRepeatedKeys) {
    const DbDocKeyConst title("title"), date("date");
    const auto results = DbQuery::properties({title, title, date});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].key(), "title");
    EXPECT_EQ(results[1].key(), "date");
}

} // namespace
} // namespace lv

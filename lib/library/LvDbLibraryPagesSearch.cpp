/*
 * Finds items whose title, date or one of five author lists matches a LIKE pattern, and hands them
 * to a callback. The query yields ids only; the documents are then read one by one inside the same
 * database job until the limit is reached. The callback is called once on each path: with items,
 * with an empty list when there is no database, or with an error when the query fails.
 */
#include "lib/library/LvDbLibrary.h"

#include "lib/library/LvDbLibraryDetail.h"
#include "lib/records/DbItem.h"
#include "lib/store/DbQuery.h"

#include <algorithm>

namespace lv {

namespace {

// Field values are lower-cased but the pattern is used as given, so the caller settles its case.
// An empty escape means that no escape character applies.
docdb::Query pagesSearchQuery(const docdb::Database& db, const QString& pattern, const QString& escape) {
    using docdb::Expression;
    const Expression like = Expression::string(pattern);
    auto fits = [&](const Expression& value) {
        return escape.isEmpty() ? value.like(like) : value.like(like, Expression::string(escape));
    };
    Expression matches = fits(Expression::lower(DbQuery::expression(DbDocKeyConst::itemTitle)))
                             .or_(fits(Expression::lower(DbQuery::expression(DbDocKeyConst::itemDate))));
    const DbDocKeyConst* authorLists[] = {&DbDocKeyConst::itemAuthor0, &DbDocKeyConst::itemAuthor1,
                                          &DbDocKeyConst::itemAuthor2, &DbDocKeyConst::itemAuthor3,
                                          &DbDocKeyConst::itemAuthor4};
    // Each list gets its own variable, author0 to author4, and one fitting name in a list is
    // enough.
    for (int i = 0; i < 5; ++i) {
        const QString variable = QStringLiteral("author") + QString::number(i);
        matches = matches.or_(Expression::any(variable, DbQuery::expression(*authorLists[i]),
                                              fits(Expression::lower(Expression::variable(variable)))));
    }
    return docdb::QueryBuilder::select({docdb::SelectResult::id()})
        .from(db)
        .where(DbQuery::documentType(DbDocTypeConst::tpItem).and_(matches));
}

} // namespace

void LvDbLibrary::dbItemsForPagesSearch(
    const QString& pattern, const QString& escape, qsizetype limit,
    std::function<void(std::vector<DbItem>, std::optional<AnyError>)> completion) {
    accessDb([pattern, escape, limit, completion = std::move(completion)](std::optional<docdb::Database> db) {
        std::vector<DbItem> items;
        if (!db) {
            completion(std::move(items), std::nullopt);
            return;
        }
        QStringList ids;
        try {
            ids = DbQuery::executeForSelectOnlyId(pagesSearchQuery(*db, pattern, escape));
        } catch (const std::exception&) {
            completion(std::move(items), AnyError::current());
            return;
        }
        // A negative limit is raised to 0 here, since the cast to size_t would turn it into a huge
        // reservation.
        items.reserve(size_t(std::min<qsizetype>(ids.size(), std::max<qsizetype>(limit, 0))));
        for (const QString& id : ids) {
            // The limit counts items built, not ids tried: with limit 2 and ids a, b, c where b is
            // gone, the result is a and c.
            if (qsizetype(items.size()) >= limit)
                break;
            std::optional<docdb::Document> doc;
            try {
                doc = db->document(id);
            } catch (const std::exception&) {
                // closed or removed meanwhile: the item is left out
            }
            // The type is checked again because the document may have been deleted or changed
            // since the query ran.
            if (doc && doc->string(DbDocKeyConst::type) == DbDocTypeConst::tpItem.rawValue)
                items.emplace_back(std::move(*doc));
        }
        completion(std::move(items), std::nullopt);
    });
}

} // namespace lv

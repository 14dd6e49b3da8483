/*
 * Checks the search by pattern: which records and fields it looks at, how wildcards, the escape
 * character and the limit work, and what a closing or closed library answers. The search reports
 * through a callback, so a helper turns it into a future that the tests wait on. Records for the
 * matching test are written straight to the database, under a lease that ends before the searches
 * start. A closed library must still call back, with no items and no error, or a waiting caller
 * would hang.
 */
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/DbItem.h"
#include "lib/records/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace lv {
namespace {

using testing::closeAndWait;
using testing::TempLibrary;

// Holds plain copies made inside the callback, so the test thread compares strings and never
// touches the items themselves. The thread id is that of the thread the callback ran on.
struct SearchAnswer {
    QStringList ids;
    std::optional<QString> error;
    std::thread::id thread;
};

std::future<SearchAnswer> search(LvDbLibrary& lib, const QString& pattern, const QString& escape = {},
                                 qsizetype limit = 1000) {
    // Shared because a promise cannot be copied and the callback may run after this function has
    // returned.
    auto promise = std::make_shared<std::promise<SearchAnswer>>();
    lib.dbItemsForPagesSearch(pattern, escape, limit,
                              [promise](std::vector<DbItem> items, std::optional<AnyError> error) {
                                  SearchAnswer answer;
                                  for (const auto& item : items)
                                      answer.ids << item.id();
                                  // Sorted, so the expected lists do not depend on the order in
                                  // which the query returns its rows.
                                  answer.ids.sort();
                                  if (error)
                                      answer.error = error->description();
                                  answer.thread = std::this_thread::get_id();
                                  promise->set_value(answer);
                              });
    return promise->get_future();
}

void save(docdb::Database& db, const QString& id, const QString& kind, docdb::Dictionary data) {
    auto doc = LvMutableDoc::withData(id, kind, std::move(data));
    apSave(db, doc, false);
}

TEST(LvDbPagesSearch, MatchesTitleDateAndAuthorsOfItemsOnly) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            save(db, QStringLiteral("title"), QStringLiteral("I"), {{"title", "Deep Learning"}});
            save(db, QStringLiteral("date"), QStringLiteral("I"), {{"date", "2019-05"}});
            save(db, QStringLiteral("editor"), QStringLiteral("I"), {{"au2", docdb::Array{"Smith, John"}}});
            save(db, QStringLiteral("authors"), QStringLiteral("I"),
                 {{"au0", docdb::Array{"Ng, Andrew", "Li, Fei-Fei"}}, {"au4", docdb::Array{}}});
            // An item with no title, date or authors is not matched even by a lone percent sign,
            // and words in its abstract do not count.
            save(db, QStringLiteral("bare"), QStringLiteral("I"), {{"abstract", "learning about smith"}});
            save(db, QStringLiteral("archived"), QStringLiteral("ARC"), {{"title", "Deep Learning"}});
            save(db, QStringLiteral("deleted"), QStringLiteral("D_"), {{"title", "Deep Learning"}});
            save(db, QStringLiteral("note"), QStringLiteral("N"), {{"title", "Learning notes"}});
        });
    }
    struct Case {
        const char* pattern;
        QStringList ids;
    };
    // In deep_learning the underscore stands for any one character, here the blank. 2019% has no
    // leading wildcard, so it has to match from the start of 2019-05. The name Fei-Fei is second
    // in its array, so the search looks past the first author.
    const Case cases[] = {
        {"%", {"authors", "date", "editor", "title"}},
        {"%learn%", {"title"}},
        {"%smith%", {"editor"}},
        {"%fei-fei%", {"authors"}},
        {"2019%", {"date"}},
        {"%Learn%", {}}, // values are lower-cased, the pattern is not
        {"%deep%learn%", {"title"}},
        {"deep_learning", {"title"}},
        {"%nobody%", {}},
    };
    for (const auto& c : cases) {
        const auto answer = search(*lib, QString::fromLatin1(c.pattern)).get();
        EXPECT_EQ(answer.ids, c.ids) << c.pattern;
        EXPECT_FALSE(answer.error) << c.pattern;
        EXPECT_NE(answer.thread, std::this_thread::get_id()) << "answered on the job queue";
    }
    // With an escape character the wildcards after it match only themselves.
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            save(db, QStringLiteral("percent"), QStringLiteral("I"), {{"title", "100% sure"}});
            save(db, QStringLiteral("under"), QStringLiteral("I"), {{"title", "snake_case names"}});
            save(db, QStringLiteral("slash"), QStringLiteral("I"), {{"title", "a\\b"}});
        });
    }
    // Once C++ has read the first literal, the pattern is a wildcard, an escaped percent sign and
    // a wildcard, which fits 100% sure. In the last one the escaped underscore no longer matches
    // the blank in Deep Learning.
    const Case escaped[] = {
        {"%\\%%", {"percent"}},
        {"%e\\_c%", {"under"}},
        {"%a\\\\b%", {"slash"}},
        {"%deep\\_learning%", {}},
    };
    for (const auto& c : escaped) {
        const auto answer = search(*lib, QString::fromLatin1(c.pattern), QStringLiteral("\\")).get();
        EXPECT_EQ(answer.ids, c.ids) << c.pattern;
        EXPECT_FALSE(answer.error) << c.pattern;
    }
    // The limit keeps the first items the query returns.
    EXPECT_EQ(search(*lib, QStringLiteral("%"), {}, 2).get().ids.size(), 2);
    // A limit of 0 means no items, not an unlimited search.
    EXPECT_EQ(search(*lib, QStringLiteral("%"), {}, 0).get().ids.size(), 0);
    // The item views are the items as stored.
    std::promise<QString> title;
    // The callback holds title by reference, so the test must wait on the future below before
    // title goes out of scope.
    lib->dbItemsForPagesSearch(QStringLiteral("%learn%"), {}, 10,
                               [&](std::vector<DbItem> items, std::optional<AnyError>) {
                                   title.set_value(items.empty() ? QString() : items.front().title());
                               });
    EXPECT_EQ(title.get_future().get(), QStringLiteral("Deep Learning"));
    ASSERT_FALSE(closeAndWait(lib).error);
}

TEST(LvDbPagesSearch, AClosedLibraryAnswersWithNoItems) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    testing::writeItems(*lib, QStringLiteral("it"), 3);

    // A search queued when the close starts is cancelled by it, and still answered.
    std::promise<void> release;
    // The barrier blocks the job queue, so the search stays queued until the gate opens. The close
    // has to come before the release: the other way round, the search could run before the library
    // starts to close.
    lib->jobQueue().addBarrierBlock([gate = release.get_future().share()] { gate.wait(); });
    auto queued = search(*lib, QStringLiteral("%"));
    lib->close();
    release.set_value();
    // The wait is bounded, so a search that is dropped without an answer fails the test after ten
    // seconds instead of hanging it.
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto cancelled = queued.get();
    EXPECT_TRUE(cancelled.ids.isEmpty());
    EXPECT_FALSE(cancelled.error);
    // Waits for the close begun above to end, so the next search meets a closed library and not
    // one that is still closing.
    const auto closed = closeAndWait(lib);
    ASSERT_TRUE(closed.completed);
    ASSERT_FALSE(closed.error);

    const auto after = search(*lib, QStringLiteral("%")).get();
    EXPECT_TRUE(after.ids.isEmpty());
    EXPECT_FALSE(after.error);
}

} // namespace
} // namespace lv

/*
 * Checks the store's full-text search from end to end: rows are written straight into a library's
 * index and the answers are read from a search subscription. Each answer is a pair, document
 * matches first and annotation matches second, and holds the whole current result rather than a
 * difference. The tests cover patterns that are not valid FTS5 queries, snippets from long texts,
 * fresh answers after a write, and the error after closing. Hooks must be in place before the
 * library is opened, and answers arrive only while the main loop runs.
 */
#include "lib/fulltext/FullTextIndex.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using testing::closeAndWait;
using testing::TempLibrary;
using namespace std::chrono_literals;

// The answers of one search subscription, collected on the main thread.
struct Answers {
    std::vector<LvDbStore::FullTextMatches> values;
    std::optional<AnyError> error;
    // Declared last so that it is destroyed first: the subscription ends before the vector and
    // error its callbacks write to. Those callbacks capture this, so an Answers object must stay
    // where it was built.
    reactive::AnyCancellable sub;

    Answers(LvDbStore& store, const QString& pattern) {
        sub = store.searchFullText(pattern).sink(
            [this](const reactive::Completion<AnyError>& c) {
                if (c.isFailure())
                    error = c.error();
            },
            [this](const LvDbStore::FullTextMatches& m) { values.push_back(m); });
    }
    // An error ends the wait at once and makes the result false, even if n answers had already
    // come. More than n also counts, since one write may bring several answers.
    bool waitForCount(size_t n) {
        return dispatch::MainLoop::runUntil([&] { return values.size() >= n || error; }, 20s) && !error;
    }
    // Looks at the latest answer only and leaves out annotations. Needs at least one answer, so
    // call waitForCount first.
    QStringList documentIds() const {
        QStringList ids;
        for (const auto& c : values.back().first)
            ids << c.docId;
        return ids;
    }
};

class StoreFullTextSearch : public ::testing::Test {
protected:
    void SetUp() override {
        FullTextIndex::install();
        LvDbHooks hooks;
        hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
        hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
        LvDbLibrary::setHooks(hooks);
        lib = LvDbLibrary::open(t.package);
        index = lib->ftsProvider();
        ASSERT_TRUE(index && index->dbQueue());
        store = lib->store();
        ASSERT_TRUE(store);
    }
    void TearDown() override {
        // The store is let go before the library closes. lib is null when a test has already
        // closed it or SetUp stopped early, as TearDown runs in both cases.
        store.reset();
        if (lib)
            closeAndWait(lib);
        FullTextProvider::setFactory(nullptr);
        LvDbLibrary::setHooks({});
    }
    void addText(const QString& id, const QString& text) {
        index->dbQueue()->write([&](sqlite::Database& db) {
            FullTextProvider::indexText(db, id, DbDocTypeConst::tpNote, QStringLiteral("item"), text);
        });
    }
    void addAnnotation(const QString& id, const QString& text) {
        // Written through the index's own queue like addText, but as plain SQL; only docId and
        // fulltext vary, the other columns are fixed filler.
        index->dbQueue()->write([&](sqlite::Database& db) {
            db.execute(
                "INSERT INTO annotation (docId, parentId, fulltext, \"index\", pageIndex, indexInPage, type) "
                "VALUES (?, 'a', ?, 0, 0, 0, 'Highlight')",
                {id, text});
        });
    }

    TempLibrary t;
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<FullTextProvider> index;
    std::shared_ptr<LvDbStore> store;
};

TEST_F(StoreFullTextSearch, PatternsFts5RefusesStillAnswer) {
    addText("cpp", "Notes on C++ templates and the standard library");
    addText("obrien", "A letter from O'Brien about the harbour");
    addText("percent", "The rate went up 100% in a year");
    // Holds "100 percent" without the sign: an unescaped "%" in the literal scan would match this
    // row for the pattern "100%" too.
    addText("plain", "Nothing to see, only 100 percent plain words");
    addAnnotation("ann", "C++ is mentioned here too");
    // "_" stands for one character in LIKE: the literal scan must escape it.
    addText("underscore", "Field a_b holds it");
    addText("wildcard", "Field axb holds it");
    struct Case {
        const char* pattern;
        QStringList documents; // in any order
    };
    // "C++", "O'Brien", "100%" and the unclosed quote are syntax errors in FTS5 and must be found
    // literally. For "the", a literal scan would bring back cpp, obrien and percent, so the empty
    // list shows that it is not used there. The annotation holding "C++" must not appear among the
    // documents.
    const std::vector<Case> cases{
        {"C++", {"cpp"}},
        {"O'Brien", {"obrien"}},
        {"100%", {"percent"}},
        {"\"harbour", {"obrien"}},
        {"the", {}}, // stop words only: the FTS5 rows alone, and it has none
        {"a_b", {"underscore"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Answers answers(*store, QString::fromUtf8(c.pattern));
        ASSERT_TRUE(answers.waitForCount(1))
            << (answers.error ? answers.error->description().toStdString() : "");
        QStringList ids = answers.documentIds();
        ids.sort();
        EXPECT_EQ(ids, c.documents);
        for (const auto& doc : answers.values.back().first) {
            // The mark has to take in the percent sign, not just the number a tokenizer would
            // keep.
            if (doc.docId == "percent" && QByteArray(c.pattern) == "100%") {
                EXPECT_TRUE(doc.snippet.contains("<b>100%</b>")) << doc.snippet.toStdString();
            }
        }
    }
    Answers annotations(*store, "C++");
    ASSERT_TRUE(annotations.waitForCount(1));
    ASSERT_EQ(annotations.values.back().second.size(), 1);
    EXPECT_TRUE(annotations.values.back().second.front().rowId);
}

// An attached file's text is long: the word found far into it is shown in the
// snippet, marked, not the text's first line.
TEST_F(StoreFullTextSearch, AMatchFarIntoALongTextIsInItsSnippet) {
    QString text = QStringLiteral("Opening line of the manual. ");
    // The opening has 28 characters and each filler 48, so 625 rounds bring the text to 30028,
    // where "Memcheck" begins. The 700 characters added after it keep the match away from the end
    // as well.
    while (text.size() < 30000)
        text += QStringLiteral("Plain filler words about nothing in particular. ");
    text += QStringLiteral("Memcheck reports uninitialised values here. ");
    text += QStringLiteral("More filler words after the match. ").repeated(20);
    addText("manual", text);
    // The first pattern differs in case from the text, and the snippet must keep the text's
    // spelling. The second has two words that are not adjacent there, so it must not be treated as
    // a phrase.
    for (const char* pattern : {"memcheck", "Memcheck uninitialised"}) {
        SCOPED_TRACE(pattern);
        Answers answers(*store, QString::fromLatin1(pattern));
        ASSERT_TRUE(answers.waitForCount(1));
        ASSERT_EQ(answers.documentIds(), QStringList{"manual"});
        const QString snippet = answers.values.back().first.front().snippet;
        EXPECT_TRUE(snippet.contains(QStringLiteral("<b>Memcheck</b>"))) << snippet.toStdString();
    }
}

TEST_F(StoreFullTextSearch, ANewRowAnswersAgainAndAClosedIndexFails) {
    addText("one", "first harbour text");
    Answers answers(*store, "harbour");
    ASSERT_TRUE(answers.waitForCount(1));
    EXPECT_EQ(answers.documentIds(), QStringList{"one"});
    addText("two", "second harbour text");
    // The same subscription must answer again by itself after the write; its last answer lists
    // both documents.
    ASSERT_TRUE(answers.waitForCount(2));
    EXPECT_EQ(answers.documentIds().size(), 2);

    closeAndWait(lib);
    Answers late(*store, "harbour");
    // Waits for the error alone, because waitForCount reports failure in that case. The result is
    // ignored since the next assertion checks it.
    dispatch::MainLoop::runUntil([&] { return late.error.has_value(); }, 10s);
    ASSERT_TRUE(late.error);
    ASSERT_TRUE(late.error->as<LvDbError>());
    EXPECT_EQ(late.error->as<LvDbError>()->code(), LvDbError::Code::notOpened);
    // Already closed above; clearing it keeps TearDown from closing the library a second time.
    lib.reset();
}

} // namespace
} // namespace lv

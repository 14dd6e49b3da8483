/*
 * Shared support for tests of the Spotlight indexing: small helpers that wait, query and build
 * data, an index wrapper that can misbehave on demand, and a fixture. The fixture prepares a
 * package, installs the hooks and points the shared manager at an index file in the test's own
 * folder. A test then changes documents, calls settle() to let the queued work run, and reads the
 * result back. Because the manager, the hooks and the provider factory are process-wide, SetUp
 * installs them and TearDown waits for the queue before removing the hooks and factory.
 */
#pragma once

#include "lib/fulltext/FullTextIndex.h"
#include "lib/fulltext/SpotlightConfig.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/searchindex/SearchableIndex.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>

namespace lv::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return dispatch::MainLoop::runUntil(condition, limit);
}

// Reads the database from a separate process, so it sees only what has been committed to the file.
// Only standard output is returned: a failing command gives an empty string, while a shell that
// cannot start or runs past 60 seconds gives the marker text.
inline QString sqliteShell(const QString& database, const QString& command) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {database, command});
    if (!p.waitForFinished(60000))
        return QStringLiteral("<sqlite3 did not finish>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Saves a document with the data given; "_mtime" kept when the data has one.
inline void saveDoc(docdb::Database& db, const QString& id, const QString& kind, docdb::Dictionary data) {
    // Looked up before the next line moves data away; afterwards the dictionary could no longer be
    // asked.
    const bool keep = data.contains(QStringLiteral("_mtime"));
    auto doc = LvMutableDoc::withData(id, kind, std::move(data));
    apSave(db, doc, keep);
}

inline docdb::Array strings(const QStringList& list) {
    std::vector<docdb::Value> values;
    for (const QString& s : list)
        values.emplace_back(s);
    return docdb::Array(std::move(values));
}

// A file that cannot be opened, does not parse or holds an array at its root gives an empty
// object, so callers cannot tell these cases apart.
inline QJsonObject readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

inline searchindex::SearchableItem entryOf(const QString& id, const QString& domain) {
    searchindex::SearchableItem item;
    item.uniqueIdentifier = id;
    item.domainIdentifier = domain;
    return item;
}

// Sorted so that tests can compare against a fixed list whatever order the index returns;
// duplicates stay visible.
inline QStringList identifiers(const std::vector<searchindex::SearchableItem>& items) {
    QStringList out;
    for (const auto& item : items)
        out << item.uniqueIdentifier;
    out.sort();
    return out;
}

// An index that passes calls on, failing or dropping the ones a rule picks.
class ScriptedIndex final : public SpotlightIndex {
public:
    // late: the handler is kept and told of success at the next call;
    // throws: the call throws without answering.
    enum class Outcome { pass, fail, silent, late, throws };
    explicit ScriptedIndex(std::shared_ptr<SpotlightIndex> inner) : inner_(std::move(inner)) {}

    // Called with the number of the indexSearchableItems call (from 1) and its entries.
    std::function<Outcome(int call, const std::vector<searchindex::SearchableItem>&)> rule;
    // Counts every indexSearchableItems call, including those that never reach the inner index.
    // Atomic, so a test can read it while another thread is indexing.
    std::atomic<int> indexCalls{0};
    std::atomic<bool> failDomainDeletes{false};

    void deleteAllSearchableItems(Handler h) override { inner_->deleteAllSearchableItems(std::move(h)); }
    void deleteSearchableItems(const QStringList& d, Handler h) override {
        if (failDomainDeletes) {
            if (h)
                h(SearchIndexError(QStringLiteral("refused")));
            return;
        }
        inner_->deleteSearchableItems(d, std::move(h));
    }
    void deleteSearchableItemsWithIdentifiers(const QStringList& i, Handler h) override {
        inner_->deleteSearchableItemsWithIdentifiers(i, std::move(h));
    }
    void indexSearchableItems(const std::vector<searchindex::SearchableItem>& items, Handler h) override {
        // A handler held back by an earlier late outcome is answered first, before this call is
        // counted or judged. The exchange empties late_ beforehand, so the handler runs once even
        // if it calls back into the index. Deletes do not release it.
        if (Handler late = std::exchange(late_, {}))
            late(std::nullopt);
        const int call = ++indexCalls;
        const Outcome outcome = rule ? rule(call, items) : Outcome::pass;
        if (outcome == Outcome::fail) {
            if (h)
                h(SearchIndexError(QStringLiteral("refused")));
            return;
        }
        // The handler is dropped unanswered and nothing is stored, so the caller waits until its
        // own time limit, if it has one.
        if (outcome == Outcome::silent)
            return;
        if (outcome == Outcome::throws)
            throw std::runtime_error("cannot encode");
        // The entries are not passed on: the later success is reported for items the inner index
        // never received.
        if (outcome == Outcome::late) {
            late_ = std::move(h);
            return;
        }
        inner_->indexSearchableItems(items, std::move(h));
    }

private:
    std::shared_ptr<SpotlightIndex> inner_;
    Handler late_; // calls come one at a time
};

// A working folder, a package, and the shared manager writing into an index
// file of the test's own.
class SpotlightFixture : public ::testing::Test {
protected:
    TempLibrary t;
    // Built from t, so t must stay declared above it; members are initialised in declaration
    // order.
    QString indexPath = t.dir.filePath(QStringLiteral("index.sqlite"));
    std::shared_ptr<SearchableIndex> index;
    QString libraryId;

    void SetUp() override {
        libraryId = LvDbPackage::readOrCreateLibraryUUID(t.package);
        qputenv("XDG_DATA_HOME", t.dir.filePath(QStringLiteral("data")).toUtf8());
        FullTextIndex::install();
        // Only the two store hooks are taken from the defaults; the others stay empty, so opening
        // a library in these tests starts nothing else through them.
        LvDbHooks hooks;
        const auto defaults = LvDbLibrary::defaultHooks();
        hooks.makeStore = defaults.makeStore;
        hooks.stopStore = defaults.stopStore;
        LvDbLibrary::setHooks(hooks);
        index = std::make_shared<SearchableIndex>(QStringLiteral("test"), indexPath);
        SpotlightConfig::configureMode(t.dir.filePath(QStringLiteral("shared")), index);
    }
    void TearDown() override {
        // Queued operations may still use the hooks and the files under t, so they must end before
        // either goes away.
        idle();
        LvDbLibrary::setHooks({});
        FullTextProvider::setFactory(nullptr);
    }
    static void idle() {
        SpotlightManager::shared().queue().waitUntilAllOperationsAreFinished(std::chrono::seconds(120));
    }
    // Waits for the jobs the open queued and for the change listener's.
    static void settle() {
        // The condition is never true, so this simply runs the main loop for the full 300 ms,
        // giving posted work time to queue operations. The second, shorter round catches what the
        // finished operations post in turn.
        eventually([] { return false; }, std::chrono::milliseconds(300));
        idle();
        eventually([] { return false; }, std::chrono::milliseconds(100));
        idle();
    }
    std::shared_ptr<UserPreference> prefs(LvDbLibrary& lib) { return lib.store()->userPreference().value(); }
    QString uuid() const { return libraryId; }
    QString itemsDomain() const { return SpotlightEntries::itemsDomain(uuid()); }
    QString notesDomain() const { return SpotlightEntries::notesDomain(uuid()); }
    QString uid(const QString& doc) const { return SpotlightEntries::uniqueIdentifier(uuid(), doc); }
    QString folder() const { return *LvDbPackage::libraryFolder(uuid()); }
    // Creates missing parent folders and replaces an existing file; the bytes are flushed when f
    // goes out of scope. A failed ASSERT here leaves only this helper, and the test itself carries
    // on.
    void writeFile(const QString& relative, const QByteArray& bytes = "x") {
        const QString path = t.package + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

} // namespace lv::testing

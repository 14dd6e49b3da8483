#pragma once

#include "lib/store/tests/TestLibrary.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <mutex>

namespace lv::test {

using namespace std::chrono_literals;

// The one outcome a future delivers, waited for while the main queue runs.
template <class T> struct Outcome {
    std::optional<T> value;
    std::optional<AnyError> error;
    int completions = 0;
};

template <class T> Outcome<T> waitFor(const EnhancedFuture<T, AnyError>& future) {
    auto outcome = std::make_shared<Outcome<T>>();
    auto mutex = std::make_shared<std::mutex>();
    auto sub = future.sink(
        [mutex, outcome](const reactive::Completion<AnyError>& c) {
            std::lock_guard lock(*mutex);
            if (c.isFailure())
                outcome->error = c.error();
            ++outcome->completions;
        },
        [mutex, outcome](const T& v) {
            std::lock_guard lock(*mutex);
            outcome->value = v;
        });
    dispatch::MainLoop::runUntil(
        [&] {
            std::lock_guard lock(*mutex);
            return outcome->completions > 0;
        },
        30s);
    std::lock_guard lock(*mutex);
    return *outcome;
}

inline std::optional<LvDbError::Code> dbErrorCode(const std::optional<AnyError>& error) {
    if (!error)
        return std::nullopt;
    if (const auto* e = error->as<LvDbError>())
        return e->code();
    return std::nullopt;
}

// Runs the main queue a little, so that pending flushes go out.
inline void settle() {
    dispatch::MainLoop::runUntil([] { return false; }, 30ms);
}

inline void settleUntil(const std::function<bool()>& done) {
    dispatch::MainLoop::runUntil(done, 10s);
    settle();
}

inline docdb::MutableDocument record(const QString& id, const QString& kind, docdb::Dictionary values = {}) {
    docdb::MutableDocument doc(id, std::move(values));
    doc.setString("id", id).setString("_t", kind);
    return doc;
}

// A library with its store over a real document database, reopened on demand.
class StoreFixture : public ::testing::Test {
protected:
    void TearDown() override { closeLibrary(); }

    // The library database always holds the root group; the records come after it.
    void openWith(const std::vector<docdb::MutableDocument>& records) {
        {
            docdb::Database seed(LvDb::DBNAME, folder());
            seed.inBatch([&] {
                auto root =
                    record(QStringLiteral("ap_rg_"), QStringLiteral("G"), {{"parent", ""}, {"index", 1}});
                root.setString("id", "-1");
                seed.save(root);
                for (const auto& r : records)
                    seed.save(r);
            });
            seed.close();
        }
        open();
    }
    void open() {
        db = TestLvDb::open(folder(), QStringLiteral("0d0e0f00-0000-4000-8000-000000000001"));
        store = db->store();
    }
    void closeLibrary() {
        if (!db)
            return;
        settle();
        db->close();
        // The main thread goes on serving while the library closes, as the
        // program's does: a job that waits on it would otherwise hold the close.
        EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return db->waitClosed(0ms); }, 60s));
        store.reset();
        db.reset();
    }
    void reopen() {
        closeLibrary();
        open();
        settle();
    }
    std::optional<docdb::Document> document(const QString& id) const {
        return (*db->database()).document(id);
    }
    QString kindOf(const QString& id) const {
        const auto doc = document(id);
        return doc ? doc->string(u"_t").value_or(QString()) : QString();
    }
    QString folder() const { return QDir(dir.path()).filePath("0123456789abcdef"); }

    QTemporaryDir dir;
    std::shared_ptr<TestLvDb> db;
    std::shared_ptr<LvDbStore> store;
};

} // namespace lv::test

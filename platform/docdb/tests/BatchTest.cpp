/*
 * Tests how batches commit, roll back, nest, notify commit listeners and stay hidden from other
 * threads, and how a failed read differs from an absent document. The batch tests write inside a
 * lambda given to inBatch and check the outcome once it has returned. Failures are made by
 * throwing from that lambda, which rolls the batch back and passes the exception on.
 */
#include "DocDbFixture.h"

#include "platform/docdb/DatabaseImpl.h"

#include <stdexcept>
#include <thread>
#include <vector>

using namespace lv::docdb;
using lv::docdb::test::DocDbTest;

namespace {

TEST_F(DocDbTest, BatchCommitsAllOrNothingAndRethrows) {
    Database db = open();
    db.inBatch([&] {
        db.save(MutableDocument("a", Dictionary{{"v", 1}}));
        EXPECT_TRUE(db.document("a")) << "reads inside a batch see its writes";
        db.save(MutableDocument("b", Dictionary{{"v", 2}}));
    });
    EXPECT_EQ(db.count(), 2);

    // Both writes come before the throw, so the rollback has to undo an insert and also bring back
    // a deleted document.
    EXPECT_THROW(db.inBatch([&] {
        db.save(MutableDocument("c"));
        db.deleteDocument("a");
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_FALSE(db.document("c"));
    EXPECT_TRUE(db.document("a"));
}

TEST_F(DocDbTest, NestedBatchFailureUndoesOnlyItsOwnWrites) {
    Database db = open();
    db.inBatch([&] {
        db.save(MutableDocument("outer"));
        // Caught inside the outer lambda, so the outer batch ends normally and commits "outer". An
        // exception that escaped would undo both.
        try {
            db.inBatch([&] {
                db.save(MutableDocument("inner"));
                throw std::runtime_error("inner fails");
            });
        } catch (const std::runtime_error&) {
        }
    });
    EXPECT_TRUE(db.document("outer"));
    EXPECT_FALSE(db.document("inner"));
}

TEST_F(DocDbTest, AFailedNestedBatchReportsNoneOfItsIds) {
    Database db = open();
    std::vector<QStringList> heard;
    auto token =
        db.impl()->addCommitListener([&](const DatabaseChange& c) { heard.push_back(c.documentIDs); });
    db.inBatch([&] {
        db.save(MutableDocument("outer"));
        try {
            db.inBatch([&] {
                db.save(MutableDocument("inner"));
                // Touches an id the outer batch has also written: the undone delete must neither
                // drop "outer" from the report nor list it twice.
                db.deleteDocument("outer");
                throw std::runtime_error("inner fails");
            });
        } catch (const std::runtime_error&) {
        }
    });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], QStringList{"outer"});

    // A commit whose only writes were undone is heard of by nobody.
    heard.clear();
    db.inBatch([&] {
        try {
            db.inBatch([&] {
                db.save(MutableDocument("gone"));
                throw std::runtime_error("inner fails");
            });
        } catch (const std::runtime_error&) {
        }
    });
    EXPECT_TRUE(heard.empty());
    // The listener writes to heard, which is destroyed before db, so it is removed first.
    token.remove();
}

TEST_F(DocDbTest, ReadsReportFailuresThatTheShowingGetterReadsAsAbsent) {
    Database db = open();
    db.save(MutableDocument("kept", Dictionary{{"v", 1}}));
    // Set on the class rather than on db, so it has to be cleared again before "kept" can be read.
    Database::setReadFaultForTesting([](const QString&, const QString& id) { return id == "kept"; });
    EXPECT_FALSE(db.document("kept"));
    try {
        db.readDocument("kept");
        ADD_FAILURE() << "a failed read must throw";
    } catch (const DocDbError& e) {
        EXPECT_EQ(e.code(), DocDbError::Code::Corrupt);
    }
    EXPECT_FALSE(db.readDocument("absent")) << "absence is still absence";
    Database::setReadFaultForTesting({});
    ASSERT_TRUE(db.readDocument("kept"));
    EXPECT_EQ(db.readDocument("kept")->int64(u"v"), 1);
}

TEST_F(DocDbTest, OtherThreadsDoNotSeeAnOpenBatch) {
    Database db = open();
    db.inBatch([&] {
        db.save(MutableDocument("pending"));
        // Starts as true, so only the thread's own read can make it false. The join keeps the
        // batch open until that read is done.
        bool seen = true;
        std::thread([&] { seen = db.document("pending").has_value(); }).join();
        EXPECT_FALSE(seen);
    });
    EXPECT_TRUE(db.document("pending"));
}

} // namespace

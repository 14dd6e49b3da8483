#include "DocDbFixture.h"

#include <stdexcept>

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

TEST_F(DocDbTest, OtherThreadsDoNotSeeAnOpenBatch) {
    Database db = open();
    db.inBatch([&] {
        db.save(MutableDocument("pending"));
        bool seen = true;
        std::thread([&] { seen = db.document("pending").has_value(); }).join();
        EXPECT_FALSE(seen);
    });
    EXPECT_TRUE(db.document("pending"));
}

} // namespace

/*
 * Checks how records are saved, deleted and looked up, together with the companion document that
 * holds a write time for the keys of a record. apSave() writes the record and stamps in the
 * companion, stored under the record's id plus "_meta", the keys that the LvMutableDoc has noted
 * as changed. Edits therefore go through the wrapper's setters, and the tests that need fixed
 * times put _mtime on the wrapped document and pass true to keep it. Deleting reduces record and
 * companion to tombstones.
 */
#include "lib/records/DbRecordWrites.h"

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/tests/TestDatabase.h"
#include "lib/records/LvMutableDoc.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using docdb::Dictionary;
using testing::TestDatabase;

// The list is kept in a local because begin() and end() must come from the same object.
QSet<QString> keySet(const docdb::Document& d) {
    const QStringList keys = d.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

struct KindCase {
    const char* kind;
    Dictionary data;
};

// Every record kind saved, read back, and its companion stamped.
TEST(DbRecordWrites, SaveThenReadBackEveryKind) {
    TestDatabase db;
    const std::vector<KindCase> cases{
        {"I", {{"title", "A title"}, {"doctype", "jour"}, {"au0", docdb::Array::fromStrings({"Li Ming"})}}},
        {"N", {{"item", "i1"}, {"md", "# Note"}}},
        {"T", {{"name", "red"}, {"color", "#ff0000"}, {"index", 2}}},
        {"G", {{"name", "g"}, {"parent", ""}, {"index", 1}}},
        {"AST", {{"item", "i1"}, {"path", "assets/a.pdf"}, {"pathname", "a.pdf"}}},
        {"ARC", {{"title", "archived"}}},
        {"UP", {{"upd", "{}"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // With no id given the record gets a new one, so everything below asks doc.id().
        LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, QString::fromLatin1(c.kind), c.data);
        // The two readings enclose the save, so the stored time can be checked without knowing it
        // exactly.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        db->inBatch([&] { apSave(*db, doc); });
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        const auto stored = db->document(doc.id());
        ASSERT_TRUE(stored);
        for (const auto& [key, value] : c.data)
            EXPECT_EQ(stored->value(key), value) << qPrintable(key);
        EXPECT_EQ(stored->string(u"id"), doc.id());
        EXPECT_EQ(stored->string(u"_t"), QString::fromLatin1(c.kind));
        const qint64 t = stored->int64(u"_mtime");
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);

        const auto meta = metaDocument(*db, doc.id());
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->id(), doc.id() + QStringLiteral("_meta"));
        EXPECT_EQ(meta->string(u"id"), meta->id());
        EXPECT_EQ(meta->string(u"_t"), QStringLiteral("P"));
        // The companion has the record's own keys plus "_tt". Its "_t" is taken by its own kind P,
        // so the write time of the record's "_t" needs another name. A T record with name, color
        // and index thus has six keys, and its companion seven.
        QSet<QString> expectedKeys = keySet(*stored);
        expectedKeys.insert(QStringLiteral("_tt"));
        EXPECT_EQ(keySet(*meta), expectedKeys);
        for (const QString& key : meta->keys()) {
            // These two describe the companion itself; its other keys hold times.
            if (key != QStringLiteral("id") && key != QStringLiteral("_t")) {
                EXPECT_EQ(meta->int64(key), t) << qPrintable(key);
            }
        }
    }
}

TEST(DbRecordWrites, LaterSaveStampsOnlyWrittenKeys) {
    TestDatabase db;
    // The _mtime of 100 is kept because apSave() gets true below; otherwise the present time would
    // replace it.
    LvMutableDoc doc = LvMutableDoc::withData(QStringLiteral("r1"), QStringLiteral("I"),
                                              {{"title", "a"}, {"subtitle", "s"}, {"_mtime", 100}});
    db->inBatch([&] { apSave(*db, doc, true); });
    EXPECT_EQ(db->document(QStringLiteral("r1"))->int64(u"_mtime"), 100);
    EXPECT_EQ(metaDocument(*db, QStringLiteral("r1"))->int64(u"subtitle"), 100);

    // A second save that changes only the title, with the time it carries.
    LvMutableDoc edit(db->document(QStringLiteral("r1"))->toMutable());
    edit.setString(DbDocKeyConst::itemTitle, QStringLiteral("b"));
    edit.entity().setInt64(DbDocKeyConst::modifyTime, 200);
    apSave(*db, edit, true);
    auto meta = metaDocument(*db, QStringLiteral("r1"));
    EXPECT_EQ(meta->int64(u"title"), 200);
    EXPECT_EQ(meta->int64(u"_mtime"), 200);
    EXPECT_EQ(meta->int64(u"subtitle"), 100);
    EXPECT_EQ(meta->int64(u"_tt"), 100);
    EXPECT_EQ(db->document(QStringLiteral("r1"))->string(u"title"), QStringLiteral("b"));

    // Writing "_t" stamps "_tt"; the companion keeps its own kind.
    LvMutableDoc archive(db->document(QStringLiteral("r1"))->toMutable());
    archive.setString(DbDocKeyConst::type, QStringLiteral("ARC"));
    archive.entity().setInt64(DbDocKeyConst::modifyTime, 300);
    apSave(*db, archive, true);
    meta = metaDocument(*db, QStringLiteral("r1"));
    EXPECT_EQ(meta->int64(u"_tt"), 300);
    EXPECT_EQ(meta->string(u"_t"), QStringLiteral("P"));
    EXPECT_EQ(meta->int64(u"title"), 200);
    EXPECT_TRUE(itemOrArchiveDocument(*db, QStringLiteral("r1")));
    // The kind is part of this lookup: once "_t" is ARC, the same id is no longer found as an
    // item, but the combined lookup above still finds it.
    EXPECT_FALSE(document(*db, DbDocTypeConst::tpItem, QStringLiteral("r1")));
    EXPECT_TRUE(document(*db, DbDocTypeConst::tpArchive, QStringLiteral("r1")));
}

TEST(DbRecordWrites, RemovedKeysAreStampedToo) {
    TestDatabase db;
    LvMutableDoc doc = LvMutableDoc::withData(QStringLiteral("r1"), QStringLiteral("T"),
                                              {{"name", "a"}, {"color", "#fff"}, {"_mtime", 10}});
    apSave(*db, doc, true);
    LvMutableDoc edit(db->document(QStringLiteral("r1"))->toMutable());
    edit.removeValue(u"color");
    edit.entity().setInt64(DbDocKeyConst::modifyTime, 20);
    apSave(*db, edit, true);
    // The companion keeps a time for a key the record no longer has, which tells a removed key
    // from one that never existed.
    EXPECT_EQ(metaDocument(*db, QStringLiteral("r1"))->int64(u"color"), 20);
    EXPECT_FALSE(db->document(QStringLiteral("r1"))->contains(u"color"));
}

// A new record saved again through the same wrapper: the second save finds
// the companion the first one made and stamps the removed key there.
TEST(DbRecordWrites, ANewRecordSavedAgainKeepsItsCompanion) {
    TestDatabase db;
    LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, QStringLiteral("T"),
                                              {{"name", "a"}, {"color", "#fff"}, {"_mtime", 10}});
    apSave(*db, doc, true);
    doc.removeValue(u"color");
    doc.entity().setInt64(DbDocKeyConst::modifyTime, 20);
    apSave(*db, doc, true);
    const auto meta = metaDocument(*db, doc.id());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->int64(u"color"), 20);
    // The name was not touched again, yet it is stamped 20: the wrapper still holds its changes
    // from before the first save. A wrapper made afresh from the stored document would have left
    // it at 10.
    EXPECT_EQ(meta->int64(u"name"), 20);
    EXPECT_FALSE(db->document(doc.id())->contains(u"color"));
}

// Passing true keeps a time only if the document has one. Without _mtime the save falls back to
// the present time.
TEST(DbRecordWrites, KeepMTimeWithoutStoredTimeUsesNow) {
    TestDatabase db;
    LvMutableDoc doc(docdb::MutableDocument(QStringLiteral("x"), {{"id", "x"}, {"_t", "T"}}));
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    apSave(*db, doc, true);
    EXPECT_GE(db->document(QStringLiteral("x"))->int64(u"_mtime"), before);
}

TEST(DbRecordWrites, DeleteLeavesTombstones) {
    TestDatabase db;
    LvMutableDoc withMeta =
        LvMutableDoc::withData(QStringLiteral("a"), QStringLiteral("N"), {{"md", "x"}, {"item", "i"}});
    apSave(*db, withMeta);
    // Saved straight to the database and not through apSave(), so b has no companion.
    db->save(docdb::MutableDocument(QStringLiteral("b"), {{"id", "b"}, {"_t", "T"}, {"name", "n"}}));

    apDelete(*db, db->document(QStringLiteral("a")), 500);
    const auto a = db->document(QStringLiteral("a"));
    // Comparing whole dictionaries shows that md and item are gone, and that the companion below
    // has lost its stamps for them, "_tt" included.
    EXPECT_EQ(a->toDictionary(), (Dictionary{{"id", "a"}, {"_t", "D_"}, {"_mtime", 500}}));
    EXPECT_EQ(metaDocument(*db, QStringLiteral("a"))->toDictionary(),
              (Dictionary{{"id", "a_meta"}, {"_t", "P"}, {"_mtime", 500}}));

    // No companion: only the tombstone is written.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    apDelete(*db, db->document(QStringLiteral("b")));
    // This compares lists, so it also counts on keys() returning them in sorted order.
    EXPECT_EQ(db->document(QStringLiteral("b"))->keys(), QStringList({"_mtime", "_t", "id"}));
    EXPECT_GE(db->document(QStringLiteral("b"))->int64(u"_mtime"), before);
    EXPECT_FALSE(metaDocument(*db, QStringLiteral("b")));

    apDelete(*db, std::nullopt); // nothing happens
}

TEST(DbRecordWrites, DeleteByIdsSkipsMissingIds) {
    TestDatabase db;
    for (const char* id : {"x", "z"})
        apSave(*db, LvMutableDoc::withData(QString::fromLatin1(id), QStringLiteral("T"), {{"name", id}})
                        .setString(u"name", QString::fromLatin1(id)));
    // The unknown id stands between two real ones, so z is reached only if the loop goes on past
    // it. No tombstone may be made for it either.
    apDelete(*db, QStringList{"x", "missing", "z"});
    for (const char* id : {"x", "z"})
        EXPECT_EQ(db->document(QString::fromLatin1(id))->string(u"_t"), QStringLiteral("D_")) << id;
    EXPECT_FALSE(db->document(QStringLiteral("missing")));
}

TEST(DbRecordWrites, Lookups) {
    TestDatabase db;
    // The document id and the "id" field differ on purpose here: the lookups go by the document
    // id, ap_rg_.
    db->save(docdb::MutableDocument(QStringLiteral("ap_rg_"), {{"id", "-1"}, {"_t", "G"}}));
    db->save(docdb::MutableDocument(QStringLiteral("nokind"), {{"id", "nokind"}}));
    EXPECT_TRUE(document(*db, DbDocIdConst::rootGroup));
    EXPECT_FALSE(document(*db, DbDocIdConst::versions));
    EXPECT_FALSE(document(*db, DbDocTypeConst::tpGroup, std::nullopt));
    EXPECT_TRUE(document(*db, DbDocTypeConst::tpGroup, QStringLiteral("ap_rg_")));
    // A document without "_t" exists in the database but is not returned as an item, nor by the
    // combined lookup.
    EXPECT_FALSE(document(*db, DbDocTypeConst::tpItem, QStringLiteral("nokind")));
    EXPECT_FALSE(itemOrArchiveDocument(*db, QStringLiteral("nokind")));
    EXPECT_FALSE(itemOrArchiveDocument(*db, QStringLiteral("none")));
}

} // namespace
} // namespace lv

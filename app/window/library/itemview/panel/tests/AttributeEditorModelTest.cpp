// The detail editor's saves over a real library: what a row writes, to which
// items, and what the placeholder of several values restores.
#include "app/window/library/itemview/panel/AttributeEditorModel.h"
#include "app/util/LocalizedString.h"
#include "lib/ops/tests/ItemOpsFixture.h"

namespace lv {
namespace {

using namespace testing;
using K = DbDocKeyConst;

// Three articles lie both in the store and in the window's item cache, and each test that saves
// runs the editor's cycle over them: beginEditing with the selected ids, setText, then saveChange,
// which returns one future per pending write. An empty result means nothing was written. settle
// waits for the writes and refreshes the cache, after which text and list read the stored
// documents back.
class AttributeEditorModelTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        // The gaps are deliberate material for the cases below: b has no subtitle, c has neither
        // authors nor keywords, and a and b hold the same keywords in opposite order.
        item("a", {{"doctype", "jour"},
                   {"title", "Alpha"},
                   {"subtitle", "Sub A"},
                   {"au0", docdb::Array::fromStrings({"Doe, John", "Smith, Anna"})},
                   {"keywords", docdb::Array::fromStrings({"cells", "mice"})}});
        item("b", {{"doctype", "jour"},
                   {"title", "Beta"},
                   {"au0", docdb::Array::fromStrings({"Roe, Jane"})},
                   {"keywords", docdb::Array::fromStrings({"mice", "cells"})}});
        item("c", {{"doctype", "jour"}, {"title", "Gamma"}, {"subtitle", "Sub C"}});
        cacheItems({"a", "b", "c"});
    }
    AttributeEditorModel model(const K& attribute) {
        return AttributeEditorModel(store, attribute, placeholder);
    }
    // Waits for the writes and shows their results to the window, as the item
    // table's refresh would.
    void settle(const std::vector<ops::VoidFuture>& writes) {
        // An empty vector passes straight through, so settle alone does not show that anything was
        // written; the tests read the store afterwards. A failed assertion leaves only this
        // helper, before the cache is refreshed, and the calling test goes on.
        for (const auto& w : writes)
            ASSERT_TRUE(await(w).isSuccess());
        cacheItems({"a", "b", "c"});
    }
    // A missing field reads as an empty string, so a cleared value and one that was never set look
    // alike here.
    QString text(const QString& id, const K& key) {
        return doc(id)->string(key.rawValue).value_or(QString());
    }
    QStringList list(const QString& id, const K& key) { return doc(id)->stringArray(key.rawValue); }
    std::vector<std::shared_ptr<const DbItem>> cached(const QStringList& ids) {
        std::vector<std::shared_ptr<const DbItem>> out;
        for (const QString& id : ids)
            out.push_back(store->documentView().snapshot()->itemCache.value(id));
        return out;
    }

    // The model is given this very string, and the tests type it back from here, so a match does
    // not depend on the wording of the translation.
    const QString placeholder = localizedString(QStringLiteral("panel.multipleValue"));
    const QStringList all{"a", "b", "c"};
};

TEST_F(AttributeEditorModelTest, TheShownTextIsTheCommonValueOrThePlaceholder) {
    const struct {
        QStringList ids;
        K key;
        QString shown;
    } cases[] = {
        {{"a"}, K::itemTitle, "Alpha"},
        {{"a", "b"}, K::itemTitle, placeholder},
        {{}, K::itemTitle, ""},
        {{"a"}, K::itemAuthor0, "Doe, John\nSmith, Anna"}, // one name a line
        {{"a"}, K::itemKeywords, "cells, mice"},           // keywords keep the comma
        {{"a", "b"}, K::itemKeywords, placeholder},        // same keywords, another order
        {{"b", "c"}, K::itemSubtitle, placeholder},        // empty against a value
        {{"a", "c"}, K::itemLang, ""},                     // empty in both
    };
    // shownText is static and works on the cached items alone, so no editing has to be started. An
    // empty selection shows empty text, not the placeholder.
    for (const auto& c : cases)
        EXPECT_EQ(AttributeEditorModel::shownText(cached(c.ids), c.key, placeholder), c.shown)
            << c.ids.join(",").toStdString() << " " << c.key.rawValue.toStdString();
}

TEST_F(AttributeEditorModelTest, UnchangedTextWritesNothingAndChangedTextIsTrimmed) {
    auto title = model(K::itemTitle);
    EXPECT_TRUE(title.saveChange({"a"}).empty()); // never changed
    title.beginEditing({"a"});
    title.setText(" Alpha \n");
    EXPECT_TRUE(title.saveChange({"a"}).empty()); // the stored value after trimming
    // Finding the text equal to the stored value settles the edit, so the dirty mark goes although
    // no write was made.
    EXPECT_FALSE(title.isDirty());

    // The edit goes on after a save without another beginEditing. Only the outer white space is
    // cut: the space inside "New title" stays.
    title.setText("\n  New title \t");
    settle(title.saveChange({"a"}));
    EXPECT_EQ(text("a", K::itemTitle), "New title");
    EXPECT_EQ(text("b", K::itemTitle), "Beta");
}

TEST_F(AttributeEditorModelTest, NothingIsWrittenWithoutAStoreOrASelectionAndTheTextStaysDirty) {
    auto title = model(K::itemTitle);
    // setText alone marks the model dirty, even with no beginEditing before it.
    title.setText("New");
    EXPECT_TRUE(title.saveChange({}).empty());
    EXPECT_TRUE(title.isDirty());

    // An empty weak pointer acts as a store that is already gone. The save must come back with no
    // writes and keep the typed text pending.
    AttributeEditorModel orphan(std::weak_ptr<LvDbStore>(), K::itemTitle, placeholder);
    orphan.setText("New");
    EXPECT_TRUE(orphan.saveChange({"a"}).empty());
    EXPECT_TRUE(orphan.isDirty());
    EXPECT_EQ(text("a", K::itemTitle), "Alpha");
}

TEST_F(AttributeEditorModelTest, ATitleTypedForThreeItemsGoesToAllAndTheUntouchedPlaceholderRestoresEach) {
    auto title = model(K::itemTitle);
    title.beginEditing(all);
    title.setText(placeholder);
    EXPECT_TRUE(title.saveChange(all).empty()); // left as shown: every item keeps its title

    title.setText("Shared");
    // After this save the store and the cache both hold "Shared" for all three items, so the
    // titles restored below can only come from what the model kept from before it.
    settle(title.saveChange(all)); // the autosave
    for (const QString& id : all)
        EXPECT_EQ(text(id, K::itemTitle), "Shared") << id.toStdString();

    title.setText(placeholder + "\n"); // typed back as it was shown
    // The trailing newline is trimmed before the comparison, so the text still counts as the
    // placeholder and each item gets its own title back.
    settle(title.saveChange(all));
    EXPECT_EQ(text("a", K::itemTitle), "Alpha");
    EXPECT_EQ(text("b", K::itemTitle), "Beta");
    EXPECT_EQ(text("c", K::itemTitle), "Gamma");
}

TEST_F(AttributeEditorModelTest, AnyOtherTextOverThePlaceholderIsWritten) {
    // Pieces of "Multiple values" are what the user typed, not the placeholder.
    const QString pieces[] = {"e", "value", placeholder.left(placeholder.size() - 1), placeholder + " 2"};
    for (const QString& piece : pieces) {
        // Each round takes a new model over the titles the round before left: first Alpha, Beta
        // and Gamma, then "e" three times, and so on. The placeholder must match as a whole; a
        // test for containment would wrongly catch "e" or the text ending in " 2".
        auto title = model(K::itemTitle);
        title.beginEditing(all);
        title.setText(piece);
        settle(title.saveChange(all));
        for (const QString& id : all)
            EXPECT_EQ(text(id, K::itemTitle), piece) << id.toStdString();
    }
    // For one item the placeholder was never shown: its words are a title like any other.
    auto title = model(K::itemTitle);
    title.beginEditing({"a"});
    title.setText(placeholder);
    settle(title.saveChange({"a"}));
    EXPECT_EQ(text("a", K::itemTitle), placeholder);
    // b still has the last piece from the loop, since only a was passed to saveChange.
    EXPECT_EQ(text("b", K::itemTitle), placeholder + " 2");
}

TEST_F(AttributeEditorModelTest, ClearingARowEmptiesItInEveryItem) {
    auto subtitle = model(K::itemSubtitle);
    subtitle.beginEditing(all);
    // Blanks trim to an empty text. That differs from the placeholder standing for "Sub A",
    // nothing and "Sub C", so it is written as a real change.
    subtitle.setText("  ");
    settle(subtitle.saveChange(all));
    for (const QString& id : all)
        EXPECT_EQ(text(id, K::itemSubtitle), "") << id.toStdString();

    auto authors = model(K::itemAuthor0);
    authors.beginEditing(all);
    // A lone newline must give an empty list, not a list holding one empty name.
    authors.setText("\n");
    settle(authors.saveChange(all));
    for (const QString& id : all)
        EXPECT_EQ(list(id, K::itemAuthor0), QStringList()) << id.toStdString();
}

TEST_F(AttributeEditorModelTest, AuthorRowsWriteOneNameALineAndKeepCommasInNames) {
    auto authors = model(K::itemAuthor0);
    authors.beginEditing({"a"});
    // Another author edited; blank lines and spaces around names go.
    authors.setText("Doe, John\n\n  Smith, Anna B.  \r\nLee\n");
    // The text splits at newlines into "Doe, John", an empty line, "Smith, Anna B." with spaces
    // and a carriage return around it, "Lee" and an empty end. Trimming and dropping the blanks
    // leaves three names.
    settle(authors.saveChange({"a"}));
    EXPECT_EQ(list("a", K::itemAuthor0), (QStringList{"Doe, John", "Smith, Anna B.", "Lee"}));

    // The same names with other spacing are unchanged.
    authors.beginEditing({"a"});
    authors.setText("  Doe, John\nSmith, Anna B.\n\nLee  ");
    // The parsed names are compared, not the raw text: the blank line before "Lee" would otherwise
    // count as a change.
    EXPECT_TRUE(authors.saveChange({"a"}).empty());

    // Keywords keep the comma rule.
    auto keywords = model(K::itemKeywords);
    keywords.beginEditing({"c"});
    // The ordinary comma, the full-width comma U+FF0C and the newline all separate keywords, so
    // this text gives four.
    keywords.setText("genes, rats\uFF0Cflies\nworms");
    settle(keywords.saveChange({"c"}));
    EXPECT_EQ(list("c", K::itemKeywords), (QStringList{"genes", "rats", "flies", "worms"}));
}

TEST_F(AttributeEditorModelTest, ThePlaceholderRestoresEachItemsOwnAuthorList) {
    auto authors = model(K::itemAuthor0);
    authors.beginEditing(all);
    authors.setText("Poe, Edgar");
    settle(authors.saveChange(all));
    for (const QString& id : all)
        EXPECT_EQ(list(id, K::itemAuthor0), QStringList{"Poe, Edgar"}) << id.toStdString();

    authors.setText(placeholder);
    // Whole lists come back, in their old order. c had no authors, so its restore has to clear
    // "Poe, Edgar" rather than skip the item.
    settle(authors.saveChange(all));
    EXPECT_EQ(list("a", K::itemAuthor0), (QStringList{"Doe, John", "Smith, Anna"}));
    EXPECT_EQ(list("b", K::itemAuthor0), QStringList{"Roe, Jane"});
    EXPECT_EQ(list("c", K::itemAuthor0), QStringList());
}

TEST_F(AttributeEditorModelTest, ARestoreLeavesOutItemsGoneFromTheWindow) {
    auto title = model(K::itemTitle);
    title.beginEditing(all);
    title.setText("Shared");
    settle(title.saveChange(all));
    // b leaves only the cache; its document stays in the store and its id is still passed to
    // saveChange.
    store->documentView().update([](DocumentView& view) { view.itemCache.remove("b"); });
    title.setText(placeholder);
    // The writes are awaited here instead of through settle, which would put b back into the
    // cache.
    for (const auto& w : title.saveChange(all))
        ASSERT_TRUE(await(w).isSuccess());
    EXPECT_EQ(text("a", K::itemTitle), "Alpha");
    // With no cached item to restore, b keeps the shared title while its neighbours get theirs
    // back.
    EXPECT_EQ(text("b", K::itemTitle), "Shared");
    EXPECT_EQ(text("c", K::itemTitle), "Gamma");
}

} // namespace
} // namespace lv

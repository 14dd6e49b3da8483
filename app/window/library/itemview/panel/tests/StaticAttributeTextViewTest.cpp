/*
 * Tests the text view that shows attributes of one or more items, from composing the text to
 * clicking in it. The fixture opens a small library, selects all items and waits, so that the
 * document view's cache can supply the records. Composition and link detection are static
 * functions and are checked without a widget. The remaining tests build a view on the store: one
 * clicks an author link and watches the store's selection change, the other counts renders after
 * invalidations.
 */
#include "app/window/library/itemview/panel/StaticAttributeTextView.h"
#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/tests/AppTestSupport.h"
#include "lib/records/DbItem.h"
#include "lib/store/tests/StoreTestSupport.h"

#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Options = StaticAttributeTextView::Options;
using Kind = StaticAttributeTextView::Composed::Kind;

docdb::MutableDocument item(const QString& id, docdb::Dictionary values) {
    return test::record(id, QStringLiteral("I"), std::move(values));
}

// Decodes the strings as UTF-8 and keeps their order and spacing, so untrimmed values reach the
// code under test as written.
docdb::Array array(std::initializer_list<const char*> values) {
    docdb::Array out;
    for (const char* v : values)
        out.append(docdb::Value(QString::fromUtf8(v)));
    return out;
}

class StaticAttributeTextViewTest : public test::StoreFixture {
protected:
    void SetUp() override {
        test::app();
        // Themes are set up after the application and before any view is created.
        setupInterfaceThemes(nullptr);
        // The values are picked for the cases below: titles whose alphabetical order is the
        // reverse of the id order, an author name containing a slash, a keyword padded with
        // spaces, two items dated 2020, and a "c" without abstract or authors.
        openWith({
            item("a", {{"title", "Zebra studies"},
                       {"doctype", "jour"},
                       {"abstr", "See https://example.org/x. Or write to ann@example.com"},
                       {"au0", array({"AC/DC", "Bach, J."})},
                       {"keywords", array({"music", "  rock  "})},
                       {"date", "2020-05-01"}}),
            item("b", {{"title", "Apple notes"},
                       {"doctype", "jour"},
                       {"abstr", "A different abstract"},
                       {"au0", array({"AC/DC"})},
                       {"date", "2018-01-02"}}),
            item("c", {{"title", "Book"}, {"doctype", "book"}, {"date", "2020-11-30"}}),
        });
        // The helpers read from the document view, so no test may start before this selection has
        // completed.
        bool done = false;
        auto sub = store->setDocumentViewSelect(DocumentView::Select::allItems())
                       .sink([&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
    }

    // Looks the ids up in the cache, in the order given. Unknown ids are skipped, so {"missing"}
    // yields an empty list and not a null entry.
    std::vector<std::shared_ptr<const DbItem>> items(const QStringList& ids) {
        std::vector<std::shared_ptr<const DbItem>> out;
        const DocumentView view = store->documentView().value();
        for (const QString& id : ids)
            if (auto found = view.itemCache.value(id))
                out.push_back(found);
        return out;
    }
    QString text(const QStringList& ids, std::vector<DbDocKeyConst> keys, const Options& options = {}) {
        return StaticAttributeTextView::compose(items(ids), keys, options).text;
    }
    // Labels depend on the document type, so cases on a book or on no item at all pass their own
    // type code.
    static QString label(const DbDocKeyConst& key, const char* type = "jour") {
        return DbItemAttributes::attrName(key,
                                          std::optional<DbItemDocType>(DbItemDocType::fromRawValue(type)));
    }
};

TEST_F(StaticAttributeTextViewTest, ComposesLabelsValuesPlaceholdersAndLists) {
    using K = DbDocKeyConst;
    const QString multiple = QStringLiteral("Multiple values");
    struct Case {
        QStringList ids;
        std::vector<DbDocKeyConst> keys;
        Options options;
        QString expected;
    };
    Options noLinks;
    noLinks.allowNavigationLink = false;
    Options ignore;
    ignore.ignoreEmpty = true;
    // Titles come out sorted, Apple before Zebra, though "a" is passed first. The dates
    // 2020-05-01, 2018-01-02 and 2020-11-30 reduce to 2018, 2020, as the repeated year is shown
    // once. The shared author AC/DC is likewise listed once. With no item found, the label is that
    // of type gnrc and the value is "-".
    const std::vector<Case> cases{
        // The title has no label and no line break before it.
        {{"a"}, {K::itemTitle}, {}, QStringLiteral("Zebra studies")},
        {{"a", "b"}, {K::itemTitle}, {}, QStringLiteral("Apple notes\nZebra studies")},
        {{"a", "b"}, {K::itemAbstract}, {}, label(K::itemAbstract) + "\n" + multiple},
        // One item: the full date; several: the distinct years.
        {{"a"}, {K::itemDate}, {}, label(K::itemDate) + "\n2020-05-01"},
        {{"a", "b", "c"}, {K::itemDate}, {}, label(K::itemDate) + "\n2018, 2020"},
        // Empty: "-", or left out with no extra blank lines.
        {{"c"},
         {K::itemTitle, K::itemAbstract, K::itemDate},
         {},
         "Book\n\n" + label(K::itemAbstract, "book") + "\n-\n\n" + label(K::itemDate, "book") +
             "\n2020-11-30"},
        {{"c"},
         {K::itemTitle, K::itemAbstract, K::itemDate},
         ignore,
         "Book\n\n" + label(K::itemDate, "book") + "\n2020-11-30"},
        // Navigable values: sorted, trimmed, comma-separated, with or without links.
        {{"a", "b"}, {K::itemAuthor0}, {}, label(K::itemAuthor0) + "\nAC/DC, Bach, J."},
        {{"a"}, {K::itemKeywords}, noLinks, label(K::itemKeywords) + "\nmusic, rock"},
        {{"missing"}, {K::itemAbstract}, {}, label(K::itemAbstract, "gnrc") + "\n-"},
    };
    for (const Case& c : cases) {
        // Names the failing row by its expected text, since all rows share one assertion.
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(text(c.ids, c.keys, c.options), c.expected);
    }

    // Nine distinct titles show the first eight.
    std::vector<docdb::MutableDocument> many;
    // Single digits keep text order and number order the same, so "Title 9" is the one that falls
    // off the end. With a "Title 10" that would no longer hold.
    for (int i = 1; i <= 9; ++i)
        many.push_back(item(QStringLiteral("t%1").arg(i), {{"title", QStringLiteral("Title %1").arg(i)}}));
    // The fixture's library is closed and replaced by one with only these records, so the select
    // and wait from SetUp must be repeated to fill the cache.
    closeLibrary();
    openWith(many);
    bool done = false;
    auto sub = store->setDocumentViewSelect(DocumentView::Select::allItems())
                   .sink([&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    QStringList ids;
    for (int i = 1; i <= 9; ++i)
        ids << QStringLiteral("t%1").arg(i);
    // One title per line and no label, so eight lines mean eight titles, with no extra line for
    // the one left out.
    EXPECT_EQ(text(ids, {K::itemTitle}).split('\n').size(), 8);
    EXPECT_FALSE(text(ids, {K::itemTitle}).contains(QStringLiteral("Title 9")));
}

TEST_F(StaticAttributeTextViewTest, LinksNavigateOrOpenAndOnlyExternalOnesAreUnderlined) {
    using K = DbDocKeyConst;
    const auto composed =
        StaticAttributeTextView::compose(items({"a"}), {K::itemAbstract, K::itemAuthor0}, {});
    // Cuts each link's text out of the composed string by its start and length, which checks the
    // run offsets as well as the link itself.
    std::vector<std::pair<QString, bool>> links; // text, underlined
    for (const auto& run : composed.runs)
        if (run.link)
            links.emplace_back(composed.text.mid(run.start, run.length), run.underline);
    // The full stop after the address in the abstract is not part of the link. Links found in text
    // are underlined, while author names, which navigate inside the library, are not.
    EXPECT_EQ(links, (std::vector<std::pair<QString, bool>>{{"https://example.org/x", true},
                                                            {"ann@example.com", true},
                                                            {"AC/DC", false},
                                                            {"Bach, J.", false}}));
    struct Detect {
        const char* text;
        std::vector<const char*> urls;
    };
    for (const Detect& d :
         {Detect{"www.lorvane.app, then", {"http://www.lorvane.app"}},
          Detect{"ftp://files.org/a and mailto:x@y.org", {"ftp://files.org/a", "mailto:x@y.org"}},
          Detect{"no links here", {}}, Detect{"(see https://a.org/b)", {"https://a.org/b"}}}) {
        std::vector<QString> got;
        for (const auto& f : StaticAttributeTextView::detectLinks(QString::fromUtf8(d.text)))
            got.push_back(f.url.toString());
        std::vector<QString> want(d.urls.begin(), d.urls.end());
        EXPECT_EQ(got, want) << d.text;
    }
}

// Follows one click from the mouse to the store. The name contains a slash, so the filter shows
// whether the link carries it whole.
TEST_F(StaticAttributeTextViewTest, ClickingAnAuthorSelectsExactlyThatAuthor) {
    StaticAttributeTextView view;
    view.resize(300, 400);
    view.setStore(store);
    view.items = {QStringLiteral("a")};
    view.renderAttributes = {DbDocKeyConst::itemTitle, DbDocKeyConst::itemAuthor0};
    view.render();
    view.show();
    // The click needs real geometry, so the test waits until the window is on screen before asking
    // for positions.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* text = view.textView();
    const QString plain = text->toPlainText();
    const int at = int(plain.indexOf(QStringLiteral("AC/DC")));
    ASSERT_GE(at, 0);
    QTextCursor cursor(text->document());
    // Two characters in is between "AC" and the slash, well inside the link, so the point does not
    // fall on its edge.
    cursor.setPosition(at + 2);
    const QPoint point = text->cursorRect(cursor).center();
    // Confirms that the point hits a link. Otherwise a wrong position would show up only as a
    // timeout below.
    ASSERT_FALSE(text->anchorAt(point).isEmpty());
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, point);
    // The selection may change after the click returns, so the store is polled until it reports an
    // author selection.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto select = store->documentView().value().select;
        return select.kind == DocumentView::Select::Kind::author;
    }));
    const auto filter = store->documentView().value().select.filter;
    // Compares the whole filter: one key with one value, with neither "Bach, J." nor a split name
    // in it.
    EXPECT_EQ(filter,
              (DocumentView::Select::Filter{{DbDocKeyConst::itemAuthor0, {QStringLiteral("AC/DC")}}}));
}

TEST_F(StaticAttributeTextViewTest, RendersAgainOnlyForChangesOfItsItemsAndAttributes) {
    StaticAttributeTextView view;
    view.setStore(store);
    view.items = {QStringLiteral("a")};
    view.renderAttributes = {DbDocKeyConst::itemTitle};
    view.render();
    // Taken after the explicit render, so only renders caused by the invalidations are counted.
    const int base = view.renderCount();
    // Another item, or another attribute of this one: nothing.
    store->invalidateItems(QSet<QString>{QStringLiteral("b")}, QSet<DbDocKeyConst>{DbDocKeyConst::itemTitle});
    // There is no event to wait for when nothing should happen, so the event loop runs for a while
    // to give an unwanted render time to occur.
    test::spin(100);
    store->invalidateItems(QSet<QString>{QStringLiteral("a")},
                           QSet<DbDocKeyConst>{DbDocKeyConst::itemAbstract});
    test::spin(100);
    EXPECT_EQ(view.renderCount(), base);
    // Both the item and the attribute match now. Exactly one more render is expected, which also
    // shows that the view was listening during the two quiet steps.
    store->invalidateItems(QSet<QString>{QStringLiteral("a")}, QSet<DbDocKeyConst>{DbDocKeyConst::itemTitle});
    ASSERT_TRUE(test::waitUntil([&] { return view.renderCount() == base + 1; }));

    // Without a store the text stays.
    const QString before = view.textView()->toPlainText();
    view.setStore(nullptr);
    // Item "b" has another title, so a render that went through would change the text and be
    // noticed.
    view.items = {QStringLiteral("b")};
    view.render();
    EXPECT_EQ(view.textView()->toPlainText(), before);
}

} // namespace
} // namespace lv

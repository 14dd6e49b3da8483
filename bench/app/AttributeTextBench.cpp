// The item panel's read-only attribute text against Qt's rich text: 100 items
// with nine attributes rendered into the view, and the same text, labels and
// links as HTML, given to a QTextEdit; each until laid out.

#include "app/themes/InterfaceThemes.h"
#include "app/window/library/itemview/panel/StaticAttributeTextView.h"
#include "app/component/cocoa/AutoSizingTextView.h"
#include "bench/app/BenchApp.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/tests/TestLibrary.h"
#include "platform/docdb/Database.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextEdit>

#include <benchmark/benchmark.h>

namespace {

using namespace lv;

// Times two ways of putting the same composed text on screen, both fed by one lazily built chain
// of statics: view() calls library(), whose constructor calls app(). Whichever benchmark runs
// first therefore builds the application, the database, the loaded store and the shown view, all
// before its timed loop. The HTML side takes its text from the view's own attributes and options
// through compose(), so a change to those reaches both benchmarks.
constexpr int itemCount = 100;

QApplication& app() {
    // Declared before the application, so at exit it is destroyed after it: the application's data
    // and settings live in this folder.
    static QTemporaryDir home;
    static auto instance = bench::makeOffscreenApp(home, QStringLiteral("AttributeTextBench"));
    return *instance;
}

const std::vector<DbDocKeyConst>& nineKeys() {
    static const std::vector<DbDocKeyConst> keys{
        DbDocKeyConst::itemTitle,   DbDocKeyConst::itemAuthor0,  DbDocKeyConst::itemDocType,
        DbDocKeyConst::itemDate,    DbDocKeyConst::itemKeywords, DbDocKeyConst::itemContainer,
        DbDocKeyConst::itemAbstract, DbDocKeyConst::itemUrl,     DbDocKeyConst::itemExtra};
    return keys;
}

// A library of 100 items, each with the nine attributes, an address in the
// abstract among them.
struct Library {
    // First member, so destroyed last: the store goes, then the database, and only then the folder
    // that holds their files.
    QTemporaryDir dir;
    std::shared_ptr<test::TestLvDb> db;
    std::shared_ptr<LvDbStore> store;
    QStringList ids;

    Library() {
        // The application must exist before the event processing below. Finishing its statics
        // first also means they outlive the static Library.
        app();
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("0123456789ab"));
        {
            // The inner scope ends this handle's life before TestLvDb opens the same folder.
            docdb::Database database(LvDb::DBNAME, folder);
            database.inBatch([&] {
                docdb::MutableDocument root("ap_rg_", {{"parent", ""}, {"index", 1}});
                root.setString("id", "-1").setString("_t", "G");
                database.save(root);
                for (int i = 0; i < itemCount; ++i) {
                    docdb::MutableDocument doc(QStringLiteral("item%1").arg(i));
                    doc.setString("id", doc.id()).setString("_t", "I");
                    doc.setString("title", QStringLiteral("A study of orchards, part %1").arg(i));
                    // Every third item, from item0 on, is a "bk": 34 of the 100, the other 66
                    // being "jour".
                    doc.setString("doctype", i % 3 ? QStringLiteral("jour") : QStringLiteral("bk"));
                    doc.setString("date", QStringLiteral("%1-05-01").arg(1990 + i % 30));
                    // The first author differs for each item, while the second repeats every
                    // seven: item0 and item7 share "Second 0, B."
                    doc.setArray("au0", docdb::Array{QStringLiteral("Author %1, A.").arg(i),
                                                     QStringLiteral("Second %1, B.").arg(i % 7)});
                    doc.setArray("keywords", docdb::Array{QStringLiteral("kw%1").arg(i % 20), "common"});
                    doc.setString("container", QStringLiteral("Journal of Things %1").arg(i % 10));
                    doc.setString("abstr", QStringLiteral("Apples and pears, see https://example.org/%1 or "
                                                          "write to author%1@example.com.")
                                               .arg(i));
                    doc.setString("url", QStringLiteral("https://example.org/item/%1").arg(i));
                    doc.setString("extra", QStringLiteral("Extra note %1").arg(i % 4));
                    database.save(doc);
                    ids << doc.id();
                }
            });
        }
        db = test::TestLvDb::open(folder, QStringLiteral("bench"));
        store = db->store();
        bool done = false;
        auto sub = store->setDocumentViewSelect(DocumentView::Select::allItems())
                       .sink([&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
        QElapsedTimer t;
        t.start();
        // Waits for both the completion and a full cache, pumping events so that main-thread
        // deliveries can arrive, and gives up after 60 seconds.
        while ((!done || store->documentView().snapshot()->itemCache.size() < itemCount) && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // The cache size alone decides here; with fewer than 100 items the program aborts instead
        // of timing a smaller text.
        if (store->documentView().snapshot()->itemCache.size() < itemCount)
            qFatal("the library did not load");
    }
};

Library& library() {
    static Library instance;
    return instance;
}

StaticAttributeTextView& view() {
    static StaticAttributeTextView* shown = [] {
        // Run first for its side effect: a widget can't be constructed before the application
        // exists.
        library();
        setupInterfaceThemes(nullptr);
        auto* v = new StaticAttributeTextView;
        // The QTextEdit below gets the same size, so both lay out text in widgets of equal width.
        v->resize(300, 700);
        v->setStore(library().store);
        v->items = library().ids;
        v->renderAttributes = nineKeys();
        v->show();
        return v;
    }();
    return *shown;
}

void BM_RenderHundredItemsNineAttributes(benchmark::State& state) {
    StaticAttributeTextView& v = view();
    for (auto _ : state) {
        v.render();
        // Asking for the size makes Qt's document layout finish, which puts the layout inside the
        // timed iteration.
        benchmark::DoNotOptimize(v.textView()->document()->documentLayout()->documentSize());
    }
    // Reported by both benchmarks, so their text sizes can be compared along with their times.
    state.counters["chars"] = double(v.textView()->document()->characterCount());
}
BENCHMARK(BM_RenderHundredItemsNineAttributes)->Unit(benchmark::kMillisecond);

// The same text as HTML: labels light, values regular, links underlined where
// the view underlines them, blank lines between blocks.
QString sameTextAsHtml() {
    StaticAttributeTextView& v = view();
    std::vector<std::shared_ptr<const DbItem>> items;
    const auto cache = library().store->documentView().snapshot()->itemCache;
    // Follows the order of ids, the same list the view was given.
    for (const QString& id : library().ids)
        items.push_back(cache.value(id));
    const auto composed = StaticAttributeTextView::compose(items, v.renderAttributes, v.renderOptions);
    QString html = QStringLiteral("<html><body style=\"font-size:13px\">");
    // End of the last run copied. If one run covers 0 to 4 and the next starts at 7, characters 5
    // and 6 are added as plain text between them. This relies on runs that are in ascending order
    // and don't overlap.
    int at = 0;
    // Escaping comes before the line breaks are replaced; the other way round, the <br> tags would
    // themselves be escaped.
    const auto plain = [](const QString& text) { return text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")); };
    for (const auto& run : composed.runs) {
        if (at < run.start)
            html += plain(composed.text.mid(at, run.start - at));
        const QString text = plain(composed.text.mid(run.start, run.length));
        // A label is styled as a label even if it has a link. In a link, the address is escaped
        // too, so an ampersand in it stays valid inside href, and both underline branches supply
        // the closing quote of href.
        if (run.kind == StaticAttributeTextView::Composed::Kind::label)
            html += QStringLiteral("<span style=\"font-weight:300;color:#808080\">") + text + QStringLiteral("</span>");
        else if (run.link)
            html += QStringLiteral("<a href=\"") + run.link->toString(QUrl::FullyEncoded).toHtmlEscaped() +
                    (run.underline ? QStringLiteral("\">") : QStringLiteral("\" style=\"text-decoration:none\">")) +
                    text + QStringLiteral("</a>");
        else
            html += text;
        at = run.start + run.length;
    }
    // Adds what follows the last run, or the whole text if there are no runs.
    html += plain(composed.text.mid(at)) + QStringLiteral("</body></html>");
    return html;
}

void BM_QTextEditSetHtmlSameText(benchmark::State& state) {
    // Must precede the QTextEdit: this call is what creates the application when this benchmark
    // runs alone. It also keeps composing the HTML out of the timing.
    const QString html = sameTextAsHtml();
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(300, 700);
    edit.show();
    for (auto _ : state) {
        // Replaces the whole document, so each iteration pays for parsing the HTML as well as for
        // the layout.
        edit.setHtml(html);
        benchmark::DoNotOptimize(edit.document()->documentLayout()->documentSize());
    }
    state.counters["chars"] = double(edit.document()->characterCount());
}
BENCHMARK(BM_QTextEditSetHtmlSameText)->Unit(benchmark::kMillisecond);

} // namespace

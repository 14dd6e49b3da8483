/*
 * Follows a library search from the typed text to the opened hit. The first tests check pure
 * functions: how a snippet becomes formatted text, how hits are grouped into sections, how high
 * list and popover get, and which folders the path menu lists. The others open a real library
 * window, write rows straight into its full-text database and work the search field with keys and
 * mouse. A chosen hit leaves the field as a request through the window's action registry, where a
 * recording handler picks it up. Search and layout finish later than the key press, so these tests
 * wait for the popover, the results or the height before they go on.
 */
#include "app/component/cocoa/Popovers.h"
#include "app/component/declarative/DelayedLoadingView.h"
#include "app/component/declarative/Spinner.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryToolbarDocumentName.h"
#include "app/window/library/LibraryToolbarSearchField.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/SearchResults.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/fulltext/FullTextIndex.h"
#include "lib/ops/ItemLookup.h"
#include "lib/store/FullTextProvider.h"
#include "lib/store/LvDbStore.h"
#include "platform/sqlite/Connection.h"
#include "platform/sqlite/DatabaseQueue.h"

#include <QMenu>
#include <QScreen>
#include <QTest>

namespace lv {
namespace {

// ---- the rules, headless

struct Run {
    // The characters that one format range covers, cut out of the display text.
    QString text;
    // True when the range carries the format for matches, compared as a whole format and not by
    // colour or weight.
    bool match;
};

// Reads the ranges alone, so text that no range covers would be missing from the result. The plain
// parts therefore need ranges of their own, as the expected runs show.
std::vector<Run> runs(const SearchDisplay& display) {
    std::vector<Run> out;
    for (const auto& f : display.formats)
        out.push_back({display.text.mid(f.start, f.length), f.format == SearchResults::matchFormat()});
    return out;
}

TEST(SearchResults, MakeDisplayMarksMatchesAndDropsTheMarkers) {
    test::app(); // fonts
    struct Case {
        const char* snippet;
        const char* fulltext;
        std::vector<std::pair<const char*, bool>> runs;
    };
    // Markers count in either case, but just as a pair: a lone opening or closing one stays in the
    // text as it is. Neighbouring matches remain two runs. Line breaks become spaces. A snippet of
    // nothing but dots is replaced by the full text, while an empty snippet gives no runs even if
    // there is a full text.
    const std::vector<Case> cases{
        {"...<b>apple</b> pie...", "", {{"...", false}, {"apple", true}, {" pie...", false}}},
        {"...<B>apple</B> pie", "", {{"...", false}, {"apple", true}, {" pie", false}}},
        {"<b>a</b><b>b</b>", "", {{"a", true}, {"b", true}}},
        {"an <b>open marker", "", {{"an <b>open marker", false}}},
        {"closed</b> only", "", {{"closed</b> only", false}}},
        {"line\nbreak <b>x</b>", "", {{"line break ", false}, {"x", true}}},
        {"...", "first line\nsecond", {{"first line second", false}}},
        {"......", "abc", {{"abc", false}}},
        {"", "ignored", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        const auto got =
            runs(SearchResults::makeDisplay(QString::fromUtf8(c.snippet), QString::fromUtf8(c.fulltext)));
        // The loop below indexes both lists with the same number, so a difference in length has to
        // end the test here.
        ASSERT_EQ(got.size(), c.runs.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, QString::fromUtf8(c.runs[i].first));
            EXPECT_EQ(got[i].match, c.runs[i].second);
        }
    }
    // "..." alone: the first 100 characters of the text.
    const QString long100 = QString(150, QLatin1Char('x'));
    // 150 characters go in, so the cut at 100 is really exercised.
    EXPECT_EQ(SearchResults::makeDisplay(QStringLiteral("..."), long100).text.size(), 100);
}

TEST(SearchResults, SectionsComeNotesFilesAnnotationsWithMissingTitlesAsDash) {
    test::app();
    std::vector<FTContent> contents;
    // The file comes first on purpose: the sections must appear in their own order and not in the
    // order of the hits. The last entry is of a kind that has no section and has to disappear.
    contents.emplace_back("f1", DbDocTypeConst::tpAsset, "i1", "file text", 0);
    contents.emplace_back("n1", DbDocTypeConst::tpNote, "i2", "note text", 0);
    contents.emplace_back("n2", DbDocTypeConst::tpNote, "gone", "note two", 0);
    contents.emplace_back("x", DbDocTypeConst::tpItem, "i1", "other kind", 0);
    std::vector<FTAnnotation> annotations;
    FTAnnotation a(QStringLiteral("Highlight"), 0, 0, std::nullopt, std::nullopt, {}, std::nullopt,
                   std::nullopt, {});
    // docId names the file the annotation is in and parentId the item that owns the file. The
    // expected title "f1.pdf" comes from the first of the two.
    a.docId = QStringLiteral("f1");
    a.parentId = QStringLiteral("i1");
    a.index = 3;
    annotations.push_back(a);
    // Stands in for the item titles; "gone" plays an item that can no longer be found, for which
    // the section shows a dash.
    const auto titles = [](const QString& id) -> std::optional<QString> {
        if (id == QLatin1String("gone"))
            return std::nullopt;
        return QStringLiteral("T-") + id;
    };
    // Stands in for the file names, which annotations use as their title.
    const auto names = [](const QString& id) -> std::optional<QString> {
        return id + QStringLiteral(".pdf");
    };
    // Titles and file names come in as two lookups, so no library is needed. A note is titled
    // after its parent item: n1 belongs to i2 and becomes "T-i2".
    const auto sections = SearchResults::makeSections(contents, annotations, titles, names);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].type, SearchResultType::note);
    // The notes keep the order they came in, n1 before n2.
    ASSERT_EQ(sections[0].values.size(), 2u);
    EXPECT_EQ(sections[0].values[0].id, QStringLiteral("n1"));
    EXPECT_EQ(sections[0].values[0].title, QStringLiteral("T-i2"));
    EXPECT_EQ(sections[0].values[1].title, QStringLiteral("-"));
    EXPECT_EQ(sections[1].type, SearchResultType::asset);
    EXPECT_EQ(sections[2].type, SearchResultType::annotation);
    EXPECT_EQ(sections[2].values[0].title, QStringLiteral("f1.pdf"));
    EXPECT_EQ(sections[2].values[0].annotationIndex, 3);

    // Notes only: one section.
    contents.erase(contents.begin());
    // With the file hit erased and no annotations passed, those two sections are left out and not
    // returned empty; the item entry still adds none.
    EXPECT_EQ(SearchResults::makeSections(contents, {}, titles, names).size(), 1u);
}

TEST(SearchResults, HeightsOfListAndPopover) {
    // The heights depend on how many sections and hits there are, so type and content can be the
    // same throughout.
    auto sections = [](std::vector<int> counts) {
        std::vector<SearchResultSection> out;
        for (int n : counts)
            out.push_back({SearchResultType::note, std::vector<SearchResult>(size_t(n))});
        return out;
    };
    struct Case {
        std::vector<int> counts;
        int total, popover;
    };
    // A section title takes 28 and a hit 78. Two hits in one section make 28 + 156 = 184. Ten hits
    // in two sections make 56 + 780 = 836, which the popover cuts to 500. With no sections the
    // list is 0 high, but the popover keeps 100 to have room for its hint or spinner.
    for (const Case& c :
         {Case{{2}, 184, 184}, Case{{7, 3}, 836, 500}, Case{{}, 0, 100}, Case{{1, 1, 1}, 318, 318}}) {
        EXPECT_EQ(SearchResults::totalHeight(sections(c.counts)), c.total);
        EXPECT_EQ(SearchResults::popoverHeight(sections(c.counts)), c.popover);
    }
}

TEST(DocumentName, PathEntriesRunFromThePackageUpToTheRoot) {
    using Entry = LibraryToolbar::DocumentName::PathEntry;
    // An entry pairs the shown name with the full path. The root has no name, so it appears as "/"
    // in both.
    EXPECT_EQ(LibraryToolbar::DocumentName::pathEntries(QStringLiteral("/home/ann/My Papers.lvlib")),
              (std::vector<Entry>{{"My Papers.lvlib", "/home/ann/My Papers.lvlib"},
                                  {"ann", "/home/ann"},
                                  {"home", "/home"},
                                  {"/", "/"}}));
    // A slash at the end must not produce an empty first entry, and it is gone from the path as
    // well.
    EXPECT_EQ(LibraryToolbar::DocumentName::pathEntries(QStringLiteral("/x.lvlib/")),
              (std::vector<Entry>{{"x.lvlib", "/x.lvlib"}, {"/", "/"}}));
    EXPECT_TRUE(LibraryToolbar::DocumentName::pathEntries(QString()).empty());
}

// ---- the widgets, in a real library window over a real index

class Recorder : public QObject, public ActionHandler {
public:
    // Selectors in the order they were performed, whatever request came with them.
    QList<Selector> actions;
    std::vector<LibraryActions::LocateItemRequest> items;
    std::vector<LibraryActions::NoteActionRequest> notes;
    // Accepts everything, so that no request is held back by validation.
    bool validateAction(const Selector&) const override { return true; }
    // Asks the sender for both request types; the one that does not fit comes back null and is
    // skipped. The requests are copied, so the tests can read them after the call is over.
    void performAction(const Selector& action, const ActionSender& sender) override {
        actions << action;
        if (const auto* r = sender.request<LibraryActions::LocateItemRequest>())
            items.push_back(*r);
        if (const auto* r = sender.request<LibraryActions::NoteActionRequest>())
            notes.push_back(*r);
    }
};

class SearchFieldTest : public test::LibraryFixture {
protected:
    void SetUp() override {
        // Installed before the base set-up, so that full-text search is in place before a test
        // opens a library.
        FullTextIndex::install();
        test::LibraryFixture::SetUp();
        setupInterfaceThemes(nullptr);
        // These are shared by all windows, so they are emptied here; whatever an earlier test
        // assigned to them would otherwise turn up in the windows of this one.
        LibraryPanes::searchField() = {};
        LibraryPanes::documentName() = {};
        LibraryPanes::itemView() = {};
        LibraryPanes::sidebar() = {};
    }

    // Returns null when the library does not open, and callers have to check for it. The ASSERT
    // macros cannot be used here, since they need a function that returns nothing.
    LibraryWindowController* openShown(const QString& name) {
        LibraryDocument* doc = open(createLibrary(name));
        if (!doc)
            return nullptr;
        auto* controller = doc->windowController();
        // A fixed size, so that the room for the toolbar does not depend on the screen or on a
        // saved frame.
        controller->window()->resize(1100, 700);
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        test::spin(50);
        return controller;
    }

    // Puts a text straight into the full-text database, without a note or file behind it; the
    // search needs no more than this row. A failed ASSERT leaves just this helper, and the calling
    // test runs on.
    void index(LibraryWindowController* controller, const QString& id, const DbDocTypeConst& kind,
               const QString& parent, const QString& text) {
        auto provider = controller->document()->database()->ftsProvider();
        ASSERT_TRUE(provider && provider->dbQueue());
        provider->dbQueue()->write(
            [&](sqlite::Database& db) { FullTextProvider::indexText(db, id, kind, parent, text); });
    }
    // Writes the row an annotation would have. The values are bound in the order of the columns,
    // and "index" is quoted because it is a keyword in SQL. The number passed as at is the one a
    // hit later hands on as its annotation index.
    void annotate(LibraryWindowController* controller, const QString& asset, const QString& item, int at,
                  const QString& text) {
        auto provider = controller->document()->database()->ftsProvider();
        provider->dbQueue()->write([&](sqlite::Database& db) {
            db.execute(
                "INSERT INTO annotation (docId, parentId, fulltext, \"index\", pageIndex, indexInPage, type) "
                "VALUES (?, ?, ?, ?, 0, 0, 'Highlight')",
                {asset, item, text, at});
        });
    }
    // Adds a real item, since the parent of a hit needs a title. The new id arrives as a value and
    // the end of the work as a completion, so the wait is for the completion, after which the id
    // must be there.
    QString addItem(LibraryWindowController* controller, const QString& title) {
        std::optional<QString> id;
        bool done = false;
        auto sub = ops::addItem(controller->boundStore(), title, false)
                       .sink([&](const reactive::Completion<AnyError>&) { done = true; },
                             [&](const QString& value) { id = value; });
        EXPECT_TRUE(test::waitUntil([&] { return done; }));
        EXPECT_TRUE(id);
        return id.value_or(QString());
    }

    // Gives null when the toolbar's view is of another class, which the tests check before they
    // use it.
    static LibraryToolbar::SearchField* fieldOf(LibraryWindowController* controller) {
        return qobject_cast<LibraryToolbar::SearchField*>(controller->toolbar()->searchField());
    }
    // The focus is given for the reason a mouse click would give, and the keys go in at the caret.
    // Text already in the field is kept, so a second call appends.
    static void type(LibraryToolbar::SearchField* field, const QString& text) {
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(field, text);
    }
};

TEST_F(SearchFieldTest, TypingOpensThePopoverThenHitsAndTheKeysWalkOpenAndClose) {
    auto* controller = openShown(QStringLiteral("Search.lvlib"));
    ASSERT_TRUE(controller);
    // A widget reports the focus as its own just while its window is active, and the checks of
    // hasFocus() below rely on that.
    QApplication::setActiveWindow(controller->window());
    auto* field = fieldOf(controller);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->focusPolicy(), Qt::ClickFocus); // out of the Tab chain
    // The field gets its store some time after the window is up; a search before that would have
    // nothing to look in.
    ASSERT_TRUE(test::waitUntil([&] { return bool(field->store()); }));
    const QString a = addItem(controller, QStringLiteral("Apples of the North"));
    const QString b = addItem(controller, QStringLiteral("Orchard Notes"));
    // Four hits for "orch" in three sections: the notes n1 and n2, the file f1 and one annotation
    // in that file. The query is the start of a word, so finding "orchard" also shows that
    // prefixes match.
    index(controller, QStringLiteral("n1"), DbDocTypeConst::tpNote, a,
          QStringLiteral("an orchard of apples"));
    index(controller, QStringLiteral("n2"), DbDocTypeConst::tpNote, b, QStringLiteral("the orchard in May"));
    index(controller, QStringLiteral("f1"), DbDocTypeConst::tpAsset, a,
          QStringLiteral("orchard survey file"));
    annotate(controller, QStringLiteral("f1"), a, 4, QStringLiteral("orchard highlighted"));

    Recorder recorder;
    // Both names lead to the same recorder. The registrations are held in variables until the test
    // ends.
    auto regItem = controller->actionRegistry()->registerHandler(&recorder, &recorder, "locateItem:");
    auto regNote = controller->actionRegistry()->registerHandler(&recorder, &recorder, "locateNote:");

    int shown = 0;
    QObject::connect(field, &LibraryToolbar::SearchField::resultsShown, [&] { ++shown; });
    // Taken as the popover appears: on a busy machine the hits can be in
    // before the test looks again.
    struct AsShown : QObject {
        // The size asked for and the real width, both taken while the popover is being shown.
        QSize preferred;
        // Negative until the first show event, so that a later one does not overwrite what was
        // taken.
        int width = -1;
        // Watches without interfering: false lets the event go on to the popover. The cast is
        // sound because the filter is installed on nothing else.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && width < 0) {
                auto* popover = static_cast<LvPopover*>(watched);
                preferred = popover->preferredContentSize();
                width = popover->width();
            }
            return false;
        }
    } asShown;
    field->popover()->installEventFilter(&asShown);
    type(field, QStringLiteral("orch"));
    // The popover comes after the pause, at the field's width and 100 high, spinner first.
    ASSERT_TRUE(test::waitUntil([&] { return field->popover()->isVisible(); }));
    field->popover()->removeEventFilter(&asShown);
    // 100 is the height for an empty list, which is all the popover can know before hits arrive.
    EXPECT_EQ(asShown.preferred, QSize(field->width(), 100));
    EXPECT_EQ(asShown.width, field->width());
    // Waits for the signal as well as the sections, since the spinner and the selection are
    // checked right after.
    ASSERT_TRUE(test::waitUntil([&] { return shown > 0 && field->results().size() == 3; }));
    EXPECT_FALSE(field->loadingView()->spinner());
    EXPECT_EQ(field->results()[0].type, SearchResultType::note);
    EXPECT_EQ(field->results()[1].type, SearchResultType::asset);
    EXPECT_EQ(field->results()[2].type, SearchResultType::annotation);
    // Three titles and four hits give 84 + 312 = 396, which is under the limit of 500, so the list
    // fits without scrolling.
    const int expected = std::min(500, 3 * 28 + 4 * 78);
    // The popover takes its new height on the next layout pass.
    EXPECT_TRUE(test::waitUntil([&] { return field->popover()->height() == expected; }))
        << field->popover()->height();
    // The first hit is selected without a key press, so Return would open it straight away.
    EXPECT_EQ(field->selectedResult(), (IndexPath{0, 0}));

    // Down crosses from the last note to the first file; Up comes back.
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(field->selectedResult(), (IndexPath{0, 1}));
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(field->selectedResult(), (IndexPath{1, 0}));
    EXPECT_EQ(field->cursorPosition(), 4); // the caret never moved
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(field->selectedResult(), (IndexPath{0, 1}));
    // The list is steered from the field and does not take the focus, so typing can go on between
    // the arrow keys.
    EXPECT_TRUE(field->hasFocus());

    // Return opens the note and closes the popover.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->popover()->isVisible());
    EXPECT_FALSE(field->isSearching());
    // The selection stood on the second note, so n2 is sent together with its own parent item and
    // not with that of the first note.
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].noteID, QStringLiteral("n2"));
    EXPECT_EQ(recorder.notes[0].itemID, b);

    // Escape closes and keeps the text; typing reopens.
    type(field, QStringLiteral("a"));
    // "orcha" is still the start of "orchard", and the edit alone is enough to bring the popover
    // back.
    ASSERT_TRUE(test::waitUntil([&] { return field->popover()->isVisible(); }));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->popover()->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral("orcha"));
    // Takes the "a" away again, so the text is "orch" and the same three sections return.
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(
        test::waitUntil([&] { return field->popover()->isVisible() && field->results().size() == 3; }));

    // The annotation, with and without Shift.
    QTest::keyClick(field, Qt::Key_Up); // wraps to the last hit
    // New results start again at the first hit, so one step up from there lands on the last one,
    // the single annotation in the third section.
    EXPECT_EQ(field->selectedResult(), (IndexPath{2, 0}));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_EQ(recorder.items.size(), 1u);
    // Item, file and number are those written by annotate(). With Shift held the request does not
    // force the file to be shown; the double click further down, made without Shift, does.
    EXPECT_EQ(recorder.items[0].itemID, a);
    EXPECT_EQ(recorder.items[0].showAssetByID, QStringLiteral("f1"));
    EXPECT_EQ(recorder.items[0].annotationIndex, 4);
    EXPECT_FALSE(recorder.items[0].forceShowAsset);

    // A double click on a hit opens it; outside every hit (on the section title), nothing.
    field->performSearch(QStringLiteral("survey"));
    ASSERT_TRUE(
        test::waitUntil([&] { return field->results().size() == 1 && !field->loadingView()->spinner(); }));
    auto* list = field->collectionView();
    ASSERT_TRUE(test::waitUntil([&] { return list->isVisible(); }));
    // The point lies within the first 28 pixels, which belong to the section title. The popover
    // must stay open and nothing may be sent.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_TRUE(field->popover()->isVisible());
    // The data source turns section and row into a model index. visualRect() answers in viewport
    // coordinates, which is why the clicks go to the viewport and not to the list.
    const QRect first = list->visualRect(list->dataSource()->indexFor({0, 0}));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_FALSE(field->popover()->isVisible());
    // One request was recorded before, so this is the second. It is for a file and has no
    // annotation index.
    ASSERT_EQ(recorder.items.size(), 2u);
    EXPECT_TRUE(recorder.items[1].forceShowAsset);
    EXPECT_FALSE(recorder.items[1].annotationIndex);

    // Clearing closes at once and leaves no search running.
    field->performSearch(QStringLiteral("orchard"));
    // Checked without waiting: performSearch() has to show the popover before it returns.
    ASSERT_TRUE(field->popover()->isVisible());
    field->clear();
    // clear() changes the text from code, and QLineEdit does not emit textEdited for that, so the
    // signal of a user's edit is sent by hand.
    emit field->textEdited(QString());
    EXPECT_FALSE(field->popover()->isVisible());
    EXPECT_FALSE(field->isSearching());
}

// However many hits and sections, the list scrolls to its last hit and shows
// it whole inside the popover (at most 500 high).
TEST_F(SearchFieldTest, TheLastHitScrollsIntoViewWhole) {
    auto* controller = openShown(QStringLiteral("Many.lvlib"));
    ASSERT_TRUE(controller);
    QApplication::setActiveWindow(controller->window());
    auto* field = fieldOf(controller);
    ASSERT_TRUE(field);
    // Spaces match nothing, so the popover ends up open on its hint with no search left that could
    // replace the sections set below.
    type(field, QStringLiteral("   "));
    ASSERT_TRUE(
        test::waitUntil([&] { return field->popover()->isVisible() && field->emptyHint()->isVisible(); }));
    // Builds hits by hand and gives them to the field directly, so the number of rows is exact and
    // the index plays no part.
    const auto section = [](SearchResultType type, int count) {
        SearchResultSection hits{type, {}};
        for (int i = 0; i < count; ++i)
            hits.values.push_back({QStringLiteral("h%1").arg(i),
                                   QStringLiteral("i%1").arg(i),
                                   QStringLiteral("Title %1").arg(i),
                                   SearchResults::makeDisplay(QStringLiteral("a <b>hit</b> here"), QString()),
                                   {}});
        return hits;
    };
    // Heights on both sides of the limit: six hits in one section need 28 + 468 = 496 and just
    // fit, twelve need 964 and are cut to 500. The rows with several sections add titles, as in 3
    // + 4 + 3 hits, where 84 + 780 = 864 is cut as well.
    const std::vector<std::vector<int>> cases{{5}, {6}, {12}, {2, 3}, {3, 4, 3}, {1, 1, 1}};
    for (const auto& counts : cases) {
        std::vector<SearchResultSection> sections;
        // In the order in which sections are shown. A case may have up to three counts, one for
        // each type.
        const SearchResultType types[] = {SearchResultType::note, SearchResultType::asset,
                                          SearchResultType::annotation};
        for (size_t i = 0; i < counts.size(); ++i)
            sections.push_back(section(types[i], counts[i]));
        const int expected = SearchResults::popoverHeight(sections);
        SCOPED_TRACE(expected);
        field->updateResults(sections);
        auto* list = field->collectionView();
        // The height settles on a later layout pass. Scrolling before that would aim at the size
        // of the case before.
        ASSERT_TRUE(test::waitUntil([&] {
            return list->isVisible() && field->popover()->height() == expected;
        })) << field->popover()->height();
        list->scrollToBottom();
        // Lets scrolling and layout finish before positions are read.
        test::spin(50);
        // The titles come before their hits, so the last row is the last hit.
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
        ASSERT_TRUE(last.isValid());
        const QRect hit = list->visualRect(last);
        // Whole in the list's viewport, and the viewport whole in the popover.
        EXPECT_GE(hit.top(), 0);
        // The rectangle is in viewport coordinates, and QRect::bottom() is the last row of pixels
        // inside it, hence the height less one.
        EXPECT_LE(hit.bottom(), list->viewport()->height() - 1) << "viewport " << list->viewport()->height();
        // Being whole in the viewport is not enough if the popover cuts off the viewport, so its
        // rectangle is moved into the popover's coordinates and compared there.
        const QRect shown(list->viewport()->mapTo(field->popover(), QPoint(0, 0)), list->viewport()->size());
        EXPECT_TRUE(field->popover()->rect().contains(shown))
            << shown.y() << "+" << shown.height() << " in " << field->popover()->height();
    }
}

TEST_F(SearchFieldTest, NothingFoundShowsTheHintAndFocusLeavingCloses) {
    auto* controller = openShown(QStringLiteral("Empty.lvlib"));
    ASSERT_TRUE(controller);
    QApplication::setActiveWindow(controller->window());
    auto* field = fieldOf(controller);
    ASSERT_TRUE(field);
    type(field, QStringLiteral("   "));
    ASSERT_TRUE(test::waitUntil([&] { return field->popover()->isVisible(); }));
    // Only spaces are searched like any text; nothing matches.
    ASSERT_TRUE(test::waitUntil([&] { return field->emptyHint()->isVisible(); }));
    EXPECT_FALSE(field->collectionView()->isVisible());
    // The height of an empty list, the same the popover has while it waits for hits.
    EXPECT_EQ(field->popover()->height(), 100);
    QTest::keyClick(field, Qt::Key_Return); // an empty list: closes, opens nothing
    EXPECT_FALSE(field->popover()->isVisible());

    // The field still holds the three spaces, so this appends to them. Return had closed the
    // popover, and the edit opens it again.
    type(field, QStringLiteral("x"));
    ASSERT_TRUE(test::waitUntil([&] { return field->popover()->isVisible(); }));
    // A click elsewhere in the window takes the focus away.
    auto* other = new QLineEdit(controller->window());
    // A line edit that can take the focus, placed in the same window, so the window stays the same
    // and just the focus inside it moves.
    other->setFocusPolicy(Qt::StrongFocus);
    other->show();
    other->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return !field->popover()->isVisible(); }));
    // Losing the focus also ends a search that may still have been running for the letter typed
    // just before.
    EXPECT_FALSE(field->isSearching());
}

TEST_F(SearchFieldTest, DocumentNameShowsTheLibraryAndItsPathMenu) {
    auto* controller = openShown(QStringLiteral("My Papers.lvlib"));
    ASSERT_TRUE(controller);
    // The toolbar item holds the name view somewhere inside it, so it is looked up by type among
    // the children.
    auto* name = controller->toolbar()
                     ->itemView(QStringLiteral("toolbar.documentName"))
                     ->findChild<LibraryToolbar::DocumentName*>();
    ASSERT_TRUE(name);
    EXPECT_EQ(name->name(), QStringLiteral("My Papers"));
    const QFontMetrics metrics(LibraryToolbar::DocumentName::nameFont());
    // Measured with the view's own font, because the width of the text differs between systems: 20
    // is added to its width and 14 to its height.
    EXPECT_EQ(name->sizeHint(),
              QSize(metrics.horizontalAdvance(QStringLiteral("My Papers")) + 20, metrics.height() + 14));
    QStringList revealed;
    // Replaces the action that shows a folder, so the test just records the path and opens no
    // window outside itself.
    name->reveal = [&](const QString& path) { revealed << path; };

    // A plain click opens nothing; right, Ctrl- and Shift-click do.
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(name->pathMenu());
    for (const auto& [button, keys] : {std::pair{Qt::RightButton, Qt::KeyboardModifiers{}},
                                       std::pair{Qt::LeftButton, Qt::KeyboardModifiers{Qt::ControlModifier}},
                                       std::pair{Qt::LeftButton, Qt::KeyboardModifiers{Qt::ShiftModifier}}}) {
        // The menu belongs to the press, so it must exist before the button is released. Becoming
        // visible may take longer, which is why that part is waited for.
        QTest::mousePress(name, button, keys, QPoint(5, 5));
        ASSERT_TRUE(name->pathMenu());
        EXPECT_TRUE(test::waitUntil([&] { return name->pathMenu()->isVisible(); }, 5000));
        // Closed in every round, so that the next press meets no open menu. The release then
        // follows, so the next round starts with the button up.
        name->pathMenu()->close();
        QTest::mouseRelease(name, button, keys, QPoint(5, 5));
    }
    // The same menu without a mouse event, returned so that its actions can be looked at and
    // triggered.
    QMenu* menu = name->showPathMenu();
    ASSERT_TRUE(menu);
    const auto actions = menu->actions();
    const auto entries = LibraryToolbar::DocumentName::pathEntries(controller->document()->fileURL());
    // Actions and entries have to match one to one, as the action triggered below is compared with
    // the entry at the same place.
    ASSERT_EQ(actions.size(), qsizetype(entries.size()));
    EXPECT_EQ(actions.first()->text(), QStringLiteral("My Papers.lvlib"));
    EXPECT_EQ(actions.last()->text(), QStringLiteral("/"));
    for (QAction* action : actions)
        EXPECT_FALSE(action->isChecked());
    // The second entry is the folder that holds the library. It exists wherever the test runs,
    // since the path has at least the root above the package.
    actions[1]->trigger();
    EXPECT_EQ(revealed, QStringList{entries[1].path});
}

// Runs without the fixture: the view stands alone, with no library to take a name or path from. It
// must still answer with its default name and return null, not an empty menu, and a right click
// has to be harmless.
TEST(DocumentNameAlone, WithoutALibraryItKeepsItsDefaultNameAndOpensNoMenu) {
    test::app();
    LibraryToolbar::DocumentName name;
    name.show();
    EXPECT_EQ(name.name(), QStringLiteral("Library"));
    EXPECT_EQ(name.showPathMenu(), nullptr);
    QTest::mousePress(&name, Qt::RightButton, {}, QPoint(3, 3));
    EXPECT_FALSE(name.pathMenu());
}

} // namespace
} // namespace lv

// The quick-access palette over a real library: its sections, search, list
// height and row actions headless, then the window under the offscreen platform.
#include "app/component/cocoa/CollectionViewKit.h"
#include "app/themes/InterfaceThemes.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/quickaccess/QuickAccessModel.h"
#include "app/window/library/quickaccess/QuickAccessWindowController.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/ops/tests/OpsTestSupport.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PublisherSinks.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace lv::test {
namespace {

using lv::testing::Fields;
using lv::testing::strings;

// Fixture for both test suites. Each test starts by calling openWindow(), which sets store; the
// helpers below dereference store, so none of them can run before it.
class QuickAccessTest : public LibraryFixture {
protected:
    // The base fixture is set up before the palette's command is installed, and TearDown undoes
    // the two in reverse, so the command is registered only while the library fixture stands.
    void SetUp() override {
        LibraryFixture::SetUp();
        QuickAccessWindowController::install();
    }
    void TearDown() override {
        QuickAccessWindowController::uninstall();
        LibraryFixture::TearDown();
    }

    // Creates and opens a library, then waits for two separate things: the window being exposed
    // and the controller having a bound store. The store is kept in the fixture, so a second call
    // would point the helpers at the newer library.
    LibraryWindowController* openWindow(const QString& name = QStringLiteral("Quick.lvlib")) {
        LibraryDocument* doc = open(createLibrary(name));
        EXPECT_TRUE(doc && doc->windowController());
        auto* controller = doc->windowController();
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        EXPECT_TRUE(waitUntil([&] { return controller->boundStore() != nullptr; }));
        store = controller->boundStore();
        return controller;
    }

    // Saves one item record straight into the database, with a fixed _mtime added to the given
    // fields. The store is not told, which is why fill() asks for the statistics afterwards.
    void item(const QString& id, const Fields& fields) {
        // The lease stays in a named local so that it lives as long as db, which was taken from
        // it.
        auto lease = store->database()->safeAccess();
        auto db = lease.db();
        Fields all = fields;
        all.emplace_back(QStringLiteral("_mtime"), qint64(1000));
        db.inBatch([&] { lv::testing::saveRecord(db, id, QStringLiteral("I"), all); });
    }
    // Turns a future into a plain value by waiting until its sink has been called. done is kept
    // apart from value so that a future ending in an error also ends the wait; the error itself is
    // dropped and the caller sees only the optional.
    template <class T> std::optional<T> await(const EnhancedFuture<T, AnyError>& future) {
        std::optional<T> value;
        bool done = false;
        oneshotSink(future, [&](const std::optional<T>& v, const std::optional<AnyError>&) {
            value = v;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return value;
    }
    // Returns the new tag's id, or an empty string when no value came back; fill() checks for the
    // empty string.
    QString addTag(const QString& name, int index) {
        return await(store->addTag(name, *DbColor::fromHexString(QStringLiteral("#42a5f5")), index))
            .value_or(QString());
    }

    // Three items with authors, sources and keywords, a tag named like a
    // keyword, another tag and a group.
    void fill() {
        // The data is chosen for overlaps: Doe, Jane is au1 here and au0 in i2, ml is a keyword of
        // two items and also becomes a tag, and "cafe" occurs in a keyword and, with and without
        // the accent, in two titles.
        item("i1", {{"title", "Café au lait"},
                    {"au0", strings({"Smith, John"})},
                    {"au1", strings({"Doe, Jane"})},
                    {"container", "Nature"},
                    {"keywords", strings({"cafe culture", "ml"})}});
        item("i2",
             {{"title", "Deep learning"}, {"au0", strings({"Doe, Jane"})}, {"keywords", strings({"ml"})}});
        item("i3", {{"title", "Cafeteria design"}, {"au0", strings({"Adams, Ann"})}});
        // Written behind the store's back: the sidebar's values are read again.
        QSet<DbDocKeyConst> keys;
        for (const auto& list : {DbItemAttributes::authors(), DbItemAttributes::sources()})
            for (const auto& key : list)
                keys << key;
        // Only the author and source fields are named, since those are the values the sidebar
        // statistics supply to the tests; keywords and titles reach the model through addValues()
        // or the window's own loading.
        store->updateStatisticsValues(keys, true);
        mlTag = addTag(QStringLiteral("ml"), 0);
        readingTag = addTag(QStringLiteral("reading"), 1);
        group =
            await(store->addGroup(QStringLiteral("Projects"), QString(), std::nullopt)).value_or(QString());
        ASSERT_FALSE(mlTag.isEmpty());
        ASSERT_FALSE(group.isEmpty());
        // Four author values, not three: Smith, Doe and Adams under au0 plus Doe again under au1.
        // Waiting for the counts matters because a model loaded earlier could miss authors. A
        // failed ASSERT here leaves fill() only; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] {
            return store->statistics().snapshot()->authorsValueCount() == 4 &&
                   store->statistics().snapshot()->sourcesValueCount() == 1;
        }));
    }

    // The shown rows of one section, in display order. A missing section and an empty one both
    // give an empty list, so tests that care about the difference use sectionTypes().
    static QStringList displays(const QuickAccessModel& model, QASectionType type) {
        QStringList out;
        for (const auto& s : model.filteredData())
            if (s.id == type)
                for (const auto& a : s.values)
                    out << a->display;
        return out;
    }
    static QList<QASectionType> sectionTypes(const QuickAccessModel& model) {
        QList<QASectionType> out;
        for (const auto& s : model.filteredData())
            out << s.id;
        return out;
    }
    QStringList recent() const { return store->localPreference().snapshot()->recentQuickAccess; }
    // Writes the list directly instead of through execute(), so tests can plant stale and
    // malformed entries that running a row would not record.
    void setRecent(const QStringList& list) {
        store->localPreference().update([&](LocalPreference& p) { p.recentQuickAccess = list; });
    }

    std::shared_ptr<LvDbStore> store;
    QString mlTag, readingTag, group;
};

// An entry is the section type's number, a bar and a value. Only the first bar separates, so
// "6|A|B" is an item titled "A|B". Numbers outside 0 to 6, a number that is not one, and an empty
// value are rejected.
TEST(QuickAccessRecent, EntriesParseAndPushNewestFirst) {
    struct Case {
        QString text;
        std::optional<QASectionType> type;
        QString value;
    };
    for (const Case& c :
         {Case{"3|Smith, John", QASectionType::author, "Smith, John"},
          Case{"6|A|B", QASectionType::item, "A|B"}, Case{"0|2|x", QASectionType::recent, "2|x"},
          Case{"7|x", {}, {}}, Case{"3|", {}, {}}, Case{"x|y", {}, {}}, Case{"33|a", {}, {}},
          Case{"", {}, {}}, Case{"-1|x", {}, {}}}) {
        const auto entry = QARecentEntry::parse(c.text);
        EXPECT_EQ(entry.has_value(), c.type.has_value()) << c.text.toStdString();
        // The fields are compared only when both sides have a value; a mismatch has been reported
        // by the line above.
        if (entry && c.type) {
            EXPECT_EQ(entry->type, *c.type);
            EXPECT_EQ(entry->value, c.value);
        }
    }
    EXPECT_EQ(QARecentEntry::text(QASectionType::keyword, "ml"), "5|ml");
    // The same entry twice: one, on top. A sixth pushes out the oldest; junk counts.
    EXPECT_EQ(QARecentEntry::pushed({"2|a", "3|b"}, "3|b"), (QStringList{"3|b", "2|a"}));
    // Five entries plus the new one make six, so "4|d" at the end falls off. "junk" holds its
    // place because pushing does not parse the old entries.
    EXPECT_EQ(QARecentEntry::pushed({"junk", "1|a", "2|b", "3|c", "4|d"}, "5|e"),
              (QStringList{"5|e", "junk", "1|a", "2|b", "3|c"}));
}

// Walks one model through an empty query, matches, no match and an empty query again, because each
// search starts from the state the previous one left behind.
TEST_F(QuickAccessTest, SectionsSearchAndHeights) {
    openWindow();
    fill();
    // Tags and groups are stored by id, items by title. Of these five entries three can be shown:
    // the deleted tag has no name to look up and "junk" does not parse.
    setRecent({"2|" + mlTag, "1|" + group, "2|deleted-tag", "junk", "6|Deep learning"});
    QuickAccessModel model;
    ASSERT_TRUE(model.load(store));
    // Keywords and titles are handed in directly, so the test need not wait for them. The search
    // that follows brings them into filteredData().
    model.addValues({"cafe culture", "ml"}, {"Café au lait", "Deep learning", "Cafeteria design"});
    model.search({});
    // Recent rows show the tag's and group's names; stale and invalid entries are left out.
    EXPECT_EQ(displays(model, QASectionType::recent), (QStringList{"ml", "Projects", "Deep learning"}));
    EXPECT_EQ(displays(model, QASectionType::group), QStringList{"Projects"});
    EXPECT_EQ(displays(model, QASectionType::tag), (QStringList{"ml", "reading"}));
    // A name under au0 and au1 is listed twice.
    EXPECT_EQ(displays(model, QASectionType::author),
              (QStringList{"Adams, Ann", "Doe, Jane", "Doe, Jane", "Smith, John"}));
    EXPECT_EQ(displays(model, QASectionType::source), QStringList{"Nature"});
    // With every kind of data present the sections follow the numbers of their types, recent (0)
    // to item (6).
    EXPECT_EQ(sectionTypes(model),
              (QList<QASectionType>{QASectionType::recent, QASectionType::group, QASectionType::tag,
                                    QASectionType::author, QASectionType::source, QASectionType::keyword,
                                    QASectionType::item}));
    EXPECT_EQ(model.bestSelection(), (IndexPath{0, 0}));

    // cafe finds Café through its transliteration, the é marked.
    model.search("cafe");
    // "cafe culture" is the matching keyword; "Café au lait" and "Cafeteria design" are the
    // matching titles. Sections without a match vanish, and the remaining two keep their relative
    // order.
    EXPECT_EQ(sectionTypes(model), (QList<QASectionType>{QASectionType::keyword, QASectionType::item}));
    const QStringList items = displays(model, QASectionType::item);
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items.contains("Café au lait"));
    // back() is the item section, as the check of the section types above has shown.
    for (const auto& a : model.filteredData().back().values) {
        if (a->display != u"Café au lait")
            continue;
        ASSERT_FALSE(a->highlighted.isEmpty());
        // The mark counts characters of the displayed title, not of its transliteration: start 0
        // and length 4 cover C, a, f and é.
        EXPECT_EQ(a->highlighted.front().start, 0);
        EXPECT_EQ(a->highlighted.front().length, 4);
    }
    // The tag named like a keyword shows in both sections.
    model.search("ml");
    EXPECT_EQ(displays(model, QASectionType::tag), QStringList{"ml"});
    EXPECT_EQ(displays(model, QASectionType::keyword), QStringList{"ml"});
    // Nothing found: no sections, no selection, the bar alone.
    model.search("zzzz");
    EXPECT_TRUE(model.filteredData().empty());
    EXPECT_FALSE(model.bestSelection());
    // height() covers the list alone, without the bar, so it drops to zero when no section is
    // left.
    EXPECT_EQ(model.height(), 0);

    // Emptied: every section back, rows in built order, no marks.
    model.search({});
    // The searches before this reordered and dropped rows; an empty query has to bring back the
    // built order, including both rows for Doe, Jane.
    EXPECT_EQ(displays(model, QASectionType::author),
              (QStringList{"Adams, Ann", "Doe, Jane", "Doe, Jane", "Smith, John"}));
    for (const auto& s : model.filteredData())
        for (const auto& a : s.values)
            EXPECT_TRUE(a->highlighted.isEmpty());

    // Without the author list there is no author section.
    store->userPreference().value()->setSidebarShowAuthor(false);
    // A fresh model is loaded after the preference changed, since the first one was built while
    // authors were still shown.
    QuickAccessModel noAuthors;
    ASSERT_TRUE(noAuthors.load(store));
    // "o" occurs in Doe, Jane and in Smith, John, so an author section would have rows here if the
    // model had built one.
    noAuthors.search("o");
    EXPECT_FALSE(sectionTypes(noAuthors).contains(QASectionType::author));
    noAuthors.search({});
    EXPECT_FALSE(sectionTypes(noAuthors).contains(QASectionType::author));
}

// Ties are broken by the order of the previous result, so rows do not jump while a query is being
// typed. The three searches must run in this sequence, as each depends on the one before.
TEST_F(QuickAccessTest, EqualScoresKeepThePreviousOrder) {
    openWindow();
    QuickAccessModel model;
    ASSERT_TRUE(model.load(store));
    // Built in the order kaaq, kaq, kq; q ranks them the other way round.
    model.addValues({}, {"kq", "kaaq", "kaq"});
    model.search({});
    EXPECT_EQ(displays(model, QASectionType::item), (QStringList{"kaaq", "kaq", "kq"}));
    model.search("q");
    // q stands at index 1 in kq, 2 in kaq and 3 in kaaq, and the earlier match ranks higher, which
    // reverses the built order.
    EXPECT_EQ(displays(model, QASectionType::item), (QStringList{"kq", "kaq", "kaaq"}));
    // k ties all three: the order of the last result holds, not the built one.
    model.search("k");
    // k stands at index 0 in all three titles. Sorting again from the built rows would give kaaq,
    // kaq, kq and fail here.
    EXPECT_EQ(displays(model, QASectionType::item), (QStringList{"kq", "kaq", "kaaq"}));
}

// Checks both the full height of the rows and the limited height that the list gets in the window.
TEST_F(QuickAccessTest, ListHeights) {
    openWindow();
    QuickAccessModel empty;
    ASSERT_TRUE(empty.load(store));
    empty.search({});
    EXPECT_EQ(empty.height(), 0);
    // With no rows the window is only its bar, 46 high.
    EXPECT_EQ(QuickAccessModel::barHeight + empty.scrollHeight(), 46);

    addTag("one", 0);
    addTag("two", 1);
    QSet<QString> keywords, titles;
    for (int i = 0; i < 5; ++i)
        keywords << QStringLiteral("k%1").arg(i);
    for (int i = 0; i < 20; ++i)
        titles << QStringLiteral("t%1").arg(i);
    QuickAccessModel model;
    ASSERT_TRUE(model.load(store));
    model.addValues(keywords, titles);
    model.search({});
    // Three sections with 2 tags, 5 keywords and 20 titles: 3 headers of 28 are 84, 27 rows of 25
    // are 675, together 759.
    EXPECT_EQ(model.height(), 759);
    // The content is taller than the list may grow, so the height stops at 334; with the bar of 46
    // the window is 380 high.
    EXPECT_EQ(model.scrollHeight(), 334);
    // Numeric order: t2 before t10.
    const QStringList shown = displays(model, QASectionType::item);
    EXPECT_LT(shown.indexOf("t2"), shown.indexOf("t10"));
}

// Runs rows of each kind without a window. The recent list can be read as soon as execute()
// returns, while selections and located items arrive later and are waited for.
TEST_F(QuickAccessTest, ActionsNavigateAndRecord) {
    auto* controller = openWindow();
    fill();
    QuickAccessModel model;
    ASSERT_TRUE(model.load(store));

    // The same tag twice: one entry, on top.
    EXPECT_TRUE(model.execute(QASectionType::tag, readingTag));
    EXPECT_TRUE(model.execute(QASectionType::tag, mlTag));
    EXPECT_TRUE(model.execute(QASectionType::tag, readingTag));
    EXPECT_EQ(recent(), (QStringList{"2|" + readingTag, "2|" + mlTag}));
    ASSERT_TRUE(waitUntil(
        [&] { return store->documentView().snapshot()->select == DocumentView::Select::tag(readingTag); }));

    // A deleted tag or group runs nothing and records nothing.
    EXPECT_FALSE(model.execute(QASectionType::tag, "gone"));
    EXPECT_FALSE(model.execute(QASectionType::group, "gone"));
    // "2|gone" parses but names no tag, while "junk" does not parse at all. Both must return false
    // and leave the two recorded entries alone.
    EXPECT_FALSE(model.execute(QASectionType::recent, "2|gone"));
    EXPECT_FALSE(model.execute(QASectionType::recent, "junk"));
    EXPECT_EQ(recent().size(), 2);

    // Group, author and source select what they name.
    EXPECT_TRUE(model.execute(QASectionType::group, group));
    ASSERT_TRUE(waitUntil(
        [&] { return store->documentView().snapshot()->select == DocumentView::Select::group(group); }));
    EXPECT_TRUE(model.execute(QASectionType::author, "Doe, Jane"));
    // Choosing an author sets a filter on each author field, not just on au0, so the filter has as
    // many keys as there are author fields. The first of them is checked for the name.
    ASSERT_TRUE(waitUntil([&] {
        const auto& select = store->documentView().snapshot()->select;
        return select.kind == DocumentView::Select::Kind::author &&
               select.filter.value(DbItemAttributes::authors().front()) == QSet<QString>{"Doe, Jane"} &&
               int(select.filter.size()) == int(DbItemAttributes::authors().size());
    }));
    EXPECT_TRUE(model.execute(QASectionType::source, "Nature"));
    ASSERT_TRUE(waitUntil(
        [&] { return store->documentView().snapshot()->select.kind == DocumentView::Select::Kind::source; }));

    // A keyword: all items, the keyword list open with the keyword selected.
    EXPECT_TRUE(model.execute(QASectionType::recent, "5|ml"));
    ASSERT_TRUE(waitUntil([&] {
        return store->documentView().snapshot()->select.kind == DocumentView::Select::Kind::allItems &&
               store->localPreference().snapshot()->tableShowKeyword &&
               store->transientUIState().snapshot()->selectedKeywords == QSet<QString>{"ml"};
    }));
    EXPECT_EQ(recent().front(), "5|ml");

    // An item with Shift: located with an empty asset id.
    std::vector<std::shared_ptr<LibraryActions::LocateItemRequest>> located;
    // The two hooks stand in for the library window and the keyboard: locate collects the requests
    // instead of showing anything, and shiftHeld decides whether Shift counts as pressed.
    model.locate = [&](std::shared_ptr<LibraryActions::LocateItemRequest> r) { located.push_back(r); };
    model.shiftHeld = [] { return true; };
    EXPECT_TRUE(model.execute(QASectionType::item, "Deep learning"));
    EXPECT_EQ(recent().front(), "6|Deep learning"); // recorded before the id is known
    // The title has to be resolved to an item id first, so the request comes after execute() has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return !located.empty(); }));
    EXPECT_EQ(located.back()->itemID, "i2");
    // An optional holding an empty string differs from an empty optional: with Shift an asset is
    // asked for without naming one, and without Shift, below, no asset is asked for.
    EXPECT_EQ(located.back()->showAssetByID, std::optional<QString>(QString()));
    EXPECT_TRUE(located.back()->forceShowAsset);
    model.shiftHeld = [] { return false; };
    EXPECT_TRUE(model.execute(QASectionType::item, "Café au lait"));
    ASSERT_TRUE(waitUntil([&] { return located.size() == 2; }));
    EXPECT_FALSE(located.back()->showAssetByID.has_value());
    // A title no item has: recorded, nothing located.
    EXPECT_TRUE(model.execute(QASectionType::item, "No such title"));
    // Something that must not happen cannot be waited for, so the lookup gets 100 ms to answer
    // before the count is checked.
    spin(100);
    EXPECT_EQ(located.size(), 2u);
    // Five at most: the oldest went.
    EXPECT_EQ(recent(),
              (QStringList{"6|No such title", "6|Café au lait", "6|Deep learning", "5|ml", "4|Nature"}));
    (void)controller;
}

// ---- the window

class QuickAccessWindowTest : public QuickAccessTest {
protected:
    // Pictures for a person to look at, when LV_SCREENSHOT_DIR names a folder.
    static void shoot(QWidget* w, const QString& name) {
        // Without the variable the function returns at once, so ordinary runs neither set up
        // themes nor wait for a switch.
        const QString dir = qEnvironmentVariable("LV_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        // The static initializer sets the themes up once per process, however many pictures are
        // taken.
        static const bool themes = (setupInterfaceThemes(nullptr), true);
        (void)themes;
        w->grab().save(dir + u'/' + name + QStringLiteral("-light.png"));
        // The window's background colour tells when a theme switch has arrived. Each wait lasts at
        // most 3 seconds and its result is ignored, so a picture is saved either way. Light is
        // restored at the end for the steps that follow.
        const QColor light = w->palette().color(QPalette::Window);
        UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::dark);
        waitUntil([&] { return w->palette().color(QPalette::Window) != light; }, 3000);
        w->grab().save(dir + u'/' + name + QStringLiteral("-dark.png"));
        UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
        waitUntil([&] { return w->palette().color(QPalette::Window) == light; }, 3000);
    }
    // Opens the palette as the command would, then looks it up by type in the singleton storage
    // until it is visible. Callers that close it keep the result in a QPointer, because closing
    // may destroy it.
    QuickAccessWindowController* openPalette(LibraryWindowController* controller) {
        EXPECT_TRUE(controller->dispatch("openQuickAccess:"));
        QuickAccessWindowController* palette = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            palette = static_cast<QuickAccessWindowController*>(
                SingletonWinControllerStorage::shared().find(typeid(QuickAccessWindowController)));
            return palette && palette->isVisible();
        }));
        return palette;
    }
    static std::optional<IndexPath> selected(QuickAccessWindowController* palette) {
        const auto paths = palette->collectionView()->selectionIndexPaths();
        return paths.empty() ? std::nullopt : std::optional(paths.front());
    }
};

TEST_F(QuickAccessWindowTest, CommandEnablesOnceInstalled) {
    // Takes back the install from SetUp, so that the window opens while the command has no
    // handler. Installing afterwards must enable it in that same, already open window.
    QuickAccessWindowController::uninstall();
    auto* controller = openWindow();
    const auto enabled = [&] {
        return controller->validateUserInterfaceItem({"openQuickAccess:", 0, {}, nullptr}).enabled;
    };
    EXPECT_FALSE(enabled());
    QuickAccessWindowController::install();
    EXPECT_TRUE(enabled());
}

TEST_F(QuickAccessWindowTest, KeysWrapEscapeEmptiesThenClosesClicksSelectAndRun) {
    auto* controller = openWindow();
    fill();
    QPointer<QuickAccessWindowController> palette = openPalette(controller);
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->width(), QuickAccessWindowController::windowWidth);
    // Keywords and titles join by themselves.
    ASSERT_TRUE(waitUntil([&] { return palette->model().filteredData().size() == 6; }));
    QLineEdit* field = palette->textInput();
    EXPECT_FALSE(palette->collectionView()->hasFocus());
    shoot(palette, "palette-full");
    QTest::keyClicks(field, "cafe");
    shoot(palette, "palette-cafe");
    // Cleared so that the next query starts from an empty field and does not become "cafedeep".
    field->clear();

    QTest::keyClicks(field, "deep");
    EXPECT_TRUE(palette->clearIcon()->isVisible());
    ASSERT_EQ(palette->model().filteredData().size(), 1u); // the item
    EXPECT_EQ(selected(palette), (IndexPath{0, 0}));
    // Bar 46, one section header 28 and one row 25: the window shrinks to 99 to fit the single
    // result.
    EXPECT_EQ(palette->height(), 46 + 28 + 25);
    // One row: Down and Up wrap onto it.
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(selected(palette), (IndexPath{0, 0}));

    // Emptied by Esc: every section back; Up from the first row wraps to the last.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(palette->clearIcon()->isVisible());
    ASSERT_TRUE(palette->isVisible());
    // Selects the first row explicitly, so the wrap is tested from a known place whatever Esc left
    // selected.
    palette->collectionView()->setSelectionIndexPaths({{0, 0}});
    QTest::keyClick(field, Qt::Key_Up);
    // The last row is looked up from the data: with this library it is section 5, item 2, the
    // third title.
    const int last = int(palette->model().filteredData().size()) - 1;
    EXPECT_EQ(selected(palette),
              (IndexPath{last, int(palette->model().filteredData().back().values.size()) - 1}));
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(selected(palette), (IndexPath{0, 0}));
    // Passes as well when no widget has the focus; what fails is the focus sitting on another
    // widget, such as the list.
    EXPECT_TRUE(field->hasFocus() || !QApplication::focusWidget() || QApplication::focusWidget() == field);

    // A single click selects; a double click runs the row and closes.
    auto* view = palette->collectionView();
    // Without a recent section the groups are section 0 and the tags section 1. visualRect() is in
    // viewport coordinates, so the clicks are sent to the viewport and not to the view.
    const QRect tagRow = view->visualRect(view->dataSource()->indexFor({1, 0}));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, tagRow.center());
    EXPECT_EQ(selected(palette), (IndexPath{1, 0}));
    EXPECT_TRUE(palette->isVisible());
    const QRect groupRow = view->visualRect(view->dataSource()->indexFor({0, 0}));
    // A double click's first click selects, the second runs.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, groupRow.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, groupRow.center());
    // Closing may hide the palette or delete it. The QPointer turns null in the second case, so
    // either counts as closed.
    ASSERT_TRUE(waitUntil([&] { return !palette || !palette->isVisible(); }));
    ASSERT_TRUE(waitUntil(
        [&] { return store->documentView().snapshot()->select == DocumentView::Select::group(group); }));
    EXPECT_EQ(recent().front(), "1|" + group);

    // Reopened: a new palette with the recent row; a second Esc closes it.
    palette = openPalette(controller);
    ASSERT_TRUE(palette);
    // The group run before the palette closed was recorded, so the new palette begins with a
    // recent section.
    EXPECT_EQ(palette->model().filteredData().front().id, QASectionType::recent);
    QTest::keyClicks(palette->textInput(), "x");
    QTest::keyClick(palette->textInput(), Qt::Key_Escape);
    EXPECT_TRUE(palette && palette->isVisible());
    QTest::keyClick(palette->textInput(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !palette || !palette->isVisible(); }));
}

TEST_F(QuickAccessWindowTest, ClosesWithItsLibraryWindow) {
    auto* controller = openWindow();
    QPointer<QuickAccessWindowController> palette = openPalette(controller);
    ASSERT_TRUE(palette);
    // Hiding the library window is enough to trigger the closing; the document stays open.
    controller->window()->hide();
    ASSERT_TRUE(waitUntil([&] { return !palette || !palette->isVisible(); }));
}

TEST_F(QuickAccessWindowTest, ClosesWhenAnotherWindowTakesTheActivation) {
    auto* controller = openWindow();
    QPointer<QuickAccessWindowController> palette = openPalette(controller);
    ASSERT_TRUE(palette);
    // The palette must have been active before it can lose activation, so this wait comes before
    // the other window is activated.
    ASSERT_TRUE(waitUntil([&] { return palette->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), palette->textInput());
    controller->window()->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !palette || !palette->isVisible(); }));
    EXPECT_TRUE(controller->window()->isVisible());
}

} // namespace
} // namespace lv::test

/*
 * Checks how an ID or a system search result leads to an item or note in a library window, and how
 * a share package export reports its outcome. The tests open real libraries, while effects outside
 * the program are replaced by lambdas that append to the fixture's lists. A LocateSpy registered
 * in the window's action registry stands at the end of the locate path and records what arrives.
 * Store work is asynchronous, so its results are awaited before they are checked. The replaced
 * hooks are shared by the whole process and must be put back after each test.
 */
#include "app/app/SpotlightLocate.h"
#include "app/util/Alerts.h"
#include "app/util/Workspace.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/ops/CiteKeyOperations.h"
#include "lib/ops/ItemLookup.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbColor.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbError.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/tests/StoreTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>


namespace lv::test {
namespace {

// Notes the locate requests a window's registry receives.
class LocateSpy : public QObject, public ActionHandler {
public:
    // Accepts each selector, so that validation never keeps a request from being recorded.
    bool validateAction(const Selector&) const override { return true; }
    void performAction(const Selector& action, const ActionSender& sender) override {
        // A request without an asset to show is written with "-", for example "locateItem: ID -",
        // which keeps it apart from one that carries an asset ID.
        if (const auto* r = sender.request<LibraryActions::LocateItemRequest>())
            requests << action + ' ' + r->itemID.toUtf8() + ' ' + r->showAssetByID.value_or("-").toUtf8();
        // The item ID stands in brackets so that an empty one remains visible, as in "locateNote:
        // [] ID".
        if (const auto* n = sender.request<LibraryActions::NoteActionRequest>())
            requests << action + " [" + n->itemID.toUtf8() + "] " + n->noteID.toUtf8();
    }
    QList<QByteArray> requests;
};

// Gives each test a library fixture whose search index, file manager and alerts are recorded and
// not really touched.
class LocateAndShareTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // Answers from the packages map. An ID missing there gives nullopt, which is how a test
        // plays a library that can no longer be found.
        SpotlightLocate::hooks().userDocumentURL = [this](const QString& id) -> std::optional<QString> {
            return packages.contains(id) ? std::optional(packages.value(id)) : std::nullopt;
        };
        // Both kinds of deletion go into one list, told apart by the prefix "lib" or "doc", so a
        // test can check which was asked for and that the other was not.
        SpotlightLocate::hooks().deleteLibraryEntries = [this](const QString& id) { deleted << "lib " + id; };
        SpotlightLocate::hooks().deleteDocumentEntry = [this](const QString& doc, const QString&) {
            deleted << "doc " + doc;
        };
        Workspace::shared().revealFiles = [this](const QStringList& p) { revealed << p; };
        setAlertPresenter([this](QWidget*, const QString& title, const QString&) { alerts << title; });
    }
    // The lambdas capture this fixture, and the package writer captures locals of its test, so all
    // of them are dropped here, before the base class takes its own part down. Left in place, they
    // would be called by a later test with dangling captures.
    void TearDown() override {
        SpotlightLocate::resetHooks();
        Workspace::reset();
        LibraryWindowController::sharePackageWriter() = {};
        setAlertPresenter({});
        LibraryFixture::TearDown();
    }
    // Creates and opens a library and puts the spy behind both locate actions of its window. The
    // registrations are kept in the fixture because they have to last longer than this call.
    LibraryWindowController* openWindow(const QString& name, LocateSpy& spy) {
        LibraryDocument* doc = open(createLibrary(name));
        EXPECT_TRUE(doc && doc->windowController());
        auto* c = doc->windowController();
        for (const Selector s : {"locateItem:", "locateNote:"})
            registrations.push_back(c->actionRegistry()->registerHandler(&spy, &spy, s));
        return c;
    }
    // Library ID to package path; empty unless a test fills it.
    QHash<QString, QString> packages;
    QStringList deleted, revealed, alerts;
    std::vector<reactive::AnyCancellable> registrations;
};

TEST_F(LocateAndShareTest, AnIdIsLocatedByItsKind) {
    LocateSpy spy;
    auto* c = openWindow(QStringLiteral("Kinds.lvlib"), spy);
    const auto store = c->boundStore();
    ASSERT_TRUE(store);
    const auto item = waitFor(ops::addItem(store, QStringLiteral("Located"), false));
    ASSERT_TRUE(item.value);
    // The tag is there to show that an ID which exists but is neither an item nor a note is
    // declined just like an unknown one.
    const auto tag = waitFor(store->addTag(QStringLiteral("Red"), DbColor{}, 0));
    ASSERT_TRUE(tag.value);
    const auto note = waitFor(store->saveNote(QString(), QStringLiteral("A note"), QDateTime::currentDateTime(),
                                              QString(), {}));
    ASSERT_TRUE(note.value);
    EXPECT_TRUE(c->showDocument(*item.value));
    EXPECT_TRUE(c->showDocument(*note.value));
    EXPECT_FALSE(c->showDocument(*tag.value));
    EXPECT_FALSE(c->showDocument(QStringLiteral("no-such-id")));
    // Comparing the whole list also proves that the two declined IDs sent no request. The note
    // belongs to no item, hence the empty brackets.
    EXPECT_EQ(spy.requests, QList<QByteArray>({"locateItem: " + item.value->toUtf8() + " -",
                                               "locateNote: [] " + note.value->toUtf8()}));
}

TEST_F(LocateAndShareTest, SearchResultsBringTheOpenLibraryForwardOrRemoveStaleEntries) {
    LocateSpy spy;
    auto* c = openWindow(QStringLiteral("Open.lvlib"), spy);
    const auto store = c->boundStore();
    const QString libraryID = store->database()->uuid();
    const auto item = waitFor(ops::addItem(store, QStringLiteral("Found"), false));
    ASSERT_TRUE(item.value);
    // Counted before the search result is handled, so that a second document opened for the same
    // library would show as a difference.
    const int documents = DocumentController::shared().documents().size();
    // The packages map is empty here, so the library can be found only among the open documents,
    // by its UUID.
    EXPECT_TRUE(SpotlightLocate::locateItemForSpotlight(*item.value, libraryID));
    EXPECT_EQ(DocumentController::shared().documents().size(), documents); // no second window
    EXPECT_EQ(spy.requests.size(), 1);
    // An item that is gone: its entry goes, the window stays.
    EXPECT_TRUE(SpotlightLocate::locateItemForSpotlight(QStringLiteral("gone"), libraryID));
    // The list must hold exactly this entry: a missing item must not cost the library its other
    // entries.
    EXPECT_EQ(deleted, QStringList{"doc gone"});
    // A library that is gone: every entry of it goes, nothing opens.
    EXPECT_FALSE(SpotlightLocate::locateItemForSpotlight(QStringLiteral("x"), QStringLiteral("lost-library")));
    EXPECT_EQ(deleted.last(), QStringLiteral("lib lost-library"));
    EXPECT_EQ(DocumentController::shared().documents().size(), documents);
    // An activity without a search identifier is declined.
    EXPECT_FALSE(SpotlightLocate::continueUserActivity({QStringLiteral("other"), {}}));
}

TEST_F(LocateAndShareTest, ASearchResultForALibraryStillClosingOpensItAgain) {
    LocateSpy spy;
    const QString path = createLibrary(QStringLiteral("Closing.lvlib"));
    LibraryDocument* doc = open(path);
    ASSERT_TRUE(doc && doc->windowController());
    const auto store = doc->windowController()->boundStore();
    const QString libraryID = store->database()->uuid();
    const auto item = waitFor(ops::addItem(store, QStringLiteral("Kept"), false));
    ASSERT_TRUE(item.value);
    // Lets the library be found by its path once the closing document is gone.
    packages.insert(libraryID, path);

    // The document may be destroyed during the wait below. A QPointer then turns null, whereas a
    // raw pointer could equal a new document placed at the same address.
    QPointer<LibraryDocument> closing = doc;
    doc->close();
    // The test means something only while closing is still under way, so it stops here if the
    // close has already ended.
    ASSERT_TRUE(doc->isClosing());
    EXPECT_TRUE(SpotlightLocate::locateItemForSpotlight(*item.value, libraryID));
    // Once closed, the library opens again in a window; the entry stays.
    ASSERT_TRUE(waitUntil(
        [&] {
            // A document can be listed before it has a window or a database, so both are checked
            // before the UUID is read.
            for (LibraryDocument* d : DocumentController::shared().documents())
                if (d != closing && d->windowController() && d->database() &&
                    d->database()->uuid() == libraryID)
                    return true;
            return false;
        },
        30000));
    // A library that is closing must not be mistaken for one that is lost, which would remove its
    // search entries.
    EXPECT_TRUE(deleted.isEmpty()) << deleted.join(", ").toStdString();
}

TEST_F(LocateAndShareTest, ASearchResultCopiesTheCiteKeyOnlyWhenAsked) {
    LocateSpy spy;
    auto* c = openWindow(QStringLiteral("CiteKey.lvlib"), spy);
    const auto store = c->boundStore();
    ASSERT_TRUE(store);
    // With all items selected, the new item enters the view's item cache, which is awaited below
    // before its key is generated.
    ASSERT_TRUE(waitFor(store->setDocumentViewSelect(DocumentView::Select::allItems())).value);
    const auto item = waitFor(ops::addItem(store, QStringLiteral("Cited work"), false));
    ASSERT_TRUE(item.value);
    const QString id = *item.value;
    ASSERT_TRUE(waitUntil([&] { return store->documentView().snapshot()->itemCache.contains(id); }));
    // The expected text comes from the generator itself, so the test does not depend on a
    // particular key format. The size is asserted first because front() needs an element.
    const auto keys = ops::generateCiteKeys(store, {id});
    ASSERT_EQ(keys.size(), 1);
    const QString expected = keys.front().key.description();
    ASSERT_FALSE(expected.isEmpty());
    auto setCopy = [&](bool on) {
        store->userPreference().update([&](std::shared_ptr<UserPreference>& p) { p->setSpotlightCopyCiteKey(on); });
    };
    // A known text on the clipboard makes an unwanted copy visible.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    setCopy(false);
    EXPECT_TRUE(c->showDocumentFromSpotlight(id));
    // That nothing happens cannot be waited for, so the event loop runs for 200 ms to give a late
    // copy time to arrive.
    spin(200);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // On: the item is located at once, the key arrives from the write lane.
    setCopy(true);
    EXPECT_TRUE(c->showDocumentFromSpotlight(id));
    // One request from each call: the item is located whether or not its key is copied.
    EXPECT_EQ(spy.requests.size(), 2);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == expected; }));
}

TEST_F(LocateAndShareTest, AFailedShareExportAlertsAndRevealsNothing) {
    LocateSpy spy;
    auto* c = openWindow(QStringLiteral("Share.lvlib"), spy);
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("SharePackage.lvsp"));
    // Stands in for the save dialog and answers at once with the target path, after checking the
    // suggested name and extension.
    Workspace::shared().chooseSaveFile = [&](QWidget*, const QString& name, const QString& ext,
                                             std::function<void(const std::optional<QString>&)> done) {
        EXPECT_EQ(name + u'.' + ext, QStringLiteral("SharePackage.lvsp"));
        done(target);
    };
    // Captured by reference and read at each call, so the same writer first fails and later
    // succeeds.
    bool fail = true;
    // The writer ignores its arguments and writes no file, so the made-up item ID will do, and
    // whether the target is revealed depends on the future's outcome alone.
    LibraryWindowController::sharePackageWriter() = [&](const std::shared_ptr<LvDbStore>&, const QStringList&,
                                                         const QString&) {
        return fail ? EnhancedFuture<Void, AnyError>::rejected(AnyError(LvDbError::unexpected("disk full")))
                    : EnhancedFuture<Void, AnyError>::resolved(Void());
    };
    c->exportSharePackage({QStringLiteral("i1")});
    EXPECT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
    EXPECT_TRUE(revealed.isEmpty());
    fail = false;
    c->exportSharePackage({QStringLiteral("i1")});
    EXPECT_TRUE(waitUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList{target});
    // Still the one alert from the failed export: the successful one adds none.
    EXPECT_EQ(alerts.size(), 1);
}

} // namespace
} // namespace lv::test

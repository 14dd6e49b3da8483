/*
 * Runs an item table coordinator over a real store, with a PDF previewer whose loads a test can
 * finish itself. SetUp puts the previewer factory and the file opener in place before a
 * coordinator exists; a test then opens a library, calls makeCoordinator and drives the result
 * through clickRow, setPreference or changeAssets. Those hooks and the previewer's flags are
 * static state shared between tests, so SetUp sets them again. The helpers wait for the store or
 * the table to catch up, so a test can check the outcome straight after a call.
 */
#pragma once

#include "app/previewer/FilePreviewers.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/table/ItemTableController.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"
#include "app/window/library/itemview/table/tests/ItemTableTestSupport.h"
#include "lib/ops/AssetModule.h"
#include "lib/store/LvDbStore.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace lv::test {

// A previewer whose loads end when the test says so; its state is the text
// "zoom=<n>" with the zoom it was given or set.
class TestPreviewer : public FilePreviewController {
public:
    // Live previewers in order of construction, not owned: the constructor adds and the destructor
    // erases, so no pointer here dangles.
    static inline std::vector<TestPreviewer*> made;
    // When true, viewFile reports success before it returns. When false, the callback stays in
    // `pending` until the test calls complete().
    static inline bool completeAtOnce = true;
    // As the PDF reader does: a load cut short by unload() ends as failed.
    static inline bool failsLoadOnUnload = false;

    TestPreviewer() { made.push_back(this); }
    ~TestPreviewer() override { std::erase(made, this); }

    // Round trip with viewFile: zoom 3 is saved as "zoom=3", and mid(5) there skips the five
    // characters of the prefix to read 3 back.
    std::optional<QByteArray> previewState() const override { return "zoom=" + QByteArray::number(zoom); }
    void viewFile(const QUrl& url, const QString&, const std::optional<QByteArray>& saved,
                  Completion done) override {
        shown = url;
        // No saved state, or one without the prefix, falls back to zoom 1.
        zoom = saved && saved->startsWith("zoom=") ? saved->mid(5).toInt() : 1;
        ++views;
        // Stored after the url, zoom and count are set, so a callback that runs at once already
        // sees the new load's state.
        pending = std::move(done);
        if (completeAtOnce)
            complete(true);
    }
    void unload() override {
        // Cleared before the load is failed below, so the callback finds no file shown.
        shown.clear();
        ++unloads;
        if (failsLoadOnUnload)
            complete(false);
    }
    bool supportsZoom() const override { return true; }
    void zoomIn() override { ++zoom; }
    bool supportsSidebar() const override { return true; }
    bool supportsEditMode() const override { return true; }
    void complete(bool ok) {
        // Emptying `pending` before the call makes a second complete() do nothing, and keeps the
        // new callback if `done` starts another load.
        if (auto done = std::exchange(pending, nullptr))
            done(ok);
    }

    QUrl shown;
    int zoom = 1;
    int views = 0;
    int unloads = 0;
    Completion pending;

protected:
    QWidget* makeView() override {
        auto* v = new QWidget;
        v->setObjectName(QStringLiteral("TestPreviewer"));
        return v;
    }
};

// A real library whose items have files, the per-device state in a file of
// its own, and a coordinator shown in an 900 × 800 window.
class CoordinatorFixture : public StoreFixture {
protected:
    void SetUp() override {
        app();
        // Cached asset lists drop on changes, as in the program.
        ops::installAssetModule();
        prefs = std::make_unique<DevicePreference>(prefsDir.filePath(QStringLiteral(".deviceconf")), 3600000);
        FilePreviewers::factory(PreviewerKind::pdf) = [] { return std::make_unique<TestPreviewer>(); };
        TestPreviewer::completeAtOnce = true;
        TestPreviewer::failsLoadOnUnload = false;
        // Logs the attempt first, then succeeds for names listed in opensFiles, so refused files
        // show up in `attempts` too. The lock lets the opener run on another thread than the
        // test's.
        ItemTableCoordinator::fileOpener() = [this](const QString& path) {
            std::lock_guard lock(openedMutex);
            attempts.append(QFileInfo(path).fileName());
            return opensFiles.contains(QFileInfo(path).fileName());
        };
    }
    void TearDown() override {
        // The layout made the window the parent of the coordinator's view, so the view goes here
        // while the coordinator still exists.
        window.reset();
        coordinator.reset();
        spin(20);
        FilePreviewers::factory(PreviewerKind::pdf) = {};
        StoreFixture::TearDown();
    }

    QString assetsFolder() const { return folder() + QStringLiteral(".lvlib/assets"); }
    // An attached file; `present` writes it on disk.
    docdb::MutableDocument asset(const QString& id, const QString& item, const QString& name, int index,
                                 bool present = true) {
        QDir().mkpath(assetsFolder());
        // With `present` false the record below is still made, which gives an attachment whose
        // file is missing from the disk.
        if (present) {
            QFile file(QDir(assetsFolder()).filePath(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        // The path is relative to .lvlib: "a.pdf" lies in .lvlib/assets/a.pdf and is recorded as
        // "assets/a.pdf".
        return record(id, QStringLiteral("AST"),
                      {{"item", item},
                       {"path", QStringLiteral("assets/") + name},
                       {"pathname", name},
                       {"index", index}});
    }

    // Items A..E titled "A title".. in that order; A has a.pdf (present) and
    // b.pdf (missing), C has c.pdf, E has e.png and e (no extension).
    void openLibrary() {
        std::vector<docdb::MutableDocument> records;
        for (const char* id : {"A", "B", "C", "D", "E"})
            records.push_back(
                itemRecord(QString::fromLatin1(id), {{"title", QString::fromLatin1(id) + " title"}}));
        records.push_back(asset("a1", "A", "a.pdf", 0));
        records.push_back(asset("a2", "A", "b.pdf", 1, false));
        records.push_back(asset("c1", "C", "c.pdf", 0));
        records.push_back(asset("e1", "E", "e.png", 0));
        records.push_back(asset("e2", "E", "e", 1));
        records.push_back(asset("e3", "E", "e.zzqx", 2));
        openWith(records);
        selectAll();
    }
    // Leaves the document view as it is; a test that calls this directly has to call selectAll()
    // before makeCoordinator(), as openLibrary does.
    void openWith(const std::vector<docdb::MutableDocument>& records) { StoreFixture::openWith(records); }
    // Items "i000", "i001".. titled by their ids, without files.
    static std::vector<docdb::MutableDocument> numberedItems(int count, QStringList& ids) {
        std::vector<docdb::MutableDocument> records;
        for (int i = 0; i < count; ++i) {
            // Padding to three digits (7 gives "i007") keeps the text order equal to the number
            // order up to 999 when rows are sorted by title.
            const QString id = QStringLiteral("i%1").arg(i, 3, 10, QChar(u'0'));
            ids << id;
            records.push_back(itemRecord(id, {{"title", id}}));
        }
        return records;
    }
    // Writes asset records of the item straight to the database and reports
    // its assets changed, as the asset operations do.
    void changeAssets(const QString& item, const std::function<void(docdb::Database&)>& write) {
        docdb::Database database = *db->database();
        write(database);
        // The write went past the store, so its cached asset list has to be dropped by hand. The
        // wait below keeps the test from reading the old list.
        store->invalidateItems(QSet<QString>{item}, DbDocKeyConst::itemAssets);
        ASSERT_TRUE(waitUntil([&] { return !store->assetsCache.contains(item); }));
    }
    void selectAll() {
        bool done = false;
        // `sub` has to live until the wait ends, since it holds the subscription whose end sets
        // `done`.
        auto sub = store->setDocumentViewSelect(DocumentView::Select::allItems())
                       .sink([&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    void makeCoordinator(bool show = true) {
        coordinator = std::make_unique<ItemTableCoordinator>(store, &actions, prefs.get());
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(coordinator->view());
        window->resize(900, 800);
        // The table fills after the coordinator is built; later row clicks need the row count to
        // match the store's document view first.
        ASSERT_TRUE(
            waitUntil([&] { return rows().size() == int(store->documentView().value().items.size()); }));
        // With `show` false the method returns once the rows are in, without waiting for the
        // panes.
        if (show) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            ASSERT_TRUE(waitUntil([&] { return coordinator->panesInstalled(); }));
            spin(30);
        }
    }
    ItemTableView* table() const { return coordinator->tableView(); }
    FileDisplayController* display() const { return coordinator->fileDisplayController(); }
    QStringList rows() const { return coordinator->itemListDisplay(); }
    void clickRow(int row) {
        // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
        // table. The row has to be scrolled into view.
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {},
                          table()->visualRect(coordinator->dataSource()->index(row, 0)).center());
        spin(20);
    }
    void setPreference(const std::function<void(DevicePreference::Payload&)>& change) {
        // The payload is edited in place, so observers hear of it through the explicit notice that
        // follows.
        change(prefs->mutablePayload());
        prefs->sendDidChange();
    }

    // Members are destroyed in reverse order: the window and coordinator go before the actions and
    // preferences they point to, and this folder goes last.
    QTemporaryDir prefsDir;
    std::unique_ptr<DevicePreference> prefs;
    LibraryActions actions;
    std::unique_ptr<ItemTableCoordinator> coordinator;
    std::unique_ptr<QWidget> window;
    std::mutex openedMutex;
    // File names without their folder, in the order they were tried.
    QStringList attempts;
    // File names the opener accepts; while it is empty, every open fails.
    QStringList opensFiles;
};

} // namespace lv::test

// The attachment list over a real library: its rows and menu, renames, the
// default file, deletion to a scratch Trash, clicks, hover and drags.
#include "app/window/library/itemview/panel/AssetList.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/declarative/CustomList.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/Workspace.h"
#include "app/window/library/ActionRegistry.h"
#include "lib/ops/tests/AssetOpsFixture.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace lv {
namespace {

using namespace testing;

// Performs quickLookAsset: as the window's file preview would, keeping what it got.
class QuickLookTarget : public QObject, public ActionHandler {
public:
    bool validateAction(const Selector&) const override { return true; }
    void performAction(const Selector&, const ActionSender& sender) override {
        if (const DbAsset* a = sender.asset())
            shown << a->id;
    }
    QStringList shown;
};

class AssetListTest : public AssetOpsTest {
protected:
    void SetUp() override {
        AssetOpsTest::SetUp();
        AssetListCoordinator::setFileOpener([this](const QUrl& url) { opened << url.fileName(); });
    }
    void TearDown() override {
        AssetListCoordinator::setFileOpener({});
        list.reset();
        AssetOpsTest::TearDown();
    }
    // Item "I" with a PDF, a linked text file and a picture, in that order.
    void threeFiles() {
        item("I", {{"title", "Paper"}});
        storedAsset("a1", "I", "paper.pdf", 0);
        linked = outside("elsewhere/notes.txt");
        assetDoc("a2", "I", linked, 1);
        storedAsset("a3", "I", "figure.png", 2);
    }
    QList<DbAsset> current() { return ops::assets(*store, {"I"}); }
    AssetListDataProvider provider(QList<DbAsset> data) {
        AssetListDataProvider p;
        p.data = std::move(data);
        p.store = store;
        p.registry = registry;
        return p;
    }
    void show(QList<DbAsset> data) {
        list = std::make_unique<CustomList<AssetListDataProvider>>(provider(std::move(data)),
                                                                   [] { return new QWidget; });
        list->resize(260, 200);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    AssetListCoordinator& c() { return list->coordinator(); }
    AssetListCollectionView* view() { return c().collectionView(); }
    QStringList menuTitles(int item) {
        std::unique_ptr<QMenu> menu(c().menuForItemAt(view(), {0, item}));
        QStringList out;
        if (!menu)
            return out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " (off)"));
        return out;
    }
    QAction* menuEntry(QMenu* menu, const QString& title) {
        for (QAction* a : menu->actions())
            if (a->text() == title)
                return a;
        return nullptr;
    }
    // The field of the row being edited; none when no row is.
    QLineEdit* editor() {
        const auto editing = view()->editingItem();
        return editing ? qobject_cast<QLineEdit*>(view()->indexWidget(c().dataSource()->indexFor(*editing)))
                       : nullptr;
    }
    QPoint centreOf(int item) { return view()->rowRect(item).center(); }
    void answer(const char* button) {
        ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(list->window()) != nullptr; }));
        QMessageBox* box = confirmAlertOf(list->window());
        texts << box->text() + " | " + box->informativeText();
        box->findChild<QPushButton*>(button)->click();
        ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(list->window()) == nullptr; }));
    }

    QString linked;
    QPointer<ActionRegistry> registry;
    std::unique_ptr<CustomList<AssetListDataProvider>> list;
    QStringList opened, texts;
};

TEST_F(AssetListTest, RowsAndHeightsFollowTheProvider) {
    const struct { int count, height; } heights[] = {{0, 0}, {1, 38}, {2, 80}, {5, 206}, {6, 227}, {40, 227}};
    for (const auto& h : heights)
        EXPECT_EQ(AssetListDataProvider::listHeight(h.count), h.height) << h.count;

    show({});
    EXPECT_TRUE(list->emptyContent() && list->emptyContent()->isVisible());
    EXPECT_EQ(c().dataSource()->numberOfItems(0), 0);
    EXPECT_EQ(c().menuForItemAt(view(), {0, 0}), nullptr);

    threeFiles();
    list->update(provider(current()));
    ASSERT_EQ(c().dataSource()->numberOfItems(0), 3);
    EXPECT_EQ(c().dataSource()->title(0), "paper.pdf");
    EXPECT_EQ(c().dataSource()->title(1), "notes.txt");
    // Rows 38 high, 4 apart, 7 in from each side.
    const QRect first = view()->rowRect(0), second = view()->rowRect(1);
    EXPECT_EQ(first.height(), 38);
    EXPECT_EQ(second.top() - first.bottom() - 1, 4);
    EXPECT_EQ(first.left(), 7);
    EXPECT_EQ(view()->viewport()->width() - first.right() - 1, 7);
    // A row dragged out is its own file, offered for copying only.
    auto* ds = c().dataSource();
    std::unique_ptr<QMimeData> drag(ds->mimeData({ds->indexFor({0, 1})}));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->urls(), QList<QUrl>{QUrl::fromLocalFile(linked)});
    EXPECT_EQ(ds->supportedDragActions(), Qt::CopyAction);
    // One icon per type, whatever the file.
    EXPECT_EQ(AssetListDataSource::iconFor("/a/x.pdf").cacheKey(),
              AssetListDataSource::iconFor("/b/y.pdf").cacheKey());
}

TEST_F(AssetListTest, TheMenuFollowsTheRowTheArchiveAndTheWindow) {
    threeFiles();
    show(current());
    const QStringList full{"Quick Look (off)", "Open With", "Show in File Manager",
                           "Export…",          "-",         "Make Default",
                           "Rename",           "Delete"};
    // The first row is the default already.
    QStringList first = full;
    first.removeAll("Make Default");
    const auto openWith = [](QStringList titles) {
        // Open With is a submenu or a disabled entry, by what the desktop has.
        for (QString& t : titles)
            t.remove(" (off)");
        return titles;
    };
    EXPECT_EQ(openWith(menuTitles(0)), openWith(first));
    EXPECT_EQ(menuTitles(0).first(), "Quick Look (off)");
    EXPECT_EQ(openWith(menuTitles(1)), openWith(full));
    // With the archive selected: look, open, reveal and export only.
    select(DocumentView::Select::archive());
    EXPECT_EQ(openWith(menuTitles(1)), openWith(QStringList(full.begin(), full.begin() + 4)));
    select(DocumentView::Select::allItems());

    // A window that answers Quick Look: the entry works and hands over the asset.
    ActionRegistry windowActions;
    QuickLookTarget target;
    auto registration = windowActions.registerHandler(&target, &target, "quickLookAsset:");
    registry = &windowActions;
    list->update(provider(current()));
    std::unique_ptr<QMenu> menu(c().menuForItemAt(view(), {0, 2}));
    QAction* look = menuEntry(menu.get(), "Quick Look");
    ASSERT_TRUE(look && look->isEnabled());
    look->trigger();
    EXPECT_EQ(target.shown, QStringList{"a3"});
    registry = nullptr;
    list->update(provider(current()));
}

TEST_F(AssetListTest, TheRowMenuPaintsItsOwnBackground) {
    // The list's own transparent background must not reach its menu: a menu
    // without one shows black on X11.
    threeFiles();
    show(current());
    std::unique_ptr<QMenu> menu(c().menuForItemAt(view(), {0, 1}));
    menu->ensurePolished();
    menu->adjustSize();
    const QImage image = menu->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 6, image.height() / 2)), 255);
}

TEST_F(AssetListTest, RenamesKeepTheExtensionAndTakeTheStoresAnswer) {
    threeFiles();
    storedAsset("other", "J", "Jones.pdf");
    show(current());
    const struct {
        const char* typed;
        const char* shown;
        const char* stored;
    } cases[] = {
        {"Smith.docx", "Smith.pdf", "Smith.pdf"}, // another extension: the file keeps its own
        {"Jones", "Smith.pdf", "Smith.pdf"}, // taken in the folder: the store refuses, the old name again
        {"Jones 2", "Jones 2.pdf", "Jones 2.pdf"},
        {"   ", "Jones 2.pdf", "Jones 2.pdf"}, // blanks: no call, the old name again
    };
    for (const auto& k : cases) {
        c().menuEdit(c().dataSource()->assets().at(0));
        ASSERT_TRUE(editor()) << k.typed;
        EXPECT_EQ(c().editingIndexPath(), (IndexPath{0, 0}));
        // The name without its extension is selected for typing over.
        EXPECT_EQ(editor()->selectedText(), QFileInfo(c().dataSource()->title(0)).completeBaseName());
        editor()->setText(k.typed);
        QTest::keyClick(editor(), Qt::Key_Return);
        // The field commits on the view's next turn.
        ASSERT_TRUE(test::waitUntil([&] { return !c().editingIndexPath(); }));
        ASSERT_TRUE(test::waitUntil([&] { return c().dataSource()->title(0) == k.shown; }, 20000))
            << k.typed << " shows " << c().dataSource()->title(0).toStdString() << " stored "
            << field("a1", "pathname").toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return field("a1", "pathname") == k.stored; }, 20000)) << k.typed;
        // The host's next provider, once the store has the new name.
        ASSERT_TRUE(test::waitUntil([&] { return current().first().name == k.stored; }, 20000));
        list->update(provider(current()));
    }
    EXPECT_TRUE(QFile::exists(lib->userDbUrl() + "/assets/Jones.pdf"));

    // Escape ends the edit and calls nothing.
    c().menuEdit(c().dataSource()->assets().at(2));
    ASSERT_TRUE(editor());
    editor()->setText("changed");
    QTest::keyClick(editor(), Qt::Key_Escape);
    test::runFor(200);
    EXPECT_EQ(field("a3", "pathname"), "figure.png");
    // Its row opens on a click again at once, not only after the next provider.
    EXPECT_FALSE(c().editingIndexPath());
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(2));
    EXPECT_EQ(opened, QStringList{"figure.png"});

    // An answer arriving after the list was reloaded with another asset at the row
    // leaves that row alone. The host's provider was made before the rename.
    QList<DbAsset> reordered = current();
    std::swap(reordered[0], reordered[1]);
    c().menuEdit(c().dataSource()->assets().at(0));
    editor()->setText("Late");
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !c().editingIndexPath(); }));
    list->update(provider(reordered));
    // A rename of the same asset at its new row: its answer comes after the late one.
    c().menuEdit(c().dataSource()->assets().at(1));
    ASSERT_TRUE(editor());
    editor()->setText("Later");
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return c().dataSource()->title(1) == "Later.pdf"; }, 20000))
        << c().dataSource()->title(1).toStdString();
    EXPECT_EQ(field("a1", "pathname"), "Later.pdf");
    EXPECT_EQ(c().dataSource()->title(0), "notes.txt");
}

TEST_F(AssetListTest, ClicksOpenEveryRowButTheOneBeingRenamed) {
    threeFiles();
    show(current());
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(2));
    EXPECT_EQ(opened, QStringList{"figure.png"});
    // A click into the gap between rows opens nothing.
    const QPoint gap(centreOf(0).x(), view()->rowRect(0).bottom() + 2);
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, gap);
    EXPECT_EQ(opened.size(), 1);

    // Return renames the one selected row; a click on it meanwhile keeps editing.
    view()->setSelectionIndexPaths({{0, 1}});
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_TRUE(editor());
    EXPECT_EQ(c().editingIndexPath(), (IndexPath{0, 1}));
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->rowRect(1).topLeft() + QPoint(3, 3));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(editor());
    // A new provider ends the edit.
    list->update(provider(current()));
    EXPECT_FALSE(c().editingIndexPath());
    EXPECT_FALSE(editor() && editor()->isVisible());
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(1));
    EXPECT_EQ(opened, (QStringList{"figure.png", "notes.txt"}));
}

TEST_F(AssetListTest, HoverStaysAcrossGapsAndTheMenuRingMarksItsRow) {
    threeFiles();
    show(current());
    auto* viewport = view()->viewport();
    QTest::mouseMove(viewport, centreOf(0));
    ASSERT_TRUE(test::waitUntil([&] { return view()->hoveredItem() == 0; }));
    QTest::mouseMove(viewport, QPoint(centreOf(0).x(), view()->rowRect(0).bottom() + 2));
    test::runFor(50);
    EXPECT_EQ(view()->hoveredItem(), 0);
    QTest::mouseMove(viewport, centreOf(1));
    ASSERT_TRUE(test::waitUntil([&] { return view()->hoveredItem() == 1; }));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view(), &leave);
    EXPECT_FALSE(view()->hoveredItem());

    // Hovered rows use the hover colours; a menu's row its 2-point ring, winning over hover.
    const auto hovered = AssetListRows::look(true, false), plain = AssetListRows::look(false, false),
               ringed = AssetListRows::look(true, true);
    EXPECT_EQ(plain.borderWidth, 1);
    EXPECT_EQ(ringed.borderWidth, 2);
    EXPECT_EQ(ringed.background, plain.background);
    EXPECT_NE(ringed.border, hovered.border);
    EXPECT_EQ(hovered.title, ringed.title);

    // The menu over an unselected row rings it until it closes.
    view()->setSelectionIndexPaths({{0, 0}});
    view()->showMenuAt(centreOf(2));
    ASSERT_TRUE(view()->openMenu());
    EXPECT_EQ(view()->menuHighlightedItem(), 2);
    view()->openMenu()->close();
    ASSERT_TRUE(test::waitUntil([&] { return !view()->menuHighlightedItem(); }));
    // Over the selected row: no ring.
    view()->showMenuAt(centreOf(0));
    ASSERT_TRUE(view()->openMenu());
    EXPECT_FALSE(view()->menuHighlightedItem());
    view()->openMenu()->close();
    test::runFor(20);
}

TEST_F(AssetListTest, MakeDefaultAndDeleteGoThroughTheStore) {
    threeFiles();
    const QString png = lib->userDbUrl() + "/assets/figure.png";
    show(current());
    c().menuMakeDefault(c().dataSource()->assets().at(2));
    ASSERT_TRUE(test::waitUntil([&] { return current().first().id == "a3"; }, 20000));
    list->update(provider(current()));
    EXPECT_EQ(c().dataSource()->title(0), "figure.png");

    // Cancel deletes nothing; OK moves a kept file to the Trash, and a linked file stays.
    c().menuDelete(c().dataSource()->assets().at(0));
    answer("cancel");
    test::runFor(100);
    EXPECT_EQ(kind("a3"), "AST");
    c().menuDelete(c().dataSource()->assets().at(0));
    answer("ok");
    ASSERT_TRUE(waitFor([&] { return kind("a3") == "D_"; }));
    // The file goes after the record, from the same job.
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(png); }));
    EXPECT_TRUE(trashed().contains("figure.png"));
    ASSERT_TRUE(test::waitUntil([&] { return current().size() == 2; }, 20000));
    list->update(provider(current()));
    const DbAsset link = c().dataSource()->assets().at(1);
    ASSERT_EQ(link.id, "a2");
    c().menuDelete(link);
    answer("ok");
    ASSERT_TRUE(waitFor([&] { return kind("a2") == "D_"; }));
    EXPECT_TRUE(QFile::exists(linked));
    EXPECT_EQ(texts, (QStringList{
                         "Delete “figure.png”? | The file will be moved to the Trash.",
                         "Delete “figure.png”? | The file will be moved to the Trash.",
                         "Delete “notes.txt”? | The attachment will be removed from the library; the linked "
                         "file stays where it is."}));
}

TEST_F(AssetListTest, ExportSavesACopyOfOneFileWhereTheUserChose) {
    threeFiles();
    show(current());
    QStringList revealed;
    Workspace::shared().revealFiles = [&](const QStringList& paths) { revealed << paths; };
    QTemporaryDir out;
    const auto exportRow = [&](int row) {
        std::unique_ptr<QMenu> menu(c().menuForItemAt(view(), {0, row}));
        QAction* entry = menuEntry(menu.get(), QStringLiteral("Export…"));
        ASSERT_TRUE(entry && entry->isEnabled());
        entry->trigger();
    };
    const auto dialog = [&] { return list->window()->findChild<QFileDialog*>(); };

    exportRow(1);
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog()->selectedFiles().value(0).section(u'/', -1), QStringLiteral("notes.txt"));
    dialog()->reject();
    ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
    EXPECT_TRUE(QDir(out.path()).isEmpty());

    exportRow(1);
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    dialog()->setDirectory(out.path());
    dialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("kept"));
    static_cast<QDialog*>(dialog())->accept();
    const QString copy = QDir(out.path()).filePath(QStringLiteral("kept.txt"));
    ASSERT_TRUE(test::waitUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList{copy});
    QFile written(copy);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "outside");
    EXPECT_EQ(QSettings().value(QStringLiteral("lastExportPathFor_ExportAsset")).toString(),
              QDir(out.path()).absolutePath());
    QSettings().remove(QStringLiteral("lastExportPathFor_ExportAsset"));

    // A file gone from disk asks nothing.
    QFile::remove(linked);
    exportRow(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    Workspace::reset();
}

} // namespace
} // namespace lv

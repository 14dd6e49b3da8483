#pragma once

#include "app/window/library/filter/EditableCollectionView.h"
#include "lib/records/DbAsset.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace lv {

class ActionRegistry;
class AssetListCoordinator;
class AssetListRows;
class LvDbStore;

// The attached files of one item, as the item panel hands them to its list: the
// first is the item's default file.
struct AssetListDataProvider {
    using Coordinator = AssetListCoordinator;
    static constexpr int itemHeight = 38;
    static constexpr int itemSpacing = 4;
    static constexpr int sideInset = 7;

    QList<DbAsset> data;
    std::weak_ptr<LvDbStore> store;
    // The window's actions (Quick Look); none: the entry shows disabled.
    QPointer<ActionRegistry> registry;

    bool isEmpty() const { return data.isEmpty(); }
    std::unique_ptr<AssetListCoordinator> makeCoordinator() const;
    // The height the host gives a list of `count` rows: at most five and a half.
    static int listHeight(int count);
};

// The list's model: one section of asset ids, shown by name and file icon; a
// title set after a rename shows until the next provider.
class AssetListDataSource final : public DiffingCollectionViewDataSource {
    Q_OBJECT
public:
    using DiffingCollectionViewDataSource::DiffingCollectionViewDataSource;

    void setAssets(const QList<DbAsset>& assets);
    const QList<DbAsset>& assets() const { return assets_; }
    // Without `announce` the view is not told (an open field keeps its text).
    void setTitle(int item, const QString& title, bool announce = true);
    QString title(int item) const;

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // The icon of a file by its type, from its name; one per type.
    static QIcon iconFor(const QString& filePath);

protected:
    QVariant valueData(IndexPath path, const QString& value, int role) const override;

private:
    QList<DbAsset> assets_;
    QHash<int, QString> titles_;
};

// The collection view of the list: the row under the pointer is hovered (a gap
// between rows keeps the last one), a click opens the row's file, and a row is
// dragged out as its file, offered for copying only.
class AssetListCollectionView final : public EditableCollectionView {
    Q_OBJECT
public:
    explicit AssetListCollectionView(QWidget* parent = nullptr);

    std::optional<int> hoveredItem() const { return hovered_; }
    std::optional<int> menuHighlightedItem() const { return menuHighlighted_; }
    void setMenuHighlighted(std::optional<int> item);
    // The row whose painted box holds the point of the viewport (gaps hold none).
    std::optional<int> itemAtPoint(const QPoint& viewportPos) const;
    // The painted box of a row in the viewport.
    QRect rowRect(int item) const;
    // Ends an edit in progress without reporting it.
    void abortEditing();
    // While a name is typed, a click in the list does not take the field's focus:
    // a click into its row keeps editing, one on another row commits first.
    void keepEditorFocus();
    // The click on a row: it opens the file unless that row is being renamed.
    std::function<void(int item)> onClick;
    // An edit ended, however it ended.
    std::function<void()> onEditingEnded;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void setHovered(std::optional<int> item);
    std::optional<int> hovered_;
    std::optional<int> menuHighlighted_;
    std::optional<QPoint> pressedAt_;
    std::optional<std::pair<Qt::FocusPolicy, Qt::FocusPolicy>> focusPolicies_; // while a name is typed
    AssetListRows* rows_ = nullptr;
    bool dragged_ = false;
};

// Paints a row: the rounded box in the panel's asset colours (a 2-point ring in
// the highlight colour while its menu is open), the file icon and the elided name.
class AssetListRows final : public SimpleCollectionHeaderView {
    Q_OBJECT
public:
    explicit AssetListRows(AssetListCollectionView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    struct Look {
        QColor background, border, title;
        int borderWidth = 1;
    };
    // The colours of the current theme a row is drawn with.
    struct Colours {
        QColor background, backgroundHover, border, borderHover, title, highlight;
        static Colours current();
    };
    static Look look(bool hovered, bool menuHighlighted) {
        return look(Colours::current(), hovered, menuHighlighted);
    }
    static Look look(const Colours& colours, bool hovered, bool menuHighlighted);
    // Reads the theme's colours again (on a theme change).
    void refreshColours() { colours_ = Colours::current(); }

private:
    // The row's box drawn once per look, size and scale: stroking the rounded
    // border for every row costs more than the rest of the row.
    const QPixmap& frame(const Look& look, QSize size, qreal ratio) const;

    AssetListCollectionView* list_;
    Colours colours_;
    mutable QHash<QString, QPixmap> frames_;
};

// Keeps the list in step with the provider and answers its menu: Quick Look,
// Open With, Reveal, Export, Make Default, Rename and Delete.
class AssetListCoordinator final : public QObject, public EditableCollectionViewDelegate {
    Q_OBJECT
public:
    AssetListCoordinator();
    ~AssetListCoordinator() override;

    QWidget* view() const;
    AssetListCollectionView* collectionView() const { return collectionView_; }
    AssetListDataSource* dataSource() const { return dataSource_; }
    const std::optional<AssetListDataProvider>& dataProvider() const { return dataProvider_; }
    std::optional<IndexPath> editingIndexPath() const { return editingIndexPath_; }

    void update(const AssetListDataProvider& provider);
    std::optional<QUrl> fileURL(int item) const;

    // How a file is opened; the desktop's default application unless replaced.
    static void setFileOpener(std::function<void(const QUrl&)> opener);
    static void openFile(const QUrl& url);

    // The menu's commands, on the asset they were made for.
    void menuQuickLook(const DbAsset& asset);
    // Asks where to save a copy of the file (the context "ExportAsset") and copies it there.
    void menuExport(const DbAsset& asset);
    void menuMakeDefault(const DbAsset& asset);
    void menuEdit(const DbAsset& asset);
    void menuDelete(const DbAsset& asset);
    // The question the delete asks: message and informative text.
    static std::pair<QString, QString> deleteQuestion(const DbAsset& asset);

    QMenu* menuForItemAt(EditableCollectionView* view, IndexPath path) override;
    void didHighlightItemForMenuAt(EditableCollectionView* view, IndexPath path) override;
    void didUnhighlightItemForMenuAt(EditableCollectionView* view, IndexPath path) override;
    void didBeginEditingItemAt(EditableCollectionView* view, IndexPath path, QWidget* fieldEditor) override;
    void didEndEditingItemAt(EditableCollectionView* view, IndexPath path, const QString& text) override;

private:
    void clicked(int item);
    // Sets the row's title from a rename's answer when the row still shows the asset.
    void renamed(int item, const QString& assetID, const QString& oldName,
                 const std::optional<QString>& name);

    std::optional<AssetListDataProvider> dataProvider_;
    QPointer<AssetListCollectionView> collectionView_;
    AssetListDataSource* dataSource_ = nullptr;
    std::weak_ptr<LvDbStore> store_;
    std::optional<IndexPath> editingIndexPath_;
};

} // namespace lv

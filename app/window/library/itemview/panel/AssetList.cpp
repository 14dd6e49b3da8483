/*
 * Shows a list of attached files as framed rows that can be opened, dragged out, renamed in place
 * and acted on from a menu. The coordinator owns the flow: update() ends a running edit and hands
 * the files to the data source, the view turns mouse events into clicks, and the delegate paints
 * rows from the model and the view's hover and menu state. Row numbers hold only until the next
 * update, so later answers are matched by asset id. Store operations run on their own, and a new
 * order or list returns through update().
 */
#include "app/window/library/itemview/panel/AssetList.h"

#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/cocoa/OpenWithMenu.h"
#include "app/component/noteeditor/ExportPanel.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/ActionRegistry.h"
#include "lib/ops/AssetEditing.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LvLibLogger.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/FileLaunching.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

constexpr int iconSize = 24;
const QByteArray quickLookAction = QByteArrayLiteral("quickLookAsset:");

// One opener serves all lists; while it is empty, openFile uses the desktop's default application.
std::function<void(const QUrl&)>& fileOpener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

// The name without its last extension: what a rename selects for typing over.
int baseNameLength(const QString& name) {
    // "report.pdf" gives 6 and "archive.tar.gz" gives 11. A dot at position 0, as in ".profile",
    // starts the name and is no extension, so the whole name counts, as it does without a dot.
    const int dot = int(name.lastIndexOf(u'.'));
    return dot > 0 ? dot : int(name.size());
}

// The icon with a faint shadow around it, as the row draws it.
QPixmap shadowedIcon(const QIcon& icon, qreal ratio) {
    // One point more on each side leaves room for the shadow, so the caller has to draw the
    // picture one point up and left of the icon's place.
    const int side = iconSize + 2;
    QPixmap out(QSize(side, side) * ratio);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    const QPixmap plain = icon.pixmap(QSize(iconSize, iconSize), ratio);
    QImage mask = plain.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends this painter before the image is drawn below.
        QPainter tint(&mask);
        // SourceIn keeps the icon's alpha and replaces its colour, which turns the icon into a
        // black silhouette.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(mask.rect(), QColor(0, 0, 0, 255));
    }
    QPainter p(&out);
    // A one-point blur: the silhouette spread around the icon, a quarter black at most.
    p.setOpacity(0.25 / 3);
    // Eight shifted copies are drawn at one twelfth each. Beside a straight edge three of them
    // overlap, giving 1 - (11/12)^3, about 0.23; the icon itself covers the darker middle.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy)
                p.drawImage(QPointF(1 + dx, 1 + dy), mask);
    p.setOpacity(1);
    p.drawPixmap(QPointF(1, 1), plain);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<AssetListCoordinator> AssetListDataProvider::makeCoordinator() const {
    return std::make_unique<AssetListCoordinator>();
}

int AssetListDataProvider::listHeight(int count) {
    if (count <= 0)
        return 0;
    // Two assets need two rows and the one gap between them, since the gap after the last row is
    // taken off. Eight assets count as 5.5, so the sixth row is cut and the rest is reached by
    // scrolling.
    return int(std::lround(std::min(double(count), 5.5) * (itemHeight + itemSpacing))) - itemSpacing;
}

// ---------------------------------------------------------------------------

void AssetListDataSource::setAssets(const QList<DbAsset>& assets) {
    assets_ = assets;
    // The titles are keyed by row number, and the rows may now hold other assets.
    titles_.clear();
    QStringList ids;
    ids.reserve(assets.size());
    for (const DbAsset& a : assets)
        ids << a.id;
    update({{QStringLiteral("assets"), ids, QString()}});
    // Names and files may change under the same ids: every row is read again.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

// Lays a title over the asset's own name until the next setAssets. Without the announcement the
// new title is stored, but views are not told to read the row again.
void AssetListDataSource::setTitle(int item, const QString& title, bool announce) {
    if (item < 0 || item >= assets_.size())
        return;
    titles_.insert(item, title);
    const QModelIndex at = indexFor({0, item});
    if (announce)
        emit dataChanged(at, at);
}

QString AssetListDataSource::title(int item) const {
    if (item < 0 || item >= assets_.size())
        return {};
    // A title set after a rename goes before the name the asset was loaded with.
    return titles_.value(item, assets_.at(item).name);
}

Qt::ItemFlags AssetListDataSource::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = DiffingCollectionViewDataSource::flags(index);
    // Only rows the base class makes selectable can be renamed or dragged.
    if (f & Qt::ItemIsSelectable)
        f |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    return f;
}

QStringList AssetListDataSource::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* AssetListDataSource::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> urls;
    // Paths that no longer match the list are skipped, so a stale index adds no file.
    for (const QModelIndex& i : indexes)
        if (const auto path = pathFor(i); path && path->item < assets_.size())
            urls << assets_.at(path->item).fileURL;
    // Qt starts no drag when it gets null here. Otherwise the caller takes ownership of the
    // returned object.
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

QIcon AssetListDataSource::iconFor(const QString& filePath) {
    static QMimeDatabase mimes;
    static QHash<QString, QIcon> cache;
    // Rows are painted often: the type found for a name is kept too.
    static QHash<QString, QIcon> byName;
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and keeps the whole string.
    const QString name = filePath.mid(filePath.lastIndexOf(u'/') + 1);
    if (const auto known = byName.constFind(name); known != byName.constEnd())
        return *known;
    // By name only: reading the file's contents would wait on the disk here.
    const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // Second cache, by type: names with the same type share one icon, and with it one cache key,
    // which the delegate uses for its shadowed pictures.
    auto found = cache.constFind(type.name());
    if (found == cache.constEnd()) {
        // The type's own icon is tried first, then its generic one, then the style's file icon, so
        // a theme lacking both still gives a picture.
        QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        found = cache.insert(type.name(), icon);
    }
    // Clearing everything bounds the cache. The icon found above lives in the other cache and is
    // not affected.
    if (byName.size() > 4096)
        byName.clear();
    byName.insert(name, *found);
    return *found;
}

// The title serves for display, editing and the tooltip alike, so an edit starts from the name
// shown and an elided name can be read in full.
QVariant AssetListDataSource::valueData(IndexPath path, const QString&, int role) const {
    if (path.item < 0 || path.item >= assets_.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return title(path.item);
    case Qt::DecorationRole:
        return iconFor(assets_.at(path.item).fileURL.toLocalFile());
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------

AssetListCollectionView::AssetListCollectionView(QWidget* parent) : EditableCollectionView(parent) {
    setSelectionMode(SingleSelection);
    // Without tracking, move events come only while a button is held, and hovering would not be
    // noticed.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHeaderHeight(0);
    // The gap is part of each row's height; painting, hit testing and editor placement all take it
    // off again at the bottom.
    setItemHeight(AssetListDataProvider::itemHeight + AssetListDataProvider::itemSpacing);
    setDragEnabled(true);
    setDragDropMode(DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    viewport()->setAutoFillBackground(false);
    // This view only: a rule for every widget would reach the row menu and the
    // scroll bar too, and a menu without a background shows black on X11.
    setStyleSheet(QStringLiteral("lv--AssetListCollectionView { background: transparent; }"));
    // Hovering is tracked per row by the mouse handlers, so Qt need not repaint on entering and
    // leaving.
    setAttribute(Qt::WA_Hover, false);
    rows_ = new AssetListRows(this);
    setItemDelegate(rows_);
    // The colours are refreshed first, because the repaint after it reads them from the delegate.
    useUITheme<LvTheme>(this, [](AssetListCollectionView* view, const LvTheme&) {
        view->rows_->refreshColours();
        view->viewport()->update();
    });
}

// The visible box of a row, without side insets and the gap below, in viewport coordinates. Empty
// for a row that does not exist, so updating it repaints nothing.
QRect AssetListCollectionView::rowRect(int item) const {
    auto* ds = dataSource();
    const QModelIndex at = ds ? ds->indexFor({0, item}) : QModelIndex();
    if (!at.isValid())
        return {};
    return visualRect(at).adjusted(AssetListDataProvider::sideInset, 0, -AssetListDataProvider::sideInset,
                                   -AssetListDataProvider::itemSpacing);
}

std::optional<int> AssetListCollectionView::itemAtPoint(const QPoint& pos) const {
    auto* ds = dataSource();
    const auto path = ds ? ds->pathFor(indexAt(pos)) : std::nullopt;
    // indexAt also answers for the insets and the gap, so the point is tested against the visible
    // box as well.
    if (!path || !rowRect(path->item).contains(pos))
        return std::nullopt;
    return path->item;
}

// Repaints just the row left and the row entered. Mouse moves come often, so an unchanged row
// returns at once.
void AssetListCollectionView::setHovered(std::optional<int> item) {
    if (hovered_ == item)
        return;
    const auto old = hovered_;
    hovered_ = item;
    if (old)
        viewport()->update(rowRect(*old));
    if (item)
        viewport()->update(rowRect(*item));
}

void AssetListCollectionView::setMenuHighlighted(std::optional<int> item) {
    const auto old = menuHighlighted_;
    menuHighlighted_ = item;
    if (old)
        viewport()->update(rowRect(*old));
    if (item)
        viewport()->update(rowRect(*item));
}

// Closes the editor without committing, so the typed text is dropped. It goes through closeEditor
// below, which restores the focus policies and reports the end.
void AssetListCollectionView::abortEditing() {
    const auto editing = editingItem();
    auto* ds = dataSource();
    if (!editing || !ds)
        return;
    if (QWidget* editor = indexWidget(ds->indexFor(*editing)))
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void AssetListCollectionView::keepEditorFocus() {
    // The policies are saved only the first time; a second call would otherwise store NoFocus as
    // the state to return to. With NoFocus, a press on the view does not take the focus from the
    // field.
    if (!focusPolicies_)
        focusPolicies_ = {focusPolicy(), viewport()->focusPolicy()};
    setFocusPolicy(Qt::NoFocus);
    viewport()->setFocusPolicy(Qt::NoFocus);
}

void AssetListCollectionView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Restored before the base class closes the editor, so its focus handling already sees the
    // view's own policies.
    if (focusPolicies_) {
        setFocusPolicy(focusPolicies_->first);
        viewport()->setFocusPolicy(focusPolicies_->second);
        focusPolicies_.reset();
    }
    const bool wasEditing = editingItem().has_value();
    EditableCollectionView::closeEditor(editor, hint);
    // Reported only when the base class really ended an edit, not for a call while none was
    // running.
    if (wasEditing && !editingItem() && onEditingEnded)
        onEditingEnded();
}

void AssetListCollectionView::mousePressEvent(QMouseEvent* event) {
    if (const auto editing = editingItem()) {
        auto* ds = dataSource();
        QWidget* editor = ds ? indexWidget(ds->indexFor(*editing)) : nullptr;
        // A press on the row being renamed keeps the field and opens nothing.
        if (itemAtPoint(event->position().toPoint()) == editing->item) {
            // With the press forgotten, the release that follows is no click either.
            pressedAt_.reset();
            event->accept();
            return;
        }
        // Anywhere else the name typed so far is taken first.
        if (editor) {
            // Commit comes before close, since closing alone does not take over the text. The
            // press then goes on as usual, so one click can finish a rename and open another row.
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
        }
    }
    if (event->button() == Qt::LeftButton) {
        pressedAt_ = event->position().toPoint();
        dragged_ = false;
    }
    EditableCollectionView::mousePressEvent(event);
}

void AssetListCollectionView::mouseMoveEvent(QMouseEvent* event) {
    // Over a gap or below the rows the last hovered row stays lit.
    if (const auto item = itemAtPoint(event->position().toPoint()))
        setHovered(item);
    // The distance is the sum of both directions: with a limit of 10, six right and four down is a
    // drag. The flag stays set until the next left press, so moving back does not make it a click
    // again.
    if (pressedAt_ &&
        (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance())
        dragged_ = true;
    EditableCollectionView::mouseMoveEvent(event);
}

void AssetListCollectionView::mouseReleaseEvent(QMouseEvent* event) {
    // Decided before the stored press is cleared and before the base class handles the event.
    const bool click = event->button() == Qt::LeftButton && pressedAt_ && !dragged_;
    pressedAt_.reset();
    EditableCollectionView::mouseReleaseEvent(event);
    if (!click)
        return;
    // The row under the release point is the one opened; a release over a gap opens nothing.
    if (const auto item = itemAtPoint(event->position().toPoint()); item && onClick)
        onClick(*item);
}

void AssetListCollectionView::leaveEvent(QEvent* event) {
    setHovered(std::nullopt);
    EditableCollectionView::leaveEvent(event);
}

void AssetListCollectionView::startDrag(Qt::DropActions) {
    // Marks the press as a drag, so no later release can open the file that was dragged.
    dragged_ = true;
    // Copy only: a file manager must never move a library file out of its package.
    EditableCollectionView::startDrag(Qt::CopyAction);
}

// ---------------------------------------------------------------------------

AssetListRows::AssetListRows(AssetListCollectionView* view)
    : SimpleCollectionHeaderView(view), list_(view), colours_(Colours::current()) {}

AssetListRows::Colours AssetListRows::Colours::current() {
    // The values fill the struct by position, so their order here must match the order of its
    // fields.
    const auto lib = theme().library();
    const auto& panel = lib.panel;
    return {panel.assetBg,          panel.assetBgHover, panel.assetBorder,
            panel.assetBorderHover, panel.assetFg,      lib.highlight};
}

// The menu highlight goes before hovering: that row keeps the normal background and gets a border
// two wide in the highlight colour.
AssetListRows::Look AssetListRows::look(const Colours& c, bool hovered, bool menuHighlighted) {
    if (menuHighlighted)
        return {c.background, c.highlight, c.title, 2};
    return {hovered ? c.backgroundHover : c.background, hovered ? c.borderHover : c.border, c.title, 1};
}

// Section headers take no height; paint skips them too.
QSize AssetListRows::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool())
        return {option.rect.width(), 0};
    return {option.rect.width(), AssetListDataProvider::itemHeight + AssetListDataProvider::itemSpacing};
}

void AssetListRows::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    if (index.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool())
        return;
    const int item = index.data(DiffingCollectionViewDataSource::ItemRole).toInt();
    // The same insets as in rowRect, so the painted box is exactly the area that reacts to the
    // mouse.
    const QRect box =
        option.rect.adjusted(AssetListDataProvider::sideInset, 0, -AssetListDataProvider::sideInset,
                             -AssetListDataProvider::itemSpacing);
    const Look l = look(colours_, list_->hoveredItem() == item, list_->menuHighlightedItem() == item);
    painter->save();
    painter->drawPixmap(box.topLeft(), frame(l, box.size(), painter->device()->devicePixelRatioF()));

    const QRect iconRect(box.left() + 8, box.top() + (box.height() - iconSize) / 2, iconSize, iconSize);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
        // One shadowed picture per icon and scale.
        static QHash<QPair<qint64, qreal>, QPixmap> pictures;
        const qreal ratio = painter->device()->devicePixelRatioF();
        const auto key = qMakePair(icon.cacheKey(), ratio);
        auto found = pictures.find(key);
        if (found == pictures.end())
            found = pictures.insert(key, shadowedIcon(icon, ratio));
        // One point up and left, for the margin that shadowedIcon adds around the icon.
        painter->drawPixmap(iconRect.topLeft() - QPoint(1, 1), *found);
    }
    // QRect's right() is the last pixel inside. For a box from 10 to 209 the icon covers 18 to 41,
    // the title starts at 46 and is 209 - 8 - 45 = 156 wide, so it ends at 201 and leaves 8 pixels
    // free.
    const QRect titleRect(iconRect.right() + 1 + 4, box.top(), box.right() - 8 - (iconRect.right() + 4),
                          box.height());
    // While the row is being renamed the editor stands here, and the old title would show around
    // it.
    if (!(list_->editingItem() && list_->editingItem()->item == item)) {
        painter->setPen(l.title);
        painter->setFont(option.font);
        const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                           Qt::ElideRight, titleRect.width());
        painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    }
    painter->restore();
}

// Draws the background and border once per look, size and scale and keeps the result. The title
// colour is not in the key because no text is drawn. The reference points into the cache and must
// be used before the next call, which may clear or grow it.
const QPixmap& AssetListRows::frame(const Look& l, QSize size, qreal ratio) const {
    const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6")
                            .arg(l.background.rgba())
                            .arg(l.border.rgba())
                            .arg(l.borderWidth)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio);
    auto found = frames_.find(key);
    if (found != frames_.end())
        return *found;
    if (frames_.size() > 16) // the list was resized or the theme changed
        frames_.clear();
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path. Moving the path inwards by half the width, 0.5 for 1 or 1 for
    // 2, keeps the whole border inside the picture.
    const qreal half = l.borderWidth / 2.0;
    p.setPen(QPen(l.border, l.borderWidth));
    p.setBrush(l.background);
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(half, half, -half, -half), 2, 2);
    // Painting must have ended before the picture is copied into the cache.
    p.end();
    return *frames_.insert(key, pixmap);
}

QWidget* AssetListRows::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex&) const {
    return EditableCollectionView::makeFieldEditor(parent, option.font);
}

void AssetListRows::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // Reads the edit role, so a title set after an earlier rename is what the user goes on
    // editing.
    if (auto* field = qobject_cast<QLineEdit*>(editor))
        field->setText(index.data(Qt::EditRole).toString());
}

void AssetListRows::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                         const QModelIndex&) const {
    const QRect box =
        option.rect.adjusted(AssetListDataProvider::sideInset, 0, -AssetListDataProvider::sideInset,
                             -AssetListDataProvider::itemSpacing);
    // The same left edge as the painted title. The field starts two pixels before it, so its text
    // stays near where the title was: for a box from 10 to 209 the title starts at 46 and the
    // field at 44, 159 wide.
    const int left = box.left() + 8 + iconSize + 4;
    const int height = option.fontMetrics.height() + 6;
    editor->setGeometry(left - 2, box.top() + (box.height() - height) / 2, box.right() - 8 - left + 4,
                        height);
}

// ---------------------------------------------------------------------------

AssetListCoordinator::AssetListCoordinator() {
    // Created without a parent; a layout normally takes it over later, and the destructor deletes
    // it if none did.
    collectionView_ = new AssetListCollectionView;
    dataSource_ = new AssetListDataSource(collectionView_, collectionView_);
    collectionView_->setEditableDelegate(this);
    collectionView_->onClick = [this](int item) { clicked(item); };
    // Blanks and Escape end an edit without a commit; the row opens again on a click.
    collectionView_->onEditingEnded = [this] { editingIndexPath_.reset(); };
}

AssetListCoordinator::~AssetListCoordinator() {
    if (!collectionView_)
        return;
    // A view with a parent outlives the coordinator, so everything that points back here is taken
    // off first.
    collectionView_->setEditableDelegate(nullptr);
    collectionView_->onClick = {};
    collectionView_->onEditingEnded = {};
    if (!collectionView_->parent())
        delete collectionView_.data();
}

QWidget* AssetListCoordinator::view() const {
    return collectionView_;
}

void AssetListCoordinator::update(const AssetListDataProvider& provider) {
    dataProvider_ = provider;
    store_ = provider.store;
    // New data ends a rename that is still being typed.
    editingIndexPath_.reset();
    // Ended before the data source changes, while the edited row can still be found under its old
    // index.
    collectionView_->abortEditing();
    dataSource_->setAssets(provider.data);
}

// None before the first update and for a row outside the current list.
std::optional<QUrl> AssetListCoordinator::fileURL(int item) const {
    if (!dataProvider_ || item < 0 || item >= dataProvider_->data.size())
        return std::nullopt;
    return dataProvider_->data.at(item).fileURL;
}

void AssetListCoordinator::setFileOpener(std::function<void(const QUrl&)> opener) {
    fileOpener() = std::move(opener);
}

// An installed opener replaces the whole default path, including its warning.
void AssetListCoordinator::openFile(const QUrl& url) {
    if (fileOpener())
        return fileOpener()(url);
    const QString path = url.toLocalFile();
    // With no default application, or one without an id, nothing opens and only the log tells.
    if (const auto app = FileLaunching::defaultApplication(path); app && !app->id.isEmpty())
        FileLaunching::openWith(path, app->id);
    else
        logWarn(QStringLiteral("[AssetList] No application opens ") + path);
}

void AssetListCoordinator::clicked(int item) {
    // A click into the name being typed keeps editing.
    if (editingIndexPath_ && editingIndexPath_->item == item)
        return;
    if (const auto url = fileURL(item))
        openFile(*url);
}

// Builds a new menu for the row, or none if the row is not in the current data. In the archive it
// ends after the entries that leave the library unchanged.
QMenu* AssetListCoordinator::menuForItemAt(EditableCollectionView*, IndexPath path) {
    if (!dataProvider_ || path.item < 0 || path.item >= dataProvider_->data.size())
        return nullptr;
    // A copy, so each entry keeps acting on this asset even if the list is replaced while the menu
    // is open.
    const DbAsset asset = dataProvider_->data.at(path.item);
    bool archived = false;
    if (const auto store = store_.lock())
        archived = store->documentView().snapshot()->select.kind == DocumentView::Select::Kind::archive;

    auto* menu = new QMenu(collectionView_);
    const auto entry = [&](const char* key, std::function<void(const DbAsset&)> act) {
        QAction* action = menu->addAction(localizedString(QString::fromLatin1(key)));
        action->setData(asset.id);
        // The actions below capture this object directly; the weak pointer is checked before they
        // run.
        QPointer<AssetListCoordinator> self(this);
        QObject::connect(action, &QAction::triggered, menu, [self, act, asset] {
            if (self)
                act(asset);
        });
        return action;
    };
    QAction* quickLook = entry("panel.quickLook", [this](const DbAsset& a) { menuQuickLook(a); });
    const auto registry = dataProvider_->registry;
    // The entry stays visible but disabled while the registry is gone or refuses the action.
    quickLook->setEnabled(registry && registry->validateAction(quickLookAction));
    const QString file = asset.fileURL.toLocalFile();
    menu->addAction(OpenWithMenu::openWithMenuItem(file, menu));
    menu->addAction(OpenWithMenu::revealMenuItem({file}, menu));
    entry("panel.assetExport", [this](const DbAsset& a) { menuExport(a); });
    if (archived)
        return menu;
    menu->addSeparator();
    // The first row gets no entry for becoming the default.
    if (path.item > 0)
        entry("panel.assetMakeDefault", [this](const DbAsset& a) { menuMakeDefault(a); });
    entry("ui.rename", [this](const DbAsset& a) { menuEdit(a); });
    entry("ui.delete", [this](const DbAsset& a) { menuDelete(a); });
    return menu;
}

void AssetListCoordinator::didHighlightItemForMenuAt(EditableCollectionView*, IndexPath path) {
    collectionView_->setMenuHighlighted(path.item);
}

void AssetListCoordinator::didUnhighlightItemForMenuAt(EditableCollectionView*, IndexPath) {
    collectionView_->setMenuHighlighted(std::nullopt);
}

void AssetListCoordinator::menuQuickLook(const DbAsset& asset) {
    const auto registry = dataProvider_ ? dataProvider_->registry : QPointer<ActionRegistry>();
    // Validated again, because the state may have changed since the menu was built.
    if (registry && registry->validateAction(quickLookAction))
        registry->handleAction(quickLookAction, ActionSender(asset));
}

void AssetListCoordinator::menuExport(const DbAsset& asset) {
    const QString file = asset.fileURL.toLocalFile();
    // A file missing on disk, or a view that is gone, ends the export before a panel opens.
    if (file.isEmpty() || !QFileInfo::exists(file) || !collectionView_ || !collectionView_->window())
        return;
    auto panel = std::make_shared<ExportPanel>(QFileInfo(file).fileName(), QList<ExportPanel::Format>{},
                                               QStringLiteral("ExportAsset"));
    const QUrl source = QUrl::fromLocalFile(file);
    panel->begin(collectionView_->window(),
                 [source](const std::optional<QUrl>& destination, const std::optional<ExportPanel::Format>&) {
                     ExportPanel::copyFile(source, destination);
                 });
}

void AssetListCoordinator::menuMakeDefault(const DbAsset& asset) {
    // The new order comes back as a new provider; a failure is not shown.
    if (const auto store = store_.lock())
        ops::makeAssetDefault(store, asset);
}

void AssetListCoordinator::menuEdit(const DbAsset& asset) {
    if (!dataProvider_)
        return;
    const auto& data = dataProvider_->data;
    // Searched by id, because the asset may have moved or left the list since the menu was built;
    // if it left, nothing is edited.
    const auto found =
        std::find_if(data.begin(), data.end(), [&](const DbAsset& a) { return a.id == asset.id; });
    if (found == data.end())
        return;
    collectionView_->setSelectionIndexPaths({});
    collectionView_->editItem({0, int(found - data.begin())});
}

void AssetListCoordinator::didBeginEditingItemAt(EditableCollectionView*, IndexPath path,
                                                 QWidget* fieldEditor) {
    if (!fieldEditor)
        return;
    // Remembered so that clicked() ignores this row while its name is being typed.
    editingIndexPath_ = path;
    collectionView_->keepEditorFocus();
    // Only the base name is selected, so typing replaces it and keeps the extension.
    if (auto* field = qobject_cast<QLineEdit*>(fieldEditor))
        field->setSelection(0, baseNameLength(field->text()));
}

// Starts the rename in the store with the typed text. The row does not take the new title here;
// that happens in renamed(), once the outcome is known.
void AssetListCoordinator::didEndEditingItemAt(EditableCollectionView*, IndexPath path, const QString& text) {
    editingIndexPath_.reset();
    const auto store = store_.lock();
    if (!dataProvider_ || !store || path.item < 0 || path.item >= dataProvider_->data.size())
        return;
    const DbAsset asset = dataProvider_->data.at(path.item);
    QPointer<AssetListCoordinator> self(this);
    const int item = path.item;
    ops::frame::onOutcome(ops::renameAsset(store, {{asset.id, text}}, false),
                          [self, item, asset](const Result<ops::RenamedAssets, AnyError>& outcome) {
                              // Stays empty both when the operation failed and when its result
                              // does not mention this asset; otherwise it holds the name the
                              // operation reports, which need not be the typed one.
                              std::optional<QString> name;
                              if (outcome.isSuccess() && outcome.value().contains(asset.id))
                                  name = outcome.value().value(asset.id);
                              // The row is changed on the main queue, wherever the outcome
                              // arrives; the coordinator is checked there, as it may be gone by
                              // then.
                              dispatch::DispatchQueue::main().async([self, item, asset, name] {
                                  if (self)
                                      self->renamed(item, asset.id, asset.name, name);
                              });
                          });
}

void AssetListCoordinator::renamed(int item, const QString& assetID, const QString& oldName,
                                   const std::optional<QString>& name) {
    // The list may have been reloaded meanwhile: only the same asset at the row takes the answer.
    const auto& shown = dataSource_->assets();
    if (item < 0 || item >= shown.size() || shown.at(item).id != assetID)
        return;
    // A row whose name is being typed again keeps the typed text; it shows the
    // title once that edit ends.
    const bool typing = collectionView_->editingItem() && collectionView_->editingItem()->item == item;
    // Without a new name the old one is set again. While the user types in this row it is not
    // announced, since Qt reloads an open editor on dataChanged and would overwrite the text.
    dataSource_->setTitle(item, name.value_or(oldName), !typing);
}

// Gives the question first and the explanation second, so both can be had without opening an
// alert.
std::pair<QString, QString> AssetListCoordinator::deleteQuestion(const DbAsset& asset) {
    const QString message =
        localizedFormat(localizedString(QStringLiteral("Confirm to delete selected \"%@\" ?")), {asset.name});
    // isLink marks a file kept inside the package.
    const QString info =
        asset.isLink
            ? localizedString(QStringLiteral("The asset file will be moved to Trash."))
            : localizedString(QStringLiteral(
                  "The asset will be removed from libary, and the linked file will not be deleted."));
    return {message, info};
}

void AssetListCoordinator::menuDelete(const DbAsset& asset) {
    const auto [message, info] = deleteQuestion(asset);
    // A hidden view has no useful window to attach to, so the alert then gets none.
    QWidget* window = collectionView_ && collectionView_->isVisible() ? collectionView_->window() : nullptr;
    // The answer needs only the store and the copied asset, not the coordinator, so a confirmed
    // deletion still runs if the list has closed meanwhile. If the store is gone, nothing happens.
    std::weak_ptr<LvDbStore> weak = store_;
    showConfirmAlert(message, info, window, [weak, asset](bool ok) {
        if (!ok)
            return;
        if (const auto store = weak.lock())
            ops::deleteAsset(store, asset);
    });
}

} // namespace lv

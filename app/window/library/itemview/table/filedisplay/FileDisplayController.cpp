/*
 * Shows the files of one item at a time: a toolbar and path above, one previewer below. Requests
 * from display(), the menus, the step actions and store changes converge on showItem(), which
 * unloads the old previewer, takes over item, assets and index, and has previewAsset() load a
 * pooled previewer that reports back through a callback. A load serial, raised at every load and
 * unload, tells current callbacks from stale ones. The views are built on first show. An explicit
 * hide remembers what was shown and clears it, and the next show brings it back.
 */
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"

#include "app/component/cocoa/OpenWithMenu.h"
#include "app/component/declarative/DelayedLoadingView.h"
#include "app/component/declarative/Spinner.h"
#include "app/previewer/QuickLookPreviewer.h"
#include "app/themes/LvTheme.h"
#include "app/util/AppLog.h"
#include "app/util/LocalizedString.h"
#include "app/util/NextTurn.h"
#include "app/window/library/itemview/table/filedisplay/PathControl.h"
#include "lib/ops/AssetModule.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"

#include <QContextMenuEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace lv {

namespace {

const Selector selectPreviousItem = "selectPreviousItem:";
const Selector selectNextItem = "selectNextItem:";
const Selector selectPreviousFile = "selectPreviousFile:";
const Selector selectNextFile = "selectNextFile:";
const Selector zoomIn = "zoomIn:";
const Selector zoomOut = "zoomOut:";
const Selector zoomToFit = "zoomToFit:";
const Selector zoomToActualSize = "zoomToActualSize:";
const Selector togglePreviewSidebar = "togglePreviewSidebar:";
const Selector editPreview = "editPreview:";
// Must equal the tag of the menu item that validateUserInterfaceItem() treats as the sidebar menu.
constexpr int sidebarMenuTag = 1005;

// The controller's view: its show and hide reach the controller.
class FileDisplayView : public QWidget {
public:
    explicit FileDisplayView(FileDisplayController* controller) : controller_(controller) {
        setObjectName(QStringLiteral("FileDisplay"));
        // Without this the Window colour that applyTheme() sets on the view would not be painted.
        setAutoFillBackground(true);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (controller_)
            controller_->viewWillAppear();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (controller_)
            controller_->viewWillDisappear();
    }

private:
    // Guards the show and hide events against a controller that is already destroyed.
    QPointer<FileDisplayController> controller_;
};

// A 1 × 14 line between toolbar buttons.
class ButtonSeparator : public QWidget {
public:
    ButtonSeparator() {
        setFixedSize(1, 14);
        // The line is nothing but its background: applyTheme() sets the Window colour that this
        // fills in.
        setAutoFillBackground(true);
    }
};

// Icons by extension: the provider looks the type up anew for every file,
// and the path shows one at each click.
QIcon fileIcon(const QUrl& url) {
    static QFileIconProvider provider;
    static QHash<QString, QIcon> byExtension;
    const QFileInfo info(url.toLocalFile());
    // Folders are never cached: a folder named "a.pdf" would otherwise put its folder icon under
    // "pdf" for real files.
    if (info.isDir())
        return provider.icon(info);
    // Only the last extension counts, in lower case: "Report.PDF" and "a.pdf" share "pdf", and
    // "x.tar.gz" is kept under "gz". Files without an extension share the empty key, so they show
    // the icon of whichever was asked first.
    const QString key = info.suffix().toLower();
    auto it = byExtension.constFind(key);
    if (it == byExtension.constEnd())
        it = byExtension.insert(key, provider.icon(info));
    return *it;
}

// A URL that is not a local file counts as missing, so display() does not prefer it when it looks
// for a file to show.
bool fileExists(const QUrl& url) {
    return url.isLocalFile() && QFileInfo::exists(url.toLocalFile());
}

} // namespace

// ---- DisplayContainer

DisplayContainer::DisplayContainer(FileDisplayController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("DisplayContainer"));
}

// previewAsset() turns this off when a load starts and on again once it succeeds; both the event
// filter and the context menu obey it.
void DisplayContainer::setAllowInteraction(bool allow) {
    allowInteraction_ = allow;
}

// While a load runs, returning true swallows mouse, wheel and context menu events before the
// previewer's widgets get them. Other events, such as painting, resizing and keys, still go
// through, so the view can lay itself out during the load.
bool DisplayContainer::eventFilter(QObject* watched, QEvent* event) {
    if (allowInteraction_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Returns null when no file is shown, which includes an index equal to the number of assets. The
// menu is a child of the container, but the caller should delete it after use, or one would pile
// up for each right click.
QMenu* DisplayContainer::menuForAsset() {
    if (!controller_)
        return nullptr;
    const auto& assets = controller_->displayingAssets();
    const int index = controller_->displayingAssetIndex();
    if (!controller_->displayingItem() || index < 0 || index >= assets.size())
        return nullptr;
    const QString path = assets[index].fileURL.toLocalFile();
    auto* menu = new QMenu(this);
    menu->addAction(OpenWithMenu::revealMenuItem({path}, menu));
    menu->addAction(OpenWithMenu::openWithMenuItem(path, menu));
    return menu;
}

void DisplayContainer::contextMenuEvent(QContextMenuEvent* event) {
    if (!allowInteraction_)
        return;
    if (QMenu* menu = menuForAsset()) {
        menu->exec(event->globalPos());
        menu->deleteLater();
    }
}

// ---- FileDisplayController

const QList<Selector>& FileDisplayController::actions() {
    // The constructor registers the controller for exactly these selectors, so a new action needs
    // an entry here as well as a branch in performAction().
    static const QList<Selector> list{
        selectPreviousItem, selectNextItem,   selectPreviousFile,   selectNextFile, zoomIn, zoomOut,
        zoomToFit,          zoomToActualSize, togglePreviewSidebar, editPreview};
    return list;
}

FileDisplayController::FileDisplayController(const std::shared_ptr<LvDbStore>& store,
                                             ActionRegistry* registry, QObject* parent)
    : QObject(parent), store_(store) {
    // These widgets start without a place in a window: setUpToolbar() later puts the container
    // into the view's layout and the path control into the toolbar, and from then on the view owns
    // them.
    view_ = new FileDisplayView(this);
    container_ = new DisplayContainer(this);
    pathControl_ = new PathControl(this);
    states_ = std::make_unique<PreviewStateFile>(stateFolder());
    if (registry)
        for (const Selector& action : actions())
            cancelBag_.push_back(registry->registerHandler(this, this, action));
    PreviewStateFile::migrate(stateFolder());
}

FileDisplayController::~FileDisplayController() {
    // Cleared before the pool goes, so that a signal from a dying previewer matches no displayed
    // one and the handlers leave the toolbar buttons alone.
    displayingPreviewer_ = nullptr;
    // Each previewer takes its view along, wherever it is parented.
    pool_.clear();
    delete view_.data();
}

// A null string when the store is gone or has no database.
QString FileDisplayController::stateFolder() const {
    const auto store = store_.lock();
    return store && store->database() ? store->database()->libraryUrl() : QString();
}

void FileDisplayController::setDelegate(QObject* object, FileDisplayDelegate* delegate) {
    delegateObject_ = object;
    delegate_ = delegate;
}

QToolButton* FileDisplayController::toolbarButton(const Selector& action) const {
    return buttons_.value(action);
}

// An empty list can mean "no assets" or "could not read"; only the flag tells them apart. Callers
// that would replace what is on screen or skip items, such as reloadIfAssetsChanged() and
// stepFile(), pass it.
QList<DbAsset> FileDisplayController::readAssets(const QStringList& itemIds, bool* failed) const {
    if (failed)
        *failed = false;
    const auto store = store_.lock();
    if (!store) {
        if (failed)
            *failed = true;
        return {};
    }
    try {
        return ops::assets(*store, itemIds);
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("[FileDisplay] Failed to get assets: ") +
                     QString::fromUtf8(error.what()));
        if (failed)
            *failed = true;
        return {};
    }
}

// No value means the set is unknown, and stepFile() then reads all items; an empty set means that
// no item has assets, and nothing is read.
std::optional<QSet<QString>> FileDisplayController::readItemsWithAssets() const {
    const auto store = store_.lock();
    if (!store)
        return std::nullopt;
    try {
        return ops::itemsWithAssets(*store);
    } catch (const std::exception& error) {
        AppLog::warn(QStringLiteral("[FileDisplay] Failed to get the items with assets: ") +
                     QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

// An item alone is ignored if it is already shown, so selecting the same row again keeps the
// current file. An item with an asset is shown anew even when the item is the same. An asset
// without an item clears the display, as does a store that is gone.
void FileDisplayController::display(const std::optional<QString>& itemId,
                                    const std::optional<QString>& assetId) {
    if (!assetId) {
        if (!itemId) {
            if (displayingItem_)
                showItem(std::nullopt, {}, 0);
            return;
        }
        if (displayingItem_ == itemId)
            return;
    } else if (!itemId) {
        showItem(std::nullopt, {}, 0);
        return;
    }
    if (store_.expired()) {
        showItem(std::nullopt, {}, 0);
        return;
    }
    const QList<DbAsset> assets = readAssets({*itemId});
    // Searches only the assets of the requested item, so an id that belongs to another item gives
    // -1 and the next choice applies.
    const auto indexOf = [&](const QString& id) {
        for (int i = 0; i < assets.size(); ++i)
            if (assets[i].id == id)
                return i;
        return -1;
    };
    // The file is chosen in this order: the asset asked for, the one remembered from before the
    // view was hidden, the first that exists on disk, and last index 0. With no asset id and three
    // assets of which the first is missing, the scan stops at index 1 with exists set to true.
    int index = assetId ? indexOf(*assetId) : -1;
    if (displayingInfoBeforeDisappear_) {
        if (index < 0 && displayingInfoBeforeDisappear_->second)
            index = indexOf(*displayingInfoBeforeDisappear_->second);
        displayingInfoBeforeDisappear_.reset();
    }
    // The file found here is not asked about again when it is shown.
    std::optional<bool> exists;
    if (index < 0)
        for (int i = 0; i < assets.size(); ++i)
            if (fileExists(assets[i].fileURL)) {
                index = i;
                exists = true;
                break;
            }
    // When no file exists, -1 becomes 0: the first asset is still shown, and without a hint its
    // existence is checked again by path.
    showItem(itemId, assets, std::max(index, 0), exists);
}

void FileDisplayController::showItem(const std::optional<QString>& itemId, const QList<DbAsset>& assets,
                                     int index) {
    showItem(itemId, assets, index, std::nullopt);
}

void FileDisplayController::showItem(const std::optional<QString>& itemId, const QList<DbAsset>& assets,
                                     int index, std::optional<bool> fileExists) {
    // Nothing is loaded into a view that cannot be seen, and the state stays as it was.
    if (!view_ || view_->isHidden() || !view_->window()->isVisible())
        return;
    // Must come first: the steps below use the placeholder, the spinner and the container's
    // layout, which do not exist before the first show.
    setUpChildViewsIfNeeded();
    // Must run before the item, assets and index change: it saves the previewer's state under the
    // id of the asset these still point to. Done later, the old file's state would be stored for
    // the new file.
    unloadPreviewer(true);
    displayingItem_ = itemId;
    displayingAssets_ = assets;
    // The upper bound is the number of assets, not the last index, so the result may point at no
    // file: with an empty list it is 0 and the placeholder appears. Code that uses the index has
    // to check it against the list first.
    displayingAssetIndex_ = std::clamp(index, 0, int(assets.size()));
    // The existence hint was found for the index passed in; if clamping moved the index, the hint
    // belongs to no shown file and is dropped.
    previewDisplayingAsset(displayingAssetIndex_ == index ? fileExists : std::nullopt);
    // Hidden and shown again within one click, the view would lay out the
    // window twice: it stays up only when the next load finished in it at once.
    if (keptView_ && !(previewerLoaded_ && displayingPreviewer_ && displayingPreviewer_->view() == keptView_))
        keptView_->hide();
    // Valid only between the unload above and this point; a leftover pointer would make a later
    // previewAsset() leave a view visible that it should hide.
    keptView_ = nullptr;
    updatePathAndToolbarSoon();
    displayingInfoBeforeDisappear_.reset();
}

void FileDisplayController::previewDisplayingAsset(std::optional<bool> fileExists) {
    if (displayingAssetIndex_ >= 0 && displayingAssetIndex_ < displayingAssets_.size()) {
        const DbAsset& asset = std::as_const(displayingAssets_)[displayingAssetIndex_];
        const QString path = asset.fileURL.toLocalFile();
        // A path without a type identifier falls through to the placeholder, as does an index
        // outside the list.
        if (const auto type = FilePreviewers::typeIdentifier(path)) {
            // With a hint the kind follows from the known answer and the type; otherwise it is
            // worked out from the path.
            const PreviewerKind kind = fileExists ? FilePreviewers::kindFor(*fileExists, *type)
                                                  : FilePreviewers::kindFor(path, *type);
            previewAsset(asset, *type, kind);
            placeholder_->hide();
            return;
        }
    }
    // The text differs between an item that has no file to show and no item at all.
    placeholder_->setText(localizedString(displayingItem_ ? QStringLiteral("filedisplay.empty.placeholder2")
                                                          : QStringLiteral("filedisplay.empty.placeholder")));
    placeholder_->show();
    // Views in the same grid cell overlap, so the placeholder has to be brought to the front.
    placeholder_->raise();
    loadingView_->hide();
}

// Starts loading one asset. It is called by previewDisplayingAsset() for a new file, and by its
// own completion callback, with the quickLook kind, when the first previewer fails. The callback
// may run before viewFile() returns or long after.
void FileDisplayController::previewAsset(const DbAsset& asset, const QString& type, PreviewerKind kind) {
    // The pool is keyed by the effective kind, so kinds that come down to the same one share a
    // single previewer.
    const PreviewerKind effective = FilePreviewers::effectiveKind(kind);
    FilePreviewController* previewer = nullptr;
    for (const Pooled& pooled : pool_)
        if (pooled.kind == effective) {
            previewer = pooled.previewer.get();
            break;
        }
    if (!previewer) {
        pool_.push_back({effective, FilePreviewers::make(effective)});
        // The raw pointer stays good as the pool grows: the pool entries may move, the previewer
        // they point to does not.
        previewer = pool_.back().previewer.get();
        previewer->view()->resize(container_->size());
        // Connected once for the pooled previewer's life; only the shown one tints.
        connect(previewer, &FilePreviewController::sidebarVisibleChanged, this, [this, previewer](bool on) {
            if (displayingPreviewer_ == previewer && !sidebarButtons_.isEmpty())
                tintButton(qobject_cast<QToolButton*>(sidebarButtons_.first()), on);
        });
        connect(previewer, &FilePreviewController::inEditModeChanged, this, [this, previewer](bool on) {
            if (displayingPreviewer_ == previewer)
                tintButton(editButton_, on);
        });
    }
    // Does nothing when showItem() has just unloaded. In the fallback the failed previewer is
    // still the displayed one, and this takes it down; as it never counted as loaded, no state is
    // saved for it.
    unloadPreviewer();
    QWidget* pv = previewer->view();
    // A view left up by showItem() is not touched, so that a load that finishes at once causes no
    // hide and show.
    if (pv != keptView_)
        previewer->hide();
    // A pooled view stays in the container, and in its layout (hidden between
    // loads): parenting it anew or taking it out of the layout at every click
    // would cost more than the rest of the click.
    if (pv->parentWidget() != container_)
        pv->setParent(container_);
    if (pv->geometry() != container_->rect())
        pv->setGeometry(container_->rect());
    auto* stack = static_cast<QGridLayout*>(container_->layout());
    if (stack->indexOf(pv) < 0)
        stack->addWidget(pv, 0, 0);
    // Everything under the container passes the filter while a load runs;
    // installed again, it comes before any filter set since.
    pv->installEventFilter(container_);
    // A filter sees only events sent to the objects it is installed on, so each child needs it
    // too, or a click on a child would get through during the load. The children are collected at
    // every load, as a view may have gained some since the last.
    for (QWidget* child : pv->findChildren<QWidget*>())
        child->installEventFilter(container_);
    container_->setAllowInteraction(false);
    // This and the next line come before viewFile(): a load that completes inside the call sets
    // the flag to true, and its callback is accepted only if the previewer is already the
    // displayed one.
    previewerLoaded_ = false;
    displayingPreviewer_ = previewer;
    if (!sidebarButtons_.isEmpty())
        tintButton(qobject_cast<QToolButton*>(sidebarButtons_.first()), previewer->sidebarVisible());
    tintButton(editButton_, previewer->inEditMode());

    // Read after the unload, which may just have stored a state for this same asset, for example
    // when its item is reloaded.
    const std::optional<QByteArray> saved = states_->state(asset.id);
    // Each load gets its own number. Say this load is 7 and fails inside viewFile(): the
    // fallback's unload makes it 8 and its load 9, so the check after the call finds that 7 is no
    // longer current and does not hide the fallback's view.
    const quint64 serial = ++loadSerial_;
    const QPointer<FileDisplayController> weak(this);
    const QPointer<FilePreviewController> weakPreviewer(previewer);
    // Asset and type are captured by value, because the lists in the controller may have been
    // replaced by the time the callback runs. The weak pointers cover a controller or previewer
    // destroyed in between.
    previewer->viewFile(asset.fileURL, type, saved, [weak, weakPreviewer, serial, asset, type](bool ok) {
        // Only the load that asked counts: a pooled previewer reused for the
        // next asset must not take an older completion as its own.
        if (!weak || !weakPreviewer || weak->loadSerial_ != serial ||
            weak->displayingPreviewer_ != weakPreviewer.data())
            return;
        if (ok) {
            weakPreviewer->show();
            weak->previewerLoaded_ = true;
            weak->container_->setAllowInteraction(true);
            weak->loadingView_->hide();
            return;
        }
        AppLog::warn(QStringLiteral("[FileDisplay] Fall back to use quickLook previewer"));
        // Taken before the fallback starts, since that unloads the previewer that holds it.
        const QString reason = weakPreviewer->failureReason();
        weak->previewAsset(asset, type, PreviewerKind::quickLook);
        // The user learns why the file shows plainly.
        if (auto* plain = qobject_cast<QuickLookPreviewer*>(weak->displayingPreviewer_);
            plain && !reason.isEmpty())
            plain->showProblem(reason);
        // The fallback may support other tools than the previewer that failed, so the toolbar's
        // buttons are worked out again.
        weak->updatePathAndToolbarSoon();
    });
    // Still loading: the view waits hidden, the spinner comes if it takes long.
    if (loadSerial_ == serial && !previewerLoaded_) {
        previewer->hide();
        loadingView_->show(0.25);
    }
}

// Saves only for a previewer that has finished loading; the state of a half-loaded one would
// overwrite a good saved one. If the previewer has no state to give, the stored one is left alone.
void FileDisplayController::cachePreviewerState() {
    if (!displayingPreviewer_ || !previewerLoaded_)
        return;
    if (displayingAssetIndex_ < 0 || displayingAssetIndex_ >= displayingAssets_.size())
        return;
    if (const auto state = displayingPreviewer_->previewState())
        states_->setState(displayingAssets_[displayingAssetIndex_].id, *state);
}

// Releases the previewer after saving its state; item, assets and index stay set.
void FileDisplayController::closeShownFile() {
    unloadPreviewer();
}

// With keepViewShown the view is left visible in keptView_, and the caller has to hide it if the
// next load does not use it, as showItem() does. Otherwise the view is hidden here.
void FileDisplayController::unloadPreviewer(bool keepViewShown) {
    if (!displayingPreviewer_)
        return;
    FilePreviewController* previewer = displayingPreviewer_;
    // A load still running belongs to nobody now, also when unload() ends it
    // as failed: its fallback would open over the next file and stay there.
    ++loadSerial_;
    // The order matters: editing ends first, then the state is saved while the file is still
    // loaded, then the file is unloaded. The previewer is still the displayed one here, so a
    // change it signals takes the tint off the edit button.
    previewer->setInEditMode(false);
    cachePreviewerState();
    previewer->unload();
    if (QWidget* pv = previewer->view()) {
        if (keepViewShown)
            keptView_ = pv;
        else
            pv->hide();
    }
    displayingPreviewer_ = nullptr;
    previewerLoaded_ = false;
}

void FileDisplayController::tintButton(QToolButton* button, bool on) {
    // Asked at every load: only a change touches the button. A tinted button
    // is the one not raised.
    if (!button || button->autoRaise() == !on)
        return;
    applyTint(button, on);
}

// Applies the look without asking whether it changed; applyTheme() needs that to recolour buttons
// that are already tinted, which tintButton() would skip. Turning the tint off sets an empty
// palette, so the button takes its colours from its surroundings again.
void FileDisplayController::applyTint(QToolButton* button, bool on) {
    button->setProperty("tinted", on);
    QPalette palette = button->palette();
    if (on) {
        const auto* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
        if (theme)
            palette.setColor(QPalette::Button, theme->library().highlight);
    }
    button->setAutoRaise(!on);
    button->setPalette(on ? palette : QPalette());
}

// Runs once, at the first show or the first showItem() that passes its check. setUpToolbar() has
// to come first, as it creates the container's layout used here and sets the flag that stops a
// second run.
void FileDisplayController::setUpChildViewsIfNeeded() {
    if (childViewInited_ || !view_)
        return;
    setUpToolbar();
    placeholder_ = new QLabel(container_);
    placeholder_->setObjectName(QStringLiteral("FileDisplayPlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    QFont font = placeholder_->font();
    font.setPixelSize(16);
    placeholder_->setFont(font);
    placeholder_->setForegroundRole(QPalette::PlaceholderText);
    loadingView_ = new DelayedLoadingView(std::nullopt, 2, container_);
    loadingView_->setFixedSize(30, 30);
    loadingView_->hide();
    auto* stack = static_cast<QGridLayout*>(container_->layout());
    // Placeholder, spinner and previewer views share cell 0, 0 and lie on top of each other;
    // hiding and showing decides which one is seen.
    stack->addWidget(placeholder_, 0, 0, Qt::AlignCenter);
    stack->addWidget(loadingView_, 0, 0, Qt::AlignCenter);
    // The cleared display.
    displayingItem_.reset();
    displayingAssets_.clear();
    displayingAssetIndex_ = 0;
    previewDisplayingAsset();
    updatePathAndToolbar();
    if (auto store = store_.lock()) {
        const QPointer<FileDisplayController> weak(this);
        // The subscription starts only with the views, so store changes cause no reads before the
        // display was first shown. The callback holds the controller weakly, as it may fire after
        // the controller is gone.
        cancelBag_.push_back(
            store->invalidateContext()
                .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
                .sink([weak](const Void&) {
                    if (weak)
                        weak->reloadIfAssetsChanged();
                }));
    }
}

// Builds the toolbar from left to right, in the order of the calls to the two local helpers, and
// then the column of toolbar, line and container.
void FileDisplayController::setUpToolbar() {
    toolbar_ = new QWidget;
    toolbar_->setObjectName(QStringLiteral("FileDisplayToolbar"));
    toolbar_->setAutoFillBackground(true);
    toolbar_->setFixedHeight(28);
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(0);
    const auto button = [&](const QString& image, const Selector& action, const QString& tip) {
        auto* b = new QToolButton(toolbar_);
        b->setObjectName(QString::fromLatin1(action));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setIcon(QIcon(QStringLiteral(":/lv/images/filedisplay/%1.svg").arg(image)));
        b->setIconSize(QSize(16, 16));
        if (!tip.isEmpty())
            b->setToolTip(localizedString(tip));
        // A click takes the same way as the registered action, so buttons, menus and shortcuts
        // cannot behave differently.
        connect(b, &QToolButton::clicked, this, [this, action] { performAction(action, ActionSender()); });
        buttons_.insert(action, b);
        row->addWidget(b, 0, Qt::AlignVCenter);
        return b;
    };
    const auto separator = [&] {
        auto* s = new ButtonSeparator;
        s->setParent(toolbar_);
        btnSeparators_.append(s);
        row->addSpacing(4);
        row->addWidget(s, 0, Qt::AlignVCenter);
        row->addSpacing(4);
        return s;
    };
    QToolButton* sidebar = button(QStringLiteral("filedisplay_sidebar"), togglePreviewSidebar,
                                  QStringLiteral("filedisplay.toolbar.sidebar"));
    QWidget* sep1 = separator();
    button(QStringLiteral("filedisplay_left"), selectPreviousFile, {});
    button(QStringLiteral("filedisplay_right"), selectNextFile, {});
    pathControl_->setParent(toolbar_);
    row->addWidget(pathControl_, 1);
    editButton_ =
        button(QStringLiteral("filedisplay_edit"), editPreview, QStringLiteral("filedisplay.toolbar.edit"));
    QToolButton* out =
        button(QStringLiteral("zoom_out"), zoomOut, QStringLiteral("filedisplay.toolbar.zoomOut"));
    QToolButton* in = button(QStringLiteral("zoom_in"), zoomIn, QStringLiteral("filedisplay.toolbar.zoomIn"));
    QToolButton* exact = button(QStringLiteral("zoom_exact"), zoomToActualSize,
                                QStringLiteral("filedisplay.toolbar.zoomExact"));
    QToolButton* fit =
        button(QStringLiteral("zoom_fullwidth"), zoomToFit, QStringLiteral("filedisplay.toolbar.zoomToFit"));
    QWidget* sep2 = separator();
    // No share picker on this desktop: the toolbar ends with the zoom group.
    toolbarAccessoryViews_ = {sidebar, sep1, editButton_, out, in, exact, fit, sep2};
    zoomButtons_ = {out, in, exact, fit, sep2};
    // The sidebar button has to stay first: the tint code takes the first entry of this list. Each
    // separator is listed with its group and disappears together with it.
    sidebarButtons_ = {sidebar, sep1};

    toolbarSeparator_ = new QWidget;
    toolbarSeparator_->setFixedHeight(1);
    toolbarSeparator_->setAutoFillBackground(true);
    auto* stack = new QGridLayout(container_);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar_);
    column->addWidget(toolbarSeparator_);
    column->addWidget(container_, 1);
    // Comes after the widgets are made and placed, since applyTheme() colours the toolbar, both
    // kinds of separator, the container and the path.
    useUITheme<LvTheme>(this, [](FileDisplayController* self, const LvTheme&) { self->applyTheme(); });
    childViewInited_ = true;
}

// Does nothing before the toolbar exists or under a theme that is not an LvTheme.
void FileDisplayController::applyTheme() {
    const auto* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
    if (!theme || !toolbar_)
        return;
    const auto colours = theme->library().fileDisplay;
    const auto paint = [](QWidget* w, const QColor& c) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, c);
        w->setPalette(p);
    };
    paint(view_, colours.background);
    paint(container_, colours.background);
    container_->setAutoFillBackground(true);
    paint(toolbar_, colours.toolbarBg);
    paint(toolbarSeparator_, colours.separator);
    for (QWidget* s : btnSeparators_)
        paint(s, colours.separator);
    QPalette fg = pathControl_->palette();
    fg.setColor(QPalette::WindowText, colours.toolbarFg);
    pathControl_->setPalette(fg);
    // A tinted button carries a copy of the highlight colour in its palette, so it has to be
    // tinted again to follow the new theme.
    for (QToolButton* button : buttons_)
        if (!button->autoRaise())
            applyTint(button, true);
}

void FileDisplayController::updatePathAndToolbarSoon() {
    // Right after the preview, still before the window paints (its update
    // request comes last in the queue); loads in one turn update them once.
    runOnceOnNextTurn(this, pathAndToolbarPosted_, [this] { updatePathAndToolbar(); });
}

// Segment 0 is the item's title and segment 1 the file's name with its icon, the same numbering
// pathMenu() uses. An item without a shown file gets the empty title as segment 1; with no item,
// or one not in the cache, the empty title is the only segment.
void FileDisplayController::updatePathAndToolbar() {
    QList<PathControl::Segment> segments;
    const auto store = store_.lock();
    std::shared_ptr<const DbItem> item;
    if (store && displayingItem_)
        item = store->documentView().snapshot()->itemCache.value(*displayingItem_);
    const auto empty = [] {
        return PathControl::Segment{localizedString(QStringLiteral("filedisplay.empty.title")), {}};
    };
    if (item) {
        segments.append({item->title(), {}});
        if (displayingAssetIndex_ >= 0 && displayingAssetIndex_ < displayingAssets_.size()) {
            const DbAsset& asset = std::as_const(displayingAssets_)[displayingAssetIndex_];
            segments.append({asset.name, fileIcon(asset.fileURL)});
        } else {
            segments.append(empty());
        }
    } else {
        segments.append(empty());
    }
    pathControl_->setSegments(segments);

    // Only the views whose state changes are touched: showing a view lays out
    // the whole window again, which was most of a row click.
    const FilePreviewController* p = displayingPreviewer_;
    // Each view needs a previewer and, if it belongs to a group, the matching ability. A previewer
    // with zoom but neither sidebar nor edit mode shows the four zoom buttons and their separator
    // and hides the rest; without a previewer all of these are hidden.
    for (QWidget* v : toolbarAccessoryViews_) {
        const bool shown = p && (p->supportsZoom() || !zoomButtons_.contains(v)) &&
                           (p->supportsSidebar() || !sidebarButtons_.contains(v)) &&
                           (p->supportsEditMode() || v != editButton_);
        if (v->isHidden() == shown)
            v->setVisible(shown);
    }
}

void FileDisplayController::reloadIfAssetsChanged() {
    const auto store = store_.lock();
    if (!store || !displayingItem_)
        return;
    const auto context = store->invalidateContext().snapshot();
    // Both must hold: the update touches the shown item, and it touches the assets attribute.
    // Other edits, such as to a title, do not restart the preview.
    if (!context->shouldInvalidateItem(*displayingItem_) ||
        !context->shouldInvalidateItemAttribute(DbDocKeyConst::itemAssets))
        return;
    // After a failed read the current file stays on screen; an empty list would wrongly show the
    // item as having no files.
    bool failed = false;
    const QList<DbAsset> assets = readAssets({*displayingItem_}, &failed);
    if (failed)
        return;
    showItem(displayingItem_, assets, displayingAssetIndex_);
}

// Steps within the shown item first and leaves it only past its first or last file. Then it walks
// the list in the step's direction, wrapping around, to the nearest item with assets.
void FileDisplayController::stepFile(int step) {
    FileDisplayDelegate* d = delegate();
    if (!d || store_.expired())
        return;
    if (displayingItem_) {
        const int next = displayingAssetIndex_ + step;
        if (next >= 0 && next < displayingAssets_.size()) {
            showItem(displayingItem_, displayingAssets_, next);
            return;
        }
    }
    const QStringList ids = d->itemListDisplay();
    const int count = int(ids.size());
    if (count == 0)
        return;
    int start = displayingItem_ ? int(ids.indexOf(*displayingItem_)) : 0;
    // An item that is shown but no longer in the list, for example filtered out, counts as being
    // at row 0.
    if (start < 0)
        start = 0;
    // Only items that have assets at all are read: a walk over many items
    // without files read every one of them, each read scanning the asset
    // records. The nearest goes alone, as it usually has files; the rest a
    // batch at a time, one query for many costing far less than one for each.
    const std::optional<QSet<QString>> withAssets = readItemsWithAssets();
    // With the set known and 600 items that have assets, the reads would cover 1, 256, 256 and 87
    // items, ending at the first batch that yields a file. With the set unknown the nearest item
    // is likely to have none, so the first read is a full batch already.
    int batchSize = withAssets ? 1 : 256;
    int visited = 0;
    while (visited < count) {
        QStringList batch;
        for (; visited < count && batch.size() < batchSize; ++visited) {
            // The double modulo keeps the index in range for negative values. With 4 items, start
            // 1 and step -1, the walk visits 0, 3, 2 and then 1: the start comes last, so a lone
            // item with files wraps around to itself.
            const QString& id = ids[((start + step * (visited + 1)) % count + count) % count];
            if (!withAssets || withAssets->contains(id))
                batch.append(id);
        }
        batchSize = 256;
        // Can only happen once the list is used up, as the loop above otherwise goes on until it
        // has an id; the outer loop then ends.
        if (batch.isEmpty())
            continue;
        bool failed = false;
        QList<DbAsset> assets = readAssets(batch, &failed);
        if (failed) {
            // One unreadable item must not hide the others: read them one by one.
            assets.clear();
            for (const QString& id : batch)
                assets.append(readAssets({id}));
        }
        // The batch is walked in its own order below, so the nearest item wins however the read
        // has ordered the assets of several items.
        QHash<QString, QList<DbAsset>> byItem;
        for (const DbAsset& asset : assets)
            byItem[asset.itemID].append(asset);
        for (const QString& id : batch) {
            const QList<DbAsset> found = byItem.value(id);
            if (found.isEmpty())
                continue;
            // Going back enters an item at its end: with three files, index 2. Going forward
            // enters at index 0.
            showItem(id, found, step < 0 ? int(found.size()) - 1 : 0);
            // Selected after showing: should the selection lead back to display(id), the item is
            // already the shown one and the file chosen here stays.
            d->selectItemRow(id);
            return;
        }
    }
}

// Moves by whole items and wraps: of 5 items, one step on from 4 gives 0 and one back from 0 gives
// 4. If the shown item is not in the list, or none is shown, a step on takes the first and a step
// back the last. Items without files are not skipped, unlike in stepFile().
void FileDisplayController::stepItem(int step) {
    FileDisplayDelegate* d = delegate();
    if (!d)
        return;
    const QStringList ids = d->itemListDisplay();
    const int count = int(ids.size());
    if (count == 0)
        return;
    const int position = displayingItem_ ? int(ids.indexOf(*displayingItem_)) : -1;
    const QString target = position >= 0 ? ids[((position + step) % count + count) % count]
                                         : (step < 0 ? ids.last() : ids.first());
    d->selectItemRow(target);
    display(target);
}

QAction* FileDisplayController::assetMenuItem(int index, const DbAsset& asset, QMenu* menu) {
    QAction* action = menu->addAction(asset.name);
    action->setIcon(fileIcon(asset.fileURL).pixmap(16, 16));
    // Stored as an int; setDisplayAssetFromMenu() rejects data of another type, such as the string
    // ids of the item menu.
    action->setData(index);
    // Only the shown entry can carry a mark: a checkable entry draws an empty
    // box in most styles.
    if (index == displayingAssetIndex_) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    connect(action, &QAction::triggered, this, [this, action] { setDisplayAssetFromMenu(action); });
    return action;
}

// Segment 1 lists the files of the shown item, segment 0 the items of the list; any other segment
// gives null, as does segment 0 without a delegate or store. The menu is a child of the view.
QMenu* FileDisplayController::pathMenu(int segment) {
    if (segment == 1) {
        auto* menu = new QMenu(view_);
        for (int i = 0; i < displayingAssets_.size(); ++i)
            assetMenuItem(i, displayingAssets_[i], menu);
        return menu;
    }
    if (segment != 0)
        return nullptr;
    FileDisplayDelegate* d = delegate();
    const auto store = store_.lock();
    if (!d || !store)
        return nullptr;
    const auto view = store->documentView().snapshot();
    auto* menu = new QMenu(view_);
    for (const QString& id : d->itemListDisplay()) {
        // An id in the list may be missing from the cache; it then gets no entry.
        const auto item = view->itemCache.value(id);
        if (!item)
            continue;
        QAction* action = menu->addAction(item->title());
        action->setData(id);
        if (displayingItem_ == id) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        connect(action, &QAction::triggered, this, [this, action] { setDisplayItemFromMenu(action); });
    }
    return menu;
}

void FileDisplayController::setDisplayAssetFromMenu(QAction* sender) {
    if (!sender || sender->data().typeId() != QMetaType::Int)
        return;
    const int index = sender->data().toInt();
    if (index == displayingAssetIndex_)
        return;
    showItem(displayingItem_, displayingAssets_, index);
}

void FileDisplayController::setDisplayItemFromMenu(QAction* sender) {
    if (!sender || sender->data().typeId() != QMetaType::QString)
        return;
    const QString id = sender->data().toString();
    // Choosing the marked entry changes nothing and, above all, does not reload the file.
    if (displayingItem_ == id)
        return;
    display(id);
    if (FileDisplayDelegate* d = delegate())
        d->selectItemRow(id);
}

// Zoom and edit need a file that has finished loading in a previewer that supports them. The other
// actions are valid whenever the view is not hidden.
bool FileDisplayController::validateAction(const Selector& action) const {
    if (!view_ || view_->isHidden())
        return false;
    const bool loaded = displayingPreviewer_ && previewerLoaded_;
    if (action == zoomIn || action == zoomOut || action == zoomToFit || action == zoomToActualSize)
        return loaded && displayingPreviewer_->supportsZoom();
    if (action == editPreview)
        return loaded && displayingPreviewer_->supportsEditMode();
    return true;
}

// Returns a decision only for the sidebar menu item, whose look the previewer sets up itself.
// Without a loaded previewer that has a sidebar, the item is disabled and loses its submenu and
// mark, which may stem from an earlier previewer. For the rest no value is returned; the edit item
// merely gets its check mark updated on the way.
std::optional<bool> FileDisplayController::validateUserInterfaceItem(const UserInterfaceItem& item) const {
    auto* action = qobject_cast<QAction*>(item.control.data());
    if (item.tag == sidebarMenuTag && action) {
        const bool on = displayingPreviewer_ && previewerLoaded_ && displayingPreviewer_->supportsSidebar();
        if (on) {
            action->setEnabled(true);
            displayingPreviewer_->configureSidebarMenuItem(action);
        } else {
            action->setEnabled(false);
            action->setMenu(nullptr);
            action->setChecked(false);
        }
        return on;
    }
    if (item.action == editPreview && action)
        action->setChecked(displayingPreviewer_ && displayingPreviewer_->inEditMode());
    return std::nullopt;
}

// The step actions are tested before the loaded check, so the user can move on while a file is
// loading or when none is shown. The others need a loaded previewer with the matching ability and
// are silently ignored without it.
void FileDisplayController::performAction(const Selector& action, const ActionSender&) {
    const bool loaded = displayingPreviewer_ && previewerLoaded_;
    if (action == selectPreviousFile)
        stepFile(-1);
    else if (action == selectNextFile)
        stepFile(1);
    else if (action == selectPreviousItem)
        stepItem(-1);
    else if (action == selectNextItem)
        stepItem(1);
    else if (!loaded)
        return;
    else if (displayingPreviewer_->supportsZoom() && action == zoomIn)
        displayingPreviewer_->zoomIn();
    else if (displayingPreviewer_->supportsZoom() && action == zoomOut)
        displayingPreviewer_->zoomOut();
    else if (displayingPreviewer_->supportsZoom() && action == zoomToActualSize)
        displayingPreviewer_->zoomToActualSize();
    else if (displayingPreviewer_->supportsZoom() && action == zoomToFit)
        displayingPreviewer_->zoomToFit();
    else if (action == togglePreviewSidebar && displayingPreviewer_->supportsSidebar())
        displayingPreviewer_->setSidebarVisible(!displayingPreviewer_->sidebarVisible());
    else if (action == editPreview && displayingPreviewer_->supportsEditMode())
        displayingPreviewer_->setInEditMode(!displayingPreviewer_->inEditMode());
}

void FileDisplayController::viewWillAppear() {
    setUpChildViewsIfNeeded();
    if (displayingInfoBeforeDisappear_) {
        // A copy, not a reference: display() resets the remembered pair while it is still using
        // both values.
        const auto [item, asset] = *displayingInfoBeforeDisappear_;
        display(item, asset);
        displayingInfoBeforeDisappear_.reset();
    }
}

// A hide event also comes when the window around the view is hidden.
void FileDisplayController::viewWillDisappear() {
    if (!view_)
        return;
    // True only if the view itself was hidden. Then the previewer is released and the display
    // cleared, with item and asset remembered for viewWillAppear(). If only a parent was hidden,
    // the file stays loaded and just its state is saved.
    if (view_->isHidden()) {
        std::optional<QString> assetId;
        if (displayingAssetIndex_ >= 0 && displayingAssetIndex_ < displayingAssets_.size())
            assetId = displayingAssets_[displayingAssetIndex_].id;
        // Has to come before the list and index are cleared, because the state is saved under the
        // id they point to.
        unloadPreviewer();
        displayingInfoBeforeDisappear_ = std::pair{displayingItem_, assetId};
        displayingItem_.reset();
        displayingAssets_.clear();
        displayingAssetIndex_ = 0;
    } else {
        cachePreviewerState();
    }
    // Last, so that the state stored in either branch is included.
    states_->save();
}

} // namespace lv

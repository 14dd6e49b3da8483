#pragma once

#include "app/previewer/FilePreviewers.h"
#include "app/window/library/ActionRegistry.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayDelegate.h"
#include "app/window/library/itemview/table/filedisplay/PreviewStateFile.h"
#include "lib/records/DbAsset.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace lv {

class DelayedLoadingView;
class FileDisplayController;
class LvDbStore;
class PathControl;

// The area the previewer's view lies in; while a previewer loads it takes the
// clicks and wheel turns itself, so that nothing reaches the previewer.
class DisplayContainer : public QWidget {
    Q_OBJECT
public:
    explicit DisplayContainer(FileDisplayController* controller, QWidget* parent = nullptr);
    bool allowInteraction() const { return allowInteraction_; }
    void setAllowInteraction(bool allow);
    // The reveal and Open With menu for the shown asset; none without one.
    QMenu* menuForAsset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPointer<FileDisplayController> controller_;
    bool allowInteraction_ = true;
};

// The pane below the item table: the attached files of one item, one at a time
// in a previewer chosen by the file's type, with a toolbar to step through
// files and items, zoom and toggle the previewer's sidebar and edit mode. Each
// file reopens with the view state it was left in. Main thread only.
class FileDisplayController : public QObject, public ActionHandler {
    Q_OBJECT
public:
    FileDisplayController(const std::shared_ptr<LvDbStore>& store, ActionRegistry* registry,
                          QObject* parent = nullptr);
    ~FileDisplayController() override;

    QWidget* view() const { return view_; }
    void setDelegate(QObject* object, FileDisplayDelegate* delegate);

    // Shows the item (and the asset, when named); no item clears the display.
    void display(const std::optional<QString>& itemId, const std::optional<QString>& assetId = std::nullopt);
    // The one place that changes what is shown.
    void showItem(const std::optional<QString>& itemId, const QList<DbAsset>& assets, int index);
    void stepFile(int step);
    // Before the library closes: lets go of the shown file, which starts
    // writing its edits; the quit waits for writes in flight.
    void closeShownFile();
    void stepItem(int step);

    // ---- state, for the toolbar, the path control and tests
    const std::optional<QString>& displayingItem() const { return displayingItem_; }
    const QList<DbAsset>& displayingAssets() const { return displayingAssets_; }
    int displayingAssetIndex() const { return displayingAssetIndex_; }
    FilePreviewController* displayingPreviewer() const { return displayingPreviewer_; }
    bool previewerLoaded() const { return previewerLoaded_; }
    DisplayContainer* displayContainer() const { return container_; }
    PathControl* pathControl() const { return pathControl_; }
    QWidget* toolbar() const { return toolbar_; }
    QLabel* placeholder() const { return placeholder_; }
    QToolButton* toolbarButton(const Selector& action) const;
    PreviewStateFile& previewStates() { return *states_; }
    std::size_t pooledPreviewerCount() const { return pool_.size(); }
    // The folder of ".filepreview" (the library's working folder).
    QString stateFolder() const;

    // ---- path menus
    QMenu* pathMenu(int segment);
    void setDisplayAssetFromMenu(QAction* sender);
    void setDisplayItemFromMenu(QAction* sender);

    // ---- ActionHandler
    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;
    std::optional<bool> validateUserInterfaceItem(const UserInterfaceItem& item) const override;
    static const QList<Selector>& actions();

    // The view's life: appearing rebuilds, disappearing keeps the states.
    void viewWillAppear();
    void viewWillDisappear();

private:
    struct Pooled {
        PreviewerKind kind;
        std::unique_ptr<FilePreviewController> previewer;
    };

    void setUpChildViewsIfNeeded();
    void setUpToolbar();
    void applyTheme();
    // fileExists: what the caller has just found about the shown file, if it asked.
    void showItem(const std::optional<QString>& itemId, const QList<DbAsset>& assets, int index,
                  std::optional<bool> fileExists);
    void previewDisplayingAsset(std::optional<bool> fileExists = std::nullopt);
    void previewAsset(const DbAsset& asset, const QString& type, PreviewerKind kind);
    // keepViewShown leaves the view up for a next load that may finish at
    // once in it; showItem hides it otherwise.
    void unloadPreviewer(bool keepViewShown = false);
    void cachePreviewerState();
    void updatePathAndToolbar();
    void updatePathAndToolbarSoon();
    void reloadIfAssetsChanged();
    void tintButton(QToolButton* button, bool on);
    void applyTint(QToolButton* button, bool on);
    QList<DbAsset> readAssets(const QStringList& itemIds, bool* failed = nullptr) const;
    // None when the store cannot say: every item is read then.
    std::optional<QSet<QString>> readItemsWithAssets() const;
    QAction* assetMenuItem(int index, const DbAsset& asset, QMenu* menu);
    FileDisplayDelegate* delegate() const { return delegateObject_ ? delegate_ : nullptr; }

    QPointer<QWidget> view_;
    std::weak_ptr<LvDbStore> store_;
    QPointer<QObject> delegateObject_;
    FileDisplayDelegate* delegate_ = nullptr;
    bool childViewInited_ = false;
    QWidget* toolbar_ = nullptr;
    QWidget* toolbarSeparator_ = nullptr;
    QList<QWidget*> btnSeparators_;
    PathControl* pathControl_ = nullptr;
    DisplayContainer* container_ = nullptr;
    QList<QWidget*> toolbarAccessoryViews_;
    QList<QWidget*> zoomButtons_;
    QList<QWidget*> sidebarButtons_;
    QToolButton* editButton_ = nullptr;
    QHash<Selector, QToolButton*> buttons_;
    std::vector<reactive::AnyCancellable> cancelBag_;

    std::optional<QString> displayingItem_;
    QList<DbAsset> displayingAssets_;
    int displayingAssetIndex_ = 0;
    std::optional<std::pair<std::optional<QString>, std::optional<QString>>> displayingInfoBeforeDisappear_;
    QLabel* placeholder_ = nullptr;
    std::vector<Pooled> pool_;
    FilePreviewController* displayingPreviewer_ = nullptr;
    bool previewerLoaded_ = false;
    QPointer<QWidget> keptView_;
    // Counts loads: a completion counts only for the load that asked for it.
    quint64 loadSerial_ = 0;
    std::unique_ptr<PreviewStateFile> states_;
    DelayedLoadingView* loadingView_ = nullptr;
    bool pathAndToolbarPosted_ = false;
};

} // namespace lv

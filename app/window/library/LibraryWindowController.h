#pragma once

#include "app/window/library/ActionRegistry.h"
#include "lib/store/AnyError.h"
#include "lib/util/EnhancedFuture.h"
#include "lib/util/Result.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QDialog;
class QMenu;

namespace lv {

class LibraryActions;
class LibraryContentController;
class LibraryDocument;
class LibraryToolbar;
class LvDbStore;
class LibraryWindowController;

// The library window; its close button and Close Window go through the
// controller's deferred close.
class LibraryWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit LibraryWindow(LibraryWindowController* controller);
    LibraryWindowController* controller() const { return controller_; }
    // The window is never narrower than 700 nor than what its panes need.
    void fitMinimumToContent();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<LibraryWindowController> controller_;
};

// The window controller of a library document: builds the window, binds it to
// the document's store, validates and answers the window's commands, and
// closes the window (a main-queue turn after editing ended) with its document.
class LibraryWindowController : public QObject {
    Q_OBJECT
public:
    enum class Action {
        toggleSidebarCustom,
        togglePanel,
        openOverviewPanel,
        openDetailPanel,
        openNotePanel,
        openPdfPanel,
        newWindowForTab,
        performClose,
    };
    struct Validation {
        bool enabled = true;
        std::optional<QString> title;
        std::optional<bool> checked;
    };

    static constexpr int minimumWidth = 700;
    static constexpr int minimumHeight = 500;
    // A window without a stored frame opens at 1200 x 760, or at 80% of the
    // screen's available area when that is smaller (never below the minimum).
    static QSize firstWindowSize(const QSize& available);
    static inline const QString frameAutosaveName = QStringLiteral("DocumentWin");

    LibraryWindowController();
    ~LibraryWindowController() override;

    LibraryWindow* window() const { return window_; }
    LibraryDocument* document() const;
    void setDocument(LibraryDocument* document);
    // The store the window is bound to; none while unbound.
    std::shared_ptr<LvDbStore> boundStore() const { return store_.lock(); }
    bool isClosing() const { return isClosing_; }

    // The launch window goes once a library's window is bound to its library.
    void closeLaunchWindow();
    void showWindow();
    // The title for a display name: only a final ".lvlib" goes.
    static QString windowTitleForDocumentDisplayName(const QString& displayName);

    Validation validateAction(Action action) const;
    void perform(Action action);
    static Selector selectorOf(Action action);

    LibraryActions* actionRegistry() const;
    LibraryToolbar* toolbar() const;
    LibraryContentController* contentController() const;

    // Sends an action as a menu item or button does: to the focused widget or
    // one of its parents when it answers, else tryToPerform(). Returns whether
    // something performed it.
    bool dispatch(const Selector& action, const ActionSender& sender = {});
    // The window's routing: the controller, then the registry when it can
    // handle the action, then the application's target.
    bool tryToPerform(const Selector& action, const ActionSender& sender = {});
    // Whether the controller itself answers the action now.
    bool respondsTo(const Selector& action) const;
    // Enabled state, and for menu items title and check mark.
    Validation validateUserInterfaceItem(const UserInterfaceItem& item) const;

    // The application's own commands, asked last (set by the application).
    using ApplicationTarget = std::function<bool(const Selector&, const ActionSender&)>;
    static ApplicationTarget& applicationTarget();
    // Their validation; none leaves an application command enabled.
    using ApplicationValidator = std::function<std::optional<Validation>(const UserInterfaceItem&)>;
    static ApplicationValidator& applicationValidator();
    // Makes the preferences window for a store; without one the command is off.
    using PreferenceWindowFactory =
        std::function<QWidget*(const std::shared_ptr<LvDbStore>&, QWidget* parent)>;
    static PreferenceWindowFactory& preferenceWindowFactory();
    // The preferences window open over this library window, if any.
    QWidget* preferenceWindow() const;
    // Opens the quick-access palette over a library window; without one the
    // command is off.
    using QuickAccessOpener = std::function<void(LibraryWindowController*)>;
    static QuickAccessOpener& quickAccessOpener();

    // Writes items into a share package at a path. Installed by the share
    // package operations; without it the share commands are off.
    using SharePackageWriter = std::function<EnhancedFuture<Void, AnyError>(
        const std::shared_ptr<LvDbStore>&, const QStringList& items, const QString& path)>;
    static SharePackageWriter& sharePackageWriter();
    // Asks where to put a share package of the items and writes it there; the
    // package is revealed once written, a failure is shown on the window.
    void exportSharePackage(const QStringList& items);

    // Makes the import sheet for a store: the files (none: the drop hint), the
    // drag operation (1 copy, 2 link, 16 move), whether to show the hint only.
    // Without a factory importing is off.
    using ImportPanelFactory =
        std::function<QDialog*(const std::shared_ptr<LvDbStore>&, const QStringList& files, int operation,
                               bool hintOnly, QWidget* parent)>;
    static ImportPanelFactory& importPanelFactory();
    // Whether the library's import is there; without it importing is off.
    static std::function<bool()>& importAvailable();
    // Opens the import sheet on its drop hint; nothing while one is open.
    void showImportPanel();
    // Switches to the notes view and asks its list for a new note; nothing
    // without a store or a notes view.
    void performAddNote();
    // Imports dropped files through the sheet; false when nothing took them
    // (no store or no importing, or a sheet already open).
    bool importFiles(const QStringList& files, int operation);
    QDialog* importPanel() const;

    // Brings a record of the window's library into view by its id: a note, an
    // attached file or an item. False when the id names none of them. While
    // the store is not ready the request waits for it (and the answer is true).
    bool showDocument(const QString& id);
    bool showDocumentFromSpotlight(const QString& id);

    // The window's close question: false defers the close by one main-queue turn.
    bool windowShouldClose();
    void closeWithChildWindows();
    // The document has closed: the window goes without asking again.
    void closeWindowForDocument();

    void saveFrame();

private:
    void configureDocument(LibraryDocument* document);
    void buildMenus();
    void applyValidation(QMenu* menu);
    void newWindowForTab();
    bool locateDocument(const QString& id, bool fromSpotlight);
    void runPendingLocate();
    void presentImportPanel();
    void showPreference();
    void startFullTextSearch();
    QAction* addMenuAction(QMenu* menu, const QString& title, const Selector& action,
                           const QKeySequence& keys = {}, bool checkable = false, int tag = 0);

    QPointer<LibraryWindow> window_;
    QPointer<LibraryDocument> document_;
    std::weak_ptr<LvDbStore> store_;
    QPointer<LibraryActions> actions_;
    QPointer<LibraryToolbar> toolbar_;
    QPointer<LibraryContentController> content_;
    QPointer<QDialog> importPanel_;
    // A locate that came before the store: (id, from desktop search).
    std::optional<std::pair<QString, bool>> pendingLocate_;
    bool isClosing_ = false;
    bool closingNow_ = false;
    friend class LibraryWindow;
};

} // namespace lv

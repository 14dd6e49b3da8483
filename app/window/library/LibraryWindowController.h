#pragma once

#include "app/window/library/ActionRegistry.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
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

protected:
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
    static inline const QString frameAutosaveName = QStringLiteral("DocumentWin");

    LibraryWindowController();
    ~LibraryWindowController() override;

    LibraryWindow* window() const { return window_; }
    LibraryDocument* document() const;
    void setDocument(LibraryDocument* document);
    // The store the window is bound to; none while unbound.
    std::shared_ptr<LvDbStore> boundStore() const { return store_.lock(); }
    bool isClosing() const { return isClosing_; }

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
    // Makes the preferences window for a store; without one the command is off.
    using PreferenceWindowFactory =
        std::function<QWidget*(const std::shared_ptr<LvDbStore>&, QWidget* parent)>;
    static PreferenceWindowFactory& preferenceWindowFactory();
    // The preferences window open over this library window, if any.
    QWidget* preferenceWindow() const;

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
    void showPreference();
    void startFullTextSearch();
    QAction* addMenuAction(QMenu* menu, const QString& title, const Selector& action,
                           const QKeySequence& keys = {}, bool checkable = false);

    QPointer<LibraryWindow> window_;
    QPointer<LibraryDocument> document_;
    std::weak_ptr<LvDbStore> store_;
    QPointer<LibraryActions> actions_;
    QPointer<LibraryToolbar> toolbar_;
    QPointer<LibraryContentController> content_;
    bool isClosing_ = false;
    bool closingNow_ = false;
    friend class LibraryWindow;
};

} // namespace lv

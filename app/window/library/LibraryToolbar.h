#pragma once

#include "app/window/library/ActionRegistry.h"
#include "platform/reactive/Cancellable.h"

#include <QHash>
#include <QPointer>
#include <QToolBar>

#include <memory>
#include <vector>

class QAbstractButton;
class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

namespace lv {

class LibraryWindowController;
class LvDbStore;

// The toolbar of a library window. Its toggles keep no state of their own:
// a click sends the command and puts the button back, and the stored value
// (store or device preferences) sets it. Buttons are enabled by the window's
// validation, run in one coalesced main-queue turn after whatever may change it.
class LibraryToolbar : public QToolBar {
    Q_OBJECT
public:
    static inline const QString identifier = QStringLiteral("LibraryWindowToolbar");
    static constexpr const char* flexibleSpace = "NSToolbarFlexibleSpaceItem";
    static constexpr const char* space = "NSToolbarSpaceItem";
    static constexpr const char* sidebarTrackingSeparator = "NSToolbarSidebarTrackingSeparatorItem";
    static constexpr const char* separatorItem = "toolbar.separator";

    // The search field and the library name control (their own headers).
    class SearchField;
    class DocumentName;

    explicit LibraryToolbar(LibraryWindowController* controller);
    ~LibraryToolbar() override;

    static QStringList defaultItemIdentifiers();
    static QStringList allowedItemIdentifiers();
    // The items shown, in order: the stored arrangement, shared by every library window.
    QStringList itemIdentifiers() const { return arrangement_; }
    void setItemIdentifiers(const QStringList& identifiers);
    // Opens the dialog that arranges the toolbar of every library window.
    void runCustomizationPalette();
    // The label of an item: its text in the "Manual" table, else the identifier.
    static QString label(const QString& identifier);

    // Binds the toggles to the store and the device preferences.
    void configure(const std::shared_ptr<LvDbStore>& store);
    // The item's view (button, panels control, search field); it exists, bound
    // to its stored state, whether or not the arrangement shows it.
    QWidget* itemView(const QString& identifier) const { return views_.value(identifier); }
    QToolButton* panelSegment(int index) const;
    // The menu form of an item (buttons and the panels control): the entry
    // shown for it in the overflow menu, its state kept like the item's own.
    QAction* menuFormRepresentation(const QString& identifier) const { return menuForms_.value(identifier); }
    // The items the toolbar has no room for, in toolbar order.
    QStringList overflowedItems() const;
    // The overflow menu of the items without room, under the overflow button.
    void showOverflowMenu();
    QMenu* overflowMenu() const { return overflowMenu_; }
    QToolButton* overflowButton() const;
    QLineEdit* searchField() const;
    void focusSearchField();

    // Asks for one validation pass on the next main-queue turn.
    void setNeedsValidation();
    void validateNow();
    // The panels control's action: the control writes its segments, its menu
    // form flips the item panel; any other sender does nothing.
    void togglePanels(QObject* sender);
    // The sidebar's width: the items after the tracking separator start there.
    void setSidebarWidth(int width);
    int validationCount() const { return validationCount_; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeItems();
    QWidget* makeItem(const QString& identifier, QWidget* parent);
    QWidget* placeItem(const QString& identifier, QWidget* parent);
    QToolButton* makeButton(const QString& identifier);
    void makeMenuForm(const QString& identifier, bool checkable);
    void forwardToggle(QObject* sender, const Selector& action);
    void setToggleState(bool on, const QString& identifier);
    void updatePanelControls(bool showSidebar, bool showTableFileDisplay, bool showPanel);
    void applyTheme();
    bool handleDoubleClick(const QPoint& position);

    QPointer<LibraryWindowController> controller_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    QHash<QString, QWidget*> views_;
    QHash<QString, QToolButton*> buttons_;
    QHash<QString, QAction*> menuForms_;
    QMenu* overflowMenu_ = nullptr;
    QWidget* sidebarSection_ = nullptr;
    QStringList arrangement_;
    QList<QAction*> entries_;
    int sidebarWidth_ = 0;
    QWidget* panels_ = nullptr;
    bool validationPending_ = false;
    int validationCount_ = 0;
    std::weak_ptr<LvDbStore> store_;
};

} // namespace lv

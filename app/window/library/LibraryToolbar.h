#pragma once

#include "app/window/library/ActionRegistry.h"
#include "platform/reactive/Cancellable.h"

#include <QHash>
#include <QPointer>
#include <QToolBar>

#include <memory>
#include <vector>

class QAbstractButton;
class QLineEdit;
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

    // The search field and the library name control (their own headers).
    class SearchField;
    class DocumentName;

    explicit LibraryToolbar(LibraryWindowController* controller);
    ~LibraryToolbar() override;

    static QStringList defaultItemIdentifiers();
    // The label of an item: its text in the "Manual" table, else the identifier.
    static QString label(const QString& identifier);

    // Binds the toggles to the store and the device preferences.
    void configure(const std::shared_ptr<LvDbStore>& store);
    // The item's view (button, panels control, search field), if present.
    QWidget* itemView(const QString& identifier) const { return views_.value(identifier); }
    QToolButton* panelSegment(int index) const;
    QLineEdit* searchField() const;
    void focusSearchField();

    // Asks for one validation pass on the next main-queue turn.
    void setNeedsValidation();
    void validateNow();
    // The sidebar's width: the items after the tracking separator start there.
    void setSidebarWidth(int width);
    int validationCount() const { return validationCount_; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void makeItems();
    QWidget* makeItem(const QString& identifier, QWidget* parent);
    QToolButton* makeButton(const QString& identifier);
    void forwardToggle(QAbstractButton* sender, const Selector& action);
    void togglePanels();
    void setToggleState(bool on, const QString& identifier);
    void updatePanelControls(bool showSidebar, bool showTableFileDisplay, bool showPanel);
    void applyTheme();
    bool handleDoubleClick(const QPoint& position);

    QPointer<LibraryWindowController> controller_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    QHash<QString, QWidget*> views_;
    QHash<QString, QToolButton*> buttons_;
    QWidget* sidebarSection_ = nullptr;
    QWidget* panels_ = nullptr;
    bool validationPending_ = false;
    int validationCount_ = 0;
    std::weak_ptr<LvDbStore> store_;
};

} // namespace lv

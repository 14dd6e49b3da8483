#pragma once

#include "app/window/library/ActionRegistry.h"
#include "lib/prefs/ExportationID.h"
#include "platform/reactive/Cancellable.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace lv {

class DbItem;
struct DocumentView;
class LvDbStore;

class ItemCommandHost;
class LibraryActions;

// The state a menu entry shows for a set of items: on when all have the mark,
// mixed when some do, off when none do.
enum class MenuState { off, on, mixed };
MenuState menuStateOf(int withMark, int total);
// Shows the state on a menu entry (mixed as a dash) and keeps it in the
// "lvMenuState" property; stateOf reads it back (off when never set).
void setMenuState(QAction* entry, MenuState state);
MenuState menuStateOfEntry(const QAction* entry);

// The item commands of a library window: the table's selectors in the window's
// registry, their validation, and the operations on a list of items that the
// context menu and the table view call with their own items. Main thread only.
class ItemTableCommands : public QObject, public ActionHandler {
    Q_OBJECT
public:
    // The panes these commands hand work to, off until they exist.
    struct Panes {
        bool notesPanel = false;   // addNoteToItem:
        bool detailEditor = false; // the context menu's edit entry
        bool assetExport = true;   // exporting attached files into a folder
        bool groupTagMenus = false; // the context menu's group and tag submenus
        // What fills those submenus as the menu opens, for the items it acts on.
        using MenuMaker = std::function<QMenu*(const std::vector<std::shared_ptr<const DbItem>>& items,
                                               const std::shared_ptr<LvDbStore>& store, QWidget* parent)>;
        MenuMaker makeGroupMenu;
        MenuMaker makeTagMenu;
    };
    static Panes& panes();

    // The registered selectors, in registration order.
    static const QList<Selector>& selectors();
    // Those that act only on a selection.
    static bool needsSelection(const Selector& action);

    explicit ItemTableCommands(ItemCommandHost* host, QObject* parent = nullptr);
    ~ItemTableCommands() override;

    // Registers every selector in the window's registry; the registrations end
    // with this object.
    void registerActions(LibraryActions* registry);

    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;
    std::optional<bool> validateUserInterfaceItem(const UserInterfaceItem& item) const override;

    // Item-list operations.
    void setReadState(const QStringList& items, MenuState current);
    void setFlagState(const QStringList& items, MenuState current);
    void rateItems(const QStringList& items, int rating);
    void archiveItemsWithConfirmation(const QStringList& items);
    void deleteItemsWithConfirmation(const QStringList& items);
    void renameAssetsWithConfirmation(const QStringList& items);
    void unarchiveItems(const QStringList& items);
    void copyCiteKey(const QStringList& items);
    void revealAssets(const QStringList& items);
    // Asks for a folder (the context "ExportAsset") and copies the items' files into it.
    void exportAssets(const QStringList& items);
    static inline const QString exportAssetContext = QStringLiteral("ExportAsset");
    // Copies each file into the folder under a free name and reveals the copies;
    // returns where they went.
    static QStringList copyAssets(const QString& folder, const QStringList& files);
    void exportItems(const QStringList& items, const std::optional<ExportationID>& format, bool copyToClipboard);
    void shareItems(const QStringList& items);
    bool canShare() const;
    void editItems();

    // A format menu: the four conversion formats, a separator, the library's
    // citation style rules. Keyed menus give them their keys.
    QMenu* makeExportFormatMenu(const Selector& action, bool keyed, const std::optional<QString>& title,
                                QWidget* parent = nullptr);
    // Where a pop-up format menu opens in the view for a pointer position:
    // inside the view, never negative.
    static QPoint popUpLocation(const QPoint& pointer, const QSize& viewSize);

    // Sends a format entry's action to the commands (menus call it).
    void sendFormatAction(const Selector& action, QAction* entry);
    // Another performer of format entries (the context menu's own actions).
    void setFormatAction(const Selector& action, std::function<void(QAction*)> perform);

    ItemCommandHost* host() const { return host_; }

signals:
    // An export or copy has finished (tests and the pop-up menus watch it).
    void exportFinished(bool succeeded);

private:
    QString itemTitleInCache(const QStringList& items) const;
    void confirmThen(const QStringList& items, const QString& oneKey, const QString& manyKey,
                     const QString& informativeKey, std::function<void(const QStringList&)> operation);
    void finishExport(const std::optional<QString>& text, const std::optional<QString>& error, bool copy,
                      QPointer<QWidget> window, const ExportationID& format);
    void popUpExportFormatMenu(const Selector& action, const QString& title);
    void locateItem(const ActionSender& sender);
    void locateNote(const ActionSender& sender);
    void locateDisplayedItem(std::shared_ptr<const ActionRequest> request);
    void locateDisplayedNote(std::shared_ptr<const ActionRequest> request);
    void addItem();
    void addNoteToItem();
    // Of the selected rows that exist: how many, how many read, how many flagged.
    struct MarkCounts {
        int rows = 0, read = 0, flagged = 0;
    };
    MarkCounts countReadAndFlagged(const QList<int>& rows) const;

    ItemCommandHost* host_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    QHash<Selector, std::function<void(QAction*)>> formatActions_;
    QPointer<QMenu> copyItemsSubMenu_;
    QPointer<QMenu> exportItemsSubMenu_;
    // Brings the marks to the current items: the rows of the items the
    // store said changed since the kept view are read again. False when that
    // cannot be told cheaply (items came or went, or many or all changed).
    bool updateChangedMarks(const DocumentView& now) const;
    void setMarks(qsizetype row, const DbItem* item) const;
    // Follows the store's item changes into markColumns_.changed.
    void watchItemChanges(const std::shared_ptr<LvDbStore>& store) const;

    // The read and flag marks row by row, made once per row list and kept up
    // with the items' changes: the menus are validated on every key press,
    // with every row possibly selected, and a lookup per selected item is too
    // slow for that.
    struct MarkColumns {
        std::shared_ptr<const DocumentView> view;
        QStringList rows;
        std::vector<std::uint8_t> marks; // bit 0 read, bit 1 flagged
        // The items changed since the marks were last brought up to date,
        // from the store's invalidations (which refresh the cached items
        // before anyone else hears of them); absent when every item may have.
        std::optional<QSet<QString>> changed = QSet<QString>();
        std::weak_ptr<LvDbStore> watched;
        reactive::AnyCancellable watch;
    };
    mutable MarkColumns markColumns_;
};

} // namespace lv

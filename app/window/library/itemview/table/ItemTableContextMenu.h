#pragma once

#include "app/component/cocoa/TrackingRatingView.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QAction;
class QMenu;
class QWidgetAction;

namespace lv {

class ItemTableCommands;


// The item table's one context menu: the entries for the item list (tag 1) or
// for the archive (tag 2), the read and flag submenu, the star row and the
// format submenus. Every entry acts on the items the menu was prepared for, not
// on the selection of the moment.
class ItemTableContextMenu : public QObject {
    Q_OBJECT
public:
    explicit ItemTableContextMenu(ItemTableCommands* commands, QObject* parent = nullptr);
    ~ItemTableContextMenu() override;

    // The menu, made once; its owner installs it as the table's row menu.
    QMenu* makeContextMenu(QWidget* parent = nullptr);
    QMenu* menu() const { return menu_; }
    // Before the menu opens on rows: records their items and the clicked row,
    // and fills the entries. Nothing without a store.
    void prepareContextMenu(const QList<int>& rows, int clickedRow);

    const QStringList& menuItemIDs() const { return menuItemIDs_; }
    int menuTargetRow() const { return menuTargetRow_; }
    // The read and flag entries for the items.
    QMenu* makeReadFlagMenu(const QStringList& items, QWidget* parent = nullptr);
    // The entry with this action (the first, or the one with the tag).
    QAction* entry(const QByteArray& action, int tag = 0) const;
    QWidgetAction* ratingEntry() const { return ratingEntry_; }
    TrackingRatingView* ratingControl() const { return ratingControl_; }

    // The menu actions, by name.
    void perform(const QByteArray& action, QAction* sender);

private:
    QPointer<ItemTableCommands> commands_;
    QPointer<QMenu> menu_;
    QWidgetAction* ratingEntry_ = nullptr;
    QPointer<TrackingRatingView> ratingControl_;
    QPointer<QWidget> ratingView_;
    QStringList menuItemIDs_;
    int menuTargetRow_ = -1;
};

} // namespace lv

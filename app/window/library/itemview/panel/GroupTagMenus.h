#pragma once

#include "lib/records/DbItem.h"
#include "lib/records/DbTag.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace lv {

class LvDbStore;
class TagMenuItemView;

using ItemList = std::vector<std::shared_ptr<const DbItem>>;

// The items the last menu built acts on.
class MenuTarget : public QObject {
    Q_OBJECT
public:
    std::weak_ptr<LvDbStore> store;
    QStringList menuItemIDs;
    void pointAt(const std::shared_ptr<LvDbStore>& store, const ItemList& items);
};

// Files the items of the last group menu built into the chosen group, or out of
// every group when all of them were in it. One for the application.
class GroupMenuTarget : public MenuTarget {
    Q_OBJECT
public:
    static GroupMenuTarget& shared();
    void toggleGroup(QAction* sender);
};

// Adds a tag to the items of the last tag menu, or removes it when all of them
// carry it; the menu stays open for the next tag. One for the application.
class TagMenuTarget : public MenuTarget {
    Q_OBJECT
public:
    static TagMenuTarget& shared();
    void toggleTag(TagMenuItemView* sender);
};

// A tag row of the tag menu: the state mark, the tag's colour and its name.
class TagMenuItemView : public QWidget {
    Q_OBJECT
public:
    enum State { off = 0, on = 1, mixed = -1 };
    TagMenuItemView(const DbTag& tag, State state, QWidget* parent = nullptr);

    const QString tagID;
    const QColor color;
    QPointer<TagMenuTarget> target;
    State state = off;
    bool isHovered = false;
    void updateCheckImage() { update(); }
    void updateColors() { update(); }
    QString title() const { return title_; }

    QSize sizeHint() const override;
    // The chip's ring: a dark colour lightened, else the colour itself in a dark
    // theme and darkened in a light one.
    static QColor ringColor(const QColor& color, bool darkTheme);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString title_;
};

// On when every item carries it, mixed when some do, off when none does (on
// for no item at all).
TagMenuItemView::State entryState(int carrying, int total);

// The group tree below the root, each group marked by its items' membership;
// a single disabled entry when the library has no group.
QMenu* makeGroupMenu(const ItemList& items, const std::shared_ptr<LvDbStore>& store,
                     QWidget* parent = nullptr);
// A row per tag in the store's order; a single disabled entry with no tag.
QMenu* makeTagMenu(const ItemList& items, const std::shared_ptr<LvDbStore>& store, QWidget* parent = nullptr);

// The selected items the library window has loaded, in selection order.
ItemList selectedItemsOf(const LvDbStore& store);

// Shows a menu built for one click with the given entry over the widget's
// top-left corner, 20 points to the left; the menu goes when it closes.
QMenu* popUpMenu(QMenu* menu, QWidget* over, QAction* at);

// Hands both menus to the item table's context menu.
void installGroupTagMenus();

} // namespace lv

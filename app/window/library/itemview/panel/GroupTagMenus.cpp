/*
 * Builds the popup menus that show and change the group and the tags of a set of items, and
 * registers them with the item table's commands. Each menu counts how many of the items carry an
 * entry and marks it accordingly. Clicks go to one shared target per kind of menu, which holds the
 * item ids and a weak store; making a menu points the target at its items, so the target serves
 * the menu made last. A group choice ends with the target cleared, while tag rows toggle in place
 * and leave it set for the next press.
 */
#include "app/window/library/itemview/panel/GroupTagMenus.h"

#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "lib/ops/ItemGrouping.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/gui/ColorHelpers.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

namespace lv {

namespace {

QColor qColor(const DbColor& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

QAction* emptyEntry(QMenu* menu, const char* key) {
    QAction* entry = menu->addAction(localizedString(QString::fromLatin1(key)));
    entry->setEnabled(false);
    return entry;
}

// Adds the children of the group in their stored order and recurses for those with children of
// their own; ids without a record are skipped. Only items directly in a group count for it: with
// two of three items in A and one in its child B, A gets 2 of 3 and B gets 1 of 3.
void fillGroupMenu(QMenu* menu, const QString& id, const QHash<QString, DbGroup>& groups,
                   const QHash<QString, int>& counts, int total) {
    const auto group = groups.constFind(id);
    if (group == groups.constEnd())
        return;
    for (const QString& childID : group->children) {
        const auto child = groups.constFind(childID);
        if (child == groups.constEnd())
            continue;
        QAction* entry;
        if (!child->children.isEmpty()) {
            // A group with children is both a submenu and a choice of its own.
            auto* sub = new QMenu(child->name, menu);
            fillGroupMenu(sub, childID, groups, counts, total);
            entry = sub->menuAction();
            menu->addMenu(sub);
        } else {
            entry = menu->addAction(child->name);
        }
        entry->setData(childID);
        setMenuState(entry, menuStateOf(counts.value(childID), total));
        // Capturing the entry is enough: it is the sender, so the connection ends when it is
        // destroyed.
        QObject::connect(entry, &QAction::triggered, &GroupMenuTarget::shared(),
                         [entry] { GroupMenuTarget::shared().toggleGroup(entry); });
    }
}

} // namespace

// For three items, 3 gives on, 1 or 2 gives mixed and 0 gives off.
TagMenuItemView::State entryState(int carrying, int total) {
    if (carrying == total)
        return TagMenuItemView::on;
    return carrying > 0 ? TagMenuItemView::mixed : TagMenuItemView::off;
}

// Replaces the previous items instead of adding to them. Keeping ids and a weak store means the
// target does not hold a library open between menus.
void MenuTarget::pointAt(const std::shared_ptr<LvDbStore>& to, const ItemList& items) {
    store = to;
    menuItemIDs.clear();
    for (const auto& item : items)
        menuItemIDs << item->id();
}

GroupMenuTarget& GroupMenuTarget::shared() {
    // Allocated once and not deleted, so menu entries and tag rows can keep its address for as
    // long as they exist.
    static auto* target = new GroupMenuTarget;
    return *target;
}

void GroupMenuTarget::toggleGroup(QAction* sender) {
    if (sender && sender->data().typeId() == QMetaType::QString) {
        const QString group = sender->data().toString();
        // Only an entry that is fully on ungroups. With two of three items in A the entry is
        // mixed, and choosing it groups all three into A.
        const bool on = menuStateOfEntry(sender) == MenuState::on;
        if (const auto s = store.lock())
            (void)(on ? ops::ungroupItems(s, menuItemIDs) : ops::groupItems(s, menuItemIDs, group));
    }
    // Cleared even when nothing was done, because choosing an entry ends the menu's use of the
    // target.
    store.reset();
    menuItemIDs.clear();
}

TagMenuTarget& TagMenuTarget::shared() {
    static auto* target = new TagMenuTarget;
    return *target;
}

void TagMenuTarget::toggleTag(TagMenuItemView* sender) {
    if (!sender)
        return;
    const auto s = store.lock();
    if (!s)
        return;
    // A mixed tag is added to all the items; it takes a second press, from on, to remove it. The
    // target keeps its ids because the menu stays open for further presses.
    const bool removing = sender->state == TagMenuItemView::on;
    const QStringList tags{sender->tagID};
    auto future = removing ? ops::removeTags(s, tags, menuItemIDs) : ops::addTags(s, tags, menuItemIDs);
    // The menu can close and delete the row before the update ends, so the row is checked again on
    // the main thread. Its state changes only after success; a failed update leaves the old mark.
    QPointer<TagMenuItemView> row(sender);
    ops::frame::onOutcome(future, [row, removing](Result<Void, AnyError> result) {
        if (!result.isSuccess())
            return;
        dispatch::DispatchQueue::main().async([row, removing] {
            if (!row)
                return;
            row->state = removing ? TagMenuItemView::off : TagMenuItemView::on;
            row->updateCheckImage();
        });
    });
}

TagMenuItemView::TagMenuItemView(const DbTag& tag, State state, QWidget* parent)
    : QWidget(parent), tagID(tag.id), color(qColor(tag.color)), state(state), title_(tag.name) {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    QFont font = QApplication::font("QMenu");
    font.setPixelSize(14);
    setFont(font);
    setToolTip(title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TagMenuItemView::sizeHint() const {
    // 38 is where the title starts and 17 the margin behind it, the same figures paintEvent()
    // uses: a title 100 pixels wide asks for 155 and is given exactly 100 to draw in.
    return QSize(38 + fontMetrics().horizontalAdvance(title_) + 17, 22);
}

// Chooses an outline that stands out from dark fills: below a brightness of 0.35 it is lighter
// than the fill in both themes. Otherwise a dark theme uses the colour itself and a light one a
// darker shade.
QColor TagMenuItemView::ringColor(const QColor& color, bool darkTheme) {
    if (brightness(color) < 0.35)
        return lighten(color, 0.5);
    return darkTheme ? color : darken(color, 0.25);
}

void TagMenuItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const bool dark = UIThemeManager::shared().currentTheme().isDarkTheme();
    if (isHovered) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 4, 4);
        painter.fillPath(background, p.color(QPalette::Highlight));
    }
    const QColor text = isHovered ? p.color(QPalette::HighlightedText) : p.color(QPalette::WindowText);
    QColor mark = isHovered ? text : (dark ? QColor(Qt::white) : p.color(QPalette::WindowText));
    if (!isHovered && !dark)
        mark.setAlphaF(0.7f);
    const double cy = height() / 2.0 + 0.5;
    painter.setPen(QPen(mark, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The check runs from x 8.5 to 18.5 and the dash from 9.5 to 17.5, left of the dot, which
    // spans 24 to 34. In the off state nothing is drawn here.
    if (state == on) {
        QPainterPath check;
        check.moveTo(5.5 + 3, cy);
        check.lineTo(5.5 + 6.5, cy + 3.5);
        check.lineTo(5.5 + 13, cy - 4);
        painter.drawPath(check);
    } else if (state == mixed) {
        painter.drawLine(QPointF(5.5 + 4, cy), QPointF(5.5 + 12, cy));
    }
    painter.setPen(QPen(isHovered ? QColor(Qt::white) : ringColor(color, dark), 1));
    painter.setBrush(color);
    painter.drawEllipse(QPointF(29, height() / 2.0), 5, 5);
    painter.setPen(text);
    painter.drawText(QRect(38, 0, width() - 38 - 17, height() - 2), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(title_, Qt::ElideRight, width() - 38 - 17));
}

void TagMenuItemView::mousePressEvent(QMouseEvent* event) {
    // The press toggles; the menu takes no part, so it stays open.
    event->accept();
    if (target)
        target->toggleTag(this);
}

void TagMenuItemView::enterEvent(QEnterEvent*) {
    isHovered = true;
    updateColors();
}

void TagMenuItemView::leaveEvent(QEvent*) {
    isHovered = false;
    updateColors();
}

QMenu* makeGroupMenu(const ItemList& items, const std::shared_ptr<LvDbStore>& store, QWidget* parent) {
    GroupMenuTarget::shared().pointAt(store, items);
    auto* menu = new QMenu(parent);
    if (store) {
        QHash<QString, int> counts;
        for (const auto& item : items)
            counts[item->group()] += 1;
        // Starts at the root group, which is itself not offered as a choice.
        fillGroupMenu(menu, DbDocIdConst::rootGroup.rawValue, store->group().snapshot()->payload, counts,
                      int(items.size()));
    }
    // Reached without a store, without a root record or without any group to list; the disabled
    // entry keeps the popup from being blank.
    if (menu->isEmpty())
        emptyEntry(menu, "table.menu.group.empty");
    return menu;
}

QMenu* makeTagMenu(const ItemList& items, const std::shared_ptr<LvDbStore>& store, QWidget* parent) {
    auto& target = TagMenuTarget::shared();
    target.pointAt(store, items);
    auto* menu = new QMenu(parent);
    if (store) {
        QHash<QString, int> counts;
        for (const auto& item : items)
            for (const QString& tag : item->tags())
                counts[tag] += 1;
        for (const DbTag& tag : store->tag().snapshot()->payload) {
            auto* entry = new QWidgetAction(menu);
            auto* row = new TagMenuItemView(tag, entryState(counts.value(tag.id), int(items.size())));
            row->target = &target;
            // The action takes ownership of the row, which is why the row is created without a
            // parent.
            entry->setDefaultWidget(row);
            menu->addAction(entry);
        }
    }
    if (menu->isEmpty())
        emptyEntry(menu, "table.menu.tag.empty");
    return menu;
}

// Follows the order of the selected ids. An id without a cached item is left out, so the result
// can be shorter than the selection.
ItemList selectedItemsOf(const LvDbStore& store) {
    ItemList items;
    const auto view = store.documentView().snapshot();
    for (const QString& id : store.transientUIState().snapshot()->selectedItems)
        if (auto item = view->itemCache.value(id))
            items.push_back(std::move(item));
    return items;
}

QMenu* popUpMenu(QMenu* menu, QWidget* over, QAction* at) {
    // The menu deletes itself on closing, so the returned pointer must not be used after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(over->mapToGlobal(QPoint(-20, 0)), at);
    return menu;
}

void installGroupTagMenus() {
    auto& panes = ItemTableCommands::panes();
    // If either maker is already set, both are left alone, so calling this again changes nothing.
    if (panes.makeGroupMenu || panes.makeTagMenu)
        return;
    panes.makeGroupMenu = &makeGroupMenu;
    panes.makeTagMenu = &makeTagMenu;
    panes.groupTagMenus = true;
}

} // namespace lv

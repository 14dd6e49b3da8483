/*
 * Shows small windows beside a widget and runs pop-up menus built from item lists. LvPopover::show
 * records the target, and updatePosition gets the frame from PopoverPlacement::place; the event
 * filter takes the same path when the target's window moves or resizes. TooltipPopover hides
 * itself through a filter on the whole application. CustomMenu fills a new ActionMenu for each
 * opening, and a chosen entry goes through performItem to the item's own action or the shared
 * callback.
 */
#include "app/component/cocoa/Popovers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace lv {

QRectF PopoverPlacement::place(const QRectF& t, const QRectF& s, const QSizeF& preferred, Alignment alignment,
                               Side side, double edge) {
    const double w = preferred.width();
    double h = preferred.height();
    const bool roomAbove = h <= t.top() - s.top() - edge;
    const bool roomBelow = t.bottom() + h + edge <= s.bottom();
    double y = 0;
    if (side == Side::top) {
        if (roomAbove)
            y = t.top() - h;
        else if (roomBelow)
            y = t.bottom();
        else {
            // With the target's top 60 below the screen's top, an edge of 10 and a height of 200,
            // 50 remain. The outer max keeps the height from going negative when the target lies
            // within the edge margin.
            h = std::max(0.0, std::min(h, t.top() - s.top() - edge));
            y = t.top() - h;
        }
    } else {
        // On a screen from 0 to 800, a target from 700 to 720 and a height of 100 with edge 10
        // would need 830 below, so the popover turns over to y = 600.
        if (roomBelow)
            y = t.bottom();
        else if (roomAbove)
            y = t.top() - h;
        else {
            h = std::max(0.0, std::min(h, s.bottom() - edge - t.bottom()));
            y = t.bottom();
        }
    }
    double x = alignment == Alignment::leading  ? t.left()
               : alignment == Alignment::center ? t.center().x() - w / 2
                                                : t.right() - w;
    // The margin counts from this screen's left edge, so that a screen left of
    // the main one keeps its popovers.
    x = std::max(x, s.left() + edge);
    return {x, y, w, h};
}

LvPopover::LvPopover(QWidget* contentView)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The placement alone sizes the popover: a window's layout would hold it at
    // the content's old minimum until its next pass, taller than the new list.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    if (contentView) {
        // The size is read before the layout takes the view over. addWidget also reparents it, so
        // the popover deletes it along with itself.
        resize(contentView->size());
        layout->addWidget(contentView);
    }
}

void LvPopover::show(const QRect& relativeTo, QWidget* of, Alignment alignment, AlignmentSide side,
                     const QSize& preferredContentSize) {
    if (of && of->window()) {
        QWidget* w = of->window();
        // The filter follows the target's window: it leaves the previous one, so moves of a window
        // no longer involved don't reach this popover.
        if (parentWindow_ != w) {
            if (parentWindow_)
                parentWindow_->removeEventFilter(this);
            w->installEventFilter(this);
            parentWindow_ = w;
        }
    }
    targetRect_ = relativeTo;
    targetView_ = of;
    alignment_ = alignment;
    alignmentSide_ = side;
    preferredContentSize_ = preferredContentSize;
    updatePosition();
    // updatePosition may have hidden the popover instead of showing it.
    if (isVisible())
        raise();
}

void LvPopover::updatePosition() {
    // windowHandle is null until the window has a native counterpart. A hidden target takes its
    // popover down with it.
    if (!targetView_ || !targetView_->isVisible() || !targetView_->window()->windowHandle() ||
        !targetView_->window()->screen()) {
        hide();
        return;
    }
    // In QRectF the bottom is top plus height, whereas QRect::bottom is one less; place relies on
    // the former to put the popover flush against the target.
    const QRectF target(QRectF(targetView_->mapToGlobal(targetRect_.topLeft()), targetRect_.size()));
    const QRectF screen = targetView_->window()->screen()->geometry();
    const QRectF frame = PopoverPlacement::place(target, screen, preferredContentSize_, alignment_,
                                                 alignmentSide_, screenEdge);
    // toAlignedRect rounds outwards so that no fraction is cut off: x 10.5 with width 100 becomes
    // 10 to 111, a width of 101.
    setGeometry(frame.toAlignedRect());
    if (!isVisible())
        QWidget::show();
}

void LvPopover::close() {
    // Without a target, a later move of the window can't bring the popover back, although the
    // filter is still installed.
    targetView_ = nullptr;
    hide();
}

bool LvPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWindow_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // A target that has since moved into another window no longer follows this one, so the
        // popover hides.
        if (targetView_ && targetView_->window() == parentWindow_)
            updatePosition();
        else if (isVisible())
            hide();
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

TooltipPopover::TooltipPopover()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      textField_(new QLabel(this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    textField_->setTextFormat(Qt::PlainText);
    textField_->move(8, 8);
    resize(300, 200);
}

TooltipPopover::~TooltipPopover() {
    qApp->removeEventFilter(this);
}

// Call this after setting tooltip and before show, which doesn't refresh the text itself.
void TooltipPopover::updateText() {
    textField_->setText(tooltip);
    textField_->adjustSize();
    const QSize fit = textField_->sizeHint();
    textField_->resize(fit);
    // The 16 is the label's offset of 8 repeated on the far side: a text of 100 by 20 gives a
    // window of 116 by 36.
    resize(fit + QSize(16, 16));
}

void TooltipPopover::show(const QRect& relativeTo, QWidget* view) {
    if (!view)
        return;
    // QRect's bottom is the last row inside the rectangle, so 1 is added: a rectangle with top 0
    // and height 20 puts the window at 20.
    move(view->mapToGlobal(relativeTo.bottomLeft()) + QPoint(0, 1));
    // Installing a filter again only moves it to the front, so repeated shows don't stack up.
    qApp->installEventFilter(this);
    QWidget::show();
}

bool TooltipPopover::eventFilter(QObject* watched, QEvent* event) {
    // The press is only observed: it hides the tooltip and still reaches the widget under the
    // pointer.
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (!geometry().contains(press->globalPosition().toPoint())) {
            hide();
            qApp->removeEventFilter(this);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

void ActionMenu::addItems(const CustomMenuItems& items) {
    for (const auto& item : items) {
        if (!item)
            continue;
        if (item->isSeparator) {
            addSeparator();
            continue;
        }
        items_.push_back(item);
        QAction* action = addAction(item->title);
        // Only an item that starts checked is checkable, so a click can't put a mark on the
        // others.
        action->setCheckable(item->isChecked);
        action->setChecked(item->isChecked);
        action->setEnabled(item->isEnabled);
        // The raw pointer serves as an identity. performItem looks it up in items_ before using
        // it, and items_ keeps the object alive.
        action->setData(QVariant::fromValue(static_cast<void*>(item.get())));
        connect(action, &QAction::triggered, this, [this, action] { performItem(action); });
    }
}

void ActionMenu::performItem(QAction* sender) {
    if (!sender)
        return;
    auto* raw = static_cast<CustomMenuItem*>(sender->data().value<void*>());
    auto it = std::find_if(items_.begin(), items_.end(), [raw](const auto& i) { return i.get() == raw; });
    if (it == items_.end())
        return;
    const auto item = *it; // the action may rebuild the menu's owner
    // An item's own action takes precedence; onItemClicked hears only of items without one.
    if (item->action)
        item->action();
    else if (onItemClicked)
        onItemClicked(*item);
}

CustomMenu::CustomMenu(std::function<CustomMenuItems()> menuItems,
                       std::function<void(const CustomMenuItem&)> onItemClicked, QPoint offset,
                       QWidget* parent)
    : QWidget(parent), popupOffset(offset), menuItems_(std::move(menuItems)),
      onItemClicked_(std::move(onItemClicked)) {
    setAttribute(Qt::WA_NoSystemBackground);
}

void CustomMenu::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the cover cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        popUp();
}

void CustomMenu::popUp() {
    if (!window() || !window()->isVisible())
        return;
    ActionMenu menu(this);
    menu.onItemClicked = onItemClicked_;
    // The items are asked for on each opening, so titles and check marks reflect the state at that
    // moment.
    menu.addItems(menuItems_ ? menuItems_() : CustomMenuItems{});
    QAction* positioning = nullptr;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator())
            continue;
        if (!positioning)
            positioning = a;
        // The first checked entry wins over the first entry: with A, a separator and a checked B,
        // B is placed at the popup point.
        if (a->isChecked()) {
            positioning = a;
            break;
        }
    }
    // The keys start from the item that sits under the pointer.
    if (positioning)
        QObject::connect(&menu, &QMenu::aboutToShow, &menu,
                         [&menu, positioning] { menu.setActiveAction(positioning); });
    // exec blocks until the menu closes, which is why the menu can live on the stack. With a null
    // action, the menu's own corner goes to the point.
    menu.exec(mapToGlobal(QPoint(0, 0)) + popupOffset, positioning);
}

} // namespace lv

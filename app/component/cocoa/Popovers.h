#pragma once

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace lv {

// Where a popover goes against its target, in screen coordinates (y grows
// downwards). It opens on the preferred side, turns over when only the other
// side has room, and is shortened when neither has; it keeps `edge` from the
// screen's edges.
struct PopoverPlacement {
    enum class Alignment { leading, center, trailing };
    enum class Side { bottom, top };
    static QRectF place(const QRectF& target, const QRectF& screen, const QSizeF& preferred, Alignment alignment,
                        Side side, double edge = 10);
};

// A borderless window that never takes focus, placed against a rectangle of a
// target widget and placed again when that widget's window moves or resizes.
// It handles no events: its owner closes it.
class LvPopover : public QWidget {
    Q_OBJECT
public:
    using Alignment = PopoverPlacement::Alignment;
    using AlignmentSide = PopoverPlacement::Side;

    explicit LvPopover(QWidget* contentView);

    void show(const QRect& relativeTo, QWidget* of, Alignment alignment, AlignmentSide side, const QSize& preferredContentSize);
    void updatePosition();
    void close();

    QWidget* targetView() const { return targetView_; }
    QSize preferredContentSize() const { return preferredContentSize_; }
    static constexpr double screenEdge = 10;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect targetRect_;
    QPointer<QWidget> targetView_;
    QPointer<QWidget> parentWindow_;
    Alignment alignment_ = Alignment::center;
    AlignmentSide alignmentSide_ = AlignmentSide::bottom;
    QSize preferredContentSize_;
};

// A short text in a small window, sized to the text, closed by a press outside it.
class TooltipPopover : public QWidget {
    Q_OBJECT
public:
    TooltipPopover();
    ~TooltipPopover() override;

    QString tooltip;
    void updateText();
    // Shows it below the rectangle of `view`.
    void show(const QRect& relativeTo, QWidget* view);
    QLabel* textField() const { return textField_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* textField_;
};

class CustomMenuItem {
public:
    CustomMenuItem(QString title, bool isEnabled, bool isChecked, QVariant value = {},
                   std::function<void()> action = {})
        : title(std::move(title)), isEnabled(isEnabled), isChecked(isChecked), value(std::move(value)),
          action(std::move(action)) {}
    static std::shared_ptr<CustomMenuItem> separator() {
        auto item = std::make_shared<CustomMenuItem>(QString(), false, false);
        item->isSeparator = true;
        return item;
    }

    QString title;
    bool isEnabled = true;
    bool isChecked = false;
    bool isSeparator = false;
    QVariant value;
    std::function<void()> action;
};
using CustomMenuItems = std::vector<std::shared_ptr<CustomMenuItem>>;

class ActionMenu : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;
    std::function<void(const CustomMenuItem&)> onItemClicked;
    void addItems(const CustomMenuItems& items);
    void performItem(QAction* sender);

private:
    std::vector<std::shared_ptr<CustomMenuItem>> items_; // kept alive while the menu is
};

// An invisible cover that opens a menu on a single click, its checked (or
// first) item placed at the cover's top-left plus popupOffset.
class CustomMenu : public QWidget {
    Q_OBJECT
public:
    CustomMenu(std::function<CustomMenuItems()> menuItems, std::function<void(const CustomMenuItem&)> onItemClicked = {},
               QPoint popupOffset = {}, QWidget* parent = nullptr);
    QPoint popupOffset;

    void popUp();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<CustomMenuItems()> menuItems_;
    std::function<void(const CustomMenuItem&)> onItemClicked_;
};

} // namespace lv

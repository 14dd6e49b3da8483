/*
 * Draws a tinted icon and turns a left press and release inside it into a call of the click
 * handler. Setters and mouse events change a few flags and ask for a repaint; paintEvent() then
 * derives the tint from the flags and the cached theme colours, which the theme callback replaces
 * when the theme changes.
 */
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "lib/prefs/UIThemeUser.h"

#include <QMouseEvent>
#include <QPainter>

namespace lv {

ItemPanelToolbarButton::ItemPanelToolbarButton(QString name, std::optional<QString> tooltip, bool selected,
                                               ClickHandler clickHandler, bool pressEffect, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), selected_(selected), pressEffect_(pressEffect),
      clickHandler_(std::move(clickHandler)) {
    setFixedSize(sizeHint());
    setTooltip(std::move(tooltip));
    panel_ = theme().library().panel; // the light theme until the manager is set up
    useUITheme<LvTheme>(this, [](ItemPanelToolbarButton* self, const LvTheme& theme) {
        self->panel_ = theme.library().panel;
        self->update();
    });
}

// Selection picks the colour pair and the press picks within it, so a selected, pressed icon takes
// buttonSelectedAlt.
QColor ItemPanelToolbarButton::iconColor(const LvThemes::LibraryWindow::Panel& panel, bool selected,
                                         bool pressedEffect) {
    if (selected)
        return pressedEffect ? panel.buttonSelectedAlt : panel.buttonSelected;
    return pressedEffect ? panel.buttonAlt : panel.button;
}

// A press changes the tint only with the press effect on; pressed_ is tracked either way, because
// the release handler needs it.
QColor ItemPanelToolbarButton::currentColor() const {
    return iconColor(panel_, selected_, pressEffect_ && pressed_);
}

void ItemPanelToolbarButton::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

void ItemPanelToolbarButton::setTooltip(std::optional<QString> tooltip) {
    setToolTip(tooltip.value_or(QString()));
}

void ItemPanelToolbarButton::setPressEffect(bool on) {
    pressEffect_ = on;
    update();
}

QSize ItemPanelToolbarButton::sizeHint() const {
    return {iconSize + 2 * padding, iconSize + 2 * padding};
}

void ItemPanelToolbarButton::setPressed(bool pressed) {
    if (pressed_ == pressed)
        return;
    pressed_ = pressed;
    update();
}

void ItemPanelToolbarButton::paintEvent(QPaintEvent*) {
    // A name such as "panel/ui_add" becomes ":/lv/images/panel/ui_add.svg"; one starting with a
    // colon is taken whole.
    const QString resource = name_.startsWith(QLatin1Char(':'))
                                 ? name_
                                 : QStringLiteral(":/lv/images/") + name_ + QStringLiteral(".svg");
    QPainter painter(this);
    // At the fixed 24 pixels this gives (24 - 16) / 2 = 4 on each axis, the padding.
    const QPointF origin((width() - iconSize) / 2.0, (height() - iconSize) / 2.0);
    painter.drawPixmap(origin, tintedSvg(resource, QSize(iconSize, iconSize), currentColor(), devicePixelRatioF()));
}

// Accepting the press makes Qt send the matching release here even when the pointer has left the
// button, so pressed_ can be reset.
void ItemPanelToolbarButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setPressed(true);
    event->accept();
}

void ItemPanelToolbarButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    // The pressed state ends before the handler runs, and also on a release outside, which cancels
    // the click.
    setPressed(false);
    event->accept();
    if (rect().contains(event->position().toPoint()) && clickHandler_) {
        // The handler gets where the release happened in the window, as menus
        // opened from the button are placed by it.
        const QPointF inWindow = mapTo(window(), event->position());
        // Kept last, so no member is touched after a handler that may have its owner rebuild the
        // toolbar.
        clickHandler_(inWindow);
    }
}

} // namespace lv

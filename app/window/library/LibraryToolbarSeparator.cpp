/*
 * Paints two small title-bar widgets in the colours of the current LvTheme. Both subscribe to
 * theme changes: the separator then asks for a new layout and repaint, and the button retints its
 * icon for its present hover state. Without an LvTheme the separator paints nothing and the button
 * keeps the icon it has.
 */
#include "app/window/library/LibraryToolbarSeparator.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/themes/LvTheme.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UIThemeUser.h"

#include <QPainter>

namespace lv {

namespace {

const LvTheme* currentTheme() {
    return dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
}

} // namespace

LibraryToolbarSeparator::LibraryToolbarSeparator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    useUITheme<LvTheme>(this, [](LibraryToolbarSeparator* self, const LvTheme&) {
        // The width follows the theme, so the layout has to ask for sizeHint() again.
        self->updateGeometry();
        self->update();
    });
}

QSize LibraryToolbarSeparator::sizeHint() const {
    const LvTheme* theme = currentTheme();
    return QSize(theme && theme->isDarkTheme() ? 2 : 1, 20);
}

void LibraryToolbarSeparator::paintEvent(QPaintEvent*) {
    const LvTheme* theme = currentTheme();
    if (!theme)
        return;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, sizeHint().width(), height()), theme->library().titlebar.separator);
}

LibraryToolbarHoverableButton::LibraryToolbarHoverableButton(const QString& image, QWidget* parent)
    : QToolButton(parent), image_(image) {
    setAutoRaise(true);
    useUITheme<LvTheme>(
        this, [](LibraryToolbarHoverableButton* self, const LvTheme&) { self->setHover(self->isHover_); });
}

void LibraryToolbarHoverableButton::setHover(bool hover) {
    // Kept even when no theme is found, so that the theme callback can later tint for the right
    // state.
    isHover_ = hover;
    const LvTheme* theme = currentTheme();
    if (!theme)
        return;
    const auto& titlebar = theme->library().titlebar;
    tint_ = hover ? titlebar.buttonFgHover : titlebar.buttonFg;
    // The tint goes into the image itself, so a new icon is made for each change.
    if (!image_.isEmpty())
        setIcon(QIcon(tintedSvg(image_, iconSize(), tint_, devicePixelRatioF())));
}

void LibraryToolbarHoverableButton::enterEvent(QEnterEvent* event) {
    QToolButton::enterEvent(event);
    setHover(true);
}

void LibraryToolbarHoverableButton::leaveEvent(QEvent* event) {
    QToolButton::leaveEvent(event);
    setHover(false);
}

} // namespace lv

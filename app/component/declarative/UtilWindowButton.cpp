/*
 * Paints a titled button from fixed style tables and takes hover and clicks from a HoverTrap laid
 * over it. The scheme chooses the style and the state chooses one of its three looks; painting,
 * size hints and the trap's area read the same style, so they agree. The trap's binding writes the
 * hover flag and repaints, while its click callback tests the enabled state before running the
 * action.
 */
#include "app/component/declarative/UtilWindowButton.h"

#include "app/component/cocoa/Palette.h"
#include "app/component/declarative/HoverTrap.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lv {

const UtilWindowButton::Style& UtilWindowButton::style(ColorScheme scheme) {
    // Both styles are built once, on first use, and then stay, so callers may hold the returned
    // reference.
    static const Style dark = [] {
        Style s;
        s.cornerRadius = 3;
        s.margin = QMargins(0, 0, 0, 0);
        s.normal = {Qt::white, color333333(), color4B4B4B(), 0};
        s.highlighted = {Qt::white, color505050(), color505050(), 0};
        s.disabled = {Qt::white, colorCCCCCC(), color4B4B4B(), 0};
        return s;
    }();
    static const Style light = [] {
        Style s;
        // Half the minimum height of 42, which makes the ends of the button half circles.
        s.cornerRadius = 21;
        s.margin = QMargins(40, 0, 40, 0);
        s.normal = {color4B4B4B(), Qt::white, color4B4B4B(), 2};
        s.highlighted = {Qt::white, color505050(), color505050(), 2};
        // The transparent stroke has alpha 0, so paintEvent() draws no outline despite the width
        // of 2.
        s.disabled = {Qt::white, colorCCCCCC(), Qt::transparent, 2};
        return s;
    }();
    return scheme == ColorScheme::dark ? dark : light;
}

const UtilWindowButton::Look& UtilWindowButton::look(const Style& style, bool isEnabled, bool isPressed,
                                                     bool isHovered) {
    if (!isEnabled)
        return style.disabled;
    if (isPressed || isHovered)
        return style.highlighted;
    return style.normal;
}

UtilWindowButton::UtilWindowButton(QString titleText, std::function<void()> action, QWidget* parent)
    : QWidget(parent), titleText_(std::move(titleText)), action_(std::move(action)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(titleText_);
    Binding<bool> hovered([this] { return isHovered_; },
                          [this](const bool& value) {
                              if (value == isHovered_)
                                  return;
                              isHovered_ = value;
                              update();
                          });
    trap_ = onEnhancedHover(this, std::move(hovered), [this] {
        if (isEnabled() && action_)
            action_();
    });
}

void UtilWindowButton::setTitleText(const QString& text) {
    titleText_ = text;
    setAccessibleName(text);
    update();
}

const UtilWindowButton::Look& UtilWindowButton::currentLook() const {
    return look(style(colorScheme(this)), isEnabled(), isPressed_, isHovered_);
}

// The margins count into the hint: the light scheme asks for 40 + 40 + 120 = 200 by 42, the dark
// one for 120 by 42.
QSize UtilWindowButton::sizeHint() const {
    const Style& s = style(colorScheme(this));
    return QSize(s.margin.left() + s.margin.right() + 120,
                 static_cast<int>(std::ceil(s.minHeight)) + s.margin.top() + s.margin.bottom());
}

QSize UtilWindowButton::minimumSizeHint() const {
    return sizeHint();
}

void UtilWindowButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        // A disabled button hears no leave: it must not stay highlighted.
        if (event->type() == QEvent::EnabledChange && !isEnabled())
            isHovered_ = false;
        // The hint depends on the scheme's margins, so the layout must ask for it again; a repaint
        // alone would keep the old size.
        updateGeometry();
        update();
    }
}

void UtilWindowButton::resizeEvent(QResizeEvent* event) {
    // The trap's event filter sees this resize first and spreads the trap over the whole button;
    // this handler runs after it and narrows the trap again. In the light scheme a button 300 wide
    // leaves a trap 220 wide, starting at x 40.
    QWidget::resizeEvent(event);
    // Hover and clicks count inside the button's shape, not in its margin.
    trap_->setGeometry(rect().marginsRemoved(style(colorScheme(this)).margin));
}

void UtilWindowButton::paintEvent(QPaintEvent*) {
    const Style& s = style(colorScheme(this));
    const Look& l = look(s, isEnabled(), isPressed_, isHovered_);
    const QRectF box = QRectF(rect()).marginsRemoved(QMarginsF(s.margin));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box, s.cornerRadius, s.cornerRadius);
    painter.fillPath(shape, l.fill);
    if (l.strokeWidth > 0 && l.stroke.alpha() > 0) {
        // The outline is drawn inwards so that its outer edge meets the edge of the fill: a stroke
        // of 2 shrinks the box by 1 on each side and the radius from 21 to 20.
        const double half = l.strokeWidth / 2;
        QPainterPath outline;
        outline.addRoundedRect(box.adjusted(half, half, -half, -half), std::max(0.0, s.cornerRadius - half),
                               std::max(0.0, s.cornerRadius - half));
        QPen pen(l.stroke, l.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawPath(outline);
    }
    QFont font = this->font();
    font.setPixelSize(s.fontPixelSize);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(l.text);
    // A title that is too wide ends in an ellipsis and keeps about 4 pixels free on either side.
    painter.drawText(box, Qt::AlignCenter, painter.fontMetrics().elidedText(titleText_, Qt::ElideRight,
                                                                          static_cast<int>(box.width()) - 8));
}

} // namespace lv

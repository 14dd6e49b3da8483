#include "app/component/noteeditor/NoteEditorToolbarViews.h"

#include "app/themes/LvTheme.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UIThemeUser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace lv {

NoteEditorToolbarButton::NoteEditorToolbarButton(const QString& image, QWidget* parent)
    : QToolButton(parent), image_(image), renderer_(image) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

void NoteEditorToolbarButton::setHover(bool hover) {
    if (hover_ == hover)
        return;
    hover_ = hover;
    update();
}

void NoteEditorToolbarButton::paintEvent(QPaintEvent*) {
    const auto* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
    if (!renderer_.isValid() || !theme)
        return; // nothing sensible to draw
    const qreal scale = devicePixelRatioF();
    // The icon's opaque pixels take the colour, the rest stays clear (source-atop).
    QImage tinted(QSize(20, 20) * scale, QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(scale);
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        renderer_.render(&painter, QRectF(0, 0, 20, 20));
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        QColor colour = hover_ ? theme->editor().toolbarButtonHighlight : theme->editor().toolbarButton;
        if (!isEnabled())
            colour.setAlphaF(colour.alphaF() * 0.35);
        painter.fillRect(QRect(0, 0, 20, 20), colour);
    }
    QPainter painter(this);
    painter.drawImage(QPoint((width() - 20) / 2, (height() - 20) / 2), tinted);
}

NoteEditorToolbarSeparator::NoteEditorToolbarSeparator(QWidget* parent)
    : BackgroundView(1.0, std::nullopt, parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    useUITheme<LvTheme>(this, [](NoteEditorToolbarSeparator* self, const LvTheme& theme) {
        self->setColor(theme.editor().toolbarSeparator);
        self->update();
    });
}

NoteEditorToolbarStackView::NoteEditorToolbarStackView(QWidget* parent)
    : QWidget(parent), layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(2);
    // Narrower room clips the row at its end instead of piling the buttons up.
    layout_->setSizeConstraint(QLayout::SetMinimumSize);
    setMouseTracking(true);
}

void NoteEditorToolbarStackView::addView(QWidget* view) {
    // Moves over a button reach the row through this filter: a button takes them itself.
    view->installEventFilter(this);
    view->setMouseTracking(true);
    if (qobject_cast<NoteEditorToolbarSeparator*>(view)) {
        layout_->addSpacing(4);
        layout_->addWidget(view);
        layout_->addSpacing(4);
    } else {
        layout_->addWidget(view);
    }
}

void NoteEditorToolbarStackView::enterEvent(QEnterEvent* event) {
    setCursor(Qt::ArrowCursor);
    QWidget::enterEvent(event);
}

void NoteEditorToolbarStackView::mouseMoveEvent(QMouseEvent* event) {
    hoverAt(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

bool NoteEditorToolbarStackView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove)
        if (auto* view = qobject_cast<QWidget*>(watched))
            hoverAt(view->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()));
    return QWidget::eventFilter(watched, event);
}

void NoteEditorToolbarStackView::hoverAt(QPoint point) {
    setCursor(Qt::ArrowCursor);
    for (QObject* child : children()) {
        auto* button = qobject_cast<NoteEditorToolbarButton*>(child);
        if (!button || !button->isVisible() || !button->geometry().contains(point))
            continue;
        if (lastHoverButton_ && lastHoverButton_ != button)
            lastHoverButton_->setHover(false);
        button->setHover(true);
        lastHoverButton_ = button;
        return;
    }
    // Over a gap the last highlight stays.
}

void NoteEditorToolbarStackView::leaveEvent(QEvent* event) {
    if (lastHoverButton_)
        lastHoverButton_->setHover(false);
    lastHoverButton_ = nullptr;
    QWidget::leaveEvent(event);
}

} // namespace lv

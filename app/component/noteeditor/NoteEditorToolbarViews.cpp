/*
 * Draws the note editor's toolbar as a row of tinted icon buttons and separators that folds into a
 * menu when it runs out of width. Views are appended in order, and the fitting step then decides
 * from their size hints which stay in the row and which are offered as actions behind the overflow
 * button. Adding a view does not refit the row, so fitting has to run afterwards. Hover is tracked
 * by the row rather than by each button: mouse moves over the children arrive through an event
 * filter, and the row lights one button at a time.
 */
#include "app/component/noteeditor/NoteEditorToolbarViews.h"

#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UIThemeUser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace lv {

NoteEditorToolbarButton::NoteEditorToolbarButton(const QString& image, QWidget* parent)
    : QToolButton(parent), image_(image), renderer_(image) {
    // Clicking a button leaves the keyboard focus where it was, so typing can go on in the text.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

void NoteEditorToolbarButton::setHover(bool hover) {
    if (hover_ == hover)
        return;
    hover_ = hover;
    update();
}

// Reads the theme at every paint, so no colour is cached in the button. The icon is tinted in an
// image of its own because source-atop on the widget would also colour the background already
// painted there.
void NoteEditorToolbarButton::paintEvent(QPaintEvent*) {
    const auto* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
    if (!renderer_.isValid() || !theme)
        return; // nothing sensible to draw
    const qreal scale = devicePixelRatioF();
    // The icon's opaque pixels take the colour, the rest stays clear (source-atop).
    QImage tinted(QSize(20, 20) * scale, QImage::Format_ARGB32_Premultiplied);
    // Lets the painter work in 20 by 20 logical units whatever the scale; at a ratio of 2 the
    // image holds 40 by 40 pixels.
    tinted.setDevicePixelRatio(scale);
    // A new QImage has undefined contents, and leftover opaque pixels would take the tint too.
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
    : QWidget(parent), layout_(new QHBoxLayout(this)),
      overflow_(
          new NoteEditorToolbarButton(QStringLiteral(":/lv/images/noteeditor/toolbarOverflow.svg"), this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(2);
    // The row keeps its buttons' size; what does not fit goes behind the last button.
    layout_->setSizeConstraint(QLayout::SetMinimumSize);
    setMouseTracking(true);
    overflow_->setObjectName(QStringLiteral("toolbarOverflow"));
    overflow_->setToolTip(localizedString(QStringLiteral("noteEditor.toolbar.more")));
    overflow_->setPopupMode(QToolButton::InstantPopup);
    overflow_->setMenu(new QMenu(overflow_));
    overflow_->installEventFilter(this);
    overflow_->setMouseTracking(true);
    overflow_->hide();
    // The overflow button enters the layout first, so that addView can insert before its index and
    // keep it last.
    layout_->addWidget(overflow_);
}

void NoteEditorToolbarStackView::addView(QWidget* view) {
    // Moves over a button reach the row through this filter: a button takes them itself.
    view->installEventFilter(this);
    view->setMouseTracking(true);
    if (qobject_cast<NoteEditorToolbarSeparator*>(view)) {
        // The separator and its room hide as one.
        auto* holder = new QWidget(this);
        auto* around = new QHBoxLayout(holder);
        around->setContentsMargins(4, 0, 4, 0);
        around->addWidget(view);
        holder->setMouseTracking(true);
        holder->installEventFilter(this);
        view = holder;
    }
    layout_->insertWidget(layout_->indexOf(overflow_), view);
    views_.push_back(view);
}

// Starting at minus one spacing counts gaps only between views. With spacing 2, three views 28
// wide need 88; at width 80 a 28 wide overflow button leaves room for 50, so one view stays and
// two move to the menu.
void NoteEditorToolbarStackView::fitTo(int width) {
    const int spacing = layout_->spacing();
    int whole = -spacing;
    for (QWidget* view : views_)
        whole += view->sizeHint().width() + spacing;
    size_t shown = views_.size();
    if (whole > width) {
        const int room = width - overflow_->sizeHint().width() - spacing;
        int used = -spacing;
        shown = 0;
        while (shown < views_.size() && used + spacing + views_[shown]->sizeHint().width() <= room)
            used += spacing + views_[shown++]->sizeHint().width();
        // A group's separator does not end the row.
        while (shown > 0 && !qobject_cast<NoteEditorToolbarButton*>(views_[shown - 1]))
            --shown;
    }
    QMenu* menu = overflow_->menu();
    // Drops the separators the menu owns; the buttons' default actions survive unless the menu is
    // their parent.
    menu->clear();
    for (size_t i = 0; i < views_.size(); ++i) {
        views_[i]->setVisible(i < shown);
        if (i < shown)
            continue;
        if (auto* button = qobject_cast<NoteEditorToolbarButton*>(views_[i]);
            button && button->defaultAction())
            menu->addAction(button->defaultAction());
        else if (!menu->isEmpty())
            menu->addSeparator();
    }
    overflow_->setVisible(shown < views_.size());
    layout_->invalidate();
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
    // The base filter returns false, so the button still receives the move itself.
    return QWidget::eventFilter(watched, event);
}

void NoteEditorToolbarStackView::hoverAt(QPoint point) {
    setCursor(Qt::ArrowCursor);
    // Hidden buttons are skipped because they keep their old geometry and could still contain the
    // point.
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

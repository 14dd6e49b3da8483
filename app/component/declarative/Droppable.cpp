/*
 * Turns Qt's drag events into questions for an EnhancedDropTarget and shows the answer. Enter and
 * move events pass a type check, go to the target as a DropInfo and come back through answer(),
 * which sets both the event's action and the highlight. A drop clears the highlight, asks for the
 * operation once more and only then has the target perform it. setDropping() alone changes
 * isDropping_, the content's blur and the message's fade, so these stay in step.
 */
#include "app/component/declarative/Droppable.h"

#include "app/themes/ThemeEnvironment.h"

#include <QDragEnterEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace lv {

namespace {
// One value for every zone in the process, so a test that sets it must empty it again or later
// zones read it too.
std::optional<Qt::KeyboardModifiers>& injectedModifiers() {
    static std::optional<Qt::KeyboardModifiers> modifiers;
    return modifiers;
}
} // namespace

// The message shown over the zone while a drag can drop.
class Droppable::Indicator final : public QWidget {
public:
    explicit Indicator(Droppable* zone) : QWidget(zone), zone_(zone) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double m = zone_->margin();
        const QRectF box = QRectF(rect()).adjusted(m, m, -m, -m);
        QColor highlight = theme().library().highlight;
        QColor fill = highlight;
        fill.setAlphaF(0.6f);
        QColor border = highlight;
        border.setAlphaF(0.9f);
        QPainterPath path;
        path.addRoundedRect(box, 2, 2);
        painter.fillPath(path, fill);
        // Drawn inside the box's edge.
        QPainterPath inner;
        // A pen 1 wide is centred on its path, so the half-point inset keeps the stroke inside the
        // box. With a margin of 4 the path runs at 4.5 and the stroke covers 4 to 5.
        inner.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter.setPen(QPen(border, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawPath(inner);
        const QRectF textBox = QRectF(rect()).adjusted(20, 0, -20, 0);
        painter.setPen(Qt::white);
        const QString shown = painter.fontMetrics().elidedText(zone_->dropDisplay(), Qt::ElideRight,
                                                                 static_cast<int>(textBox.width()));
        painter.drawText(textBox, Qt::AlignCenter, shown);
    }

private:
    Droppable* zone_;
};

// acceptedTypes_ reads target_, not the parameter, which has been moved from by then. This relies
// on target_ being declared before acceptedTypes_ in the class.
Droppable::Droppable(QWidget* content, QString dropDisplay, std::shared_ptr<EnhancedDropTarget> target,
                     double margin, QWidget* parent)
    : QWidget(parent), content_(content), dropDisplay_(std::move(dropDisplay)), target_(std::move(target)),
      margin_(margin), acceptedTypes_(target_ ? target_->acceptedTypes() : QStringList()) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    // The message is a child outside the layout, so it can lie over the content; resizeEvent() and
    // setDropping() give it its size.
    indicator_ = new Indicator(this);
    fade_ = new QGraphicsOpacityEffect(indicator_);
    fade_->setOpacity(0);
    indicator_->setGraphicsEffect(fade_);
    indicator_->hide();
    fadeAnimation_ = new QPropertyAnimation(fade_, "opacity", this);
    fadeAnimation_->setDuration(150);
    fadeAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fadeAnimation_, &QPropertyAnimation::finished, this, [this] {
        // A fade-in ends here too, with isDropping_ true, and must leave the message visible.
        if (!isDropping_)
            indicator_->hide();
    });
}

Droppable::~Droppable() = default;

void Droppable::setDropDisplay(const QString& text) {
    if (text == dropDisplay_)
        return;
    dropDisplay_ = text;
    indicator_->update();
}

void Droppable::setMargin(double margin) {
    if (margin == margin_)
        return;
    margin_ = margin;
    indicator_->update();
}

void Droppable::setModifiersForTesting(std::optional<Qt::KeyboardModifiers> modifiers) {
    injectedModifiers() = modifiers;
}

bool Droppable::offersAcceptedType(const QDropEvent* event) const {
    const QMimeData* mime = event->mimeData();
    if (!mime)
        return false;
    for (const QString& type : acceptedTypes_)
        if (mime->hasFormat(type))
            return true;
    return false;
}

// mimeData is borrowed from the event, so the result must not be kept after the handler returns.
EnhancedDropTarget::DropInfo Droppable::infoOf(const QDropEvent* event) const {
    EnhancedDropTarget::DropInfo info;
    info.mimeData = event->mimeData();
    info.destinationWindow = window();
    info.modifiers = injectedModifiers().value_or(event->modifiers());
    return info;
}

// An answer holds for one event only: the next move asks again, so a modifier pressed during the
// drag can change the operation.
void Droppable::answer(QDropEvent* event, DragOperation operation) {
    setDropping(operation != DragOperation::none);
    if (operation == DragOperation::none) {
        event->ignore();
        return;
    }
    event->setDropAction(EnhancedDropTarget::qtDropAction(operation));
    event->accept();
}

void Droppable::dragEnterEvent(QDragEnterEvent* event) {
    if (!target_ || !offersAcceptedType(event)) {
        event->ignore();
        return;
    }
    answer(event, target_->draggingEntered(infoOf(event)));
}

void Droppable::dragMoveEvent(QDragMoveEvent* event) {
    if (!target_ || !offersAcceptedType(event)) {
        event->ignore();
        return;
    }
    answer(event, target_->draggingUpdated(infoOf(event)));
}

void Droppable::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    setDropping(false);
}

// Qt sends no leave event after a drop, so the highlight must be ended here.
void Droppable::dropEvent(QDropEvent* event) {
    // The highlight goes before the records are handled.
    setDropping(false);
    if (!target_ || !offersAcceptedType(event)) {
        event->ignore();
        return;
    }
    const EnhancedDropTarget::DropInfo info = infoOf(event);
    const DragOperation operation = target_->draggingUpdated(info);
    if (operation == DragOperation::none || !target_->performDrop(info)) {
        event->ignore();
        return;
    }
    event->setDropAction(EnhancedDropTarget::qtDropAction(operation));
    event->accept();
}

void Droppable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    indicator_->setGeometry(rect());
}

// Each accepted move ends up here. Without the early return every one would build a new blur,
// restart the fade and emit droppingChanged.
void Droppable::setDropping(bool dropping) {
    if (dropping == isDropping_)
        return;
    isDropping_ = dropping;
    if (dropping) {
        auto* blur = new QGraphicsBlurEffect(content_);
        blur->setBlurRadius(3);
        // The widget owns its effect: the blur is handed over here and deleted by the nullptr
        // below.
        content_->setGraphicsEffect(blur);
        indicator_->setGeometry(rect());
        indicator_->raise();
        indicator_->show();
    } else {
        content_->setGraphicsEffect(nullptr);
    }
    fadeAnimation_->stop();
    // Starting at the current opacity avoids a jump when a fade is cut short: a drag that leaves
    // at 0.4 fades from 0.4 to 0.
    fadeAnimation_->setStartValue(fade_->opacity());
    fadeAnimation_->setEndValue(dropping ? 1.0 : 0.0);
    fadeAnimation_->start();
    emit droppingChanged(dropping);
}

} // namespace lv

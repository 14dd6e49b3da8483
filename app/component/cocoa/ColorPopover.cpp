/*
 * Lets a single shared popup edit a colour for whichever caller opens it. The caller supplies the
 * colour or binding, the stream and the alpha choice, then shows it; changes in the embedded
 * picker go through picked() to the binding and the stream. Hiding runs reset(), so the binding,
 * stream and alpha choice must be set up again before the next showing, while color_ keeps its
 * last value.
 */
#include "app/component/cocoa/ColorPopover.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace lv {

ColorPopover& ColorPopover::shared() {
    // Built once on the main thread, kept for the life of the process.
    static ColorPopover* popover = new ColorPopover();
    return *popover;
}

ColorPopover::ColorPopover() : QWidget(nullptr, Qt::Popup) {
    setObjectName(QStringLiteral("ColorPopover"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    picker_ = new QColorDialog(this);
    // A dialog is a top-level window by default; plain widget flags let the layout embed it.
    picker_->setWindowFlags(Qt::Widget);
    picker_->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog |
                        QColorDialog::ShowAlphaChannel);
    picker_->setCurrentColor(Qt::white);
    layout->addWidget(picker_);
    // Connected after the initial white is set, so that white is not reported as a pick.
    connect(picker_, &QColorDialog::currentColorChanged, this, [this](const QColor& c) { picked(c); });
}

reactive::AnyPublisher<QColor, reactive::Never> ColorPopover::colorPublisher() {
    if (colorSubject_)
        colorSubject_->send(reactive::Completion<reactive::Never>::finished());
    colorSubject_.emplace();
    return colorSubject_->eraseToAnyPublisher();
}

void ColorPopover::setColorBinding(std::optional<Binding<QColor>> binding) {
    if (binding)
        color_ = binding->get();
    colorBinding_ = std::move(binding);
}

void ColorPopover::setShowAlpha(bool show) {
    showAlpha_ = show;
    picker_->setOption(QColorDialog::ShowAlphaChannel, show);
}

void ColorPopover::reset() {
    if (colorSubject_) {
        colorSubject_->send(reactive::Completion<reactive::Never>::finished());
        colorSubject_.reset();
    }
    colorBinding_.reset();
    showAlpha_ = true;
    picker_->setOption(QColorDialog::ShowAlphaChannel, true);
}

void ColorPopover::picked(const QColor& color) {
    if (selecting_ || !color.isValid())
        return;
    // QColor equality also compares the colour spec, so receivers always get RGB, even for an HSV
    // pick.
    const QColor rgb = color.toRgb();
    color_ = rgb;
    if (colorBinding_)
        colorBinding_->set(rgb);
    if (colorSubject_)
        colorSubject_->send(rgb);
}

void ColorPopover::selectCurrentColor() {
    if (!color_)
        return;
    // The picker signals this change too; the flag makes picked() drop it, or opening would write
    // to the binding.
    selecting_ = true;
    picker_->setCurrentColor(*color_);
    selecting_ = false;
}

void ColorPopover::showBeside(QWidget* anchor) {
    if (!anchor) {
        showAt(QCursor::pos());
        return;
    }
    QPoint below = anchor->mapToGlobal(QPoint(0, anchor->height()));
    adjustSize();
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // With the screen bottom at 1079, an anchor spanning 870 to 900 and a height of 400, 1300
        // does not fit, so the top moves to 470.
        if (below.y() + height() > area.bottom())
            below.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height());
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires; a popover wider than the screen starts at its left edge.
        below.setX(std::clamp(below.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    showAt(below);
}

void ColorPopover::showAt(const QPoint& globalTopLeft) {
    selectCurrentColor();
    adjustSize();
    move(globalTopLeft);
    show();
}

void ColorPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    reset();
}

} // namespace lv

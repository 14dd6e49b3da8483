/*
 * Shows the page indicator at full opacity on each update and lets a debounced animation fade it.
 * One opacity effect carries both states, so the widget is transparent between updates and not
 * hidden. Text and width come from PDFReaderRules, and the badge sizes and places itself against
 * its parent each time.
 */
#include "app/previewer/pdf/PDFPageIndexView.h"

#include "app/previewer/pdf/PDFReaderRules.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>

namespace lv {

PDFPageIndexView::PDFPageIndexView(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), opacity_(new QGraphicsOpacityEffect(this)),
      fade_(new QPropertyAnimation(opacity_, "opacity", this)),
      autoHideDebouncer_(Debouncer::seconds(1, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())) {
    QFont font = label_->font();
    font.setPixelSize(14);
    label_->setFont(font);
    label_->setForegroundRole(QPalette::PlaceholderText);
    label_->setAlignment(Qt::AlignCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    opacity_->setOpacity(0);
    setGraphicsEffect(opacity_);
    // At opacity 0 the badge still lies over the pages, so clicks have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    fade_->setDuration(250);
    fade_->setEndValue(0.0);
}

QString PDFPageIndexView::text() const {
    return label_->text();
}

double PDFPageIndexView::opacity() const {
    return opacity_->opacity();
}

QSize PDFPageIndexView::sizeHint() const {
    return {PDFReaderRules::pageIndicatorWidth(label_->text()), label_->sizeHint().height() + 12};
}

void PDFPageIndexView::update(int index, int count) {
    const auto text = PDFReaderRules::pageIndicatorText(index, count);
    // Without a text the badge stays as it is, a running fade included.
    if (!text)
        return;
    label_->setText(*text);
    updateGeometry();
    resize(sizeHint());
    // A fade still running would overwrite the full opacity set next.
    fade_->stop();
    opacity_->setOpacity(1);
    QPointer<PDFPageIndexView> self(this);
    autoHideDebouncer_.run([self] {
        if (!self)
            return;
        self->fade_->setStartValue(self->opacity_->opacity());
        self->fade_->start();
    });
    // Keeps 15 pixels to the parent's right and lower edges: a badge 60 wide in a parent 800 wide
    // starts at x = 725.
    if (parentWidget())
        move(parentWidget()->width() - width() - 15, parentWidget()->height() - height() - 15);
}

void PDFPageIndexView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.85f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(rect(), 2, 2);
}

} // namespace lv

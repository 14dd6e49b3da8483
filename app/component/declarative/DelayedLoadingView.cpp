/*
 * Shows a spinner after a delay unless hidden first. show() queues one work item, and its presence
 * in delayWork_ makes further calls do nothing, even once the spinner is visible. hide() cancels
 * and clears it, which allows the next show().
 */
#include "app/component/declarative/DelayedLoadingView.h"

#include "app/component/declarative/Spinner.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cmath>

namespace lv {

DelayedLoadingView::DelayedLoadingView(std::optional<QColor> color, double lineWidth, QWidget* parent)
    : QWidget(parent), lineWidth_(lineWidth), color_(std::move(color)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget::hide();
}

void DelayedLoadingView::show(double after, std::function<void()> completion) {
    if (delayWork_)
        return;
    constexpr double day = 86400;
    // NaN and negative delays become zero and long ones are cut to a day, which keeps the integer
    // conversion in range.
    const double seconds = std::isnan(after) || after < 0 ? 0 : std::min(after, day);
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    // The view may be destroyed before the delay ends; the item then does nothing, and completion
    // is not called.
    QPointer<DelayedLoadingView> weak(this);
    dispatch::DispatchWorkItem item([weak, completion = std::move(completion)] {
        if (!weak)
            return;
        weak->spinner_ = new Spinner(weak->color_, weak->lineWidth_, weak);
        weak->spinner_->setGeometry(weak->rect());
        weak->spinner_->show();
        weak->QWidget::show();
        if (completion)
            completion();
    });
    delayWork_ = item;
    dispatch::DispatchQueue::main().asyncAfter(delay, item);
}

void DelayedLoadingView::hide() {
    if (delayWork_)
        delayWork_->cancel();
    delayWork_.reset();
    if (!isHidden()) {
        delete spinner_.data();
        QWidget::hide();
    }
}

void DelayedLoadingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (spinner_)
        spinner_->setGeometry(rect());
}

} // namespace lv

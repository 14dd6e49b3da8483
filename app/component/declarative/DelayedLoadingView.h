#pragma once

#include "platform/dispatch/DispatchWorkItem.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace lv {

class Spinner;

// Stays hidden and shows a Spinner only once a delay has passed, so that work
// which ends quickly never flashes a ring. show(after) while a show is pending or
// showing does nothing (its completion is dropped); hide() cancels a pending show
// and removes a shown ring, whose timer stops with it.
class DelayedLoadingView : public QWidget {
    Q_OBJECT
public:
    DelayedLoadingView(std::optional<QColor> color, double lineWidth, QWidget* parent = nullptr);

    double lineWidth() const { return lineWidth_; }
    std::optional<QColor> color() const { return color_; }

    // Seconds; a delay that is negative or not a number counts as 0, one beyond a
    // day as a day.
    void show(double after, std::function<void()> completion = {});
    void hide();

    bool isPending() const { return delayWork_.has_value() && !spinner_; }
    Spinner* spinner() const { return spinner_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    double lineWidth_;
    std::optional<QColor> color_;
    std::optional<dispatch::DispatchWorkItem> delayWork_;
    QPointer<Spinner> spinner_;
};

} // namespace lv

#pragma once

#include <QScrollArea>

#include <optional>

namespace lv {

// A scroll area whose wheel handling follows its mode: never (the wheel goes
// to the enclosing view), always, or only when the content is larger.
class LvScrollView : public QScrollArea {
    Q_OBJECT
public:
    enum class ScrollMode { disabled, enabled, automatic };

    explicit LvScrollView(QWidget* parent = nullptr);

    ScrollMode scrollMode() const { return scrollMode_; }
    void setScrollMode(ScrollMode mode) { scrollMode_ = mode; }

    // Whether a wheel event scrolls this view: for `automatic`, when the
    // content, rounded to whole points, is taller or wider than the view.
    static bool scrollsByWheel(ScrollMode mode, const std::optional<QSizeF>& document, const QSizeF& bounds);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    ScrollMode scrollMode_ = ScrollMode::enabled;
};

} // namespace lv

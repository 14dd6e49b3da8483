#pragma once

#include "app/util/Binding.h"

#include <QWidget>

#include <functional>

namespace lv {

// A transparent layer over a widget that reports the pointer: one true on entry,
// one false on exit, and runs the click action on the release of a press begun in
// it (wherever the release happens). It draws nothing.
class HoverTrap : public QWidget {
    Q_OBJECT
public:
    HoverTrap(QWidget* content, Binding<bool> binding, std::function<void()> clickAction);

    void setBinding(Binding<bool> binding) { binding_ = std::move(binding); }
    void setClickAction(std::function<void()> action) { clickAction_ = std::move(action); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Binding<bool> binding_;
    std::function<void()> clickAction_;
    bool pressed_ = false;
    bool hovered_ = false;
};

// Lays a HoverTrap over `content`, bound to a hover state.
HoverTrap* onEnhancedHover(QWidget* content, Binding<bool> binding, std::function<void()> clickAction = {});
// The same with an action told true on entry and false on exit; nothing is stored.
HoverTrap* onEnhancedHover(QWidget* content, std::function<void(bool)> action,
                           std::function<void()> clickAction = {});

} // namespace lv

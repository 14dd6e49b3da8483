#pragma once

#include "app/component/declarative/ColorScheme.h"

#include <QColor>
#include <QMargins>
#include <QWidget>

#include <functional>

namespace lv {

class HoverTrap;

// The large full-width button of the small utility windows (the launch window):
// a capsule outlined in dark grey in the light scheme, a dark rectangle with small
// corners in the dark scheme, highlighted while the pointer is over it. A click
// runs the action while the button is enabled.
class UtilWindowButton : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor text;
        QColor fill;
        QColor stroke;
        double strokeWidth = 0;
    };
    struct Style {
        double cornerRadius = 0;
        double minHeight = 42;
        int fontPixelSize = 16;
        QMargins margin; // left = leading, right = trailing
        Look normal;
        Look highlighted;
        Look disabled;
    };
    static const Style& style(ColorScheme scheme);
    // The look at one moment: disabled wins, then pressed or hovered.
    static const Look& look(const Style& style, bool isEnabled, bool isPressed, bool isHovered);

    UtilWindowButton(QString titleText, std::function<void()> action, QWidget* parent = nullptr);

    QString titleText() const { return titleText_; }
    void setTitleText(const QString& text);
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    bool isHovered() const { return isHovered_; }
    const Look& currentLook() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString titleText_;
    std::function<void()> action_;
    bool isPressed_ = false; // nothing sets it: the hover look serves
    bool isHovered_ = false;
    HoverTrap* trap_;
};

} // namespace lv

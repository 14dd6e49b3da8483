#pragma once

#include "app/themes/LvThemes.h"

#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace lv {

// The small icon button of the item panel's toolbars: a 16-pixel template
// icon tinted from the theme, padded by 4 pixels, with a second tint while it is
// pressed. The handler runs on a release inside the button.
class ItemPanelToolbarButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int iconSize = 16;
    static constexpr int padding = 4;
    using ClickHandler = std::function<void(QPointF windowLocation)>;

    // name: an SVG under ":/lv/images/" (without ".svg"), or a full resource path.
    explicit ItemPanelToolbarButton(QString name, std::optional<QString> tooltip = std::nullopt,
                                    bool selected = false, ClickHandler clickHandler = {},
                                    bool pressEffect = true, QWidget* parent = nullptr);

    // The icon's colour for the panel colours and the state.
    static QColor iconColor(const LvThemes::LibraryWindow::Panel& panel, bool selected, bool pressedEffect);

    const QString& name() const { return name_; }
    bool isSelected() const { return selected_; }
    bool isPressed() const { return pressed_; }
    bool pressEffect() const { return pressEffect_; }
    void setSelected(bool selected);
    void setTooltip(std::optional<QString> tooltip);
    void setClickHandler(ClickHandler handler) { clickHandler_ = std::move(handler); }
    void setPressEffect(bool on);
    // The colour the icon is drawn in now.
    QColor currentColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setPressed(bool pressed);

    QString name_;
    bool selected_ = false;
    bool pressEffect_ = true;
    bool pressed_ = false;
    ClickHandler clickHandler_;
    LvThemes::LibraryWindow::Panel panel_;
};

} // namespace lv

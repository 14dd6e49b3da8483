#pragma once

#include <QColor>
#include <QList>
#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace lv {

// A flat coloured surface (toolbar background, separator line, list or header
// background): fills its bounds less `insets`, with rounded corners when
// `cornerRadius` has values, and optionally holds its own width and height.
class BackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundView(std::optional<double> width = std::nullopt, std::optional<double> height = std::nullopt,
                            QWidget* parent = nullptr);

    std::optional<double> width() const { return width_; }
    void setWidth(std::optional<double> width);
    std::optional<double> height() const { return height_; }
    void setHeight(std::optional<double> height);
    // The fixed size held while width (height) is set; none otherwise.
    std::optional<double> widthConstraint() const { return widthConstraint_; }
    std::optional<double> heightConstraint() const { return heightConstraint_; }

    // top, left, bottom, right as QMarginsF's top, left, bottom, right.
    QMarginsF insets() const { return insets_; }
    void setInsets(const QMarginsF& insets);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // Top-left, top-right, bottom-right, bottom-left; see roundedRectPath.
    QList<double> cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(const QList<double>& cornerRadius);

    // Built by the last layout pass.
    std::optional<QPainterPath> bezierPath() const { return bezierPath_; }
    QRectF contentBounds() const { return contentBounds_; }

    QSize sizeHint() const override;

protected:
    void updateWidthConstraint();
    void updateHeightConstraint();
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutContent();

    std::optional<double> widthConstraint_;
    std::optional<double> width_;
    std::optional<double> heightConstraint_;
    std::optional<double> height_;
    QMarginsF insets_;
    QColor color_ = Qt::transparent;
    QList<double> cornerRadius_;
    std::optional<QPainterPath> bezierPath_;
    QRectF contentBounds_;
};

} // namespace lv

#pragma once

#include <QToolButton>

namespace lv {

// A thin upright line in the title bar's separator colour: 2 px wide under a
// dark theme, 1 px otherwise, 20 px high.
class LibraryToolbarSeparator : public QWidget {
public:
    explicit LibraryToolbarSeparator(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A title-bar button whose image takes the theme's hover colour while the
// pointer is over it.
class LibraryToolbarHoverableButton : public QToolButton {
public:
    // `image`: the resource of a template image (drawn in the tint).
    LibraryToolbarHoverableButton(const QString& image, QWidget* parent = nullptr);
    bool isHover() const { return isHover_; }
    QColor tint() const { return tint_; }
    void setHover(bool hover);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString image_;
    QColor tint_;
    bool isHover_ = false;
};

} // namespace lv

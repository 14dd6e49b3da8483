#pragma once

// The views of the editor's formatting toolbar: the row that highlights the
// button under the pointer, the buttons drawing their icons in the theme's
// editor colours, and the thin separators between groups.

#include "app/component/cocoa/BackgroundView.h"

#include <QPointer>
#include <QSvgRenderer>
#include <QToolButton>
#include <QWidget>

#include <vector>

class QHBoxLayout;

namespace lv {

// Takes its action's state and tool tip; its image is its own.
class NoteEditorToolbarButton : public QToolButton {
    Q_OBJECT
public:
    // The image: an SVG file or resource, drawn as a mask.
    explicit NoteEditorToolbarButton(const QString& image, QWidget* parent = nullptr);
    const QString& image() const { return image_; }
    QSize sizeHint() const override { return {26, 26}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool isHover() const { return hover_; }
    void setHover(bool hover);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString image_;
    QSvgRenderer renderer_; // read once: a hover repaints every button it crosses
    bool hover_ = false;
};

class NoteEditorToolbarSeparator : public BackgroundView {
    Q_OBJECT
public:
    explicit NoteEditorToolbarSeparator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {1, 16}; }
};

class NoteEditorToolbarStackView : public QWidget {
    Q_OBJECT
public:
    explicit NoteEditorToolbarStackView(QWidget* parent = nullptr);
    void addView(QWidget* view);
    // The views that do not fit the width hide behind a last button whose menu
    // offers their actions; with room enough all show and that button hides.
    void fitTo(int width);
    NoteEditorToolbarButton* overflowButton() const { return overflow_; }
    // The button showing the hover state, if any.
    NoteEditorToolbarButton* lastHoverButton() const { return lastHoverButton_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hoverAt(QPoint point);
    QHBoxLayout* layout_;
    std::vector<QWidget*> views_;
    NoteEditorToolbarButton* overflow_;
    QPointer<NoteEditorToolbarButton> lastHoverButton_;
};

} // namespace lv

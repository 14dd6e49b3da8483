#pragma once

#include "app/previewer/pdf/PDFHighlightEditing.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QTextEdit;
class QToolButton;

namespace lv {

class LvPopover;

// The eight handles around the active note: a child of the page view's
// viewport, placed in document coordinates (the viewport's plus the scroll
// offset). A drag reports (start rectangle, current one, still dragging),
// each computed from the press position; it never changes the annotation.
class ResizerControl : public QWidget {
    Q_OBJECT
public:
    explicit ResizerControl(QWidget* parent = nullptr);

    void setContentRect(const std::optional<QRectF>& content, double scale);
    QRectF contentRect() const { return content_; }
    double scale() const { return scale_; }
    // Places the control for the viewport's scroll offset.
    void setScrollOffset(const QPointF& offset);
    const PDFResizerGeometry::Layout& geometry() const { return layout_; }

    // A press forwarded by the page view: always a move.
    void beginDrag(const QPointF& globalPosition, bool move);
    void dragTo(const QPointF& globalPosition, bool finished);
    bool isDragging() const { return part_.has_value(); }

signals:
    void frameChanged(const QRectF& old, const QRectF& current, bool resizing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void place();
    void updateCursor(const QPointF& point);

    QRectF content_;
    double scale_ = 1;
    QPointF offset_;
    PDFResizerGeometry::Layout layout_;
    std::optional<int> part_;
    QPointF pressAt_;
    QRectF startRect_;
    bool reported_ = false;
};

// A note's text beside it: editable in a popup (a click elsewhere closes it
// and the text goes to the note once), or read-only in a popover that never
// takes the focus. Its delete button asks the page view to delete the note.
class TextPopover : public QObject {
    Q_OBJECT
public:
    TextPopover();
    ~TextPopover() override;

    // `anchor` is in `of`'s coordinates.
    void show(const QRect& anchor, QWidget* of, const pdf::PDFAnnotation& annotation, bool editable);
    void close();
    bool isShown() const;
    const std::optional<pdf::PDFAnnotation>& annotation() const { return model_.annotation(); }
    QTextEdit* textView() const { return text_; }
    QWidget* popup() const { return popup_; }
    QToolButton* deleteButton() const { return delete_; }

    // The text to put in the note it was shown for, once per closing.
    std::function<void(const pdf::PDFAnnotation& annotation, const QString& text)> textChanged;

signals:
    void deleteAction();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closed();

    PDFTextPopoverModel model_;
    QWidget* popup_ = nullptr;
    QTextEdit* text_ = nullptr;
    QToolButton* delete_ = nullptr;
    LvPopover* preview_ = nullptr;
    QTextEdit* previewText_ = nullptr;
    bool closing_ = false;
};

// The colour well and the four markup kinds over a mark or a fresh
// selection, in a popup; closing it sends the one update.
class HighlightPopover : public QWidget {
    Q_OBJECT
public:
    explicit HighlightPopover(PDFHighlightEditing& editing);

    void show(const QRect& anchor, QWidget* of, const std::optional<pdf::PDFAnnotation>& annotation,
              const std::vector<pdf::PDFPageSelection>& selection);
    bool isShown() const { return isVisible(); }
    QToolButton* kindButton(int index) const { return buttons_[size_t(index)]; }
    QWidget* colorWell() const { return well_; }
    // Picks a colour as the well's picker would.
    void pickColor(const QColor& color);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void markButtons();

    PDFHighlightEditing& editing_;
    QWidget* well_ = nullptr;
    std::array<QToolButton*, 4> buttons_{};
};

} // namespace lv

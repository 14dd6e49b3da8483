/*
 * Turns the laid-out size of the document into a fixed widget size and carries the surrounding
 * scroll area's offset across the resize. When the document size changes, the offset and the
 * at-end flags are saved first, then the constraints are recomputed and applied. The resize that
 * follows reaches resizeEvent, which puts the offset back. The order matters: once the size has
 * changed, the old position can't be told from the geometry.
 */
#include "app/component/cocoa/AutoSizingTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {
constexpr int unlimited = QWIDGETSIZE_MAX;
}

AutoSizingTextView::AutoSizingTextView(QWidget* parent) : AutoCompleteTextView(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    document()->setDocumentMargin(0);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        rememberScrollPosition();
        updateSizeConstraints();
    });
    // Starts the other way round so that both switches do the work of a change.
    setVerticallyResizable(true);
    setHorizontallyResizable(false);
}

QSize AutoSizingTextView::sizeHint() const {
    return QSize(-1, -1);
}

QSizeF AutoSizingTextView::usedSize() const {
    return document()->documentLayout()->documentSize();
}

void AutoSizingTextView::setVerticallyResizable(bool resizable) {
    if (resizable == verticalResizable_)
        return;
    verticalResizable_ = resizable;
    heightConstraint_.active = resizable;
    // The starting height is at least 10: text 4 high starts at 10, text 30 high at 30.
    if (resizable)
        heightConstraint_.constant = std::max(10.0, usedSize().height());
    applyConstraints();
}

void AutoSizingTextView::setHorizontallyResizable(bool resizable) {
    if (resizable == horizontalResizable_)
        return;
    horizontalResizable_ = resizable;
    widthConstraint_.active = resizable;
    // A view that grows sideways lays its text out on unbroken lines.
    setLineWrapMode(resizable ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    if (resizable)
        widthConstraint_.constant = std::max(10.0, document()->idealWidth());
    applyConstraints();
}

// The margin goes on both sides of an axis, so updateSizeConstraints adds the inset twice: an
// inset 6 high adds 12 to the height.
void AutoSizingTextView::setTextContainerInset(const QSizeF& inset) {
    inset_ = inset;
    const int w = static_cast<int>(std::lround(inset.width()));
    const int h = static_cast<int>(std::lround(inset.height()));
    setViewportMargins(w, h, w, h);
    updateSizeConstraints();
}

// Stops at the nearest scroll area and accepts it if this view is its direct content. A view
// nested deeper gets null, since the scroll bars then don't measure its own offset.
QScrollArea* AutoSizingTextView::enclosingScrollArea() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w))
            return area->widget() == this ? area : nullptr;
    return nullptr;
}

void AutoSizingTextView::updateSizeConstraints() {
    QScrollArea* area = enclosingScrollArea();
    // An editable view also fills the visible area: text 40 high with an inset of 5 needs 50, but
    // takes 200 in a viewport 200 high.
    const bool fillsArea = !isReadOnly() && area;
    if (verticalResizable_) {
        double h = usedSize().height() + 2 * inset_.height();
        if (fillsArea)
            h = std::max(h, static_cast<double>(area->viewport()->height()));
        heightConstraint_.constant = h;
    }
    if (horizontalResizable_) {
        double w = document()->idealWidth() + 2 * inset_.width();
        if (fillsArea)
            w = std::max(w, static_cast<double>(area->viewport()->width()));
        widthConstraint_.constant = w;
    }
    applyConstraints();
}

// Rounds up so that a fraction does not cut the last line: 37.2 becomes 38. An inactive axis gets
// its limits back, or an earlier fixed size would stay in force.
void AutoSizingTextView::applyConstraints() {
    if (heightConstraint_.active) {
        setFixedHeight(static_cast<int>(std::ceil(heightConstraint_.constant)));
    } else {
        setMinimumHeight(0);
        setMaximumHeight(unlimited);
    }
    if (widthConstraint_.active) {
        setFixedWidth(static_cast<int>(std::ceil(widthConstraint_.constant)));
    } else {
        setMinimumWidth(0);
        setMaximumWidth(unlimited);
    }
}

void AutoSizingTextView::rememberScrollPosition() {
    QScrollArea* area = enclosingScrollArea();
    if (!area)
        return;
    const QRect visible(QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()),
                        area->viewport()->size());
    // Being at the end needs content larger than the viewport: a view 500 high in a viewport of
    // 200, scrolled to 300, is at the end; one that fits is not.
    isAtEndX_ = width() > visible.width() && visible.x() + visible.width() >= width();
    isAtEndY_ = height() > visible.height() && visible.y() + visible.height() >= height();
    scrollPos_ = visible.topLeft();
}

void AutoSizingTextView::resizeEvent(QResizeEvent* event) {
    AutoCompleteTextView::resizeEvent(event);
    QScrollArea* area = enclosingScrollArea();
    if (!scrollPos_ || !area)
        return;
    QPoint target = *scrollPos_;
    const QSize visible = area->viewport()->size();
    // At the end the offset is worked out anew: growth from 500 to 560 in a viewport of 200 moves
    // it from 300 to 360.
    if (isAtEndX_)
        target.setX(width() - visible.width());
    if (isAtEndY_)
        target.setY(height() - visible.height());
    // The scroll area has taken the new size already (it watches this view).
    area->horizontalScrollBar()->setValue(target.x());
    area->verticalScrollBar()->setValue(target.y());
    // Used once; if kept, it would pull a later resize back to an old position.
    scrollPos_.reset();
}

} // namespace lv

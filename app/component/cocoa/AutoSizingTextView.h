#pragma once

#include "app/component/cocoa/AutoCompleteTextView.h"

#include <QPoint>
#include <QSizeF>

#include <optional>

class QScrollArea;

namespace lv {

// A text view that takes the size of its text on its resizable axes (vertical by
// default) through a fixed height or width, and reports no size of its own. Inside
// a scroll area it keeps the reader's scroll offset across every resize, and a
// reader at the end (bottom or right edge) stays at the end as the text grows.
class AutoSizingTextView : public AutoCompleteTextView {
    Q_OBJECT
public:
    // A size held on one axis while that axis is resizable.
    struct SizeConstraint {
        double constant = 1;
        bool active = false;
    };

    explicit AutoSizingTextView(QWidget* parent = nullptr);

    bool isVerticallyResizable() const { return verticalResizable_; }
    void setVerticallyResizable(bool resizable);
    bool isHorizontallyResizable() const { return horizontalResizable_; }
    void setHorizontallyResizable(bool resizable);
    SizeConstraint heightConstraint() const { return heightConstraint_; }
    SizeConstraint widthConstraint() const { return widthConstraint_; }

    // Space between the text and the view's edges, on each side.
    QSizeF textContainerInset() const { return inset_; }
    void setTextContainerInset(const QSizeF& inset);

    void rememberScrollPosition();
    void updateSizeConstraints();
    bool isAtEndX() const { return isAtEndX_; }
    bool isAtEndY() const { return isAtEndY_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollArea* enclosingScrollArea() const;
    QSizeF usedSize() const;
    void applyConstraints();

    SizeConstraint heightConstraint_;
    SizeConstraint widthConstraint_;
    bool verticalResizable_ = false;
    bool horizontalResizable_ = true;
    QSizeF inset_;
    std::optional<QPoint> scrollPos_;
    bool isAtEndX_ = false;
    bool isAtEndY_ = false;
};

} // namespace lv

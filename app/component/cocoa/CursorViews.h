#pragma once

#include <QCursor>
#include <QLabel>
#include <QWidget>

#include <functional>

namespace lv {

// Shows its cursor over the whole view, whatever the views beneath it set;
// the cursor it was made with stays for its lifetime.
class ExclusiveCursorView : public QWidget {
    Q_OBJECT
public:
    explicit ExclusiveCursorView(const QCursor& cursor = Qt::ArrowCursor, QWidget* parent = nullptr);
    QCursor viewCursor() const { return cursor(); }
    void setViewCursor(const QCursor& cursor) { setCursor(cursor); }
};

// An image that acts on the press, not the release, with its own cursor.
// Without an action it is a plain image.
class ClickableImageView : public QLabel {
    Q_OBJECT
public:
    explicit ClickableImageView(QWidget* parent = nullptr);
    void setAction(std::function<void(ClickableImageView* sender)> action) { action_ = std::move(action); }
    bool hasAction() const { return bool(action_); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(ClickableImageView*)> action_;
};

} // namespace lv

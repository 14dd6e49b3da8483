#pragma once

#include <QFrame>
#include <QString>

class QLineEdit;

namespace lv {

// The link popover: a title and a target, edited in two fields over the link.
// Return in the title moves to the target with it selected; Return in the
// target closes. Escape closes as cancelled: the opener keeps the text. The
// title falls back on its last non-empty value when left empty.
class EditLinkPopover final : public QFrame {
    Q_OBJECT
public:
    explicit EditLinkPopover(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setLink(const QString& link);
    QString title() const;
    QString link() const;
    QLineEdit* titleInput() const { return titleInput_; }
    QLineEdit* linkInput() const { return linkInput_; }
    const QString& lastTitleValue() const { return lastTitleValue_; }
    // Whether Escape closed it.
    bool isCancelled() const { return cancelled_; }
    // Shows it below the rectangle (in the coordinates of the view), the title focused.
    void show(const QRect& rect, QWidget* view);

signals:
    // Emitted once, as it closes; the fields still hold what the user left.
    void willClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void titleDidEndEditing();

    QLineEdit* titleInput_;
    QLineEdit* linkInput_;
    QString lastTitleValue_;
    bool cancelled_ = false;
    bool closed_ = false;
};

} // namespace lv

#pragma once

#include "app/component/declarative/EnhancedDropTarget.h"

#include <QWidget>

#include <memory>

class QDropEvent;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace lv {

// Makes any widget a drop zone for one EnhancedDropTarget. While an acceptable
// drag is over it the content blurs and a highlighted message covers it, inset by
// `margin`. Clicks and scrolling go to the content as before. The types accepted
// are the first target's: a target replaced later receives the drops.
class Droppable : public QWidget {
    Q_OBJECT
public:
    Droppable(QWidget* content, QString dropDisplay, std::shared_ptr<EnhancedDropTarget> target, double margin,
              QWidget* parent = nullptr);
    ~Droppable() override;

    QWidget* content() const { return content_; }
    std::shared_ptr<EnhancedDropTarget> target() const { return target_; }
    void setTarget(std::shared_ptr<EnhancedDropTarget> target) { target_ = std::move(target); }
    bool isDropping() const { return isDropping_; }
    QString dropDisplay() const { return dropDisplay_; }
    double margin() const { return margin_; }
    // The owner's state can change both while the zone lives.
    void setDropDisplay(const QString& text);
    void setMargin(double margin);

    // Tests inject the modifiers; otherwise the event's own are used.
    static void setModifiersForTesting(std::optional<Qt::KeyboardModifiers> modifiers);

signals:
    void droppingChanged(bool isDropping);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Indicator;
    bool offersAcceptedType(const QDropEvent* event) const;
    EnhancedDropTarget::DropInfo infoOf(const QDropEvent* event) const;
    void answer(QDropEvent* event, DragOperation operation);
    void setDropping(bool dropping);

    QWidget* content_;
    QString dropDisplay_;
    std::shared_ptr<EnhancedDropTarget> target_;
    double margin_;
    QStringList acceptedTypes_;
    bool isDropping_ = false;
    Indicator* indicator_ = nullptr;
    QGraphicsOpacityEffect* fade_ = nullptr;
    QPropertyAnimation* fadeAnimation_ = nullptr;
};

} // namespace lv

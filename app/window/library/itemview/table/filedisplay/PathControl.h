#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;

namespace lv {

class FileDisplayController;

// The middle of the file display's toolbar: the shown item and the shown
// asset as two painted segments sharing the free width, each a menu on click.
class PathControl : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString title;
        QIcon icon;
    };

    explicit PathControl(FileDisplayController* controller, QWidget* parent = nullptr);

    void setSegments(const QList<Segment>& segments);
    const QList<Segment>& segments() const { return segments_; }
    // The segments' rectangles, left to right.
    QList<QRect> segmentRects() const;
    int segmentAt(const QPoint& pos) const;

    // Pops up the segment's menu as a click would; returns whether one showed.
    bool popUpMenu(int segment);
    // Tests take the menu here instead of running it.
    using MenuRunner = std::function<void(QMenu* menu, const QPoint& globalPos, QAction* positioned)>;
    static MenuRunner& menuRunnerForTesting();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<FileDisplayController> controller_;
    QList<Segment> segments_;
};

} // namespace lv

#pragma once

#include "lib/records/DbTag.h"

#include <QColor>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QMenu;

namespace lv {

class LvDbStore;

// A value of the overview's grid: one line, cut at the tail, giving up its
// width first. A press runs the action when there is one.
class OverviewInfoLabel : public QLabel {
    Q_OBJECT
public:
    explicit OverviewInfoLabel(const QString& text = QString(), QWidget* parent = nullptr);

    std::function<void()> action;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The tags of the selected items as coloured capsules flowing into lines, or a
// line saying there are none. A click opens the tag menu for the selection.
class TagView : public QWidget {
    Q_OBJECT
public:
    class TagCloudView;

    // One chip: its name, fill, outline and text colours, size.
    struct Chip {
        QString string;
        QColor color;
        QColor calcBorderColor;
        QColor calcTextColor;
        QSizeF size;
    };
    // Where the chips go for an available width, top-down, and the size they take.
    struct Layout {
        std::vector<QRectF> frames;
        QSizeF size;
    };

    explicit TagView(QWidget* parent = nullptr);
    ~TagView() override;

    std::weak_ptr<LvDbStore> store;

    const QList<DbTag>& tags() const;
    void setTags(const QList<DbTag>& tags);
    void setToolTip(const QString& tip);
    QString toolTip() const;

    OverviewInfoLabel* emptyLabel() const { return emptyLabel_; }
    TagCloudView* cloudView() const { return cloudView_; }
    // The menu of the last click, while it is open.
    QMenu* shownMenu() const { return menu_; }

    static Chip makeChip(const DbTag& tag, bool darkTheme);
    static QSizeF chipSize(const QString& name);
    // Chips in order, 3 points apart on a line and between lines; a chip wider
    // than the remaining width starts the next line, clamped to the whole width.
    static Layout layoutTags(const std::vector<QSizeF>& sizes, double width);
    // Outline and text colours of a chip's fill for the theme.
    static std::pair<QColor, QColor> chipColors(const QColor& color, bool darkTheme);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The name of a chip cut to the width at the point, for its tool tip; empty
    // over a whole chip or none.
    QString cutNameAt(const QPoint& point) const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QWidget* showingChild() const;
    void applyTheme();

    OverviewInfoLabel* emptyLabel_ = nullptr;
    TagCloudView* cloudView_ = nullptr;
    QPointer<QMenu> menu_;
};

// Paints the chips where the last layout put them; only the owning tag view
// sees the pointer.
class TagView::TagCloudView : public QWidget {
    Q_OBJECT
public:
    TagCloudView();

    QList<DbTag> tags;
    std::vector<Chip> chips;
    // The available width of the last layout; -1 while none was made.
    double layoutedWidth = -1;
    QSizeF layoutedSize;
    std::vector<QRectF> frames;

    void rebuildLayers();
    void layoutTags(double width);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace lv

#pragma once

#include "lib/store/DocumentView.h"
#include "lib/store/Store.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QPolygonF>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

// The generated picture of an empty list: a gradient card with concentric
// polygons turning slowly around one of its corners.
struct EmptyStatePicture {
    struct Ring {
        QPolygonF path;
        double lineWidth = 0;
        double opacity = 1;
        // The mitred stroke's outer and inner corners, from the centre.
        double outerRadius = 0;
        double innerRadius = 0;
    };
    static constexpr double width = 150, height = 170, padding = 5;

    int gradient = 0;    // into the gradient pairs
    QPointF translation; // of the rings, in card coordinates
    int sides = 4;
    int colour = 0;       // into the ring colours
    double duration = 30; // seconds per base turn
    std::vector<Ring> rings;

    // Rings of n sides: width step a, first line width b, opacity step c, card height h.
    static std::vector<Ring> makeRings(int n, double a, double b, double c, double h);
    static EmptyStatePicture random(QRandomGenerator& rng);
    static QColor gradientTop(int i);
    static QColor gradientBottom(int i);
    static QColor ringColour(int i);

    // One frame, `seconds` after the picture was made; dark draws the shadow,
    // light the darkened, blurred glow.
    void paint(QPainter& painter, double seconds, bool dark) const;

private:
    // What stays from frame to frame: the card with its glow or shadow, the
    // rounded mask of the rings, and the layer they are drawn in.
    struct Cache {
        bool dark = false;
        int gradient = -1;
        qreal dpr = 0;
        QImage card, mask, layer;
    };
    mutable std::shared_ptr<Cache> cache_;
};

QString emptyStateMessage(const DocumentView::Select& select, bool hasFilter);

// The picture's widget: redraws only for another selection or theme; its
// rings turn on a timer that runs only while it is visible.
class NSEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit NSEmptyState(std::function<quint32()> random = {}, QWidget* parent = nullptr);
    // Returns whether the picture was drawn anew.
    bool update(const DocumentView::Select& select);
    const EmptyStatePicture& picture() const { return picture_; }
    int redraws() const { return redraws_; }
    bool isTurning() const { return timer_.isActive(); }
    QSize sizeHint() const override { return {150, 170}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void redraw();
    std::optional<DocumentView::Select> lastSelect_;
    QRandomGenerator rng_;
    EmptyStatePicture picture_;
    QTimer timer_;
    QElapsedTimer clock_;
    int redraws_ = 0;
};

// The picture and the message, centred.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const DocumentView::Select& select, bool hasFilter, QWidget* parent = nullptr);
    // Follows the window's selection in the store for as long as it lives.
    EmptyState(Store::Module<DocumentView>& documentView, bool hasFilter, QWidget* parent = nullptr);
    void update(const DocumentView::Select& select, bool hasFilter);
    void setHasFilter(bool hasFilter);
    NSEmptyState* picture() const { return picture_; }
    QLabel* message() const { return message_; }

private:
    NSEmptyState* picture_;
    QLabel* message_;
    DocumentView::Select select_ = DocumentView::Select::blank();
    bool hasFilter_ = false;
};

} // namespace lv

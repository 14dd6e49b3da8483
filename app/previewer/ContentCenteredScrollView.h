#pragma once

#include <QAbstractScrollArea>
#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include <optional>

class QVariantAnimation;

namespace lv {

// The zoom view of the image previewers: one content widget at its natural
// size times the zoom factor (0.1 to 4.0; negative means fit), centred while
// smaller than the visible area, zoomed about an anchor at once or over 0.18 s.
// Pinch, smart magnify and Ctrl+wheel zoom it. Main thread only.
class ContentCenteredScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double minimumZoomFactor = 0.1;
    static constexpr double maximumZoomFactor = 4.0;
    static constexpr double zoomStep = 0.1;
    static constexpr double maximumWheelStep = 0.08;

    explicit ContentCenteredScrollView(QWidget* parent = nullptr);

    // The content, placed once; its own geometry is the view's from then on.
    void installContent(QWidget* content);
    QWidget* content() const { return content_; }

    double zoomFactor() const { return zoomFactor_; }
    void setZoomFactor(double factor);
    bool isFitting() const { return fitting_; }
    void zoomToFit(bool animated);
    QSizeF naturalContentSize() const { return naturalSize_; }
    void setNaturalContentSize(QSizeF size) { naturalSize_ = size; }

    // Zoom about this point (viewport coordinates) from now on.
    void setZoomAnchor(QPointF point);
    void prepareZoomAnimation();
    bool isAnimating() const;

    // The scroll origin: the content's point at the viewport's top left.
    QPointF scrollOrigin() const;
    void setScrollOrigin(QPointF origin);

    // The standard zoom commands.
    void zoomIn();
    void zoomOut();
    void zoomToActualSize();
    void zoomToFitAnimated() { zoomToFit(true); }
    void smartMagnify(QPointF at);

    // One wheel event's zoom change: precise (pixel) deltas over 240, others
    // (eighths of a degree) as steps of 0.08; never beyond ±0.08.
    static double wheelZoomDelta(QPoint pixelDelta, QPoint angleDelta);
    static double fitFactor(QSizeF natural, QSizeF bounds);

protected:
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void applyZoomStep(QSizeF oldSize, QSizeF newSize, QPointF start, QPointF target, double progress);
    void updateRanges(QSizeF size);
    void placeContent();
    QPointF centringOffset(QSizeF size) const;

    QPointer<QWidget> content_;
    QSizeF naturalSize_;
    QSizeF contentSize_{100, 100};
    double zoomFactor_ = 1.0;
    bool fitting_ = false;
    double zoomBeforeMagnify_ = 1.0;
    std::optional<QPointF> anchorInView_;
    std::optional<QPointF> anchorPercent_;
    QPointer<QVariantAnimation> animation_;
    bool animateNext_ = false;
};

} // namespace lv

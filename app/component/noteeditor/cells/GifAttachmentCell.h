#pragma once

#include "app/component/noteeditor/cache/GifManager.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"
#include "lib/text/markdown/CMRange.h"

#include <QSize>

#include <memory>

namespace lv {

// What a GIF cell needs of the view that lays it out and shows it.
class GifCellHost {
public:
    virtual ~GifCellHost() = default;
    // The part of the text now on screen, in the coordinates cells are drawn in.
    virtual QRectF visibleRect() const = 0;
    virtual void invalidateLayout(CMRange range) = 0;
    virtual void invalidateDisplay(CMRange range) = 0;
};

// An animated GIF in a note: draws the frame its shared record shows and,
// while on screen, asks its view to redraw its characters each tick. The view
// it last drew in is the one whose layout holds it.
class GifAttachmentCell : public ImageAttachmentCell, public GifPlayer {
public:
    GifAttachmentCell(const QUrl& url, std::shared_ptr<GifManager> gifManager, CMRange characterRange,
                      std::weak_ptr<GifCellHost> layoutManager, double gutterWidth);
    ~GifAttachmentCell() override;
    GifAttachmentCell(const GifAttachmentCell&) = delete;
    GifAttachmentCell& operator=(const GifAttachmentCell&) = delete;

    std::shared_ptr<GifManager::Gif> gif;
    const std::shared_ptr<GifManager> gifManager;
    const CMRange characterRange;

    bool isOnScreen() const override;
    void refreshFrame() override;

    // By the frame's pixels over the screen's scale, fitted to the container
    // less both gutters (a quote's padding is not taken off).
    QRectF cellFrame(const QRectF& lineFragment, double containerWidth, double screenScale,
                     std::optional<QMarginsF> blockPadding = std::nullopt) const override;
    void draw(QPainter* painter, const QRectF& frame,
              std::optional<QRectF> centreLine = std::nullopt) const override;
    bool isEqual(const AttachmentCell& other) const override;
    QString description() const override;

    QSize lastRecordedImgSize() const { return lastRecordedImgSize_; }
    QRectF lastRenderFrame() const { return lastRenderFrame_; }

private:
    std::weak_ptr<GifCellHost> layoutManager_;
    mutable std::weak_ptr<GifCellHost> textView_;
    mutable QRectF lastRenderFrame_;
    mutable QSize lastRecordedImgSize_;
};

} // namespace lv

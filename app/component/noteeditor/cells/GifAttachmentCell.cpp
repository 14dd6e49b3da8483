/*
 * Shows an animated GIF through a frame record obtained from the manager, which knows this cell as
 * a player from construction to destruction. The cell remembers what it last did: cellFrame stores
 * the pixel size it measured, draw stores the view and the rectangle it used. refreshFrame and
 * isOnScreen later compare against those, which is why const methods write mutable fields.
 */
#include "app/component/noteeditor/cells/GifAttachmentCell.h"

#include <QPainter>

#include <cmath>

namespace lv {

GifAttachmentCell::GifAttachmentCell(const QUrl& url, std::shared_ptr<GifManager> gifManager,
                                     CMRange characterRange, std::weak_ptr<GifCellHost> layoutManager,
                                     double gutterWidth)
    : ImageAttachmentCell(url, gutterWidth), gifManager(std::move(gifManager)),
      characterRange(characterRange), layoutManager_(std::move(layoutManager)) {
    // The parameter of the same name was moved from above and is null here, so this-> is needed to
    // reach the member.
    gif = this->gifManager->registerPlayer(this, url);
}

GifAttachmentCell::~GifAttachmentCell() {
    if (url)
        gifManager->unregisterPlayer(this, *url);
}

bool GifAttachmentCell::isOnScreen() const {
    // Only draw sets this view, so a cell that was never drawn counts as off screen.
    const auto view = textView_.lock();
    return view && view->visibleRect().intersects(lastRenderFrame_);
}

void GifAttachmentCell::refreshFrame() {
    const QImage frame = gif ? gif->currentFrame() : QImage();
    const auto layout = layoutManager_.lock();
    if (!layout)
        return;
    // A null frame leaves the layout alone. After cellFrame met a null frame the stored size is
    // invalid, so the first real frame differs from it and gets its space here.
    if (!frame.isNull() && frame.size() != lastRecordedImgSize_)
        layout->invalidateLayout(characterRange);
    layout->invalidateDisplay(characterRange);
}

QRectF GifAttachmentCell::cellFrame(const QRectF& lineFragment, double containerWidth, double screenScale,
                                    std::optional<QMarginsF>) const {
    const QImage frame = gif ? gif->currentFrame() : QImage();
    if (frame.isNull()) {
        lastRecordedImgSize_ = QSize();
        return QRectF(lineFragment.x(), 0, 0, 0);
    }
    lastRecordedImgSize_ = frame.size();
    const double scale = screenScale > 0 ? screenScale : 1;
    QSizeF size(frame.width() / scale, frame.height() / scale);
    const double available = containerWidth - 2 * gutterWidth;
    // A 1200x600 frame at scale 2 measures 600x300; in a container of 500 with gutters of 20 it
    // shrinks to 460x230. Narrower frames are not enlarged.
    if (size.width() > available)
        size = QSizeF(available, available / (size.width() / size.height()));
    return QRectF(QPointF(lineFragment.x(), 0), size);
}

void GifAttachmentCell::draw(QPainter* painter, const QRectF& frame, std::optional<QRectF>) const {
    textView_ = layoutManager_;
    lastRenderFrame_ = frame;
    const QImage image = gif ? gif->currentFrame() : QImage();
    if (image.isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(
        QRectF(std::round(frame.left()), std::round(frame.top()), frame.width(), frame.height()), image);
    painter->restore();
}

bool GifAttachmentCell::isEqual(const AttachmentCell& other) const {
    // A cell of a record the manager has since forgotten plays no more: one made
    // after the reset must take its place, not be dropped as its equal.
    const auto* gifCell = dynamic_cast<const GifAttachmentCell*>(&other);
    return gifCell && gifCell->gif == gif && ImageAttachmentCell::isEqual(other);
}

QString GifAttachmentCell::description() const {
    return QStringLiteral("gif(%1)").arg(url ? url->toString() : QString());
}

} // namespace lv

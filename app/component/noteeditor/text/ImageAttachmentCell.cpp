/*
 * Sizes, places and paints a picture that stands in a line of text. setLoadedImage sets the image
 * and the offset the other methods read; while there is no image the frame is empty and draw
 * paints nothing. cellFrame takes its size from naturalSize and shrinks it to the room there is,
 * and draw sends the frame it is given through drawingRect, so the picture lands on whole points.
 */
#include "app/component/noteeditor/text/ImageAttachmentCell.h"

#include <QMetaType>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lv {

ImageAttachmentCell::ImageAttachmentCell(std::optional<QUrl> url, double gutterWidth, bool verticalCenter)
    : url(std::move(url)), gutterWidth(gutterWidth), verticalCenter(verticalCenter) {}

void ImageAttachmentCell::setLoadedImage(const std::optional<QImage>& loaded, const QVariantMap& userInfo) {
    image = loaded.value_or(QImage());
    // Without an image the user info is not read, so the offset returns to 0 and none is left from
    // an earlier image.
    const QVariant align = loaded ? userInfo.value(QStringLiteral("verticalAlign")) : QVariant();
    // Only the decoder's float counts; a double or a text is someone else's value.
    verticalOffset = align.typeId() == QMetaType::Float ? double(align.toFloat()) : 0.0;
}

const QImage& ImageAttachmentCell::invalidImage() {
    static const QImage placeholder = [] {
        // A picture frame with a slash through it, drawn at twice its 24-point size.
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Set before the painter opens, so the coordinates below run from 0 to 24 while the bitmap
        // has 48 pixels a side.
        image.setDevicePixelRatio(2);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x99, 0x99, 0x99), 1.5));
        painter.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        QPainterPath hill;
        hill.moveTo(5, 17);
        hill.lineTo(10, 11);
        hill.lineTo(13, 14);
        hill.lineTo(15, 12);
        hill.lineTo(19, 17);
        painter.drawPath(hill);
        painter.drawLine(QPointF(4, 21), QPointF(20, 3));
        return image;
    }();
    return placeholder;
}

QSizeF ImageAttachmentCell::naturalSize(double screenScale) const {
    if (image.isNull())
        return {};
    if (image.devicePixelRatio() > 1)
        return image.deviceIndependentSize();
    const double scale = screenScale > 0 ? screenScale : 1;
    return QSizeF(image.width() / scale, image.height() / scale);
}

QRectF ImageAttachmentCell::cellFrame(const QRectF& lineFragment, double containerWidth, double screenScale,
                                      std::optional<QMarginsF> blockPadding) const {
    if (image.isNull())
        return QRectF(lineFragment.x(), 0, 0, 0);
    QSizeF size = naturalSize(screenScale);
    double available = containerWidth - 2 * gutterWidth;
    if (blockPadding)
        available -= blockPadding->right() + blockPadding->left();
    // A picture is only ever scaled down: 800 × 400 with 400 available becomes 400 × 200, as 400 /
    // (800 / 400) is 200.
    if (size.width() > available && size.width() > 0 && size.height() > 0)
        size = QSizeF(available, available / (size.width() / size.height()));
    return QRectF(QPointF(lineFragment.x(), 0), size);
}

QRect ImageAttachmentCell::drawingRect(const QRectF& frame, std::optional<QRectF> centreLine) const {
    // The edges round inward, so the size never exceeds the frame's: a top of 10.3 and a bottom of
    // 50.8 give 50 - 11 = 39.
    const int h = int(std::floor(frame.bottom()) - std::ceil(frame.top()));
    const int w = int(std::floor(frame.right()) - std::ceil(frame.left()));
    const int x = int(std::ceil(frame.left()));
    // When centred, the offset is not used: a line at 100, 40 high, puts a picture 25 high at
    // 107.5, rounded up to 108.
    const int y = verticalCenter && centreLine
                      ? int(std::ceil(centreLine->top() + (centreLine->height() - h) * 0.5))
                      : int(std::round(frame.top() - verticalOffset));
    return QRect(x, y, w, h);
}

void ImageAttachmentCell::draw(QPainter* painter, const QRectF& frame,
                               std::optional<QRectF> centreLine) const {
    if (image.isNull())
        return;
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setOpacity(1);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(drawingRect(frame, centreLine)), image, QRectF(image.rect()));
    painter->restore();
}

bool ImageAttachmentCell::isEqual(const AttachmentCell& other) const {
    // The gutter and the bitmap are not compared, so loading an image changes equality only
    // through the offset.
    const auto* cell = dynamic_cast<const ImageAttachmentCell*>(&other);
    return cell && cell->url == url && cell->verticalOffset == verticalOffset;
}

QString ImageAttachmentCell::description() const {
    return QStringLiteral("image(%1, %2)").arg(url ? url->toString() : QString()).arg(verticalOffset);
}

} // namespace lv

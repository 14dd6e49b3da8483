#pragma once

#include "app/component/noteeditor/text/AttachmentCells.h"

#include <QImage>
#include <QMarginsF>
#include <QRectF>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class QPainter;

namespace lv {

// An image in a note's text: a picture, rendered math or an SVG. It fits the
// text container less the gutters on both sides, stands on the baseline raised
// by verticalOffset, or is centred on its line (display math).
class ImageAttachmentCell : public AttachmentCell {
public:
    ImageAttachmentCell(std::optional<QUrl> url, double gutterWidth, bool verticalCenter = false);

    std::optional<QUrl> url;
    double gutterWidth;
    // Points above the baseline; negative lowers the image.
    double verticalOffset = 0;
    const bool verticalCenter;
    // Null until loaded.
    QImage image;

    // The pipeline's answer for url: the image, and "verticalAlign" when its
    // user info holds a float; none clears both.
    void setLoadedImage(const std::optional<QImage>& loaded, const QVariantMap& userInfo = {});
    // The placeholder of an image that failed to load.
    static const QImage& invalidImage();

    // Bitmaps count by their pixels over the screen's scale; images drawn from
    // vectors (a device pixel ratio above 1) by their size in points.
    QSizeF naturalSize(double screenScale) const;
    // The room taken at the line's x, standing on the baseline: the natural
    // size, scaled down to the container width less both gutters and the
    // padding of a text block (a quote) around it.
    virtual QRectF cellFrame(const QRectF& lineFragment, double containerWidth, double screenScale,
                             std::optional<QMarginsF> blockPadding = std::nullopt) const;
    // Where the picture goes in the frame, on whole points. centreLine, the
    // line's rectangle in view coordinates, centres it when verticalCenter is set.
    QRect drawingRect(const QRectF& frame, std::optional<QRectF> centreLine = std::nullopt) const;
    virtual void draw(QPainter* painter, const QRectF& frame,
                      std::optional<QRectF> centreLine = std::nullopt) const;

    // Equal to an image cell of its kind with the same address and offset.
    bool isEqual(const AttachmentCell& other) const override;
    QString description() const override;
};

} // namespace lv

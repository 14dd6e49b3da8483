/*
 * Decodes an image on a worker and shows it in a zoom view. Each load takes a generation number on
 * the calling thread; the decoded image travels to the main queue, where it is used only if that
 * number is still current. The widget is touched on the main queue alone.
 */
#include "app/previewer/ImagePreviewer.h"

#include "app/previewer/FilePreviewers.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QImageReader>
#include <QPainter>

namespace lv {

// Draws the image scaled to its own size; it has no size of its own.
class ImagePreviewer::ImageView : public QWidget {
public:
    using QWidget::QWidget;
    QImage image;
    // An invalid hint, since the size is known only after a load and goes to placeContent then.
    QSize sizeHint() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Filling the whole rectangle means that zooming needs no more than resizing this widget.
        painter.drawImage(rect(), image);
    }
};

void ImagePreviewer::install() {
    FilePreviewers::factory(PreviewerKind::image) = [] { return std::make_unique<ImagePreviewer>(); };
}

ImagePreviewer::ImagePreviewer() {
    // Makes the view now, since show() uses imageView_ without a null check.
    view();
}

ImagePreviewer::~ImagePreviewer() = default;

QWidget* ImagePreviewer::makeView() {
    imageView_ = new ImageView();
    return makeZoomView(imageView_);
}

const QImage& ImagePreviewer::image() const {
    static const QImage none;
    return imageView_ ? imageView_->image : none;
}

void ImagePreviewer::viewFile(const QUrl& url, const QString&, const std::optional<QByteArray>& savedState,
                              Completion done) {
    const quint64 generation = beginLoad();
    // The previewer may be destroyed during the read, so the worker just carries this pointer and
    // the main queue tests it.
    QPointer<ImagePreviewer> self(this);
    const QString path = url.toLocalFile();
    dispatch::DispatchQueue::global().async([self, generation, path, savedState, done] {
        const auto state = GenericState::decoded(savedState);
        QImageReader reader(path);
        // Applies the orientation stored in the file, so a photo taken sideways appears upright
        // with its sides swapped.
        reader.setAutoTransform(true);
        QImage image = reader.read();
        dispatch::DispatchQueue::main().async(
            [self, generation, image = std::move(image), state, done]() mutable {
                // Gone, or replaced by a later file: this load is stale.
                if (!self || !self->isCurrentLoad(generation) || image.isNull()) {
                    // A stale load reports too, so a given `done` runs once for each viewFile,
                    // whatever the outcome.
                    if (done)
                        done(false);
                    return;
                }
                self->show(std::move(image), state);
                if (done)
                    done(true);
            });
    });
}

void ImagePreviewer::show(QImage image, const std::optional<GenericState>& state) {
    // Read before the move below empties the image. An image 800 pixels wide with a device pixel
    // ratio of 2 counts as 400.
    const QSizeF size = image.deviceIndependentSize();
    imageView_->image = std::move(image);
    imageView_->update();
    placeContent(size, state);
}

void ImagePreviewer::unload() {
    ZoomContentPreviewer::unload();
    if (imageView_) {
        // Drops the view's hold on the pixels; paintEvent then draws nothing until the next load.
        imageView_->image = QImage();
        imageView_->update();
    }
}

} // namespace lv

#include "app/previewer/ImagePreviewer.h"

#include "app/previewer/ContentCenteredScrollView.h"
#include "app/previewer/FilePreviewers.h"
#include "app/themes/LvTheme.h"
#include "lib/prefs/UIThemeUser.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QImageReader>
#include <QPainter>

namespace lv {

// Draws the image scaled to its own size; it has no size of its own.
class ImagePreviewer::ImageView : public QWidget {
public:
    using QWidget::QWidget;
    QImage image;
    QSize sizeHint() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), image);
    }
};

void ImagePreviewer::install() {
    FilePreviewers::factory(PreviewerKind::image) = [] { return std::make_unique<ImagePreviewer>(); };
}

ImagePreviewer::ImagePreviewer() {
    view();
}

ImagePreviewer::~ImagePreviewer() = default;

QWidget* ImagePreviewer::makeView() {
    scrollView_ = new ContentCenteredScrollView();
    imageView_ = new ImageView();
    scrollView_->installContent(imageView_);
    useUITheme<LvTheme>(scrollView_.data(), [](ContentCenteredScrollView* view, const LvTheme& theme) {
        QPalette p = view->viewport()->palette();
        p.setColor(QPalette::Window, theme.library().fileDisplay.background);
        view->viewport()->setPalette(p);
        view->viewport()->setAutoFillBackground(true);
    });
    return scrollView_;
}

const QImage& ImagePreviewer::image() const {
    static const QImage none;
    return imageView_ ? imageView_->image : none;
}

std::optional<QByteArray> ImagePreviewer::previewState() const {
    if (!scrollView_)
        return std::nullopt;
    const QPointF origin = scrollView_->scrollOrigin();
    return GenericState{origin.x(), origin.y(), scrollView_->isFitting() ? -1.0 : scrollView_->zoomFactor()}
        .encoded();
}

void ImagePreviewer::viewFile(const QUrl& url, const QString&, const std::optional<QByteArray>& savedState,
                              Completion done) {
    const quint64 generation = ++generation_;
    QPointer<ImagePreviewer> self(this);
    const QString path = url.toLocalFile();
    dispatch::DispatchQueue::global().async([self, generation, path, savedState, done] {
        const auto state = GenericState::decoded(savedState);
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QImage image = reader.read();
        dispatch::DispatchQueue::main().async(
            [self, generation, image = std::move(image), state, done]() mutable {
                // Gone, or replaced by a later file: this load is stale.
                if (!self || self->generation_ != generation || image.isNull()) {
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
    const QSizeF size = image.deviceIndependentSize();
    imageView_->image = std::move(image);
    imageView_->update();
    scrollView_->setNaturalContentSize(size);
    if (!state) {
        const QSizeF bounds = scrollView_->viewport()->size();
        if (size.width() > bounds.width() || size.height() > bounds.height())
            scrollView_->zoomToFit(false);
        else
            scrollView_->setZoomFactor(1.0);
        scrollView_->setScrollOrigin({0, 0});
    } else {
        scrollView_->setZoomFactor(state->zoomFactor);
        scrollView_->setScrollOrigin({state->scrollX, state->scrollY});
    }
}

void ImagePreviewer::unload() {
    ++generation_; // a load still running is stale now
    if (scrollView_)
        scrollView_->setNaturalContentSize({100, 100});
    if (imageView_) {
        imageView_->image = QImage();
        imageView_->update();
    }
}

void ImagePreviewer::zoomIn() {
    scrollView_->zoomIn();
}
void ImagePreviewer::zoomOut() {
    scrollView_->zoomOut();
}
void ImagePreviewer::zoomToActualSize() {
    scrollView_->zoomToActualSize();
}
void ImagePreviewer::zoomToFit() {
    scrollView_->zoomToFit(true);
}

} // namespace lv

/*
 * Parses an SVG file on a worker, then shows it in the zoom view through a widget that paints from
 * a cached pixmap. viewFile takes a load number, parses, and returns to the main queue, where
 * setRenderer and placeContent run if the load is still current. The repaint that follows finds no
 * pixmap of the right size and asks a worker for one. Two counts drop late work: the base class's
 * for parses, and the widget's own generation_ for drawings.
 */
#include "app/previewer/SVGPreviewer.h"

#include "app/previewer/FilePreviewers.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QThread>

#include <memory>

namespace lv {

// Draws the renderer at its own size, through a pixmap kept for that size
// (and the screen's scale) so that scrolling repaints without rendering again.
// A large drawing takes seconds: it is rendered on a worker, one at a time,
// and until it arrives the last one stands in, scaled.
class SVGPreviewer::DrawingView : public QWidget {
public:
    using QWidget::QWidget;
    // Shared with a drawing under way, so replacing it here does not destroy it while the worker
    // still renders.
    std::shared_ptr<QSvgRenderer> renderer;
    QSize sizeHint() const override { return {}; }
    void setRenderer(std::shared_ptr<QSvgRenderer> r) {
        renderer = std::move(r);
        cache_ = QPixmap();
        ++generation_; // a drawing under way is for the renderer before
        // Lets the new renderer's drawing start at once, even if one for the old renderer is still
        // being made.
        rendering_ = false;
        update();
    }
    bool isDrawn() const { return renderer && !cache_.isNull() && cache_.size() == pixelSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!renderer)
            return;
        const QSize pixels = pixelSize();
        if (pixels.isEmpty())
            return;
        if (cache_.size() != pixels)
            requestDrawing(pixels);
        if (cache_.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), cache_);
    }

private:
    // In device pixels, as QPixmap::size counts them: a 400x300 widget on a screen of ratio 2
    // needs 800x600.
    QSize pixelSize() const { return (QSizeF(size()) * devicePixelRatioF()).toSize(); }

    // When the drawing arrives, the repaint asks again if the size has changed meanwhile.
    void requestDrawing(QSize pixels) {
        if (rendering_)
            return;
        rendering_ = true;
        const qreal ratio = devicePixelRatioF();
        dispatch::DispatchQueue::global().async(
            [self = QPointer<DrawingView>(this), r = renderer, pixels, ratio, generation = generation_]() mutable {
                // A QImage may be painted on a worker. A QPixmap belongs to the interface thread,
                // so the conversion waits for the reply.
                QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                {
                    QPainter p(&image);
                    r->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
                }
                // Set after painting: the renderer was given a rectangle in pixels, and the ratio
                // would have scaled it.
                image.setDevicePixelRatio(ratio);
                // The renderer goes with the reply: released on the main thread, its own.
                dispatch::DispatchQueue::main().async(
                    [self, r = std::move(r), image = std::move(image), generation]() mutable {
                        // rendering_ is left alone here: setRenderer already cleared it, and it
                        // may now stand for the new renderer's drawing.
                        if (!self || self->generation_ != generation)
                            return;
                        self->rendering_ = false;
                        self->cache_ = QPixmap::fromImage(std::move(image));
                        self->update();
                    });
            });
    }

    QPixmap cache_;
    quint64 generation_ = 0;
    bool rendering_ = false;
};

void SVGPreviewer::install() {
    FilePreviewers::factory(PreviewerKind::svg) = [] { return std::make_unique<SVGPreviewer>(); };
}

SVGPreviewer::SVGPreviewer() {
    // Makes the zoom view and drawing_ up front, since placeContent uses scrollView_ without
    // testing it.
    view();
}

SVGPreviewer::~SVGPreviewer() = default;

QWidget* SVGPreviewer::makeView() {
    drawing_ = new DrawingView();
    return makeZoomView(drawing_);
}

bool SVGPreviewer::hasDrawing() const {
    // True from the parse on, before the first pixmap is there. previewState goes by it through
    // hasContent.
    return drawing_ && drawing_->renderer;
}

bool SVGPreviewer::isDrawn() const {
    return drawing_ && drawing_->isDrawn();
}

void SVGPreviewer::viewFile(const QUrl& url, const QString&, const std::optional<QByteArray>& savedState,
                            Completion done) {
    const quint64 generation = beginLoad();
    QPointer<SVGPreviewer> self(this);
    const QString path = url.toLocalFile();
    // A QObject can be handed over only from the thread it lives in, so the worker itself moves
    // the renderer to this thread before replying.
    QThread* mainThread = QCoreApplication::instance()->thread();
    dispatch::DispatchQueue::global().async([self, generation, path, savedState, done, mainThread] {
        const auto state = GenericState::decoded(savedState);
        auto renderer = std::make_shared<std::unique_ptr<QSvgRenderer>>(std::make_unique<QSvgRenderer>());
        const bool parsed =
            (*renderer)->load(path) && (*renderer)->isValid() && !(*renderer)->defaultSize().isEmpty();
        (*renderer)->moveToThread(mainThread);
        dispatch::DispatchQueue::main().async([self, generation, renderer, parsed, state, done] {
            // A failed parse, a replaced load and a deleted previewer all answer false, and a
            // drawing already shown is not touched.
            if (!self || !self->isCurrentLoad(generation) || !parsed) {
                if (done)
                    done(false);
                return;
            }
            // Read before release, which leaves the holder empty.
            const QSizeF size = (*renderer)->defaultSize();
            self->drawing_->setRenderer(std::shared_ptr<QSvgRenderer>(renderer->release()));
            self->placeContent(size, state);
            if (done)
                done(true);
        });
    });
}

void SVGPreviewer::unload() {
    // The base raises the load count, so a parse still running cannot bring a drawing back.
    ZoomContentPreviewer::unload();
    if (drawing_)
        drawing_->setRenderer(nullptr);
}

} // namespace lv

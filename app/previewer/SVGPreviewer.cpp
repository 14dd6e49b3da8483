#include "app/previewer/SVGPreviewer.h"

#include "app/previewer/FilePreviewers.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QThread>

namespace lv {

// Draws the renderer at its own size, through a pixmap kept for that size
// (and the screen's scale) so that scrolling repaints without rendering again.
class SVGPreviewer::DrawingView : public QWidget {
public:
    using QWidget::QWidget;
    std::unique_ptr<QSvgRenderer> renderer;
    QSize sizeHint() const override { return {}; }
    void setRenderer(std::unique_ptr<QSvgRenderer> r) {
        renderer = std::move(r);
        cache_ = QPixmap();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!renderer)
            return;
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (QSizeF(size()) * ratio).toSize();
        if (pixels.isEmpty())
            return;
        if (cache_.size() != pixels) {
            cache_ = QPixmap(pixels);
            cache_.fill(Qt::transparent);
            QPainter p(&cache_);
            renderer->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
            cache_.setDevicePixelRatio(ratio);
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, cache_);
    }

private:
    QPixmap cache_;
};

void SVGPreviewer::install() {
    FilePreviewers::factory(PreviewerKind::svg) = [] { return std::make_unique<SVGPreviewer>(); };
}

SVGPreviewer::SVGPreviewer() {
    view();
}

SVGPreviewer::~SVGPreviewer() = default;

QWidget* SVGPreviewer::makeView() {
    drawing_ = new DrawingView();
    return makeZoomView(drawing_);
}

bool SVGPreviewer::hasDrawing() const {
    return drawing_ && drawing_->renderer;
}

void SVGPreviewer::viewFile(const QUrl& url, const QString&, const std::optional<QByteArray>& savedState,
                            Completion done) {
    const quint64 generation = beginLoad();
    QPointer<SVGPreviewer> self(this);
    const QString path = url.toLocalFile();
    QThread* mainThread = QCoreApplication::instance()->thread();
    dispatch::DispatchQueue::global().async([self, generation, path, savedState, done, mainThread] {
        const auto state = GenericState::decoded(savedState);
        auto renderer = std::make_shared<std::unique_ptr<QSvgRenderer>>(std::make_unique<QSvgRenderer>());
        const bool parsed =
            (*renderer)->load(path) && (*renderer)->isValid() && !(*renderer)->defaultSize().isEmpty();
        (*renderer)->moveToThread(mainThread);
        dispatch::DispatchQueue::main().async([self, generation, renderer, parsed, state, done] {
            if (!self || !self->isCurrentLoad(generation) || !parsed) {
                if (done)
                    done(false);
                return;
            }
            const QSizeF size = (*renderer)->defaultSize();
            self->drawing_->setRenderer(std::move(*renderer));
            self->placeContent(size, state);
            if (done)
                done(true);
        });
    });
}

void SVGPreviewer::unload() {
    ZoomContentPreviewer::unload();
    if (drawing_)
        drawing_->setRenderer(nullptr);
}

} // namespace lv

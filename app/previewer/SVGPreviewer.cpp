#include "app/previewer/SVGPreviewer.h"

#include "app/previewer/ContentCenteredScrollView.h"
#include "app/previewer/FilePreviewers.h"
#include "app/themes/LvTheme.h"
#include "lib/prefs/UIThemeUser.h"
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
    scrollView_ = new ContentCenteredScrollView();
    drawing_ = new DrawingView();
    scrollView_->installContent(drawing_);
    useUITheme<LvTheme>(scrollView_.data(), [](ContentCenteredScrollView* view, const LvTheme& theme) {
        QPalette p = view->viewport()->palette();
        p.setColor(QPalette::Window, theme.library().fileDisplay.background);
        view->viewport()->setPalette(p);
        view->viewport()->setAutoFillBackground(true);
    });
    return scrollView_;
}

bool SVGPreviewer::hasDrawing() const {
    return drawing_ && drawing_->renderer;
}

std::optional<QByteArray> SVGPreviewer::previewState() const {
    if (!scrollView_ || !hasDrawing())
        return std::nullopt;
    const QPointF origin = scrollView_->scrollOrigin();
    return GenericState{origin.x(), origin.y(), scrollView_->isFitting() ? -1.0 : scrollView_->zoomFactor()}
        .encoded();
}

void SVGPreviewer::viewFile(const QUrl& url, const QString&, const std::optional<QByteArray>& savedState,
                            Completion done) {
    const quint64 generation = ++generation_;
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
            if (!self || self->generation_ != generation || !parsed) {
                if (done)
                    done(false);
                return;
            }
            const QSizeF size = (*renderer)->defaultSize();
            self->drawing_->setRenderer(std::move(*renderer));
            ContentCenteredScrollView* view = self->scrollView_;
            view->setNaturalContentSize(size);
            if (!state) {
                const QSizeF bounds = view->viewport()->size();
                if (size.width() > bounds.width() || size.height() > bounds.height())
                    view->zoomToFit(false);
                else
                    view->setZoomFactor(1.0);
                view->setScrollOrigin({0, 0});
            } else {
                view->setZoomFactor(state->zoomFactor);
                view->setScrollOrigin({state->scrollX, state->scrollY});
            }
            if (done)
                done(true);
        });
    });
}

void SVGPreviewer::unload() {
    ++generation_;
    if (drawing_)
        drawing_->setRenderer(nullptr);
    if (scrollView_)
        scrollView_->setNaturalContentSize({100, 100});
}

void SVGPreviewer::zoomIn() {
    scrollView_->zoomIn();
}
void SVGPreviewer::zoomOut() {
    scrollView_->zoomOut();
}
void SVGPreviewer::zoomToActualSize() {
    scrollView_->zoomToActualSize();
}
void SVGPreviewer::zoomToFit() {
    scrollView_->zoomToFit(true);
}

} // namespace lv

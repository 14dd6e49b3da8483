/*
 * Keeps a content widget inside a centring scroll view and turns its place there into saved state
 * and back. makeZoomView has to run first, as placeContent and the zoom commands use scrollView_
 * untested. What previewState encodes, placeContent restores.
 */
#include "app/previewer/ZoomContentPreviewer.h"

#include "app/themes/LvTheme.h"
#include "lib/prefs/UIThemeUser.h"

namespace lv {

QWidget* ZoomContentPreviewer::makeZoomView(QWidget* content) {
    scrollView_ = new ContentCenteredScrollView();
    scrollView_->installContent(content);
    useUITheme<LvTheme>(scrollView_.data(), [](ContentCenteredScrollView* view, const LvTheme& theme) {
        QPalette p = view->viewport()->palette();
        p.setColor(QPalette::Window, theme.library().fileDisplay.background);
        view->viewport()->setPalette(p);
        view->viewport()->setAutoFillBackground(true);
    });
    return scrollView_;
}

void ZoomContentPreviewer::placeContent(const QSizeF& size, const std::optional<GenericState>& state) {
    scrollView_->setNaturalContentSize(size);
    if (!state) {
        const QSizeF bounds = scrollView_->viewport()->size();
        // In a 1000x700 viewport, 1200x600 is fitted because one side is too long, while 800x600
        // opens at 1.0.
        if (size.width() > bounds.width() || size.height() > bounds.height())
            scrollView_->zoomToFit(false);
        else
            scrollView_->setZoomFactor(1.0);
        scrollView_->setScrollOrigin({0, 0});
    } else {
        // The factor may be the -1 that previewState writes for a fitting view; it is passed on as
        // it is.
        scrollView_->setZoomFactor(state->zoomFactor);
        scrollView_->setScrollOrigin({state->scrollX, state->scrollY});
    }
}

std::optional<QByteArray> ZoomContentPreviewer::previewState() const {
    // Without content there is no place to keep, so no state is given instead of the empty view's.
    if (!scrollView_ || !hasContent())
        return std::nullopt;
    const QPointF origin = scrollView_->scrollOrigin();
    return GenericState{origin.x(), origin.y(), scrollView_->isFitting() ? -1.0 : scrollView_->zoomFactor()}
        .encoded();
}

void ZoomContentPreviewer::unload() {
    ++generation_; // a load still running is stale now
    if (scrollView_)
        scrollView_->setNaturalContentSize({100, 100});
}

void ZoomContentPreviewer::zoomIn() {
    scrollView_->zoomIn();
}
void ZoomContentPreviewer::zoomOut() {
    scrollView_->zoomOut();
}
void ZoomContentPreviewer::zoomToActualSize() {
    scrollView_->zoomToActualSize();
}
void ZoomContentPreviewer::zoomToFit() {
    scrollView_->zoomToFit(true);
}

} // namespace lv

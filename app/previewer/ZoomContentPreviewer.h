#pragma once

#include "app/previewer/ContentCenteredScrollView.h"
#include "app/previewer/FilePreviewController.h"

#include <QPointer>

namespace lv {

// The part the image and SVG previewers share: their content in the zoom
// view on the file display's background, their state (the scroll origin and
// zoom, -1 while fitting), the zoom commands, and the count that tells a load
// a later file replaced.
class ZoomContentPreviewer : public FilePreviewController {
    Q_OBJECT
public:
    std::optional<QByteArray> previewState() const override;
    void unload() override;
    bool supportsZoom() const override { return true; }
    void zoomIn() override;
    void zoomOut() override;
    void zoomToActualSize() override;
    void zoomToFit() override;

    ContentCenteredScrollView* scrollView() const { return scrollView_; }

protected:
    // The zoom view holding content, themed.
    QWidget* makeZoomView(QWidget* content);
    // Content of this natural size: at its saved place and zoom, else fitted
    // when larger than the view and at its own size when not.
    void placeContent(const QSizeF& size, const std::optional<GenericState>& state);
    // Whether there is content whose place is worth keeping.
    virtual bool hasContent() const { return true; }
    // A new load: the count a later load or an unload makes stale.
    quint64 beginLoad() { return ++generation_; }
    bool isCurrentLoad(quint64 generation) const { return generation == generation_; }

    QPointer<ContentCenteredScrollView> scrollView_;

private:
    quint64 generation_ = 0;
};

} // namespace lv

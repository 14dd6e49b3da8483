#pragma once

#include "app/previewer/ContentCenteredScrollView.h"
#include "app/previewer/FilePreviewController.h"

#include <QPointer>

#include <memory>

class QSvgRenderer;

namespace lv {

// Shows an SVG file in the zoom view, drawn at the zoomed size on the file
// display's background; its state is the scroll origin and zoom (-1 while
// fitting). The file is parsed on a worker; a file that does not parse, or
// has no size, is not shown. A parse replaced by a later file is dropped.
class SVGPreviewer : public FilePreviewController {
    Q_OBJECT
public:
    SVGPreviewer();
    ~SVGPreviewer() override;
    static void install();

    std::optional<QByteArray> previewState() const override;
    void viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>& savedState,
                  Completion done) override;
    void unload() override;
    bool supportsZoom() const override { return true; }
    void zoomIn() override;
    void zoomOut() override;
    void zoomToActualSize() override;
    void zoomToFit() override;

    ContentCenteredScrollView* scrollView() const { return scrollView_; }
    bool hasDrawing() const;

protected:
    QWidget* makeView() override;

private:
    class DrawingView;
    QPointer<ContentCenteredScrollView> scrollView_;
    QPointer<DrawingView> drawing_;
    quint64 generation_ = 0;
};

} // namespace lv

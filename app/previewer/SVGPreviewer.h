#pragma once

#include "app/previewer/ZoomContentPreviewer.h"

#include <QPointer>

#include <memory>

class QSvgRenderer;

namespace lv {

// Shows an SVG file in the zoom view, drawn at the zoomed size on the file
// display's background; its state is the scroll origin and zoom (-1 while
// fitting). The file is parsed on a worker; a file that does not parse, or
// has no size, is not shown. A parse replaced by a later file is dropped.
// Drawings are rendered on a worker too.
class SVGPreviewer : public ZoomContentPreviewer {
    Q_OBJECT
public:
    SVGPreviewer();
    ~SVGPreviewer() override;
    static void install();

    void viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>& savedState,
                  Completion done) override;
    void unload() override;

    bool hasDrawing() const;
    // Whether the drawing at the view's present size is in place (it is
    // rendered on a worker after the view asks for it).
    bool isDrawn() const;

protected:
    QWidget* makeView() override;
    bool hasContent() const override { return hasDrawing(); }

private:
    class DrawingView;
    QPointer<DrawingView> drawing_;
};

} // namespace lv

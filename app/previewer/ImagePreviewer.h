#pragma once

#include "app/previewer/ContentCenteredScrollView.h"
#include "app/previewer/FilePreviewController.h"

#include <QImage>
#include <QPointer>

namespace lv {

// Shows an image file (not SVG) in the zoom view; its state is the scroll
// origin and zoom (-1 while fitting). The file is read on a worker; a load
// that a later file replaced is dropped.
class ImagePreviewer : public FilePreviewController {
    Q_OBJECT
public:
    ImagePreviewer();
    ~ImagePreviewer() override;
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
    const QImage& image() const;

protected:
    QWidget* makeView() override;

private:
    void show(QImage image, const std::optional<GenericState>& state);

    QPointer<ContentCenteredScrollView> scrollView_;
    class ImageView;
    QPointer<ImageView> imageView_;
    quint64 generation_ = 0;
};

} // namespace lv

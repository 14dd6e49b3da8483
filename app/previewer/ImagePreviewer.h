#pragma once

#include "app/previewer/ZoomContentPreviewer.h"

#include <QImage>
#include <QPointer>

namespace lv {

// Shows an image file (not SVG) in the zoom view; its state is the scroll
// origin and zoom (-1 while fitting). The file is read on a worker; a load
// that a later file replaced is dropped.
class ImagePreviewer : public ZoomContentPreviewer {
    Q_OBJECT
public:
    ImagePreviewer();
    ~ImagePreviewer() override;
    static void install();

    void viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>& savedState,
                  Completion done) override;
    void unload() override;

    const QImage& image() const;

protected:
    QWidget* makeView() override;

private:
    void show(QImage image, const std::optional<GenericState>& state);

    class ImageView;
    QPointer<ImageView> imageView_;
};

} // namespace lv

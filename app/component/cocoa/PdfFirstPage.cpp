/*
 * Renders a PDF's first page, either on the calling thread or as a pool job that posts its image
 * back to the application's thread.
 */
#include "app/component/cocoa/PdfFirstPage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <poppler-qt6.h>

#include <memory>

namespace lv {

QImage pdfFirstPage(const QString& path, double dpi) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    std::unique_ptr<Poppler::Page> page = document->page(0);
    return page ? page->renderToImage(dpi, dpi) : QImage();
}

void drawPdfFirstPage(QObject* receiver, const QString& path, double dpi,
                      std::function<void(const QImage&)> done) {
    // Only the posted call tests this pointer. A receiver living on the application's thread can't
    // be deleted there between the test and the callback.
    const QPointer<QObject> alive(receiver);
    // The application waits for the global pool when it is destroyed, so it outlives the job.
    QThreadPool::globalInstance()->start([alive, path, dpi, done = std::move(done)] {
        const QImage page = pdfFirstPage(path, dpi);
        // A page that can't be drawn ends the job silently: done is not called, so a caller can't
        // count on hearing back.
        if (page.isNull())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, page, done] {
                if (alive)
                    done(page);
            },
            Qt::QueuedConnection);
    });
}

} // namespace lv

#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

namespace lv {

// The first page of a PDF drawn at `dpi`; a null image for a file that is no
// readable PDF, is locked or has no page. Safe on any thread: each call opens
// its own document.
QImage pdfFirstPage(const QString& path, double dpi = 110);

// Draws the first page on the global pool, never on the interface thread, and
// hands a drawn page to `done` there while `receiver` lives.
void drawPdfFirstPage(QObject* receiver, const QString& path, double dpi, std::function<void(const QImage&)> done);

} // namespace lv

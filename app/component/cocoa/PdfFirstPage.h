#pragma once

#include <QImage>
#include <QString>

namespace lv {

// The first page of a PDF drawn at `dpi`; a null image for a file that is no
// readable PDF, is locked or has no page. Safe on any thread: each call opens
// its own document.
QImage pdfFirstPage(const QString& path, double dpi = 110);

} // namespace lv

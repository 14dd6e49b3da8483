#pragma once

#include "platform/pdf/PDFOutline.h"

#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>

namespace lv::pdf {

// A link area of a page. Only going to a place and opening an address are
// actions the reader takes; launching programs or running scripts is named
// so it can be refused, never run.
struct PDFLink {
    enum class Kind { goTo, url, launch, other };
    Kind kind = Kind::other;
    QRectF bounds; // page space
    std::optional<PDFDestination> destination;
    QUrl url;
};

} // namespace lv::pdf

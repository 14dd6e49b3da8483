/*
 * Turns stored numbers, page positions, drags and link addresses into the reader's display
 * choices, with functions that keep no state and so may be called in any order.
 */
#include "app/previewer/pdf/PDFReaderRules.h"

namespace lv::PDFReaderRules {

PDFPreviewerTab tabFromStored(int stored) {
    return stored >= 0 && stored <= 4 ? PDFPreviewerTab(stored) : PDFPreviewerTab::outline;
}

std::optional<QString> pageIndicatorText(int index, int count) {
    if (index == 0 && count == 1)
        return std::nullopt;
    return QString::number(index + 1) + QStringLiteral(" / ") + QString::number(count);
}

int pageIndicatorWidth(const QString& text) {
    return 12 * int(text.size());
}

std::optional<int> outlineRowForPage(const std::vector<std::optional<int>>& rowPages, int page) {
    // With row pages 0, 3 and 7 and page 5 viewed, row 2 is the first past it, so row 1 is
    // returned.
    for (size_t i = 0; i < rowPages.size(); ++i) {
        if (!rowPages[i] || *rowPages[i] < page)
            continue;
        if (*rowPages[i] == page)
            return int(i);
        // The viewed page lies inside the section of the row above.
        return std::max(0, int(i) - 1);
    }
    return std::nullopt;
}

std::optional<int> bookmarkDropTarget(int source, int dropRow) {
    if (source < 0 || dropRow < 0 || source == dropRow)
        return std::nullopt;
    // Taking the source row out moves the later rows up by one: row 1 dropped above row 4 lands at
    // 3, and above row 2 it stays at 1, which is no move.
    const int target = source < dropRow ? dropRow - 1 : dropRow;
    if (target == source)
        return std::nullopt;
    return target;
}

QRectF bookmarkBadgeRect(const pdf::PDFView::PageGeometry& page, double scale) {
    const double width = page.displaySize().width();
    // 22 is the badge's width plus its margin.
    return QRectF((width - 22) * scale, 10 * scale, 12 * scale, 20 * scale);
}

LinkOpening linkOpening(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty())
        return LinkOpening::refuse;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        return LinkOpening::open;
    return LinkOpening::confirm;
}

} // namespace lv::PDFReaderRules

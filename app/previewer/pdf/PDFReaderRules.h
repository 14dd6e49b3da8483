#pragma once

#include "platform/pdf/PDFView.h"

#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace lv {

// The reader's sidebar tabs, by their stored numbers.
enum class PDFPreviewerTab { none = 0, bookmark = 1, outline = 2, annotation = 3, thumbnail = 4 };

// The small decisions of the PDF reader, kept apart from its widgets so they
// are tested without a window.
namespace PDFReaderRules {

// The tab a stored number stands for: the outline tab for a number outside 0 to 4.
PDFPreviewerTab tabFromStored(int stored);

// The page indicator's text ("3 / 12"); none for the only page of a
// one-page document, which never shows the indicator.
std::optional<QString> pageIndicatorText(int index, int count);
// 12 pixels per character of the text.
int pageIndicatorWidth(const QString& text);

// The outline row to select for the viewed page, from the destination pages
// of the rows shown (none for a row without a destination): the first row
// whose page is the viewed one, else the row before the first one past it
// (row 0 at least); none when every row lies before the viewed page.
std::optional<int> outlineRowForPage(const std::vector<std::optional<int>>& rowPages, int page);

// Where a bookmark row dragged from `source` lands when dropped above row
// `dropRow`; none when the drop changes nothing.
std::optional<int> bookmarkDropTarget(int source, int dropRow);

// The bookmark badge of a page, in view pixels from the page's top-left
// corner as shown: 12 by 20 points, 10 points in from the right and the top
// edge of the page as it shows, turned or not.
QRectF bookmarkBadgeRect(const pdf::PDFView::PageGeometry& page, double scale);

// How a link's address is opened: at once (web pages and mail), only after
// the user agrees (any other scheme), or never (no address).
enum class LinkOpening { open, confirm, refuse };
LinkOpening linkOpening(const QUrl& url);

} // namespace PDFReaderRules

} // namespace lv

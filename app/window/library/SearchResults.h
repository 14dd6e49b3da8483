#pragma once

#include "lib/store/FTAnnotation.h"
#include "lib/store/FTContent.h"

#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <functional>
#include <optional>
#include <vector>

namespace lv {

// What a hit of the toolbar search is, and which section holds it.
enum class SearchResultType { note, asset, annotation };

// A snippet ready to draw: the text without markers, and the formats of its runs.
struct SearchDisplay {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    bool operator==(const SearchDisplay& other) const;
};

struct SearchResult {
    QString id;     // the note, the asset, or the asset of the annotated PDF
    QString itemID; // the item it belongs to
    QString title;  // the item's title; the PDF's file name for an annotation
    SearchDisplay display;
    std::optional<qint64> annotationIndex;
};

struct SearchResultSection {
    SearchResultType type;
    std::vector<SearchResult> values;
};

// The rules of the search field and its result list, apart from any widget.
class SearchResults {
public:
    static constexpr int itemHeight = 78;
    static constexpr int headerHeight = 28;
    static constexpr int emptyHeight = 100;
    static constexpr int maximumHeight = 500;

    // The localised title of a section.
    static QString title(SearchResultType type);

    // The snippet's marked matches in the match format, the rest plain; "..."
    // or "......" alone stands for the first 100 characters of the full text.
    static SearchDisplay makeDisplay(const QString& snippet, const QString& fulltext);
    // Medium (else bold) 12 on the yellow marker; light (else regular) 12.
    static QTextCharFormat matchFormat();
    static QTextCharFormat plainFormat();

    // Notes, files and annotations, in that order, a section only where there
    // are hits; titles missing from the library read "-".
    using TitleLookup = std::function<std::optional<QString>(const QString& id)>;
    static std::vector<SearchResultSection> makeSections(const std::vector<FTContent>& contents,
                                                         const std::vector<FTAnnotation>& annotations,
                                                         const TitleLookup& itemTitle,
                                                         const TitleLookup& assetName);

    // The list's full height, and the popover's: the list up to 500, 100 when empty.
    static int totalHeight(const std::vector<SearchResultSection>& sections);
    static int popoverHeight(const std::vector<SearchResultSection>& sections);
};

} // namespace lv

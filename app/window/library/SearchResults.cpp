/*
 * Turns full-text hits into titled sections for display. Content hits are split by kind and
 * annotations follow; each hit gets a looked-up name and a snippet whose bold tags have become
 * format ranges over plain text. The height functions then measure those same sections.
 */
#include "app/window/library/SearchResults.h"

#include "app/util/LocalizedString.h"
#include "lib/records/DbDocTypeConst.h"

#include <QFontDatabase>
#include <QTextCharFormat>

#include <algorithm>

namespace lv {

namespace {

const QString open = QStringLiteral("<b>");
const QString close = QStringLiteral("</b>");

// A named face when the system has it, else the given weight of the default.
QFont faceOr(const QString& family, QFont::Weight fallback) {
    QFont font;
    if (QFontDatabase::hasFamily(family)) {
        font = QFont(family);
    } else {
        font.setWeight(fallback);
    }
    // Set after the branch because assigning the named font replaces the whole object, size
    // included.
    font.setPixelSize(12);
    return font;
}

} // namespace

bool SearchDisplay::operator==(const SearchDisplay& other) const {
    if (text != other.text || formats.size() != other.formats.size())
        return false;
    // The size check above keeps the index valid for both lists.
    for (qsizetype i = 0; i < formats.size(); ++i) {
        const auto& a = formats[i];
        const auto& b = other.formats[i];
        if (a.start != b.start || a.length != b.length || a.format != b.format)
            return false;
    }
    return true;
}

QString SearchResults::title(SearchResultType type) {
    switch (type) {
    case SearchResultType::note:
        return localizedString(QStringLiteral("toolbar.search.result.note"));
    case SearchResultType::asset:
        return localizedString(QStringLiteral("toolbar.search.result.asset"));
    case SearchResultType::annotation:
        return localizedString(QStringLiteral("toolbar.search.result.annotation"));
    }
    return {};
}

// Built on the first call and then shared. The font lookup needs a running QGuiApplication, and a
// face installed later is not picked up.
QTextCharFormat SearchResults::matchFormat() {
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        f.setFont(faceOr(QStringLiteral("SF Pro Text Medium"), QFont::Bold));
        f.setBackground(QColor::fromRgbF(0.9333f, 0.7961f, 0.0667f, 0.3047f));
        return f;
    }();
    return format;
}

QTextCharFormat SearchResults::plainFormat() {
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        f.setFont(faceOr(QStringLiteral("SF Pro Text Light"), QFont::Normal));
        return f;
    }();
    return format;
}

// Ranges are contiguous and cover the whole text. For "ab", an open tag, "cat", a close tag and
// "s", the text is "abcats" with ranges (0,2) plain, (2,3) match and (5,1) plain.
SearchDisplay SearchResults::makeDisplay(const QString& snippet, const QString& fulltext) {
    // A snippet of nothing but dots has no words to show, so the first 100 characters of the full
    // text stand in and go through the same tag parsing.
    QString source =
        snippet == QLatin1String("...") || snippet == QLatin1String("......") ? fulltext.left(100) : snippet;
    source.replace(QLatin1Char('\n'), QLatin1Char(' '));
    SearchDisplay display;
    display.text.reserve(source.size());
    auto append = [&](qsizetype from, qsizetype length, const QTextCharFormat& format) {
        if (length <= 0)
            return;
        QTextLayout::FormatRange range;
        // Ranges index the displayed text, not the source, which still has its tags; the start
        // must be read before the text grows.
        range.start = int(display.text.size());
        range.length = int(length);
        range.format = format;
        display.text += QStringView(source).mid(from, length);
        display.formats.append(range);
    };
    qsizetype cursor = 0;
    while (cursor < source.size()) {
        const qsizetype start = source.indexOf(open, cursor, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype end = source.indexOf(close, start + open.size(), Qt::CaseInsensitive);
        // An open tag without a close tag ends the scan; the final append then shows the rest as
        // plain text, tag included.
        if (end < 0)
            break;
        append(cursor, start - cursor, plainFormat());
        append(start + open.size(), end - start - open.size(), matchFormat());
        cursor = end + close.size();
    }
    append(cursor, source.size() - cursor, plainFormat());
    return display;
}

// Sections come out as notes, assets, annotations, and an empty one is left out. Content hits of
// any other kind are skipped.
std::vector<SearchResultSection> SearchResults::makeSections(const std::vector<FTContent>& contents,
                                                             const std::vector<FTAnnotation>& annotations,
                                                             const TitleLookup& itemTitle,
                                                             const TitleLookup& assetName) {
    auto name = [](const TitleLookup& lookup, const QString& id) {
        // An unset lookup and an unknown id both give "-", so callers may pass an empty function.
        const std::optional<QString> found = lookup ? lookup(id) : std::nullopt;
        return found ? *found : QStringLiteral("-");
    };
    std::vector<SearchResultSection> sections;
    // The store hands hits best first; each section keeps that order.
    for (const auto& [kind, type] : {std::pair{DbDocTypeConst::tpNote, SearchResultType::note},
                                     std::pair{DbDocTypeConst::tpAsset, SearchResultType::asset}}) {
        SearchResultSection section{type, {}};
        for (const FTContent& hit : contents) {
            if (hit.docType != kind)
                continue;
            section.values.push_back({hit.docId, hit.parentId, name(itemTitle, hit.parentId),
                                      makeDisplay(hit.snippet, hit.fulltext), std::nullopt});
        }
        if (!section.values.empty())
            sections.push_back(std::move(section));
    }
    if (!annotations.empty()) {
        SearchResultSection section{SearchResultType::annotation, {}};
        // Annotations are named through their docId, whereas content hits use the parentId; only
        // annotations carry an index.
        for (const FTAnnotation& hit : annotations)
            section.values.push_back({hit.docId, hit.parentId, name(assetName, hit.docId),
                                      makeDisplay(hit.snippet, hit.fulltext), hit.index});
        sections.push_back(std::move(section));
    }
    return sections;
}

int SearchResults::totalHeight(const std::vector<SearchResultSection>& sections) {
    int total = 0;
    // A section with three hits adds one header and three item heights.
    for (const auto& section : sections)
        total += headerHeight + int(section.values.size()) * itemHeight;
    return total;
}

int SearchResults::popoverHeight(const std::vector<SearchResultSection>& sections) {
    // No sections would total zero, so that case has its own height; longer lists are capped.
    return sections.empty() ? emptyHeight : std::min(totalHeight(sections), maximumHeight);
}

} // namespace lv

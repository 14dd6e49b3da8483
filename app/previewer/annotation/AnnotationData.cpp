/*
 * Groups a file's annotations into pages that several versions of the data can share. make
 * filters, sorts and splits a flat list, and withPage builds a new object with one page exchanged.
 * Both return null instead of an empty object, so pages_ holds at least one page, no page is
 * empty, and page numbers rise without repeats. The lookup in pageAnnotations depends on that
 * order. The objects are handed out as const, and just the joined list is filled in later.
 */
#include "app/previewer/annotation/AnnotationData.h"

#include <QStringList>

#include <algorithm>

namespace lv {

bool AnnotationData::isShapeType(const QString& type) {
    static const QStringList shapes{QStringLiteral("Stamp"), QStringLiteral("Square"),
                                    QStringLiteral("Circle"), QStringLiteral("Polygon"),
                                    QStringLiteral("Ink")};
    return shapes.contains(type);
}

std::shared_ptr<const AnnotationData>
AnnotationData::make(std::optional<DbAsset> asset,
                     const std::optional<std::vector<FTAnnotation>>& annotations, bool showShape) {
    if (!annotations)
        return nullptr;
    std::vector<FTAnnotation> kept;
    for (const auto& a : *annotations)
        if (showShape || !isShapeType(a.type))
            kept.push_back(a);
    if (kept.empty())
        return nullptr;
    // Pairs of page and index (2,0), (0,5), (0,1) become (0,1), (0,5), (2,0); equal pairs keep the
    // order they came in.
    std::stable_sort(kept.begin(), kept.end(), [](const FTAnnotation& a, const FTAnnotation& b) {
        return a.pageIndex != b.pageIndex ? a.pageIndex < b.pageIndex : a.index < b.index;
    });
    std::vector<Page> pages;
    for (size_t start = 0; start < kept.size();) {
        size_t end = start;
        // Finds the end of a run of one page: for pages 0, 0, 2 the runs are [0,2) and [2,3). This
        // needs the sort above.
        while (end < kept.size() && kept[end].pageIndex == kept[start].pageIndex)
            ++end;
        pages.push_back(
            {kept[start].pageIndex, std::make_shared<const std::vector<FTAnnotation>>(
                                        std::make_move_iterator(kept.begin() + std::ptrdiff_t(start)),
                                        std::make_move_iterator(kept.begin() + std::ptrdiff_t(end)))});
        start = end;
    }
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<const AnnotationData>(new AnnotationData(std::move(asset), std::move(pages)));
}

std::shared_ptr<const AnnotationData> AnnotationData::withPage(qint64 pageIndex,
                                                               const std::vector<FTAnnotation>& annotations,
                                                               bool showShape) const {
    std::vector<FTAnnotation> kept;
    for (const auto& a : annotations)
        if (showShape || !isShapeType(a.type)) {
            kept.push_back(a);
            // The page number given wins over the record's own, so a record cannot disagree with
            // the page it is filed under.
            kept.back().pageIndex = pageIndex;
        }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const FTAnnotation& a, const FTAnnotation& b) { return a.index < b.index; });
    std::vector<Page> pages;
    pages.reserve(pages_.size() + 1);
    // With nothing kept there is nothing to place, so the old page is removed and no empty one
    // takes its place.
    bool placed = kept.empty();
    // Empties kept, so it may run once; placed guards that.
    const auto place = [&] {
        pages.push_back({pageIndex, std::make_shared<const std::vector<FTAnnotation>>(std::move(kept))});
        placed = true;
    };
    for (const Page& page : pages_) {
        if (page.index == pageIndex)
            continue;
        // With pages 0, 2, 5 and a new page 2, the old 2 is skipped and the new one goes in before
        // 5. A new page 7 goes in after the loop.
        if (!placed && page.index > pageIndex)
            place();
        // Copies the number and the shared pointer, not the annotations.
        pages.push_back(page);
    }
    if (!placed)
        place();
    if (pages.empty())
        return nullptr;
    return std::shared_ptr<const AnnotationData>(new AnnotationData(asset_, std::move(pages)));
}

const std::vector<FTAnnotation>& AnnotationData::annotations() const {
    // The data is shared as const, so readers on several threads may ask first at the same time;
    // call_once lets one of them join while the others wait.
    std::call_once(joined_, [this] {
        size_t count = 0;
        for (const Page& page : pages_)
            count += page.annotations->size();
        annotations_.reserve(count);
        for (const Page& page : pages_)
            annotations_.insert(annotations_.end(), page.annotations->begin(), page.annotations->end());
    });
    return annotations_;
}

const std::vector<FTAnnotation>& AnnotationData::pageAnnotations(qint64 pageIndex) const {
    // Static, so the reference returned for a page without annotations stays valid.
    static const std::vector<FTAnnotation> none;
    const auto found = std::lower_bound(pages_.begin(), pages_.end(), pageIndex,
                                        [](const Page& page, qint64 index) { return page.index < index; });
    return found != pages_.end() && found->index == pageIndex ? *found->annotations : none;
}

QString AnnotationData::assetFileName() const {
    return asset_ ? asset_->fileURL.fileName() : QString();
}

bool operator==(const AnnotationData& a, const AnnotationData& b) {
    if (a.asset_.has_value() != b.asset_.has_value())
        return false;
    if (a.asset_ && a.asset_->name != b.asset_->name)
        return false;
    const auto& as = a.annotations();
    const auto& bs = b.annotations();
    if (as.size() != bs.size())
        return false;
    // Compared position by position, so the same annotations in another order are not equal.
    for (size_t i = 0; i < as.size(); ++i) {
        const auto& x = as[i];
        const auto& y = bs[i];
        if (x.pageIndex != y.pageIndex || x.type != y.type || x.userName != y.userName ||
            x.contents != y.contents || x.related != y.related || !(x.color == y.color))
            return false;
    }
    return true;
}

QString AnnotationData::debugDescription() const {
    QStringList contents;
    for (const auto& a : annotations())
        contents << (a.contents ? QStringLiteral("Optional(\"%1\")").arg(*a.contents)
                                : QStringLiteral("nil"));
    // Both values go into one arg call, so a "%2" inside the file's name is not taken for a
    // placeholder.
    return QStringLiteral("[%1], annotations: [%2]")
        .arg(asset_ ? asset_->name : QString(), contents.join(QStringLiteral(", ")));
}

bool sameAnnotationData(const AnnotationDataList& a, const AnnotationDataList& b) {
    if (a.size() != b.size())
        return false;
    // The same pointer, or null on both sides, matches without a look inside; null against an
    // entry does not.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(a[i] && b[i] && *a[i] == *b[i]))
            return false;
    return true;
}

} // namespace lv

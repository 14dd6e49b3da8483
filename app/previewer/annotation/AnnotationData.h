#pragma once

#include "lib/records/DbAsset.h"
#include "lib/store/FTAnnotation.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lv {

// One attached file with its PDF annotations in page order: an entry of the
// annotation list. The PDF reader's side view makes one without a file.
class AnnotationData {
public:
    // None without annotations, or when none remain once shapes are left out
    // (unless showShape); the rest sorted by page, then by index.
    static std::shared_ptr<const AnnotationData>
    make(std::optional<DbAsset> asset, const std::optional<std::vector<FTAnnotation>>& annotations,
         bool showShape);

    // The same file's annotations with one page's replaced by those given
    // (shapes left out unless showShape, sorted by index); the other pages'
    // are shared, not copied. None when no annotation remains.
    std::shared_ptr<const AnnotationData>
    withPage(qint64 pageIndex, const std::vector<FTAnnotation>& annotations, bool showShape) const;

    const std::optional<DbAsset>& asset() const { return asset_; }
    // Every page's in order, joined on first use.
    const std::vector<FTAnnotation>& annotations() const;
    // One page's; empty when it has none.
    const std::vector<FTAnnotation>& pageAnnotations(qint64 pageIndex) const;
    // The file name the list and the export show: empty without a file.
    QString assetFileName() const;

    // Same file name, and the same annotations by page, type, author, note,
    // marked text and colour; index, bounds, dates and ids do not count.
    friend bool operator==(const AnnotationData& a, const AnnotationData& b);
    QString debugDescription() const;

    static bool isShapeType(const QString& type);

private:
    // One page's annotations, shared by the data made from one another.
    struct Page {
        qint64 index = 0;
        std::shared_ptr<const std::vector<FTAnnotation>> annotations;
    };
    AnnotationData(std::optional<DbAsset> asset, std::vector<Page> pages)
        : asset_(std::move(asset)), pages_(std::move(pages)) {}
    std::optional<DbAsset> asset_;
    std::vector<Page> pages_;
    mutable std::once_flag joined_;
    mutable std::vector<FTAnnotation> annotations_;
};

using AnnotationDataList = std::vector<std::shared_ptr<const AnnotationData>>;

// Same count, and each pair the same entry or equal entries.
bool sameAnnotationData(const AnnotationDataList& a, const AnnotationDataList& b);

} // namespace lv

#pragma once

#include "lib/records/DbAsset.h"
#include "lib/store/FTAnnotation.h"

#include <QString>

#include <memory>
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

    const std::optional<DbAsset>& asset() const { return asset_; }
    const std::vector<FTAnnotation>& annotations() const { return annotations_; }
    // The file name the list and the export show: empty without a file.
    QString assetFileName() const;

    // Same file name, and the same annotations by page, type, author, note,
    // marked text and colour; index, bounds, dates and ids do not count.
    friend bool operator==(const AnnotationData& a, const AnnotationData& b);
    QString debugDescription() const;

    static bool isShapeType(const QString& type);

private:
    AnnotationData(std::optional<DbAsset> asset, std::vector<FTAnnotation> annotations)
        : asset_(std::move(asset)), annotations_(std::move(annotations)) {}
    std::optional<DbAsset> asset_;
    std::vector<FTAnnotation> annotations_;
};

using AnnotationDataList = std::vector<std::shared_ptr<const AnnotationData>>;

// Same count, and each pair the same entry or equal entries.
bool sameAnnotationData(const AnnotationDataList& a, const AnnotationDataList& b);

} // namespace lv

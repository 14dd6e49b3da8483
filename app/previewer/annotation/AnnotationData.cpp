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
    std::stable_sort(kept.begin(), kept.end(), [](const FTAnnotation& a, const FTAnnotation& b) {
        return a.pageIndex != b.pageIndex ? a.pageIndex < b.pageIndex : a.index < b.index;
    });
    return std::shared_ptr<const AnnotationData>(new AnnotationData(std::move(asset), std::move(kept)));
}

QString AnnotationData::assetFileName() const {
    return asset_ ? asset_->fileURL.fileName() : QString();
}

bool operator==(const AnnotationData& a, const AnnotationData& b) {
    if (a.asset_.has_value() != b.asset_.has_value())
        return false;
    if (a.asset_ && a.asset_->name != b.asset_->name)
        return false;
    if (a.annotations_.size() != b.annotations_.size())
        return false;
    for (size_t i = 0; i < a.annotations_.size(); ++i) {
        const auto& x = a.annotations_[i];
        const auto& y = b.annotations_[i];
        if (x.pageIndex != y.pageIndex || x.type != y.type || x.userName != y.userName ||
            x.contents != y.contents || x.related != y.related || !(x.color == y.color))
            return false;
    }
    return true;
}

QString AnnotationData::debugDescription() const {
    QStringList contents;
    for (const auto& a : annotations_)
        contents << (a.contents ? QStringLiteral("Optional(\"%1\")").arg(*a.contents)
                                : QStringLiteral("nil"));
    return QStringLiteral("[%1], annotations: [%2]")
        .arg(asset_ ? asset_->name : QString(), contents.join(QStringLiteral(", ")));
}

bool sameAnnotationData(const AnnotationDataList& a, const AnnotationDataList& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(a[i] && b[i] && *a[i] == *b[i]))
            return false;
    return true;
}

} // namespace lv

/*
 * Converts the view state to compact JSON and back, all or nothing in both directions. decoded()
 * checks each value's type before it fills a state, so a caller gets a whole state or none.
 * Whether the page exists in the document is left to the caller, as a negative page number decodes
 * too.
 */
#include "app/previewer/pdf/PDFPreviewState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace lv {

std::optional<PDFPreviewState> PDFPreviewState::decoded(const std::optional<QByteArray>& data) {
    if (!data)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue zoom = object.value(QStringLiteral("zoomFactor"));
    const QJsonValue point = object.value(QStringLiteral("visiblePoint"));
    const QJsonValue page = object.value(QStringLiteral("visiblePage"));
    const QJsonValue outlines = object.value(QStringLiteral("expandedOutlines"));
    // A missing key yields an undefined value, which fails these type tests as a wrong type does.
    if (!zoom.isDouble() || !point.isArray() || !page.isDouble() || !outlines.isArray())
        return std::nullopt;
    const QJsonArray xy = point.toArray();
    if (xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble())
        return std::nullopt;
    // An integer: a fraction or a number past int's range is damaged data.
    const double pageNumber = page.toDouble();
    // Checked before the cast, because converting a double outside int's range is undefined: 3.5
    // fails the first test, 3000000000 the second.
    if (pageNumber != std::floor(pageNumber) || std::abs(pageNumber) > 2147483647.0)
        return std::nullopt;
    PDFPreviewState out;
    out.zoomFactor = zoom.toDouble();
    out.visiblePoint = QPointF(xy[0].toDouble(), xy[1].toDouble());
    out.visiblePage = int(pageNumber);
    for (const QJsonValue& label : outlines.toArray()) {
        if (!label.isString())
            return std::nullopt;
        out.expandedOutlines << label.toString();
    }
    return out;
}

std::optional<QByteArray> PDFPreviewState::encoded() const {
    // JSON has no form for infinity or NaN; Qt would write null, which decoded() rejects along
    // with the rest of the state.
    if (!std::isfinite(zoomFactor) || !std::isfinite(visiblePoint.x()) || !std::isfinite(visiblePoint.y()))
        return std::nullopt;
    QJsonObject object;
    object.insert(QStringLiteral("zoomFactor"), zoomFactor);
    object.insert(QStringLiteral("visiblePoint"), QJsonArray{visiblePoint.x(), visiblePoint.y()});
    object.insert(QStringLiteral("visiblePage"), visiblePage);
    object.insert(QStringLiteral("expandedOutlines"), QJsonArray::fromStringList(expandedOutlines));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace lv

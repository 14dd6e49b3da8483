/*
 * Cuts overlong note images down to a bounded aspect ratio and builds the texts and hash that
 * identify a processing by its maxRatio. The container overload decides whether to crop at all and
 * leaves the bitmap work to the QImage overload.
 */
#include "app/component/noteeditor/NoteImageProcessing.h"

#include <QHashFunctions>

#include <charconv>
#include <cmath>

namespace lv {

QString roundTripDecimal(double value) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back exactly: 7.0 gives
    // "7", which then gains ".0", while 1e+30 keeps its exponent form.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

QString NoteImageProcessing::identifier() const {
    return QStringLiteral("app.lorvane/note-img-process?r=") + roundTripDecimal(maxRatio);
}

QString NoteImageProcessing::description() const {
    return QStringLiteral("NoteImageProcessing(maxRatio: ") + roundTripDecimal(maxRatio) + u')';
}

QImage NoteImageProcessing::process(const QImage& image) const {
    const double w = image.width();
    const double h = image.height();
    if (image.isNull() || w <= 0 || h <= 0)
        return image;
    int width = image.width();
    int height = image.height();
    // The test is strict: with maxRatio 7.0, 1400 by 100 becomes 700 by 100, while 700 by 100
    // comes back uncut.
    if (w / h > maxRatio)
        width = int(std::round(maxRatio * h));
    else if (w / h < 1.0 / maxRatio)
        height = int(std::round(maxRatio * w));
    else
        return image;
    QImage cut = image.copy(0, 0, width, height);
    // A copy that fails gives a null image, so the uncropped original is returned instead.
    if (cut.isNull())
        return image;
    // Sized by its pixels, as the cut bitmap is.
    cut.setDevicePixelRatio(1.0);
    return cut;
}

NoteImageContainer NoteImageProcessing::process(const NoteImageContainer& container) const {
    if (container.data)
        return container;
    // The copy carries type, isPreview and userInfo over; only the image changes.
    NoteImageContainer processed = container;
    processed.image = process(container.image);
    return processed;
}

size_t qHash(const NoteImageProcessing& processing, size_t seed) {
    // -0.0 equals 0.0, so it must hash alike.
    return ::qHash(processing.maxRatio == 0.0 ? 0.0 : processing.maxRatio, seed);
}

} // namespace lv

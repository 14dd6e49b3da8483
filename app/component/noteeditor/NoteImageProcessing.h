#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <optional>

namespace lv {

// A decoded image as the note image pipeline hands it on: the image, the raw
// bytes it came from when they are kept, and what the decoder noted.
struct NoteImageContainer {
    QImage image;
    QString type;
    bool isPreview = false;
    std::optional<QByteArray> data;
    QVariantMap userInfo;
};

// Crops note images whose width-to-height or height-to-width ratio exceeds
// maxRatio to the left part of a wide image or the top part of a tall one.
// Computed on the bitmap's pixels, whatever its device pixel ratio.
struct NoteImageProcessing {
    double maxRatio = 7.0;

    bool operator==(const NoteImageProcessing& other) const { return maxRatio == other.maxRatio; }

    // "app.lorvane/note-img-process?r=7.0": part of the processed image's cache keys.
    QString identifier() const;
    // "NoteImageProcessing(maxRatio: 7.0)".
    QString description() const;

    QImage process(const QImage& image) const;
    // A container that keeps its raw bytes passes through as it is.
    NoteImageContainer process(const NoteImageContainer& container) const;
};

// The shortest decimal text that reads back as the same double; whole numbers
// keep one decimal zero ("7.0").
QString roundTripDecimal(double value);

size_t qHash(const NoteImageProcessing& processing, size_t seed = 0);

} // namespace lv

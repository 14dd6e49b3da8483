#pragma once

#include "lib/util/Result.h"
#include "lib/util/StringError.h"

#include <QImage>
#include <QList>
#include <QString>

namespace lv {

// An image with one or more frames; delays in seconds, one per frame.
struct ImageFrames {
    QList<QImage> frames;
    QList<double> delays;
};

// Writes the image in the format the extension names (exact, case-sensitive):
// "gif" (animated when there is more than one frame, looping forever), "jpg" (best
// quality), "bmp", "tiff", and PNG for anything else. Success holds false when the
// image cannot be encoded; a failing write is the error.
Result<bool, StringError> saveTo(const ImageFrames& image, const QString& path, const QString& extension);
Result<bool, StringError> saveTo(const QImage& image, const QString& path, const QString& extension);

// GIF data of the frames (opaque, at most 256 colours each), or empty when none can be made.
QByteArray gifData(const ImageFrames& image);

} // namespace lv

#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace lv::testing {

// Small real media files, written byte by byte: no encoder is needed.

// A 16-bit mono PCM WAV of a tone; with a cover, an ID3 tag with the picture
// as its front cover comes first, as in MP3 files.
bool writeWav(const QString& path, double seconds, int sampleRate = 8000, const QImage& cover = {});

// A Motion-JPEG AVI of `frames` pictures of `size`, each a colour and its
// number, at `fps`.
bool writeMjpegAvi(const QString& path, QSize size, int frames, int fps);

// A QuickTime movie of the same pictures, shown turned by `degrees` (0 or
// 90) through its track's matrix, as cameras write it.
bool writeMjpegMov(const QString& path, QSize size, int frames, int fps, int degrees);

// The frame of writeMjpegAvi and writeMjpegMov at `index`.
QImage aviFrame(QSize size, int index);

bool writeBytes(const QString& path, const QByteArray& bytes);

// Media as users keep them, encoded by ffmpeg: an H.264 movie with AAC sound
// (a test pattern with a running clock), shown turned by `degrees` through its
// display matrix; an MP3 of a tone with `cover` as its front cover.
bool encodeH264Movie(const QString& path, QSize size, double seconds, int degrees = 0);
bool encodeMp3(const QString& path, double seconds, const QImage& cover = {});

} // namespace lv::testing

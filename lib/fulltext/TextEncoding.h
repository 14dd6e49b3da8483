#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace lv {

// Character-set detection and decoding for the readers of attached files.
namespace TextEncoding {

struct Detection {
    // The IANA name of the character set, as ICU's converters know it.
    QString charset;
    // 0 to 1: 1 for a byte-order mark, valid UTF-8, or when two detectors agree;
    // 0 for a sample that holds control characters (binary data).
    double confidence = 0;
};

// What the sample of a file's first bytes is written in; absent when nothing
// is recognised.
std::optional<Detection> detect(const QByteArray& sample);
// The text of bytes in the charset; absent when the charset is unknown or the
// bytes hold a sequence that is not valid in it. A byte-order mark is dropped.
std::optional<QString> decode(const QByteArray& bytes, const QString& charset);
// Markup read as a browser would: a byte-order mark, then a charset the
// document declares in its first bytes, then valid UTF-8, then the detector,
// then windows-1252. Never fails; undecodable bytes become U+FFFD.
QString decodeMarkup(const QByteArray& bytes);

} // namespace TextEncoding

} // namespace lv

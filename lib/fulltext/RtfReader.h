#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace lv {

// The plain text of an RTF document: groups, Unicode escapes with their
// fallback counts, hex escapes in the document's ANSI code page, paragraphs a
// line each; font tables, pictures and other destinations skipped.
namespace RtfReader {

// Absent when the bytes are not RTF ("{\rtf" at the start).
std::optional<QString> plainText(const QByteArray& rtf);

} // namespace RtfReader

} // namespace lv

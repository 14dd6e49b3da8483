#pragma once

#include "app/previewer/annotation/AnnotationData.h"

#include <QString>

#include <optional>

namespace lv::AnnotationExport {

// The export text of the entries: per file a heading line, then its
// annotations (author, note, marked text as quote lines) an empty line apart,
// and an empty line between files. Markdown marks only for the extension
// exactly "md"; any other gives the same lines without marks.
QString document(const AnnotationDataList& entries, bool showTitle, const QString& extension);

// Writes UTF-8 without a byte-order mark to a temporary file beside the
// destination, then renames it over: a failed write leaves any earlier file
// as it was. The error's description on failure.
std::optional<QString> write(const QString& path, const QString& document);

} // namespace lv::AnnotationExport

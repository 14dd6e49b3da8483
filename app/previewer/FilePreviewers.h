#pragma once

#include "app/previewer/FilePreviewController.h"

#include <functional>
#include <memory>
#include <optional>

namespace lv {

// The previewer classes the file display picks from, by the file's type.
enum class PreviewerKind { pdf, svg, image, audio, movie, quickLook };

// Where previewer classes come from: each previewer's issue installs its
// factory at start-up; a kind without one is shown by the plain previewer.
class FilePreviewers {
public:
    using Factory = std::function<std::unique_ptr<FilePreviewController>()>;
    static Factory& factory(PreviewerKind kind);
    // A new previewer of the kind, or the plain one when the kind has no factory.
    static std::unique_ptr<FilePreviewController> make(PreviewerKind kind);
    // The kind a previewer made for `kind` really is (quickLook without a factory).
    static PreviewerKind effectiveKind(PreviewerKind kind);

    // The type of a file from its name's extension (a MIME type name); none
    // when the name has no extension.
    static std::optional<QString> typeIdentifier(const QString& filePath);
    // The class for a file of that type: the plain one when the file is
    // missing or its type is of no known family.
    static PreviewerKind kindFor(const QString& filePath, const QString& type);
    // The same for a file whose existence the caller has just checked.
    static PreviewerKind kindFor(bool fileExists, const QString& type);
};

} // namespace lv

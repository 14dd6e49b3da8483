#include "app/previewer/FilePreviewers.h"

#include "app/previewer/QuickLookPreviewer.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <array>

namespace lv {

FilePreviewers::Factory& FilePreviewers::factory(PreviewerKind kind) {
    static std::array<Factory, 6> factories;
    return factories[size_t(kind)];
}

PreviewerKind FilePreviewers::effectiveKind(PreviewerKind kind) {
    return kind != PreviewerKind::quickLook && !factory(kind) ? PreviewerKind::quickLook : kind;
}

std::unique_ptr<FilePreviewController> FilePreviewers::make(PreviewerKind kind) {
    const PreviewerKind effective = effectiveKind(kind);
    if (const Factory& f = factory(effective))
        if (auto previewer = f())
            return previewer;
    return std::make_unique<QuickLookPreviewer>();
}

std::optional<QString> FilePreviewers::typeIdentifier(const QString& filePath) {
    const QString suffix = QFileInfo(filePath).suffix();
    if (suffix.isEmpty())
        return std::nullopt;
    static const QMimeDatabase db;
    // By name only: the file may be missing, and reading it would block.
    return db.mimeTypeForFile(filePath, QMimeDatabase::MatchExtension).name();
}

PreviewerKind FilePreviewers::kindFor(const QString& filePath, const QString& type) {
    if (!QFileInfo::exists(filePath))
        return PreviewerKind::quickLook;
    static const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForName(type);
    const auto conforms = [&](auto test) {
        if (test(type))
            return true;
        if (!mime.isValid())
            return false;
        const QStringList ancestors = mime.allAncestors();
        return std::any_of(ancestors.cbegin(), ancestors.cend(), test);
    };
    const auto is = [](const char* name) {
        return [name](const QString& t) { return t == QLatin1String(name); };
    };
    const auto family = [](const char* prefix) {
        return [prefix](const QString& t) { return t.startsWith(QLatin1String(prefix)); };
    };
    if (conforms(is("application/pdf")))
        return PreviewerKind::pdf;
    if (conforms(is("image/svg+xml")))
        return PreviewerKind::svg;
    if (conforms(family("image/")))
        return PreviewerKind::image;
    if (conforms(family("audio/")))
        return PreviewerKind::audio;
    if (conforms(family("video/")))
        return PreviewerKind::movie;
    return PreviewerKind::quickLook;
}

} // namespace lv

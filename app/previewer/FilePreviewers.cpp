#include "app/previewer/FilePreviewers.h"

#include "app/previewer/QuickLookPreviewer.h"

#include <QFileInfo>
#include <QHash>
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
    // The name is cut from the path by hand: a file-info object cost more
    // than the look-up below.
    const QStringView name = QStringView(filePath).mid(filePath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot == name.size() - 1)
        return std::nullopt;
    const QString key = name.toString();
    // The type follows from the name alone, and matching a name against every
    // pattern of the type database was a third of a row click: each name is
    // matched once (a step back and forth asks again and again).
    static thread_local QHash<QString, QString> byName;
    if (const auto found = byName.constFind(key); found != byName.cend())
        return *found;
    static const QMimeDatabase db;
    // By name only: the file may be missing, and reading it would block.
    const QString type = db.mimeTypeForFile(key, QMimeDatabase::MatchExtension).name();
    if (byName.size() >= 4096)
        byName.clear();
    byName.insert(key, type);
    return type;
}

namespace {

PreviewerKind kindOfType(const QString& type) {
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

} // namespace

PreviewerKind FilePreviewers::kindFor(const QString& filePath, const QString& type) {
    return kindFor(QFileInfo::exists(filePath), type);
}

PreviewerKind FilePreviewers::kindFor(bool fileExists, const QString& type) {
    if (!fileExists)
        return PreviewerKind::quickLook;
    // A type's family never changes: its ancestors are looked up once.
    static thread_local QHash<QString, PreviewerKind> byType;
    auto found = byType.constFind(type);
    if (found == byType.cend())
        found = byType.insert(type, kindOfType(type));
    return *found;
}

} // namespace lv

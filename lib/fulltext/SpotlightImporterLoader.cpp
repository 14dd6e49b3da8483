/*
 * Answers requests for the text of a file by looking for an importer for its content type, with
 * calls to the shared loader passed through a serial queue. As no extension has a content type
 * here, the base loader returns at its first check, and the folders are not scanned on that path.
 */
#include "lib/fulltext/SpotlightImporterLoader.h"

#include "lib/util/LvLibLogger.h"

#include <QDir>
#include <QFileInfo>

namespace lv {

namespace {

// The content type identifier of an extension. The desktop has none: every
// file stays without one.
std::optional<QString> preferredIdentifierForExtension(const QString&) {
    return std::nullopt;
}

} // namespace

SpotlightImporterLoader::SpotlightImporterLoader() = default;

// Adds to the list already held, so scanning the same folder twice lists its bundles twice. A
// folder that is missing or unreadable is logged and adds nothing.
void SpotlightImporterLoader::scanPluginsAtPath(const QString& path) {
    if (!QFileInfo::exists(path)) {
        logError(QStringLiteral("Failed to read path: %1").arg(path));
        return;
    }
    const QDir folder(path);
    if (!folder.isReadable()) {
        logError(QStringLiteral("Failed to read content at: %1, error: %2")
                     .arg(path, QStringLiteral("not readable")));
        return;
    }
    // Plug-in bundles cannot be loaded here; they are listed, and declare no types.
    for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort))
        if (entry.endsWith(QStringLiteral(".mdimporter")))
            plugins_ << folder.filePath(entry);
}

std::optional<QString> SpotlightImporterLoader::extractContentAt(const QUrl& url) {
    const auto uti = preferredIdentifierForExtension(QFileInfo(url.toLocalFile()).suffix());
    if (!uti)
        return std::nullopt;
    if (!pluginLoaded_) {
        scanPluginsAtPath(QStringLiteral("/System/Library/Spotlight"));
        scanPluginsAtPath(QStringLiteral("/Library/Spotlight"));
        pluginLoaded_ = true;
    }
    const auto found = utiToIndexMap_.constFind(*uti);
    if (found == utiToIndexMap_.constEnd() || *found >= plugins_.size()) {
        logError(QStringLiteral("No plugin for uti: %1").arg(*uti));
        return std::nullopt;
    }
    return std::nullopt;
}

SpotlightImporterLoader& sharedImporterLoader() {
    // Created once, even when several threads ask at the same moment, and never deleted, so it
    // stays usable while other static objects are destroyed at exit.
    static SpotlightImporterLoaderBridge* loader = new SpotlightImporterLoaderBridge();
    return *loader;
}

SpotlightImporterLoaderBridge::SpotlightImporterLoaderBridge()
    : queue_(QStringLiteral("spotlight.extractor")) {}

void SpotlightImporterLoaderBridge::logError(const QString& message) {
    // The namespace must be spelled out: a plain logError would call this method again without
    // end.
    lv::logError(message);
}

std::optional<QString> SpotlightImporterLoaderBridge::extractContentAt(const QUrl& url) {
    std::optional<QString> text;
    // Names the base class to bypass the override, which would otherwise call itself. The result
    // can be written to a local because sync returns after the work is done.
    const auto run = [&] { text = SpotlightImporterLoader::extractContentAt(url); };
    if (!queue_.sync(run))
        run();
    return text;
}

} // namespace lv

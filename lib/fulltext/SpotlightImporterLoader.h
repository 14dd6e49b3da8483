#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace lv {

// Asks the desktop's content importers for the text of a file. Linux has no
// importer plug-ins nor content type identifiers for extensions, so no file
// gets a type and every request ends without text, before any folder is
// scanned. Not locked: one thread at a time.
class SpotlightImporterLoader {
public:
    SpotlightImporterLoader();
    virtual ~SpotlightImporterLoader() = default;

    // Registers the importers of one folder.
    void scanPluginsAtPath(const QString& path);
    virtual void logError(const QString&) {}
    // The text of the file through its type's importer, or absent.
    virtual std::optional<QString> extractContentAt(const QUrl& url);

protected:
    bool pluginLoaded_ = false;
    QStringList plugins_;
    QHash<QString, int> utiToIndexMap_;
};

// Runs each extraction on the serial queue "spotlight.extractor", so one
// importer runs at a time in the process, and logs the loader's errors.
class SpotlightImporterLoaderBridge final : public SpotlightImporterLoader {
public:
    SpotlightImporterLoaderBridge();
    void logError(const QString& message) override;
    std::optional<QString> extractContentAt(const QUrl& url) override;

    const dispatch::DispatchQueue& queue() const { return queue_; }

private:
    dispatch::DispatchQueue queue_;
};

// The process's one loader, made at first use, which runs every extraction on
// its queue.
SpotlightImporterLoader& sharedImporterLoader();

} // namespace lv

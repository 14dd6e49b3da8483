#pragma once

#include "lib/text/citation/CSLStyle.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

// The catalogue of CSL citation styles: the pre-installed styles and the
// user's custom styles in the folder "csl-styles" of the working directory.
class CSLManager {
public:
    using StylesObserver = std::function<void(const QList<CSLStyle>&)>;

    // customFolder is created when missing; preInstalledFolders are read once
    // (each folder's ".csl" files, in name order).
    CSLManager(QString customFolder, QStringList preInstalledFolders);
    ~CSLManager();
    CSLManager(const CSLManager&) = delete;
    CSLManager& operator=(const CSLManager&) = delete;

    // The process-wide catalogue, in the framework's working directory
    // (AppGroupContainer::workingDir), which must be set first.
    static CSLManager& shared();

    QString customStyleInstallURL() const;
    const QList<CSLStyle>& preInstalledStyles() const;

    // The published list, sorted by name.
    QList<CSLStyle> styles() const;
    // Calls observer at once with the current list and then with every list
    // that reload() publishes; returns a token for unsubscribe().
    int subscribe(StylesObserver observer);
    void unsubscribe(int token);

    // Follows the custom folder and reloads on each batch of changes, on the
    // main queue. The shared catalogue does this from the start.
    void startWatching();

    void reload();
    // Copies the style file into the custom folder; the reason when it was not
    // added (a file of that name is already there, or the copy failed).
    std::optional<QString> addStyle(const QString& path);
    QString styleID(const QString& name) const;
    std::optional<CSLStyle> style(const QString& id) const;
    // The XML to run for id: a dependent style's independent parent, followed
    // up to an independent style. A cycle of parents is refused (none).
    std::optional<QString> styleContent(const QString& id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lv

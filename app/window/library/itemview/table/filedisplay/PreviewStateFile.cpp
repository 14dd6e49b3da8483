/*
 * Keeps a map from asset id to opaque state bytes in memory and converts it to and from a property
 * list on disk. Lookups and changes go through cache(), which loads the file once; changes reach
 * the disk only through save(). The load also sets unreadable_, which blocks saving for the rest
 * of the object's life. With an empty folder the map still works in memory, but nothing is read or
 * written.
 */
#include "app/window/library/itemview/table/filedisplay/PreviewStateFile.h"

#include "app/util/AppLog.h"
#include "lib/util/FileManagerHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <plist/plist.h>

namespace lv {

PreviewStateFile::PreviewStateFile(QString folder) : folder_(std::move(folder)) {}

void PreviewStateFile::migrate(const QString& folder) {
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    renameFile(QUrl::fromLocalFile(dir.filePath(oldFileName)), QUrl::fromLocalFile(dir.filePath(fileName)));
}

QHash<QString, QByteArray> PreviewStateFile::read(const QString& path, bool* failed) {
    QHash<QString, QByteArray> states;
    if (failed)
        *failed = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file is the normal first run, so only a file that exists but won't open counts
        // as failed.
        if (failed)
            *failed = QFileInfo::exists(path);
        return states;
    }
    const QByteArray bytes = file.readAll();
    // readAll() can return partial or no bytes after an error, so this check must come before the
    // empty test, which would report a plain empty file.
    if (file.error() != QFileDevice::NoError) {
        if (failed)
            *failed = true;
        return states;
    }
    if (bytes.isEmpty())
        return states;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return states;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(root, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // The key is a copy to free here, while the value still belongs to root. A null key
            // marks the end.
            plist_dict_next_item(root, iter, &key, &value);
            if (!key)
                break;
            // Entries of other types are skipped, so the next save drops them from the file.
            if (value && plist_get_node_type(value) == PLIST_DATA) {
                char* data = nullptr;
                uint64_t length = 0;
                plist_get_data_val(value, &data, &length);
                states.insert(QString::fromUtf8(key), QByteArray(data, qsizetype(length)));
                free(data);
            }
            free(key);
        }
        free(iter);
    }
    plist_free(root);
    return states;
}

bool PreviewStateFile::write(const QString& path, const QHash<QString, QByteArray>& states) {
    plist_t root = plist_new_dict();
    // The dictionary takes ownership of each new data node, so freeing root releases them all.
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        plist_dict_set_item(root, it.key().toUtf8().constData(),
                            plist_new_data(it.value().constData(), uint64_t(it.value().size())));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    QSaveFile file(path);
    // commit() runs only after every byte is written; otherwise QSaveFile discards its temporary
    // file and the old one stays.
    bool ok = bytes && file.open(QIODevice::WriteOnly) && file.write(bytes, length) == qint64(length) &&
              file.commit();
    plist_to_bin_free(bytes);
    return ok;
}

const QHash<QString, QByteArray>& PreviewStateFile::cache() {
    if (!cache_) {
        const QString path = folder_.isEmpty() ? QString() : QDir(folder_).filePath(fileName);
        cache_ = path.isEmpty() ? QHash<QString, QByteArray>() : read(path, &unreadable_);
        if (unreadable_)
            AppLog::error(QStringLiteral("[FileDisplay] Failed to read the preview states from ") + path);
    }
    return *cache_;
}

std::optional<QByteArray> PreviewStateFile::state(const QString& assetId) {
    const auto& states = cache();
    const auto found = states.constFind(assetId);
    if (found == states.cend())
        return std::nullopt;
    return *found;
}

void PreviewStateFile::setState(const QString& assetId, const QByteArray& state) {
    // Loads the stored states first: cache_ must hold a map before the insert.
    cache();
    cache_->insert(assetId, state);
}

bool PreviewStateFile::save() {
    if (folder_.isEmpty())
        return false;
    const QString path = QDir(folder_).filePath(fileName);
    // Written from what could not be read, the file would lose every other state.
    if (cache(), unreadable_) {
        AppLog::error(QStringLiteral("[FileDisplay] Not writing the preview states over an unreadable ") +
                      path);
        return false;
    }
    if (!write(path, cache())) {
        AppLog::error(QStringLiteral("[FileDisplay] Failed to write the preview states to ") + path);
        return false;
    }
    return true;
}

} // namespace lv

#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace lv {

// The header of one CSL style file.
struct CSLStyle {
    QString id;          // the last path piece of the style's id
    QString name;        // its title
    QDateTime mtime;     // its "updated" time
    QUrl url;            // the style file
    QStringList parents; // ids of its independent parents, in file order

    // The file's full text, read on first use and kept in this value; empty
    // when the file cannot be read.
    const QString& content() const;

    bool operator==(const CSLStyle& other) const {
        return id == other.id && name == other.name && mtime == other.mtime && url == other.url &&
               parents == other.parents;
    }

    // Reads a style file's header; none for a file that is not a CSL style.
    static std::optional<CSLStyle> read(const QString& path);

private:
    mutable std::optional<QString> content_;
};

inline size_t qHash(const CSLStyle& style, size_t seed = 0) {
    return qHash(style.id, seed);
}

} // namespace lv

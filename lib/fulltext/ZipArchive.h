#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace lv {

// A zip archive opened for reading (libzip), with limits on what an entry may
// inflate to, so that a small hostile file cannot fill memory or disk.
class ZipArchive {
public:
    // The most one entry may hold uncompressed.
    static constexpr std::int64_t maxEntrySize = 256LL * 1024 * 1024;
    // The most all entries of one unpacked archive may hold together.
    static constexpr std::int64_t maxTotalSize = 1024LL * 1024 * 1024;
    static constexpr std::int64_t maxEntryCount = 100000;

    // Throws StringError when the file is no readable zip archive.
    explicit ZipArchive(const QString& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The entry's uncompressed bytes, found by its exact path; absent when there
    // is no such entry. Throws StringError when it cannot be read or is larger
    // than limit (by its header or while inflating).
    std::optional<QByteArray> read(const QString& name, std::int64_t limit = maxEntrySize) const;
    // Unpacks every entry into folder, which must exist, checking each entry's
    // CRC. An entry whose path leaves the folder (absolute, "..", a link) is
    // refused, as is an archive beyond the limits. Throws StringError.
    void extractAll(const QString& folder) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lv

#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace lv {

// What the note and asset records ask of the open library to turn a stored
// path into a file URL. The library database implements it.
class DbAttachmentResolver {
public:
    virtual ~DbAttachmentResolver() = default;
    // A path under "assets" or "ntfiles" of the package; nothing for any other
    // path, or (with checkExists) when the file is missing.
    virtual std::optional<QUrl> expandAttachmentURL(const QString& path, bool checkExists) const = 0;
    // A stored asset path: inside the package, or a linked file elsewhere.
    virtual std::optional<QUrl> getFullAssetURL(const QString& path) const = 0;
};

} // namespace lv

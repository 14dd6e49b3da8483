#pragma once

#include "lib/ops/AssetFilePromise.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace lv {

// One dropped thing to attach to an item: a file, a promised file, an image or a
// text. The image is held as its encoded bytes, in the format that ext names, so
// that writing it needs no drawing library.
class AssetFileData {
public:
    virtual ~AssetFileData() = default;
    // The file name to use, without extension.
    virtual std::optional<QString> name() const = 0;
    // The extension to use with name, and the image's format.
    virtual QString ext() const = 0;
    virtual std::optional<QByteArray> image() const = 0;
    virtual std::optional<QString> text() const = 0;
    virtual std::optional<QUrl> url() const = 0;
    virtual std::shared_ptr<AssetFilePromise> filePromise() const = 0;
};

} // namespace lv

#pragma once

#include <QUrl>

#include <optional>
#include <semaphore>

namespace lv {

// A file a drag source promised to write. The semaphore is signalled once each
// time the file has arrived or failed; fileURL is written before that signal and
// read only after waiting on it.
class AssetFilePromise {
public:
    virtual ~AssetFilePromise() = default;
    virtual std::counting_semaphore<>& semaphore() = 0;
    virtual std::optional<QUrl> fileURL() const = 0;
};

} // namespace lv

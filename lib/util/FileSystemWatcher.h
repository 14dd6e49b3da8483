#pragma once

#include "lib/util/Debouncer.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

namespace lv {

namespace fswatch {
class EventStream;
struct Event;
} // namespace fswatch

// Watches folders recursively and hands the paths of changed files (never folders) to
// a handler on a queue of the caller's choice, once no change has come for 150 ms.
// A handler that returns false gets the same paths again with the next batch.
class FileSystemWatcher : public std::enable_shared_from_this<FileSystemWatcher> {
public:
    using ChangeHandler = std::function<bool(const QSet<QString>& paths)>;

    static constexpr uint32_t itemCreated = 0x100;
    static constexpr uint32_t itemRemoved = 0x200;
    static constexpr uint32_t itemRenamed = 0x800;
    static constexpr uint32_t itemModified = 0x1000;
    static constexpr uint32_t defaultFlags = itemCreated | itemRemoved | itemRenamed | itemModified;
    static constexpr int delayMS = 150;

    // Watching starts shortly after, on the main queue.
    static std::shared_ptr<FileSystemWatcher> create(const QList<QUrl>& urls, uint32_t flags,
                                                     dispatch::DispatchQueue queue,
                                                     ChangeHandler changeHandler);
    // As create, and every file already under the folders is reported as the first batch.
    static std::shared_ptr<FileSystemWatcher> createImmediately(const QList<QUrl>& urls, uint32_t flags,
                                                                dispatch::DispatchQueue queue,
                                                                ChangeHandler changeHandler);
    ~FileSystemWatcher();

private:
    FileSystemWatcher(uint32_t flags, dispatch::DispatchQueue queue, ChangeHandler changeHandler);

    void start(const QStringList& paths);
    void handleEvents(const std::vector<fswatch::Event>& events);
    void requestDelivery();
    void deliver();
    void scanExisting(const QStringList& paths);

    const uint32_t flags_;
    dispatch::DispatchQueue queue_;
    ChangeHandler changeHandler_;
    // Touched on the main queue only.
    QSet<QString> updatedFiles_;
    Debouncer debouncer_;
    std::unique_ptr<fswatch::EventStream> stream_;
};

} // namespace lv

#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lv::fswatch {

// Per-item event flags, with the bit values of the platform's file-system events.
namespace EventFlag {
inline constexpr uint32_t mustScanSubDirs = 0x1;
inline constexpr uint32_t itemCreated = 0x100;
inline constexpr uint32_t itemRemoved = 0x200;
inline constexpr uint32_t itemRenamed = 0x800;
inline constexpr uint32_t itemModified = 0x1000;
inline constexpr uint32_t itemIsFile = 0x10000;
inline constexpr uint32_t itemIsDir = 0x20000;
} // namespace EventFlag

struct Event {
    QString path;
    uint32_t flags = 0;
};

using EventHandler = std::function<void(const std::vector<Event>& events)>;

// Watches folders recursively with inotify from the moment it starts: folders that
// appear later are watched as they appear (and the files already inside them are
// reported as created), and a kernel queue overflow is answered by a rescan that
// reports every file below the roots with mustScanSubDirs set. A root that is
// deleted or moved away (itself or a folder above it) is reported gone; when a
// folder is at its path again, as after a file-sync client replaced it, it is
// watched again, its files are reported with mustScanSubDirs set, and so is the
// root itself, once. A root missing at the start is watched when it appears.
// Events go to the handler on the given queue, in order, in the batches the
// kernel hands out.
class EventStream {
public:
    EventStream(const QStringList& paths, dispatch::DispatchQueue queue, EventHandler handler);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // False when inotify could not be set up; the stream then reports nothing.
    bool isRunning() const;
    // Stops watching. Called on the handler's queue, no handler call follows it.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace lv::fswatch

#include "platform/fswatch/EventStream.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv::fswatch {

namespace {

constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                               IN_EXCL_UNLINK;

uint32_t flagsOf(uint32_t mask) {
    uint32_t flags = 0;
    if (mask & IN_CREATE) {
        flags |= EventFlag::itemCreated;
    }
    if (mask & (IN_DELETE | IN_DELETE_SELF)) {
        flags |= EventFlag::itemRemoved;
    }
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
        flags |= EventFlag::itemRenamed;
    }
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
        flags |= EventFlag::itemModified;
    }
    flags |= (mask & IN_ISDIR) ? EventFlag::itemIsDir : EventFlag::itemIsFile;
    return flags;
}

QString joined(const QString& folder, const char* name) {
    return folder == u"/" ? u'/' + QFile::decodeName(name) : folder + u'/' + QFile::decodeName(name);
}

} // namespace

struct EventStream::State {
    dispatch::DispatchQueue queue;
    EventHandler handler;
    QStringList roots;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread reader;
    std::atomic<bool> stopped{false};

    // Owned by the reader thread alone.
    std::unordered_map<int, QString> folders;
    std::vector<Event> pending;

    explicit State(dispatch::DispatchQueue q) : queue(std::move(q)) {}
    ~State() {
        if (inotifyFd >= 0) {
            ::close(inotifyFd);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }

    // Watches folder and everything below it; with report, the files found are
    // reported (they may have appeared before the watch did).
    void watchTree(const QString& folder, bool report, uint32_t extraFlags) {
        const QByteArray native = QFile::encodeName(folder);
        const int wd = ::inotify_add_watch(inotifyFd, native.constData(), watchMask);
        if (wd < 0) {
            return;
        }
        folders[wd] = folder;
        DIR* dir = ::opendir(native.constData());
        if (!dir) {
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                continue;
            }
            const QString path = joined(folder, name);
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isDir =
                    ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            if (isDir) {
                watchTree(path, report, extraFlags);
            } else if (report) {
                pending.push_back({path, EventFlag::itemCreated | EventFlag::itemIsFile | extraFlags});
            }
        }
        ::closedir(dir);
    }

    void forgetTree(const QString& folder) {
        for (auto it = folders.begin(); it != folders.end();) {
            if (it->second == folder || it->second.startsWith(folder + u'/')) {
                ::inotify_rm_watch(inotifyFd, it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    void rescan() {
        for (const QString& root : roots) {
            watchTree(root, true, EventFlag::mustScanSubDirs | EventFlag::itemModified);
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            rescan();
            return;
        }
        const auto folder = folders.find(event.wd);
        if (folder == folders.end()) {
            return;
        }
        if (event.mask & IN_IGNORED) {
            folders.erase(folder);
            return;
        }
        if (event.mask & IN_DELETE_SELF) {
            // A root that goes away is reported; other folders are reported by their parent.
            if (roots.contains(folder->second)) {
                pending.push_back({folder->second, flagsOf(event.mask)});
            }
            return;
        }
        const QString path = event.len > 0 ? joined(folder->second, event.name) : folder->second;
        if (event.mask & IN_ISDIR) {
            if (event.mask & IN_MOVED_FROM) {
                forgetTree(path);
            } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                watchTree(path, true, 0);
            }
        }
        pending.push_back({path, flagsOf(event.mask)});
    }

    void deliver() {
        if (pending.empty()) {
            return;
        }
        std::weak_ptr<State> weak = self;
        queue.async([weak, events = std::move(pending)] {
            const auto state = weak.lock();
            if (state && !state->stopped.load()) {
                state->handler(events);
            }
        });
        pending.clear();
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopped.load()) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (fds[1].revents || stopped.load()) {
                break;
            }
            const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                handle(*event);
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
            deliver();
        }
    }

    std::weak_ptr<State> self;
};

EventStream::EventStream(const QStringList& paths, dispatch::DispatchQueue queue, EventHandler handler)
    : state_(std::make_shared<State>(std::move(queue))) {
    state_->self = state_;
    state_->handler = std::move(handler);
    for (const QString& path : paths) {
        state_->roots.append(QDir::cleanPath(QDir(path).absolutePath()));
    }
    state_->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->inotifyFd < 0 || state_->wakeFd < 0) {
        state_->stopped = true;
        return;
    }
    // Watches exist before the constructor returns, so nothing done afterwards is missed.
    for (const QString& root : state_->roots) {
        state_->watchTree(root, false, 0);
    }
    State* state = state_.get();
    state_->reader = std::thread([state] { state->run(); });
}

EventStream::~EventStream() {
    stop();
}

bool EventStream::isRunning() const {
    return state_->reader.joinable() && !state_->stopped.load();
}

void EventStream::stop() {
    state_->stopped = true;
    if (state_->reader.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd, &one, sizeof one);
        state_->reader.join();
    }
}

} // namespace lv::fswatch

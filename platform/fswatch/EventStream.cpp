/*
 * Turns raw inotify events for whole folder trees into batches of paths with flags, handed to a
 * handler on a dispatch queue. The constructor places the watches and then starts one reader
 * thread, which polls, passes each kernel event through handle, and posts what gathered in pending
 * once per read. Watch descriptors are shared between the path map and the root guards, so a watch
 * is removed from the kernel only when neither refers to it. From the thread's start on, these
 * tables belong to the reader and need no lock; stop sets a flag, wakes the poll and joins.
 */
#include "platform/fswatch/EventStream.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Holds every event bit of guardMask and waitMask. Adding a watch without IN_MASK_ADD replaces the
// mask of a folder already watched, so dropping one of those bits here would silence its guard.
// IN_DONT_FOLLOW keeps the walk from following links out of the tree or in circles.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                               IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Folders above a root: a root whose package or parent is moved away or deleted
// changes path without an event of its own. Added to whatever else watches them.
constexpr uint32_t guardMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// The nearest folder above a missing root, until the root is made again.
constexpr uint32_t waitMask = guardMask | IN_CREATE | IN_MOVED_TO;
constexpr uint32_t selfGone = IN_MOVE_SELF | IN_DELETE_SELF;

// One event can set several flags: IN_CREATE with IN_ISDIR gives 0x100 | 0x20000 = 0x20100. Both
// halves of a move map to itemRenamed, so the flag does not tell the old path from the new one.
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

QString joined(const QString& folder, const QString& name) {
    return folder == u"/" ? u'/' + name : folder + u'/' + name;
}
QString joined(const QString& folder, const char* name) {
    return joined(folder, QFile::decodeName(name));
}

// Uses lstat, so a symbolic link to a folder does not count as one, in line with IN_DONT_FOLLOW in
// watchMask.
bool isFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "/a/b" -> "/a", "/a" -> "/", "/" -> "".
QString parentOf(const QString& path) {
    if (path == u"/")
        return {};
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The added slash keeps "/ab" from passing as something below "/a".
bool isAtOrBelow(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder == u"/" ? folder : folder + u'/');
}

} // namespace

// Held by shared_ptr so that deliveries waiting on the queue can find out through a weak_ptr
// whether it still exists.
struct EventStream::State {
    dispatch::DispatchQueue queue;
    EventHandler handler;
    QStringList roots;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread reader;
    // Atomic because the thread calling stop writes it while the reader and the handler's queue
    // read it.
    std::atomic<bool> stopped{false};

    // A root and the watches that notice when it goes and comes back.
    struct Root {
        QString path;
        bool present = false;
        std::vector<int> guards;
        // The one descriptor in guards that also listens for new folders, or -1 when the root is
        // present or no folder above could be watched. waitPath is its path and is set and cleared
        // together with it.
        int wait = -1;
        QString waitPath;
    };

    // Owned by the reader thread alone (and the constructor, before it starts).
    std::unordered_map<int, QString> folders;
    bool watchFailureLogged = false;
    std::vector<Root> rootWatches;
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

    // A folder that cannot be watched leaves its part of the tree silent: said
    // once per stream (the rest is served as before). A folder gone meanwhile is
    // no failure.
    void noteWatchFailure(const QString& folder) {
        // Saved first, since later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || watchFailureLogged)
            return;
        watchFailureLogged = true;
        if (error == ENOSPC)
            qWarning(
                "fswatch: cannot watch \"%s\", part of the tree stays unwatched: the inotify watch limit "
                "(fs.inotify.max_user_watches) is reached",
                qUtf8Printable(folder));
        else
            qWarning("fswatch: cannot watch \"%s\": %s", qUtf8Printable(folder), std::strerror(error));
    }

    // Watches folder and everything below it; with report, the files found are
    // reported (they may have appeared before the watch did).
    void watchTree(const QString& folder, bool report, uint32_t extraFlags) {
        const QByteArray native = QFile::encodeName(folder);
        // The watch comes before the listing: a file made in between may be reported twice, but in
        // the reverse order it could be missed.
        const int wd = ::inotify_add_watch(inotifyFd, native.constData(), watchMask);
        if (wd < 0) {
            noteWatchFailure(folder);
            return;
        }
        // inotify returns the same descriptor for a folder it already watches, so walking a tree
        // again refreshes its entry instead of adding a second one.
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
            // Some file systems leave the entry type unknown, so it has to be asked for; without
            // this their subfolders would be taken for files and stay unwatched.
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
            if (isAtOrBelow(it->second, folder)) {
                const int wd = it->first;
                // Erased before release is called, because release keeps a watch that is still
                // found in folders.
                it = folders.erase(it);
                release(wd);
            } else {
                ++it;
            }
        }
    }

    bool isReferenced(int wd) const {
        if (folders.count(wd))
            return true;
        for (const Root& root : rootWatches)
            if (root.wait == wd || std::find(root.guards.begin(), root.guards.end(), wd) != root.guards.end())
                return true;
        return false;
    }

    // One folder can be watched as part of one root's tree and as a guard of another root, with a
    // single descriptor for both. Callers therefore drop their own reference first and then call
    // this, which leaves the watch alone while another user remains.
    void release(int wd) {
        if (wd >= 0 && !isReferenced(wd))
            ::inotify_rm_watch(inotifyFd, wd);
    }

    // Watches the root when it is there (reporting what it holds, and the root
    // with mustScanSubDirs, when it came back), else its nearest folder above;
    // and the folders above it for moves and deletions.
    void arm(Root& root, bool cameBack) {
        root.present = isFolder(root.path);
        if (root.present) {
            watchTree(root.path, cameBack,
                      cameBack ? EventFlag::mustScanSubDirs | EventFlag::itemModified : 0);
            if (cameBack)
                pending.push_back(
                    {root.path, EventFlag::mustScanSubDirs | EventFlag::itemCreated | EventFlag::itemIsDir});
        }
        // Goes from the nearest folder up to "/". With root "/a/b/c" and just "/a" present, "/a/b"
        // is skipped, "/a" gets waitMask and becomes the wait, and "/" gets guardMask.
        for (QString above = parentOf(root.path); !above.isEmpty(); above = parentOf(above)) {
            if (!isFolder(above))
                continue;
            const bool waitHere = !root.present && root.wait < 0;
            const int wd = ::inotify_add_watch(inotifyFd, QFile::encodeName(above).constData(),
                                               waitHere ? waitMask : guardMask);
            if (wd < 0)
                continue;
            root.guards.push_back(wd);
            if (waitHere) {
                root.wait = wd;
                root.waitPath = above;
            }
        }
    }

    void disarm(Root& root) {
        if (root.present)
            forgetTree(root.path);
        // Taken out of the root before the loop below, since isReferenced would otherwise find
        // them here and no watch would be removed.
        const std::vector<int> watches = std::move(root.guards);
        root.guards.clear();
        root.wait = -1;
        root.waitPath.clear();
        root.present = false;
        for (const int wd : watches)
            release(wd);
    }

    // Arms the root again after what it hung on changed; a folder on its way made
    // meanwhile moves the wait down, a bounded number of times.
    void rearm(Root& root) {
        disarm(root);
        arm(root, true);
        // Between the check for the root and the new watch, the next folder on the way may have
        // been made without an event. Each pass looks for it and arms again one step lower; the
        // limit ends the loop if folders keep coming and going.
        for (int depth = 0; !root.present && root.wait >= 0 && depth < 64; ++depth) {
            // left(-1) is the root itself.
            const QString next = root.path.left(root.path.indexOf(u'/', root.waitPath.size() + 1));
            if (!isFolder(next))
                break;
            disarm(root);
            arm(root, true);
        }
    }

    // Roots whose own folder or a folder above went away or moved: they are
    // reported gone and watched again from where they should be.
    bool handleRootChanges(const inotify_event& event) {
        bool lostAny = false;
        for (Root& root : rootWatches) {
            const bool guarded =
                std::find(root.guards.begin(), root.guards.end(), event.wd) != root.guards.end();
            // Looked up anew for each root, because rearm changes folders and would invalidate an
            // iterator kept across passes.
            const auto folder = folders.find(event.wd);
            const bool isRootItself = folder != folders.end() && folder->second == root.path;
            // For a guard, IN_IGNORED counts as a loss too: the kernel sends it when it drops a
            // watch by itself, as on an unmount.
            const bool lost = (guarded && (event.mask & (selfGone | IN_IGNORED))) ||
                              (isRootItself && (event.mask & selfGone));
            if (lost) {
                // A root already missing is not reported gone a second time, but it still needs
                // new guards.
                if (root.present) {
                    const uint32_t kind =
                        (event.mask & IN_MOVE_SELF) ? EventFlag::itemRenamed : EventFlag::itemRemoved;
                    pending.push_back({root.path, kind | EventFlag::itemIsDir});
                }
                rearm(root);
                lostAny = true;
            } else if (root.wait == event.wd && event.len > 0 && (event.mask & IN_ISDIR) &&
                       (event.mask & (IN_CREATE | IN_MOVED_TO)) &&
                       isAtOrBelow(root.path, joined(root.waitPath, event.name))) {
                rearm(root);
            }
        }
        return lostAny;
    }

    // After an overflow an unknown number of events is lost, including those for new folders, so
    // each present root is walked again, which also adds the watches that were missed.
    void rescan() {
        for (Root& root : rootWatches) {
            if (root.present)
                watchTree(root.path, true, EventFlag::mustScanSubDirs | EventFlag::itemModified);
            else
                rearm(root);
        }
    }

    void handle(const inotify_event& event) {
        // Tested first because an overflow event belongs to no watch, so no lookup by descriptor
        // would find it.
        if (event.mask & IN_Q_OVERFLOW) {
            rescan();
            return;
        }
        if (handleRootChanges(event)) {
            return;
        }
        const auto folder = folders.find(event.wd);
        if (folder == folders.end()) {
            return;
        }
        if (event.mask & IN_IGNORED) {
            // The kernel has already removed this watch, so just the map entry goes.
            folders.erase(folder);
            return;
        }
        if (event.mask & selfGone) {
            // Other folders are reported by their parent.
            return;
        }
        // A zero length means the event concerns the watched folder itself and carries no name.
        const QString path = event.len > 0 ? joined(folder->second, event.name) : folder->second;
        // A move inside the tree arrives as two events. The first drops the watches kept under the
        // old path, so nothing is reported there any longer, and the second watches the folder
        // under its new path. Files found by that walk enter pending ahead of the folder's own
        // event.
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
        // Captured weakly so that a waiting block does not keep the state alive after its stream
        // is gone.
        std::weak_ptr<State> weak = self;
        queue.async([weak, events = std::move(pending)] {
            const auto state = weak.lock();
            // Checked when the block runs, not when it is posted, so batches already queued at the
            // time of stop are dropped.
            if (state && !state->stopped.load()) {
                state->handler(events);
            }
        });
        // A moved-from vector has no guaranteed content; clearing it makes the next batch start
        // empty.
        pending.clear();
    }

    void run() {
        // Aligned because the event headers are read in place through a cast pointer.
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopped.load()) {
            // Waits without a time limit, so stop depends on wakeFd to end it.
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
                // Records vary in length: a header of 16 bytes with a padded name field of 16 puts
                // the next one at offset 32.
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
            deliver();
        }
    }

    // Set by the constructor before the reader starts. A shared_ptr here would make the state own
    // itself and never be freed.
    std::weak_ptr<State> self;
};

EventStream::EventStream(const QStringList& paths, dispatch::DispatchQueue queue, EventHandler handler)
    : state_(std::make_shared<State>(std::move(queue))) {
    state_->self = state_;
    state_->handler = std::move(handler);
    for (const QString& path : paths) {
        // The path comparisons and parentOf work on plain text, so roots must be absolute, without
        // ".." or a trailing slash: "/a/b/../c/" becomes "/a/c".
        state_->roots.append(QDir::cleanPath(QDir(path).absolutePath()));
    }
    state_->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->inotifyFd < 0 || state_->wakeFd < 0) {
        // Makes isRunning false. No thread is started, and the descriptor that did open is closed
        // with the state.
        state_->stopped = true;
        return;
    }
    // Watches exist before the constructor returns, so nothing done afterwards is missed.
    for (const QString& root : state_->roots) {
        State::Root watch;
        watch.path = root;
        // Stored before arming, so the descriptors are recorded in the element that isReferenced
        // searches. The initial arm passes false, so files already present are not reported.
        state_->rootWatches.push_back(std::move(watch));
        state_->arm(state_->rootWatches.back(), false);
    }
    // The thread borrows the state by plain pointer, which holds because stop joins it before the
    // stream lets go of state_.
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
    // The flag is set before the wake-up, so the woken reader finds it. A second call, such as the
    // destructor's after an explicit stop, finds no joinable thread and does nothing more.
    state_->stopped = true;
    if (state_->reader.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd, &one, sizeof one);
        state_->reader.join();
    }
}

} // namespace lv::fswatch

/*
 * Turns raw file system events into batches of changed file paths. Events arrive on the main
 * queue, pass the flag and folder filters and gather in a set; after a pause the debouncer has the
 * set sent as one batch to the handler on the caller's queue. A refused batch returns to the set.
 * Queued blocks hold the watcher weakly, so pending work does not prolong its life.
 */
#include "lib/util/FileSystemWatcher.h"

#include "lib/util/LvUtil.h"
#include "platform/fswatch/EventStream.h"

#include <QDirIterator>
#include <QFileInfo>

namespace lv {

namespace {

QStringList pathsOf(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace

std::shared_ptr<FileSystemWatcher> FileSystemWatcher::create(const QList<QUrl>& urls, uint32_t flags,
                                                             dispatch::DispatchQueue queue,
                                                             ChangeHandler changeHandler) {
    // The constructor is private, which rules out make_shared. Starting waits until this pointer
    // exists, because weak_from_this gives nothing inside a constructor.
    std::shared_ptr<FileSystemWatcher> watcher(
        new FileSystemWatcher(flags, std::move(queue), std::move(changeHandler)));
    std::weak_ptr<FileSystemWatcher> weak = watcher;
    const QStringList paths = pathsOf(urls);
    dispatch::DispatchQueue::main().async([weak, paths] {
        if (const auto self = weak.lock()) {
            self->start(paths);
        }
    });
    return watcher;
}

std::shared_ptr<FileSystemWatcher> FileSystemWatcher::createImmediately(const QList<QUrl>& urls,
                                                                        uint32_t flags,
                                                                        dispatch::DispatchQueue queue,
                                                                        ChangeHandler changeHandler) {
    auto watcher = create(urls, flags, std::move(queue), std::move(changeHandler));
    watcher->scanExisting(pathsOf(urls));
    return watcher;
}

FileSystemWatcher::FileSystemWatcher(uint32_t flags, dispatch::DispatchQueue queue,
                                     ChangeHandler changeHandler)
    : flags_(flags), queue_(std::move(queue)), changeHandler_(std::move(changeHandler)),
      debouncer_(
          Debouncer::milliseconds(delayMS, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())) {}

// The stream's reader thread ends with it; events already posted find no watcher.
FileSystemWatcher::~FileSystemWatcher() = default;

void FileSystemWatcher::start(const QStringList& paths) {
    // A strong capture would form a cycle: the watcher owns the stream, and the stream's callback
    // would own the watcher.
    std::weak_ptr<FileSystemWatcher> weak = weak_from_this();
    stream_ = std::make_unique<fswatch::EventStream>(paths, dispatch::DispatchQueue::main(),
                                                     [weak](const std::vector<fswatch::Event>& events) {
                                                         if (const auto self = weak.lock()) {
                                                             self->handleEvents(events);
                                                         }
                                                     });
}

void FileSystemWatcher::handleEvents(const std::vector<fswatch::Event>& events) {
    bool added = false;
    for (const fswatch::Event& event : events) {
        // One shared bit is enough: event flags 0x1200 against flags_ 0x300 leave 0x200 and pass,
        // while 0x1000 leaves 0 and is skipped.
        if (event.flags == 0 || (event.flags & flags_) == 0) {
            continue;
        }
        // Folders are never reported, also those that are gone already; their files are.
        if ((event.flags & fswatch::EventFlag::itemIsDir) || LvUtil::isDirectory(event.path)) {
            continue;
        }
        updatedFiles_.insert(event.path);
        added = true;
    }
    if (added) {
        requestDelivery();
    }
}

void FileSystemWatcher::requestDelivery() {
    std::weak_ptr<FileSystemWatcher> weak = weak_from_this();
    // A new request restarts the wait: requests at 0, 100 and 200 ms give one delivery at about
    // 350 ms.
    debouncer_.run([weak] {
        if (const auto self = weak.lock()) {
            self->deliver();
        }
    });
}

void FileSystemWatcher::deliver() {
    QSet<QString> batch = std::move(updatedFiles_);
    // A moved-from set has no promised content, so it is emptied for the next batch.
    updatedFiles_.clear();
    std::weak_ptr<FileSystemWatcher> weak = weak_from_this();
    // Copied so that the handler can run on queue_ without touching the watcher, which may be gone
    // by then.
    ChangeHandler handler = changeHandler_;
    queue_.async([weak, handler, batch] {
        if (handler(batch)) {
            return;
        }
        // updatedFiles_ belongs to the main queue, so refused paths go back there. No delivery is
        // requested: they wait for a later one, and a handler that keeps refusing is not called in
        // a loop.
        dispatch::DispatchQueue::main().async([weak, batch] {
            if (const auto self = weak.lock()) {
                self->updatedFiles_.unite(batch);
            }
        });
    });
}

void FileSystemWatcher::scanExisting(const QStringList& paths) {
    std::weak_ptr<FileSystemWatcher> weak = weak_from_this();
    dispatch::DispatchQueue::global().async([weak, paths] {
        QSet<QString> found;
        for (const QString& root : paths) {
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo info = it.fileInfo();
                // A link to a folder counts as a file here, since the iterator does not descend
                // into it.
                if (!info.isDir() || info.isSymLink()) {
                    found.insert(info.filePath());
                }
            }
        }
        dispatch::DispatchQueue::main().async([weak, found] {
            if (const auto self = weak.lock()) {
                self->updatedFiles_ = found;
                // Requested even when the scan found nothing, so the handler can get an empty set
                // as its first batch.
                self->requestDelivery();
            }
        });
    });
}

} // namespace lv

#pragma once

#include "app/component/noteeditor/NoteImageProcessing.h"
#include "platform/dispatch/DispatchWorkItem.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace lv {

// Scales an image down, never up, until it fills the box (the shorter side
// fits, the other may overflow). Sized in pixels.
struct NoteImageResize {
    QSize size;

    bool operator==(const NoteImageResize&) const = default;
    // "app.lorvane/resize?s=108x108": part of the processed image's cache keys.
    QString identifier() const;
    QImage process(const QImage& image) const;
};

using NoteImageProcessor = std::variant<NoteImageResize, NoteImageProcessing>;

// An image as notes ask for it: where it is and what is done to it. Both make
// its cache keys.
struct NoteImageRequest {
    QUrl url;
    QList<NoteImageProcessor> processors;

    bool operator==(const NoteImageRequest&) const = default;
    // The processed image's key: the address and each processor's identifier.
    QString imageKey() const;
    // The key of the data as it was loaded: the address alone.
    QString dataKey() const;

    // The two forms in which notes show a file: the notes list's 108 × 108
    // thumbnail and the note text's cropped image.
    static NoteImageRequest thumbnail(const QUrl& url);
    static NoteImageRequest inNote(const QUrl& url);
};

// Whatever loads bytes can be stopped; a stopped load calls back no more.
class NoteLoadTask {
public:
    virtual ~NoteLoadTask() = default;
    virtual void cancel() = 0;
};

// Loads an address's bytes. Called on the main thread; answers once, on the
// main thread, with the bytes or the reason there are none.
class NoteDataLoader {
public:
    using Result = std::variant<QByteArray, QString>;
    using Completion = std::function<void(const Result&)>;
    virtual ~NoteDataLoader() = default;
    virtual std::shared_ptr<NoteLoadTask> load(const QUrl& url, Completion completion) = 0;
};

// Files from disk (read on a worker) and http(s) through QNetworkAccessManager.
class NoteDefaultDataLoader : public NoteDataLoader {
public:
    NoteDefaultDataLoader();
    ~NoteDefaultDataLoader() override;
    std::shared_ptr<NoteLoadTask> load(const QUrl& url, Completion completion) override;

private:
    struct Network;
    std::unique_ptr<Network> network_;
};

// A folder of files named by the SHA-1 of their keys. Safe from any thread;
// a write replaces the file whole, so readers never see half of one.
class NoteImageDiskCache {
public:
    explicit NoteImageDiskCache(QString folder);
    // None when the folder cannot be made. Past sizeLimit bytes, the files
    // written longest ago go, soon after, until 70 % of it is left.
    static std::unique_ptr<NoteImageDiskCache> create(const QString& folder,
                                                      qint64 sizeLimit = 150 * 1024 * 1024);
    void sweep(qint64 sizeLimit) const;

    const QString& folder() const { return folder_; }
    QString filePath(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    void store(const QString& key, const QByteArray& data) const;
    void remove(const QString& key) const;

private:
    QString folder_;
};

// SVGPDF first, then SVG text, then whatever QImageReader reads.
std::optional<NoteImageContainer> decodeNoteImage(const QByteArray& data);

// What the disk cache keeps of a processed image: the container's own bytes
// when only processors in the list touched it (the image is still what those
// bytes decode to), else a PNG of the image.
struct ImagePipelineEncoder {
    bool keepsDataAfter(const QList<NoteImageProcessor>& processors) const;
    QByteArray encode(const NoteImageContainer& container, const QList<NoteImageProcessor>& processors) const;
};

// Loads, decodes, processes and caches the images that notes show: a memory
// cache limited by cost (bytes of pixels) and a disk cache holding both the
// loaded data and the processed images. Requests come and are answered on the
// main thread; the disk, decoding and processing run on workers.
class NoteImagePipeline {
public:
    using Result = std::variant<NoteImageContainer, QString>;
    using Completion = std::function<void(const Result&)>;

    struct Configuration {
        std::shared_ptr<NoteDataLoader> dataLoader;
        std::unique_ptr<NoteImageDiskCache> diskCache; // none: memory only
        qsizetype memoryCostLimit = 100 * 1024 * 1024;
    };

    explicit NoteImagePipeline(Configuration configuration);
    ~NoteImagePipeline();
    NoteImagePipeline(const NoteImagePipeline&) = delete;
    NoteImagePipeline& operator=(const NoteImagePipeline&) = delete;

    // The notes' pipeline: math through the script bridge, everything else
    // through the default loader, cached in noteDiskCacheFolder().
    static NoteImagePipeline& note();
    // "<user caches>/<bundle identifier>/note".
    static QString noteDiskCacheFolder();

    // The memory cache's image, at once.
    std::optional<NoteImageContainer> cachedImage(const NoteImageRequest& request) const;
    // The completion runs later on the main thread, unless cancelled first.
    std::shared_ptr<NoteLoadTask> loadImage(const NoteImageRequest& request, Completion completion);
    // Drops the request's processed image from both caches and its data from disk.
    void removeCached(const NoteImageRequest& request);

    NoteImageDiskCache* diskCache() const;

    // Worker jobs of every pipeline (and of the default loader) not yet
    // finished. Decoding runs Qt's PDF writer and Poppler, whose teardown
    // under a running job crashes: a program waits for none before it ends.
    static int jobsInFlight();
    // Runs a note picture's job on the shared workers, counted among them.
    static void runOnWorker(dispatch::Job job);

private:
    // Work under way holds it, so a pipeline may go while loads finish.
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace lv

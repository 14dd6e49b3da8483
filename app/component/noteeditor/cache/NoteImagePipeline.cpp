#include "app/component/noteeditor/cache/NoteImagePipeline.h"

#include "app/component/noteeditor/SVGDecoder.h"
#include "app/component/noteeditor/cache/GifManager.h"
#include "app/component/noteeditor/cache/MathJaxDataLoader.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/Bundle.h"

#include <QBuffer>
#include <QCache>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv {

using dispatch::DispatchQueue;

namespace {

std::atomic<int> jobsInFlight{0};

// Runs `job` on the shared workers, counted until it has run and let go of its captures.
void onWorker(dispatch::Job job) {
    ++jobsInFlight;
    DispatchQueue::global().async([job = std::move(job)]() mutable {
        job();
        job = nullptr;
        --jobsInFlight;
    });
}

} // namespace

QString NoteImageResize::identifier() const {
    return QStringLiteral("app.lorvane/resize?s=%1x%2").arg(size.width()).arg(size.height());
}

QImage NoteImageResize::process(const QImage& image) const {
    if (image.isNull() || size.isEmpty())
        return image;
    const double scale =
        std::max(double(size.width()) / image.width(), double(size.height()) / image.height());
    if (scale >= 1)
        return image;
    return image.scaled(std::max(1, int(std::lround(image.width() * scale))),
                        std::max(1, int(std::lround(image.height() * scale))), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

QString NoteImageRequest::imageKey() const {
    QString key = url.toString(QUrl::FullyEncoded);
    for (const NoteImageProcessor& processor : processors)
        key += u'|' + std::visit([](const auto& p) { return p.identifier(); }, processor);
    return key;
}

QString NoteImageRequest::dataKey() const {
    return url.toString(QUrl::FullyEncoded);
}

NoteImageRequest NoteImageRequest::thumbnail(const QUrl& url) {
    return {url, {NoteImageResize{QSize(108, 108)}}};
}

NoteImageRequest NoteImageRequest::inNote(const QUrl& url) {
    return {url, {NoteImageProcessing{7.0}}};
}

// ---- Loading bytes

namespace {

class FlagTask : public NoteLoadTask {
public:
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

class ReplyTask : public NoteLoadTask {
public:
    explicit ReplyTask(QNetworkReply* reply) : reply_(reply) {}
    void cancel() override {
        if (reply_) {
            reply_->disconnect();
            reply_->abort();
            reply_->deleteLater();
        }
    }

private:
    QPointer<QNetworkReply> reply_;
};

// The largest image file a note loads. Decoded, a picture is several times its
// file, and the memory cache holds 100 MB; a bigger file is refused before a byte
// of it is read.
constexpr qint64 noteImageByteLimit = 64 * 1024 * 1024;

// A local image's bytes: a regular file of at most noteImageByteLimit bytes.
// Opened without blocking and checked on the open descriptor, so a FIFO or a
// device (/dev/zero) named by a note never parks the worker or fills memory.
NoteDataLoader::Result readImageFile(const QString& path) {
    const auto failure = [&path](const QString& reason) {
        return NoteDataLoader::Result(QStringLiteral("%1: %2").arg(path, reason));
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failure(QString::fromLocal8Bit(std::strerror(errno)));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failure(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return failure(QStringLiteral("not a regular file"));
    if (info.st_size > noteImageByteLimit)
        return failure(QStringLiteral("larger than %1 bytes").arg(noteImageByteLimit));
    // The size is read once more up to the bound: a file growing meanwhile is cut short, not followed.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > info.st_size)
        return failure(QStringLiteral("changed while it was read"));
    bytes.truncate(filled);
    return bytes;
}

} // namespace

struct NoteDefaultDataLoader::Network {
    QNetworkAccessManager manager;
};

NoteDefaultDataLoader::NoteDefaultDataLoader() = default;
NoteDefaultDataLoader::~NoteDefaultDataLoader() = default;

std::shared_ptr<NoteLoadTask> NoteDefaultDataLoader::load(const QUrl& url, Completion completion) {
    if (url.isLocalFile()) {
        auto task = std::make_shared<FlagTask>();
        onWorker([task, path = url.toLocalFile(), completion] {
            Result result = readImageFile(path);
            DispatchQueue::main().async([task, completion, result] {
                if (!task->cancelled.load())
                    completion(result);
            });
        });
        return task;
    }
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (!network_)
            network_ = std::make_unique<Network>();
        QNetworkRequest request(url);
        // A server that never answers leaves the image failed, not loading for ever.
        request.setTransferTimeout(30000);
        QNetworkReply* reply = network_->manager.get(request);
        // A server sending more than an image's bound (or without end) is cut off.
        // Looked at as the header and each piece arrive (the progress signal is throttled).
        auto tooLarge = std::make_shared<bool>(false);
        const auto checkSize = [reply, tooLarge] {
            if (*tooLarge)
                return;
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (announced > noteImageByteLimit || reply->bytesAvailable() > noteImageByteLimit) {
                *tooLarge = true;
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, checkSize);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, checkSize);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion, tooLarge] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (*tooLarge)
                completion(QStringLiteral("%1: larger than %2 bytes")
                               .arg(reply->url().toString())
                               .arg(noteImageByteLimit));
            else if (reply->error() != QNetworkReply::NoError)
                completion(reply->errorString());
            else if (status >= 400)
                completion(QStringLiteral("%1: HTTP %2").arg(reply->url().toString()).arg(status));
            else
                completion(reply->readAll());
        });
        return std::make_shared<ReplyTask>(reply);
    }
    auto task = std::make_shared<FlagTask>();
    DispatchQueue::main().async([task, completion, url] {
        if (!task->cancelled.load())
            completion(QStringLiteral("Images can't be loaded from %1").arg(url.toString()));
    });
    return task;
}

// ---- Disk cache

NoteImageDiskCache::NoteImageDiskCache(QString folder) : folder_(std::move(folder)) {}

std::unique_ptr<NoteImageDiskCache> NoteImageDiskCache::create(const QString& folder, qint64 sizeLimit) {
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return nullptr;
    onWorker([folder, sizeLimit] { NoteImageDiskCache(folder).sweep(sizeLimit); });
    return std::make_unique<NoteImageDiskCache>(folder);
}

void NoteImageDiskCache::sweep(qint64 sizeLimit) const {
    QFileInfoList files =
        QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo& file : std::as_const(files))
        total += file.size();
    if (total <= sizeLimit)
        return;
    const qint64 target = sizeLimit / 10 * 7;
    for (const QFileInfo& file : std::as_const(files)) {
        if (total <= target)
            break;
        if (QFile::remove(file.filePath()))
            total -= file.size();
    }
}

QString NoteImageDiskCache::filePath(const QString& key) const {
    return folder_ + u'/' +
           QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

std::optional<QByteArray> NoteImageDiskCache::data(const QString& key) const {
    QFile file(filePath(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void NoteImageDiskCache::store(const QString& key, const QByteArray& data) const {
    // Written beside and renamed over, so a reader sees the old file or the new
    // one. Not synced to disk: a cache entry lost in a crash is loaded again.
    QTemporaryFile file(folder_ + QStringLiteral("/.store-XXXXXX"));
    if (!file.open() || file.write(data) != data.size() || !file.flush())
        return;
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(filePath(key)).constData()) == 0)
        file.setAutoRemove(false);
}

void NoteImageDiskCache::remove(const QString& key) const {
    QFile::remove(filePath(key));
}

// ---- Decoding and encoding

namespace {

// A picture of more pixels is decoded scaled down to this many. A 24-megapixel
// photo (96 MB decoded) still fits the memory cache; a larger one never could,
// and a few kilobytes of PNG can claim a canvas of over 100 MB, decoded on every
// worker at once.
constexpr qint64 noteImagePixelLimit = qint64(6000) * 4000;

} // namespace

std::optional<NoteImageContainer> decodeNoteImage(const QByteArray& data) {
    switch (matchSVGDecoder(data)) {
    case SVGDecoderKind::svgPDF:
        return SVGPDFDecoder::shared().decode(data);
    case SVGDecoderKind::svg:
        return SVGDecoder::shared().decode(data);
    case SVGDecoderKind::none:
        break;
    }
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    NoteImageContainer container;
    container.type = QString::fromLatin1(reader.format());
    const bool gif = container.type == QLatin1String("gif");
    // A GIF claims its canvas in a few bytes (its screen's width and height,
    // little-endian, after the signature): one playback would refuse is not decoded either.
    if (gif) {
        const auto word = [&data](int at) {
            return qint64(uchar(data[at])) | qint64(uchar(data[at + 1])) << 8;
        };
        if (data.size() < 10 || word(6) * word(8) > GifFrames::canvasPixelLimit)
            return std::nullopt;
    }
    // The header's size, before any pixel is decoded. A larger picture is
    // decoded at the bound's size where its format can scale while it decodes
    // (JPEG, PNG), so a big phone photo still shows; another is not decoded.
    const QSize size = reader.size();
    if (const qint64 pixels = qint64(size.width()) * size.height();
        size.isValid() && pixels > noteImagePixelLimit) {
        if (gif || !reader.supportsOption(QImageIOHandler::ScaledSize))
            return std::nullopt;
        const double scale = std::sqrt(double(noteImagePixelLimit) / double(pixels));
        reader.setScaledSize(
            QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale))));
    }
    container.image = reader.read();
    if (container.image.isNull())
        return std::nullopt;
    // GIF playback decodes the file's own frames.
    if (gif)
        container.data = data;
    return container;
}

bool ImagePipelineEncoder::keepsDataAfter(const QList<NoteImageProcessor>& processors) const {
    return std::all_of(processors.begin(), processors.end(), [](const NoteImageProcessor& processor) {
        return std::holds_alternative<NoteImageProcessing>(processor);
    });
}

QByteArray ImagePipelineEncoder::encode(const NoteImageContainer& container,
                                        const QList<NoteImageProcessor>& processors) const {
    if (container.data && keepsDataAfter(processors))
        return *container.data;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    container.image.save(&buffer, "PNG");
    return bytes;
}

// ---- Pipeline

namespace {

class ImageTask : public NoteLoadTask {
public:
    ImageTask(NoteImageRequest request, NoteImagePipeline::Completion completion)
        : request(std::move(request)), completion(std::move(completion)) {}

    void cancel() override {
        cancelled.store(true);
        QMutexLocker locker(&lock);
        if (dataTask)
            dataTask->cancel();
        dataTask.reset();
    }
    void setDataTask(std::shared_ptr<NoteLoadTask> task) {
        QMutexLocker locker(&lock);
        if (cancelled.load())
            task->cancel();
        else
            dataTask = std::move(task);
    }

    const NoteImageRequest request;
    const NoteImagePipeline::Completion completion;
    std::atomic<bool> cancelled{false};

private:
    QMutex lock;
    std::shared_ptr<NoteLoadTask> dataTask;
};

qsizetype costOf(const NoteImageContainer& container) {
    return std::max<qsizetype>(1,
                               container.image.sizeInBytes() + (container.data ? container.data->size() : 0));
}

} // namespace

struct NoteImagePipeline::Impl {
    std::shared_ptr<NoteDataLoader> loader;
    std::unique_ptr<NoteImageDiskCache> disk;
    mutable QMutex lock;
    QCache<QString, NoteImageContainer> memory;

    std::optional<NoteImageContainer> memoryImage(const QString& key) const {
        QMutexLocker locker(&lock);
        if (const NoteImageContainer* container = memory.object(key))
            return *container;
        return std::nullopt;
    }
    void storeMemory(const QString& key, const NoteImageContainer& container) {
        QMutexLocker locker(&lock);
        memory.insert(key, new NoteImageContainer(container), costOf(container));
    }
};

namespace {

void finish(const std::shared_ptr<ImageTask>& task, const NoteImagePipeline::Result& result) {
    DispatchQueue::main().async([task, result] {
        if (!task->cancelled.load())
            task->completion(result);
    });
}

// Runs on a worker: from bytes to the processed image, stored in both caches.
// A template only because the pipeline's state is private to it.
template <class ImplT>
bool decodeProcessAndStore(const std::shared_ptr<ImplT>& impl, const std::shared_ptr<ImageTask>& task,
                           const QByteArray& data, bool storeData, bool reportFailure = true) {
    const NoteImageRequest& request = task->request;
    if (storeData && impl->disk)
        impl->disk->store(request.dataKey(), data);
    std::optional<NoteImageContainer> container = decodeNoteImage(data);
    if (!container) {
        if (reportFailure)
            finish(task, QStringLiteral("The image at %1 could not be read").arg(request.url.toString()));
        return false;
    }
    const qint64 decoded = container->image.cacheKey();
    for (const NoteImageProcessor& processor : request.processors) {
        if (const auto* crop = std::get_if<NoteImageProcessing>(&processor))
            *container = crop->process(*container);
        else
            container->image = std::get<NoteImageResize>(processor).process(container->image);
    }
    if (impl->disk && !request.processors.isEmpty()) {
        // An image the processors left as it was is stored as the bytes it came
        // from: no encoding, and they decode to the same picture.
        const bool unchanged = !container->data && container->image.cacheKey() == decoded;
        impl->disk->store(request.imageKey(),
                          unchanged ? data : ImagePipelineEncoder().encode(*container, request.processors));
    }
    impl->storeMemory(request.imageKey(), *container);
    finish(task, *container);
    return true;
}

} // namespace

NoteImagePipeline::NoteImagePipeline(Configuration configuration) : impl_(std::make_shared<Impl>()) {
    impl_->loader = std::move(configuration.dataLoader);
    impl_->disk = std::move(configuration.diskCache);
    impl_->memory.setMaxCost(configuration.memoryCostLimit);
}

NoteImagePipeline::~NoteImagePipeline() = default;

NoteImageDiskCache* NoteImagePipeline::diskCache() const {
    return impl_->disk.get();
}

int NoteImagePipeline::jobsInFlight() {
    return lv::jobsInFlight.load();
}

void NoteImagePipeline::runOnWorker(dispatch::Job job) {
    onWorker(std::move(job));
}

QString NoteImagePipeline::noteDiskCacheFolder() {
    QString identifier;
    if (const auto& bundle = launch::Bundle::main())
        identifier = bundle->identifier();
    if (identifier.isEmpty())
        identifier = QStringLiteral("app.lorvane.desktop");
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        caches = QDir::tempPath();
    return caches + u'/' + identifier + QStringLiteral("/note");
}

NoteImagePipeline& NoteImagePipeline::note() {
    // Left alive at exit: loads may still be finishing on workers.
    static NoteImagePipeline* pipeline =
        new NoteImagePipeline({std::make_shared<MathJaxDataLoader>(std::make_shared<NoteDefaultDataLoader>()),
                               NoteImageDiskCache::create(noteDiskCacheFolder())});
    return *pipeline;
}

std::optional<NoteImageContainer> NoteImagePipeline::cachedImage(const NoteImageRequest& request) const {
    return impl_->memoryImage(request.imageKey());
}

std::shared_ptr<NoteLoadTask> NoteImagePipeline::loadImage(const NoteImageRequest& request,
                                                           Completion completion) {
    auto task = std::make_shared<ImageTask>(request, std::move(completion));
    if (auto cached = impl_->memoryImage(request.imageKey())) {
        finish(task, *cached);
        return task;
    }
    std::shared_ptr<Impl> impl = impl_;
    onWorker([impl, task] {
        if (task->cancelled.load())
            return;
        const NoteImageRequest& request = task->request;
        if (impl->disk && !request.processors.isEmpty()) {
            if (auto stored = impl->disk->data(request.imageKey())) {
                if (auto container = decodeNoteImage(*stored)) {
                    impl->storeMemory(request.imageKey(), *container);
                    finish(task, *container);
                    return;
                }
                impl->disk->remove(request.imageKey());
            }
        }
        if (impl->disk) {
            if (auto data = impl->disk->data(request.dataKey())) {
                if (decodeProcessAndStore(impl, task, *data, false, false))
                    return;
                // Damaged: loaded again from where it came.
                impl->disk->remove(request.dataKey());
            }
        }
        DispatchQueue::main().async([impl, task] {
            if (task->cancelled.load())
                return;
            task->setDataTask(
                impl->loader->load(task->request.url, [impl, task](const NoteDataLoader::Result& result) {
                    if (task->cancelled.load())
                        return;
                    if (const auto* error = std::get_if<QString>(&result)) {
                        task->completion(*error);
                        return;
                    }
                    onWorker([impl, task, data = std::get<QByteArray>(result)] {
                        if (!task->cancelled.load())
                            decodeProcessAndStore(impl, task, data, true);
                    });
                }));
        });
    });
    return task;
}

void NoteImagePipeline::removeCached(const NoteImageRequest& request) {
    {
        QMutexLocker locker(&impl_->lock);
        impl_->memory.remove(request.imageKey());
    }
    if (impl_->disk) {
        impl_->disk->remove(request.imageKey());
        impl_->disk->remove(request.dataKey());
    }
}

} // namespace lv

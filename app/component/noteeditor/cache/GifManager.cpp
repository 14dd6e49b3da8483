#include "app/component/noteeditor/cache/GifManager.h"

#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/util/AppLog.h"

#include <QTimer>

#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace lv {

// ---- Frames

struct GifFrames::Impl {
    QMutex lock;
    GifFileType* gif = nullptr;
    QByteArray data;
    qsizetype readOffset = 0;
    // The canvas after frame `composed` was drawn, and what its disposal leaves.
    int composed = -1;
    QImage canvas;
    QImage disposed;

    static int readFromData(GifFileType* gif, GifByteType* into, int length) {
        auto* impl = static_cast<Impl*>(gif->UserData);
        const qsizetype n = std::min<qsizetype>(length, impl->data.size() - impl->readOffset);
        if (n <= 0)
            return 0;
        std::memcpy(into, impl->data.constData() + impl->readOffset, size_t(n));
        impl->readOffset += n;
        return int(n);
    }

    ~Impl() {
        if (gif)
            DGifCloseFile(gif, nullptr);
    }

    GraphicsControlBlock controlBlock(int index) const {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, index, &gcb);
        return gcb;
    }

    // Draws frame `index` over `disposed` into `canvas`, then works out what
    // the next frame starts from.
    void compose(int index) {
        const SavedImage& image = gif->SavedImages[index];
        const GifImageDesc& desc = image.ImageDesc;
        const GraphicsControlBlock gcb = controlBlock(index);
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        canvas = disposed.copy();
        if (colors && image.RasterBits) {
            const int left = std::max(0, int(desc.Left));
            const int top = std::max(0, int(desc.Top));
            const int right = std::min(canvas.width(), int(desc.Left + desc.Width));
            const int bottom = std::min(canvas.height(), int(desc.Top + desc.Height));
            for (int y = top; y < bottom; ++y) {
                auto* row = reinterpret_cast<QRgb*>(canvas.scanLine(y));
                const GifByteType* source = image.RasterBits + qsizetype(y - desc.Top) * desc.Width;
                for (int x = left; x < right; ++x) {
                    const int index = source[x - desc.Left];
                    if (index == gcb.TransparentColor || index >= colors->ColorCount)
                        continue;
                    const GifColorType& c = colors->Colors[index];
                    row[x] = qRgba(c.Red, c.Green, c.Blue, 255);
                }
            }
        }
        switch (gcb.DisposalMode) {
        case DISPOSE_BACKGROUND: {
            disposed = canvas.copy();
            const QRect area(desc.Left, desc.Top, desc.Width, desc.Height);
            for (int y = std::max(0, area.top()); y <= std::min(disposed.height() - 1, area.bottom()); ++y) {
                auto* row = reinterpret_cast<QRgb*>(disposed.scanLine(y));
                for (int x = std::max(0, area.left()); x <= std::min(disposed.width() - 1, area.right()); ++x)
                    row[x] = 0;
            }
            break;
        }
        case DISPOSE_PREVIOUS:
            break; // `disposed` stays what this frame was drawn over
        default:
            disposed = canvas;
        }
        composed = index;
    }
};

std::variant<std::shared_ptr<GifFrames>, GifFrames::ParseError> GifFrames::open(const QByteArray& data) {
    std::shared_ptr<GifFrames> frames(new GifFrames);
    frames->impl_ = std::make_unique<Impl>();
    Impl& impl = *frames->impl_;
    impl.data = data;
    int error = 0;
    impl.gif = DGifOpen(&impl, Impl::readFromData, &error);
    // Not a GIF: no frame carries what a GIF's does.
    if (!impl.gif)
        return ParseError::noGifDictionary;
    // A truncated file keeps the frames read before the cut.
    DGifSlurp(impl.gif);
    if (impl.gif->ImageCount < 1 || !impl.gif->SavedImages || impl.gif->SWidth <= 0 || impl.gif->SHeight <= 0)
        return ParseError::noImages;
    for (int i = 0; i < impl.gif->ImageCount; ++i)
        frames->delays_.push_back(frameDelay(float(impl.controlBlock(i).DelayTime) / 100.0f, 0.000001f));
    return frames;
}

GifFrames::~GifFrames() = default;

int GifFrames::count() const {
    return impl_->gif->ImageCount;
}

float GifFrames::frameDelay(float unclamped, float minimum) {
    if (unclamped >= minimum)
        return unclamped;
    return unclamped < 0.011f ? 0.1f : unclamped;
}

namespace {
std::atomic<long long> madeFrames{0};
} // namespace

long long GifFrames::framesMade() {
    return madeFrames.load();
}

QImage GifFrames::makeFrame(int index) {
    QMutexLocker locker(&impl_->lock);
    Impl& impl = *impl_;
    if (index < 0 || index >= impl.gif->ImageCount)
        return {};
    ++madeFrames;
    if (index <= impl.composed || impl.composed < 0) {
        impl.disposed = QImage(impl.gif->SWidth, impl.gif->SHeight, QImage::Format_ARGB32);
        impl.disposed.fill(Qt::transparent);
        impl.composed = -1;
    }
    for (int i = impl.composed + 1; i <= index; ++i)
        impl.compose(i);
    return impl.canvas.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// ---- Records

void GifManager::Gif::didLoad(const std::optional<QByteArray>& data, bool async) {
    if (!data) {
        state.store(GifState::error);
        return;
    }
    auto opened = GifFrames::open(*data);
    if (const auto* error = std::get_if<GifFrames::ParseError>(&opened)) {
        parseError = *error;
        state.store(GifState::error);
        return;
    }
    frames_ = std::get<std::shared_ptr<GifFrames>>(opened);
    frameDelays_ = frames_->delays();
    async_ = async;
    currentCachedFrame_ = frames_->makeFrame(0);
    currentTimeoffset_ = async ? -step : 0;
    playingFrameIndex_ = 0;
    state.store(GifState::loaded);
}

void GifManager::Gif::advanceFrame() {
    if (frameDelays_.empty())
        return;
    currentTimeoffset_ += step;
    const float delay = frameDelays_[size_t(playingFrameIndex_)];
    generatedCachedFrame_ = QImage();
    if (delay > currentTimeoffset_)
        return;
    currentTimeoffset_ -= delay;
    playingFrameIndex_ = (playingFrameIndex_ + 1) % int(frameDelays_.size());
    if (pendingNotify_.empty())
        return;
    generatedCachedFrame_ = frames_->makeFrame(playingFrameIndex_);
}

QImage GifManager::Gif::currentFrame() {
    if (currentCachedFrame_.isNull() && frames_)
        currentCachedFrame_ = frames_->makeFrame(playingFrameIndex_);
    return currentCachedFrame_;
}

// ---- Manager

std::shared_ptr<GifManager> GifManager::create(NoteImagePipeline& pipeline, bool steppedClock) {
    return std::shared_ptr<GifManager>(new GifManager(pipeline, steppedClock));
}

GifManager::GifManager(NoteImagePipeline& pipeline, bool steppedClock)
    : imagePipeline_(pipeline), steppedClock_(steppedClock),
      renderQueue_(QStringLiteral("GifMananager.Render")) {}

GifManager::~GifManager() {
    stopTimer();
}

std::shared_ptr<GifManager::Gif> GifManager::registerPlayer(GifPlayer* player, const QUrl& url) {
    if (auto found = gifs_.value(url)) {
        found->players_.push_back(player);
        return found;
    }
    auto gif = std::make_shared<Gif>(url);
    gif->players_.push_back(player);
    // Without processors: the record carries the file's bytes.
    const NoteImageRequest request{url, {}};
    if (auto cached = imagePipeline_.cachedImage(request)) {
        gif->didLoad(cached->data, false);
    } else {
        imagePipeline_.loadImage(request, [gif](const NoteImagePipeline::Result& result) {
            if (const auto* error = std::get_if<QString>(&result)) {
                gif->state.store(GifState::error);
                AppLog::error(QStringLiteral("[GifManager] Failed to load gif: ") + *error);
                return;
            }
            gif->didLoad(std::get<NoteImageContainer>(result).data, true);
        });
    }
    if (!clockRunning_)
        startTimer();
    gifs_.insert(url, gif);
    return gif;
}

void GifManager::unregisterPlayer(GifPlayer* player, const QUrl& url) {
    const auto gif = gifs_.value(url);
    if (!gif)
        return;
    std::erase(gif->players_, player);
    std::erase(gif->pendingNotify_, player);
    if (!gif->players_.empty())
        return;
    gifs_.remove(url);
    if (gifs_.isEmpty())
        stopTimer();
}

void GifManager::reset() {
    stopTimer();
    // Cells keep their records but are no longer called: a tick under way
    // finds nobody to refresh.
    for (const auto& gif : std::as_const(gifs_)) {
        gif->players_.clear();
        gif->pendingNotify_.clear();
    }
    gifs_.clear();
}

bool GifManager::isClockRunning() const {
    return clockRunning_;
}

void GifManager::startTimer() {
    clockRunning_ = true;
    if (steppedClock_ || timer_ || !dispatch::isMainThread())
        return;
    timer_ = new QTimer;
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(1000 / 60);
    std::weak_ptr<GifManager> weak = weak_from_this();
    QObject::connect(timer_, &QTimer::timeout, [weak] {
        if (auto self = weak.lock())
            self->renderQueue_.async([weak] {
                if (auto manager = weak.lock())
                    manager->tick();
            });
    });
    timer_->start();
}

void GifManager::stopTimer() {
    clockRunning_ = false;
    if (!timer_)
        return;
    // The last holder may let go on the render queue: the timer goes on its own thread.
    timer_->deleteLater();
    if (dispatch::isMainThread())
        timer_->stop();
    timer_ = nullptr;
}

std::vector<std::shared_ptr<GifManager::Gif>> GifManager::collectTickList() {
    std::vector<std::shared_ptr<Gif>> list;
    for (const auto& gif : std::as_const(gifs_)) {
        if (gif->state.load() != GifState::loaded)
            continue;
        gif->pendingNotify_.clear();
        for (GifPlayer* player : gif->players_)
            if (gif->async_ || player->isOnScreen())
                gif->pendingNotify_.push_back(player);
        gif->async_ = false;
        list.push_back(gif);
    }
    return list;
}

void GifManager::notifyPlayers(const std::vector<std::shared_ptr<Gif>>& list) {
    for (const auto& gif : list) {
        if (!gif->pendingNotify_.empty()) {
            if (!gif->generatedCachedFrame_.isNull())
                gif->currentCachedFrame_ = gif->generatedCachedFrame_;
            // A player may leave while others refresh.
            const std::vector<GifPlayer*> pending = gif->pendingNotify_;
            for (GifPlayer* player : pending)
                if (std::find(gif->pendingNotify_.begin(), gif->pendingNotify_.end(), player) !=
                    gif->pendingNotify_.end())
                    player->refreshFrame();
        } else {
            gif->currentCachedFrame_ = QImage();
        }
        gif->generatedCachedFrame_ = QImage();
        gif->pendingNotify_.clear();
    }
}

void GifManager::tick() {
    std::vector<std::shared_ptr<Gif>> list;
    if (dispatch::isMainThread()) {
        list = collectTickList();
        for (const auto& gif : list)
            gif->advanceFrame();
        notifyPlayers(list);
        return;
    }
    if (!dispatch::DispatchQueue::main().sync([&] { list = collectTickList(); }))
        return;
    for (const auto& gif : list)
        gif->advanceFrame();
    (void)dispatch::DispatchQueue::main().sync([&] { notifyPlayers(list); });
}

} // namespace lv

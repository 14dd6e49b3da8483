/*
 * Reads GIFs with giflib and plays them against one clock. A worker turns the bytes into a
 * GifFrames, which refuses outsized images, keeps the indexed pixels and composes frames in order
 * on one canvas. registerPlayer finds or makes the record for an address and starts the clock if
 * it stands still. A timer tick collects players on the main thread, advances time and composes
 * frames on the render queue, then returns to the main thread to refresh the players. Until a
 * record's atomic state reads loaded, its frame fields are not to be used.
 */
#include "app/component/noteeditor/cache/GifManager.h"

#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/util/AppLog.h"

#include <QTimer>

#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace lv {

// ---- Frames

struct GifFrames::Impl {
    QMutex lock;
    GifFileType* gif = nullptr;
    QByteArray data;
    qsizetype readOffset = 0;
    // The canvas as frame `composed` left it, drawn in place: a step changes
    // only the frame's own area. `underFrame` keeps what a frame disposed of as
    // "previous" was drawn over.
    int composed = -1;
    QImage canvas;
    QImage underFrame;

    // giflib's read callback. It uses the passed gif because Impl::gif is not yet set while
    // DGifOpen reads the header. At the end of the data it returns fewer bytes than asked, then 0,
    // which giflib takes as a failed read.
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

    // The preset values stand for a frame without a graphics control extension: nothing to dispose
    // of, delay 0, and a transparent index of -1, which no pixel byte can equal.
    GraphicsControlBlock controlBlock(int index) const {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, index, &gcb);
        return gcb;
    }

    // Clipped to the canvas, because a frame may claim a place partly or wholly outside it.
    // dispose and draw write only inside this rectangle; an empty one makes their loops run zero
    // times.
    QRect area(int index) const {
        const GifImageDesc& desc = gif->SavedImages[index].ImageDesc;
        return QRect(desc.Left, desc.Top, desc.Width, desc.Height).intersected(canvas.rect());
    }

    // What the file's frames may hold: DGifSlurp takes any frame size the
    // file claims, so the frames are read here, each checked before its
    // pixels are. Stops at the first damage and keeps the frames before it.
    enum class Read { complete, cut, tooLarge };
    Read readFrames() {
        qint64 pixels = 0;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR)
                return Read::cut;
            if (type == TERMINATE_RECORD_TYPE)
                return Read::complete;
            if (type == EXTENSION_RECORD_TYPE) {
                if (!readExtension())
                    return Read::cut;
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE)
                continue;
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                return Read::cut;
            SavedImage& image = gif->SavedImages[gif->ImageCount - 1];
            const qint64 width = image.ImageDesc.Width;
            const qint64 height = image.ImageDesc.Height;
            // Summed in 64 bits and checked before anything is allocated. Sixteen frames of 2048 ×
            // 2048 make exactly 67,108,864 pixels and pass; one more frame of any size is refused.
            pixels += width * height;
            if (width <= 0 || height <= 0 || width * height > canvasPixelLimit || pixels > framePixelLimit)
                return Read::tooLarge;
            // Zeroed: a frame cut short shows its first colour where the file ends.
            image.RasterBits = static_cast<GifByteType*>(std::calloc(size_t(width * height), 1));
            // The raster has to come from the malloc family, since giflib frees it along with the
            // saved image.
            if (!image.RasterBits)
                return Read::tooLarge;
            // The extensions read since the last frame belong to this one. Ownership moves to the
            // image and the file's list is emptied; otherwise the next frame would add to the same
            // blocks and closing would free them twice.
            image.ExtensionBlocks = gif->ExtensionBlocks;
            image.ExtensionBlockCount = gif->ExtensionBlockCount;
            gif->ExtensionBlocks = nullptr;
            gif->ExtensionBlockCount = 0;
            if (!readPixels(image))
                return Read::cut;
        }
    }

    // Fills the raster in display order. Interlaced rows arrive in four passes: for a height of 10
    // they are 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. On failure the rows already read stay.
    bool readPixels(SavedImage& image) {
        const int width = image.ImageDesc.Width;
        const int height = image.ImageDesc.Height;
        if (!image.ImageDesc.Interlace)
            return DGifGetLine(gif, image.RasterBits, width * height) != GIF_ERROR;
        static constexpr int offsets[] = {0, 4, 2, 1};
        static constexpr int jumps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = offsets[pass]; y < height; y += jumps[pass])
                if (DGifGetLine(gif, image.RasterBits + qsizetype(y) * width, width) == GIF_ERROR)
                    return false;
        return true;
    }

    // Kept for the next frame, as DGifSlurp does: its control block names its delay and disposal.
    bool readExtension() {
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &function, &block) == GIF_ERROR)
            return false;
        // The first byte of a block is its length and the data follows it. Later sub-blocks are
        // added as continuations until giflib hands back a null block.
        if (block && GifAddExtensionBlock(&gif->ExtensionBlockCount, &gif->ExtensionBlocks, function,
                                          block[0], &block[1]) == GIF_ERROR)
            return false;
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
            if (block && GifAddExtensionBlock(&gif->ExtensionBlockCount, &gif->ExtensionBlocks,
                                              CONTINUE_EXT_FUNC_CODE, block[0], &block[1]) == GIF_ERROR)
                return false;
        }
        return true;
    }

    // Undoes frame `index` as its disposal says, before the next is drawn over it.
    void dispose(int index) {
        const QRect rect = area(index);
        switch (controlBlock(index).DisposalMode) {
        case DISPOSE_BACKGROUND:
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                std::fill_n(reinterpret_cast<QRgb*>(canvas.scanLine(y)) + rect.left(), rect.width(), 0);
            break;
        case DISPOSE_PREVIOUS:
            // underFrame holds only the frame's own area, so its row 0 is the canvas row
            // rect.top(). draw saved it with the same clipped rectangle.
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                std::memcpy(reinterpret_cast<QRgb*>(canvas.scanLine(y)) + rect.left(),
                            underFrame.constScanLine(y - rect.top()), size_t(rect.width()) * sizeof(QRgb));
            break;
        default:
            break;
        }
    }

    void draw(int index) {
        const SavedImage& image = gif->SavedImages[index];
        const GifImageDesc& desc = image.ImageDesc;
        const GraphicsControlBlock gcb = controlBlock(index);
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        const QRect rect = area(index);
        // Saved before any pixel is drawn, and before the early return below, so that dispose
        // always finds the area this frame covered.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS)
            underFrame = canvas.copy(rect);
        if (!colors || !image.RasterBits)
            return;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(canvas.scanLine(y));
            const GifByteType* source = image.RasterBits + qsizetype(y - desc.Top) * desc.Width;
            for (int x = rect.left(); x <= rect.right(); ++x) {
                // Pixels of the transparent index, or beyond the palette's end, leave what earlier
                // frames drew. The source row is counted from the unclipped desc, so a clipped
                // frame still reads the right column.
                const int colorIndex = source[x - desc.Left];
                if (colorIndex == gcb.TransparentColor || colorIndex >= colors->ColorCount)
                    continue;
                const GifColorType& c = colors->Colors[colorIndex];
                row[x] = qRgba(c.Red, c.Green, c.Blue, 255);
            }
        }
    }

    // Draws frames up to `index` from where the canvas is, or from a clear one.
    bool composeTo(int index) {
        // With frame 4 composed, asking for 5 disposes of 4 and draws 5. Asking for 4 or 2 clears
        // the canvas and draws again from frame 0, since a composed frame cannot be stepped
        // backwards.
        if (index <= composed || composed < 0) {
            canvas = QImage(gif->SWidth, gif->SHeight, QImage::Format_ARGB32_Premultiplied);
            if (canvas.isNull())
                return false;
            canvas.fill(Qt::transparent);
            composed = -1;
        }
        for (int i = composed + 1; i <= index; ++i) {
            if (i > 0)
                dispose(i - 1);
            draw(i);
            composed = i;
        }
        return true;
    }
};

std::variant<std::shared_ptr<GifFrames>, GifFrames::ParseError> GifFrames::open(const QByteArray& data) {
    std::shared_ptr<GifFrames> frames(new GifFrames);
    frames->impl_ = std::make_unique<Impl>();
    Impl& impl = *frames->impl_;
    // Set before DGifOpen, which reads the header through the callback at once. Impl lives on the
    // heap, so the address giflib keeps as UserData stays valid.
    impl.data = data;
    int error = 0;
    impl.gif = DGifOpen(&impl, Impl::readFromData, &error);
    // Not a GIF: no frame carries what a GIF's does.
    if (!impl.gif)
        return ParseError::noGifDictionary;
    if (impl.gif->SWidth <= 0 || impl.gif->SHeight <= 0 ||
        qint64(impl.gif->SWidth) * impl.gif->SHeight > canvasPixelLimit)
        return ParseError::noImages;
    // A truncated file keeps the frames read before the cut.
    if (impl.readFrames() == Impl::Read::tooLarge)
        return ParseError::noImages;
    if (impl.gif->ImageCount < 1 || !impl.gif->SavedImages || !impl.gif->SavedImages[0].RasterBits)
        return ParseError::noImages;
    // GIF delays are in hundredths of a second: 4 becomes 0.04 s, while 0 falls below the minimum
    // and becomes 0.1 s. There is one delay per frame, so a frame index also indexes delays_.
    for (int i = 0; i < impl.gif->ImageCount; ++i)
        frames->delays_.push_back(frameDelay(float(impl.controlBlock(i).DelayTime) / 100.0f, 0.000001f));
    return frames;
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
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
// Atomic because each GIF composes under its own lock, so two of them may count at the same
// moment.
std::atomic<long long> madeFrames{0};
} // namespace

long long GifFrames::framesMade() {
    return madeFrames.load();
}

QImage GifFrames::makeFrame(int index) {
    // The render queue and a worker may both ask for frames; the lock keeps the canvas, underFrame
    // and composed in step with each other.
    QMutexLocker locker(&impl_->lock);
    Impl& impl = *impl_;
    if (index < 0 || index >= impl.gif->ImageCount)
        return {};
    ++madeFrames;
    if (!impl.composeTo(index))
        return {};
    // Shared: the next step's drawing copies it once, the only whole-canvas copy a frame costs.
    return impl.canvas;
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
    // Stored last: currentFrame and collectTickList look at the state first and touch the other
    // fields only once it says loaded.
    state.store(GifState::loaded);
}

void GifManager::Gif::advanceFrame() {
    if (frameDelays_.empty())
        return;
    // With a delay of 0.04 s the offset reaches 0.05 on the third tick; the frame changes and 0.01
    // s carries over to the next one.
    currentTimeoffset_ += step;
    const float delay = frameDelays_[size_t(playingFrameIndex_)];
    generatedCachedFrame_ = QImage();
    if (delay > currentTimeoffset_)
        return;
    currentTimeoffset_ -= delay;
    playingFrameIndex_ = (playingFrameIndex_ + 1) % int(frameDelays_.size());
    // Nobody is to be shown this frame: the index and time still move on, but nothing is composed.
    if (pendingNotify_.empty())
        return;
    generatedCachedFrame_ = frames_->makeFrame(playingFrameIndex_);
}

void GifManager::Gif::load(const std::optional<QByteArray>& data, bool async) {
    // Counted with the pictures' jobs: the program and its tests end only once a GIF is read.
    NoteImagePipeline::runOnWorker([gif = shared_from_this(), data, async] {
        gif->didLoad(data, async);
        dispatch::DispatchQueue::main().async([gif] { gif->refreshPlayers(); });
    });
}

void GifManager::Gif::refreshPlayers() {
    // A player may leave while others refresh.
    const std::vector<GifPlayer*> players = players_;
    for (GifPlayer* player : players)
        if (std::find(players_.begin(), players_.end(), player) != players_.end())
            player->refreshFrame();
}

QImage GifManager::Gif::currentFrame() {
    if (state.load() != GifState::loaded)
        return {};
    if (currentCachedFrame_.isNull() && !makingFrame_) {
        // Going back to an earlier frame draws every frame before it again: never on this thread.
        makingFrame_ = true;
        NoteImagePipeline::runOnWorker([gif = shared_from_this(), index = playingFrameIndex_] {
            QImage frame = gif->frames_->makeFrame(index);
            dispatch::DispatchQueue::main().async([gif, frame = std::move(frame)] {
                gif->makingFrame_ = false;
                if (frame.isNull())
                    return; // no canvas to be had: asked again at the next frame
                // A tick may have delivered a newer frame while the worker was composing; that one
                // is kept.
                if (gif->currentCachedFrame_.isNull())
                    gif->currentCachedFrame_ = frame;
                gif->refreshPlayers();
            });
        });
    }
    return currentCachedFrame_;
}

// ---- Manager

std::shared_ptr<GifManager> GifManager::create(NoteImagePipeline& pipeline, bool steppedClock) {
    // The constructor is private, which rules out make_shared. The shared owner is needed for
    // weak_from_this in startTimer.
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
        // The raw pointer is borrowed, so a player has to unregister before it is destroyed. One
        // that registers twice is listed twice, and a single unregisterPlayer removes both
        // entries.
        found->players_.push_back(player);
        return found;
    }
    auto gif = std::make_shared<Gif>(url);
    gif->players_.push_back(player);
    // Without processors: the record carries the file's bytes.
    const NoteImageRequest request{url, {}};
    if (auto cached = imagePipeline_.cachedImage(request)) {
        gif->load(cached->data, false);
    } else {
        imagePipeline_.loadImage(request, [gif](const NoteImagePipeline::Result& result) {
            if (const auto* error = std::get_if<QString>(&result)) {
                gif->state.store(GifState::error);
                AppLog::error(QStringLiteral("[GifManager] Failed to load gif: ") + *error);
                return;
            }
            gif->load(std::get<NoteImageContainer>(result).data, true);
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
    // Also taken off the pending list, so that a tick about to refresh its players passes over
    // this one.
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
    // Integer division gives 16 ms, while each tick counts as step, 1/60 s.
    timer_->setInterval(1000 / 60);
    // Held weakly in both lambdas, so neither the timer nor a queued tick keeps the manager alive.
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
    // A QTimer may be stopped only on its own thread, here the main one. deleteLater merely posts
    // the deletion, so the timer still exists at this point.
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
        // After an asynchronous load the first tick notifies every player, on screen or not; later
        // ticks only those on screen. A GIF with nobody to notify is still listed, so its time
        // runs on.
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
            // With nobody on screen the kept frame would go stale as the index moves on. Dropping
            // it makes currentFrame compose the frame that is due when a player asks again.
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
    // When the main queue does not run the block, the tick ends before any time is added. The list
    // holds the records, so one unregistered between the steps stays alive until the tick is over.
    if (!dispatch::DispatchQueue::main().sync([&] { list = collectTickList(); }))
        return;
    for (const auto& gif : list)
        gif->advanceFrame();
    (void)dispatch::DispatchQueue::main().sync([&] { notifyPlayers(list); });
}

} // namespace lv

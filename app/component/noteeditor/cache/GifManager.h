#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QTimer;

namespace lv {

class NoteImagePipeline;

// What the manager asks of whoever shows a GIF.
class GifPlayer {
public:
    virtual ~GifPlayer() = default;
    virtual bool isOnScreen() const = 0;
    virtual void refreshFrame() = 0;
};

// The frames of a GIF from giflib, each composed over the ones before it as
// their disposal modes say. Frames are made in order; asking for an earlier
// one composes from the start again. Safe from any thread.
class GifFrames {
public:
    enum class ParseError { invalidFilename, noImages, noProperties, noGifDictionary, noTimingInfo };
    // A GIF plays by drawing each frame into a canvas it keeps; a note plays
    // every GIF it shows, so a bigger canvas (a 68-byte file can claim one of
    // 5700 × 5700) is refused rather than held: 4 Mpx is 16 MB a canvas.
    static constexpr qint64 canvasPixelLimit = 2048 * 2048;
    // Every frame's indexed pixels are kept, and going back to the first frame
    // draws them all again: past 64 M the GIF is refused, opened in no time.
    static constexpr qint64 framePixelLimit = 64 * 1024 * 1024;
    static std::variant<std::shared_ptr<GifFrames>, ParseError> open(const QByteArray& data);
    ~GifFrames();

    int count() const;
    // Seconds per frame: the unclamped delay unless below minimum, else the
    // clamped one (below 0.011 s a frame shows for 0.1 s).
    const std::vector<float>& delays() const { return delays_; }
    static float frameDelay(float unclamped, float minimum);
    // Premultiplied, at the screen's size; null when the index is out of range.
    QImage makeFrame(int index);
    // Frames made by every GIF of the process: a driven test reads that a GIF
    // scrolled away makes none.
    static long long framesMade();

private:
    GifFrames() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<float> delays_;
};

// Plays the GIFs of a note: one record per address, shared by every cell that
// shows it; a 60 Hz clock whose every tick advances each loaded GIF by 1/60 s
// on the serial queue "GifMananager.Render", decoding a frame only when it is
// due and a player of it is on screen. Players are called on the main thread.
class GifManager : public std::enable_shared_from_this<GifManager> {
public:
    enum class GifState { loading, loaded, error };
    static constexpr float step = 1.0f / 60;

    class Gif : public std::enable_shared_from_this<Gif> {
    public:
        explicit Gif(QUrl url) : url(std::move(url)) {}
        const QUrl url;
        std::atomic<GifState> state{GifState::loading};
        std::optional<GifFrames::ParseError> parseError;

        // Loaded bytes (or none, an error); the clock starts one step early
        // when they came asynchronously, so the first tick shows frame 0.
        // Parses and makes the first frame where it is called: a worker.
        void didLoad(const std::optional<QByteArray>& data, bool async);
        // From the main thread: didLoad on a worker, then the players refreshed.
        void load(const std::optional<QByteArray>& data, bool async);
        // One step of time; at most one frame change.
        void advanceFrame();
        // Main thread. The frame the players draw; when none is kept, none
        // until a worker has made it and the players are refreshed.
        QImage currentFrame();
        int playingFrameIndex() const { return playingFrameIndex_; }
        float currentTimeoffset() const { return currentTimeoffset_; }
        const std::vector<GifPlayer*>& players() const { return players_; }

    private:
        friend class GifManager;
        std::vector<GifPlayer*> players_;       // main thread
        std::vector<GifPlayer*> pendingNotify_; // main thread
        bool makingFrame_ = false;              // main thread
        void refreshPlayers();
        bool async_ = false;
        std::shared_ptr<GifFrames> frames_;
        std::vector<float> frameDelays_;
        float currentTimeoffset_ = 0;
        int playingFrameIndex_ = 0;
        QImage generatedCachedFrame_;
        QImage currentCachedFrame_;
    };

    // Made through create, so that loads and ticks may hold it weakly. A
    // stepped clock runs and stops as the real one would, but only tick() moves it.
    static std::shared_ptr<GifManager> create(NoteImagePipeline& pipeline, bool steppedClock = false);
    ~GifManager();

    // Main thread. The record for the address, made and loaded when new.
    std::shared_ptr<Gif> registerPlayer(GifPlayer* player, const QUrl& url);
    void unregisterPlayer(GifPlayer* player, const QUrl& url);
    // Stops the clock and forgets every record; their cells stay still.
    void reset();

    bool isClockRunning() const;
    std::shared_ptr<Gif> gif(const QUrl& url) const { return gifs_.value(url); }
    // One tick: from the clock on the render queue, or from the main thread
    // (a test's stepped clock), which runs every step in place.
    void tick();

private:
    GifManager(NoteImagePipeline& pipeline, bool steppedClock);
    void startTimer();
    void stopTimer();
    std::vector<std::shared_ptr<Gif>> collectTickList();
    void notifyPlayers(const std::vector<std::shared_ptr<Gif>>& list);

    NoteImagePipeline& imagePipeline_;
    QHash<QUrl, std::shared_ptr<Gif>> gifs_;
    const bool steppedClock_;
    bool clockRunning_ = false;
    QTimer* timer_ = nullptr;
    dispatch::DispatchQueue renderQueue_;
};

} // namespace lv

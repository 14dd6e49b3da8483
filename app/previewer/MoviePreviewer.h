#pragma once

#include "app/previewer/MediaPreviewer.h"

#include <QImage>

class QVideoFrame;
class QVideoSink;

namespace lv {

// Plays movie and video files; the picture zooms like an image. Mute and
// volume are kept for all movies ("MoviePreviewInfo"), the position, zoom and
// scroll origin per file.
class MoviePreviewer : public MediaPreviewer {
    Q_OBJECT
public:
    // The sound settings all movies share.
    struct PlayerInfo {
        bool isMuted = false;
        float volume = 1.0f;

        static inline const QString settingsKey = QStringLiteral("MoviePreviewInfo");
        // The stored value, or the defaults when it is absent, not data or
        // does not decode (both keys are needed).
        static PlayerInfo load() { return storedInfo<PlayerInfo>(); }
        static std::optional<PlayerInfo> decoded(const QByteArray& data);
        QByteArray encoded() const;
        bool operator==(const PlayerInfo&) const = default;
    };
    // The shared copy, loaded on first use.
    static PlayerInfo playerInfo() { return SharedPlayerInfo<PlayerInfo>::get(); }
    // Stores the values when they differ from the shared copy.
    static void updatePlayerInfo(const PlayerInfo& info) { SharedPlayerInfo<PlayerInfo>::update(info); }

    // One file's view state; all five keys are needed.
    struct PersistentState {
        qint64 currentTime = 0;
        qint32 currentTimeScale = timeScale;
        double zoomFactor = -1;
        double scrollX = 0;
        double scrollY = 0;

        static std::optional<PersistentState> decoded(const std::optional<QByteArray>& data);
        QByteArray encoded() const;
        bool operator==(const PersistentState&) const = default;
    };

    static constexpr QSizeF audioOnlySize{500, 500};

    MoviePreviewer();
    ~MoviePreviewer() override;
    static void install();

    // The last frame shown, upright; null before the first.
    QImage shownFrame() const;
    // The picture's upright size from the player's tracks; empty when unknown.
    static QSizeF uprightSize(const QMediaPlayer& player);
    // The clockwise turn the file asks for: 0, 90, 180 or 270.
    static int turnOf(const QMediaPlayer& player);

protected:
    std::optional<QByteArray> currentState() const override;
    QWidget* makeView() override;
    void playerCreated(QMediaPlayer& player) override;
    bool playerReady(QMediaPlayer& player, const std::optional<QByteArray>& savedState) override;
    void keepSettings(const QMediaPlayer& player) override;
    void playerGone() override;

private:
    void showFrame(const QVideoFrame& frame);
    void placeAndRestore(QMediaPlayer& player, QSizeF size);

    class FrameView;
    QPointer<FrameView> frameView_;
    QPointer<QVideoSink> sink_;
    // The size was not known when the media loaded: the first frame tells it.
    bool waitingForFrame_ = false;
    std::optional<QByteArray> savedState_;
};

} // namespace lv

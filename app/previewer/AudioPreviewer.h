#pragma once

#include "app/previewer/MediaPreviewer.h"

#include <QImage>

namespace lv {

// Plays audio files over the track's artwork, which zooms like an image. Mute,
// volume and zoom are kept for all audio files ("AudioPreviewInfo"), the
// position per file.
class AudioPreviewer : public MediaPreviewer {
    Q_OBJECT
public:
    // The settings all audio files share; a negative zoom means fit.
    struct PlayerInfo {
        bool isMuted = false;
        float volume = 1.0f;
        double zoomFactor = -1.0;

        static inline const QString settingsKey = QStringLiteral("AudioPreviewInfo");
        // The stored value, or the defaults when it is absent, not data or
        // does not decode (all three keys are needed).
        static PlayerInfo load() { return storedInfo<PlayerInfo>(); }
        static std::optional<PlayerInfo> decoded(const QByteArray& data);
        QByteArray encoded() const;
        bool operator==(const PlayerInfo&) const = default;
    };
    // The shared copy, loaded on first use.
    static PlayerInfo playerInfo() { return SharedPlayerInfo<PlayerInfo>::get(); }
    // Stores the values when they differ from the shared copy.
    static void updatePlayerInfo(const PlayerInfo& info) { SharedPlayerInfo<PlayerInfo>::update(info); }

    // One file's position; both keys are needed.
    struct PreviewState {
        qint64 currentTime = 0;
        qint32 currentTimeScale = timeScale;

        static std::optional<PreviewState> decoded(const std::optional<QByteArray>& data);
        QByteArray encoded() const;
        bool operator==(const PreviewState&) const = default;
    };

    static constexpr QSizeF contentSize{500, 500};

    AudioPreviewer();
    ~AudioPreviewer() override;
    static void install();

    // The artwork shown; null when the file has none.
    QImage shownCover() const;

protected:
    std::optional<QByteArray> currentState() const override;
    QWidget* makeView() override;
    bool playerReady(QMediaPlayer& player, const std::optional<QByteArray>& savedState) override;
    void keepSettings(const QMediaPlayer& player) override;
    void playerGone() override;

private:
    void showArtwork(const QMediaPlayer& player);

    class CoverView;
    QPointer<CoverView> coverView_;
};

} // namespace lv

#pragma once

#include "app/previewer/ZoomContentPreviewer.h"

#include <QJsonObject>
#include <QPointer>

class QAudioOutput;
class QMediaPlayer;

namespace lv {

class MediaControlBar;

// The part the movie and audio previewers share: a new player for each file,
// its content in the zoom view above one control bar, success once the media
// is loaded (the player is then attached), failure for media that cannot be
// played (also when that shows later), and the rewind at the end, paused.
// Positions are written as milliseconds over 1000 and read as value over
// timescale.
class MediaPreviewer : public ZoomContentPreviewer {
    Q_OBJECT
public:
    MediaPreviewer();
    ~MediaPreviewer() override;

    void viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>& savedState,
                  Completion done) override;
    void unload() override;

    // The player of the file shown; none before its media is loaded.
    QMediaPlayer* player() const;
    MediaControlBar* controlBar() const;
    QString failureReason() const override { return failureReason_; }
    // After a failed show, the state the file was shown with: its place is kept.
    std::optional<QByteArray> previewState() const final { return failed_ ? givenState_ : currentState(); }

    static constexpr qint32 timeScale = 1000;
    // A media time (value over timescale seconds) in milliseconds; none for a
    // timescale that is not positive.
    static std::optional<qint64> milliseconds(qint64 value, qint32 scale);

    // The stored forms: a JSON object, none for other data; a media time from
    // "currentTime" and "currentTimeScale"; data kept in the settings.
    static std::optional<QJsonObject> jsonObject(const QByteArray& data);
    static std::optional<std::pair<qint64, qint32>> mediaTime(const QJsonObject& object);
    static std::optional<QByteArray> storedData(const QString& key);
    static void store(const QString& key, const QByteArray& data);
    // A stored state's object with its media time; none without one.
    static std::optional<std::pair<QJsonObject, std::pair<qint64, qint32>>>
    timedState(const std::optional<QByteArray>& data);
    // A stored object's "isMuted" and "volume"; none without both.
    static std::optional<std::pair<bool, float>> sound(const QJsonObject& object);
    // The settings kept under Info::settingsKey, or the defaults when they
    // are absent, not data or do not decode.
    template <class Info> static Info storedInfo() {
        const auto data = storedData(Info::settingsKey);
        return data ? Info::decoded(*data).value_or(Info{}) : Info{};
    }

protected:
    // The state of the file shown; none before it shows.
    virtual std::optional<QByteArray> currentState() const = 0;
    QWidget* makeMediaView(QWidget* content, bool frameSteps);
    bool hasContent() const override { return player() != nullptr; }
    // The media is loaded (and paused, which shows its first frame): the
    // previewer applies its settings and state to the player. False when it
    // needs more (a movie's size comes with its first frame): it calls
    // attachPlayer() itself then.
    virtual bool playerReady(QMediaPlayer& player, const std::optional<QByteArray>& savedState) = 0;
    // Attaches the loaded player and reports success.
    void attachPlayer();
    // The player made for the file being loaded or shown.
    QMediaPlayer* loadingPlayer() const;
    // Seeks once the player can (a player just loaded may not yet).
    static void seek(QMediaPlayer& player, qint64 ms);
    // At unload, with the attached player: keep the settings worth keeping.
    virtual void keepSettings(const QMediaPlayer& player) = 0;
    // The player made for a file, before its source is set.
    virtual void playerCreated(QMediaPlayer& player) { Q_UNUSED(player) }
    // The player goes (at unload or the next file).
    virtual void playerGone() {}

private:
    void onStatus(QMediaPlayer* player, int status);
    void fail(QMediaPlayer* player, const QString& reason);
    void dropPlayer();

    QPointer<QMediaPlayer> player_;
    QPointer<MediaControlBar> controlBar_;
    bool attached_ = false;
    bool readying_ = false;
    bool failed_ = false;
    std::optional<QByteArray> savedState_;
    std::optional<QByteArray> givenState_;
    Completion done_;
    QString failureReason_;
};

// The settings a kind of previewer shares across its files: read once from
// the settings, written only when they change.
template <class Info> class SharedPlayerInfo {
public:
    static Info get() {
        if (!cached())
            cached() = Info::load();
        return *cached();
    }
    static void update(const Info& info) {
        if (info == get())
            return;
        cached() = info;
        MediaPreviewer::store(Info::settingsKey, info.encoded());
    }

private:
    static std::optional<Info>& cached() {
        static std::optional<Info> value;
        return value;
    }
};

} // namespace lv

/*
 * Takes one media player per file from creation to removal. viewFile drops the previous player and
 * sets the source on a new one; onStatus pauses the loaded media and lets the subclass prepare it
 * in playerReady; attachPlayer then gives it to the control bar and reports success. Errors end in
 * fail, and dropPlayer takes everything down again. Handlers carry the player they were connected
 * for and compare it with player_, so news of a dropped player is ignored. Static helpers read and
 * write the stored JSON and settings.
 */
#include "app/previewer/MediaPreviewer.h"

#include "app/previewer/MediaControlBar.h"
#include "app/util/AppLog.h"

#include <QAudioOutput>
#include <QJsonDocument>
#include <QMediaPlayer>
#include <QSettings>
#include <QVBoxLayout>

#include <memory>

namespace lv {

// The variable is written only when empty, so a backend chosen in the environment is kept.
MediaPreviewer::MediaPreviewer() {
    // Qt's FFmpeg backend crashes on play() without a sound device; GStreamer
    // plays there. Read when the first player is made.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

// The subclass part is already destroyed here, so dropPlayer reaches the empty playerGone of this
// class and not an override.
MediaPreviewer::~MediaPreviewer() {
    dropPlayer();
}

// The box is returned without a parent, so the caller must take it on. The bar is its child, and
// controlBar_ turns null when the box is deleted.
QWidget* MediaPreviewer::makeMediaView(QWidget* content, bool frameSteps) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeZoomView(content), 1);
    controlBar_ = new MediaControlBar(frameSteps, box);
    column->addWidget(controlBar_);
    return box;
}

MediaControlBar* MediaPreviewer::controlBar() const {
    return controlBar_;
}

QMediaPlayer* MediaPreviewer::player() const {
    return attached_ ? player_.data() : nullptr;
}

// Works in double so that value times 1000 cannot overflow an integer; the fraction is cut. A
// value of 1500 at a scale of 600 gives 2500 ms.
std::optional<qint64> MediaPreviewer::milliseconds(qint64 value, qint32 scale) {
    if (scale <= 0)
        return std::nullopt;
    return qint64(double(value) * 1000.0 / double(scale));
}

std::optional<QJsonObject> MediaPreviewer::jsonObject(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<std::pair<qint64, qint32>> MediaPreviewer::mediaTime(const QJsonObject& object) {
    const QJsonValue time = object.value(QStringLiteral("currentTime"));
    const QJsonValue scale = object.value(QStringLiteral("currentTimeScale"));
    if (!time.isDouble() || !scale.isDouble())
        return std::nullopt;
    // toInt gives 0 for a scale that is not a whole number in int range, such as 600.5, and
    // milliseconds then refuses it.
    return std::pair{qint64(time.toDouble()), qint32(scale.toInt())};
}

std::optional<std::pair<QJsonObject, std::pair<qint64, qint32>>>
MediaPreviewer::timedState(const std::optional<QByteArray>& data) {
    const auto object = data ? jsonObject(*data) : std::nullopt;
    const auto time = object ? mediaTime(*object) : std::nullopt;
    if (!time)
        return std::nullopt;
    return std::pair{*object, *time};
}

std::optional<std::pair<bool, float>> MediaPreviewer::sound(const QJsonObject& object) {
    const QJsonValue muted = object.value(QStringLiteral("isMuted"));
    const QJsonValue volume = object.value(QStringLiteral("volume"));
    if (!muted.isBool() || !volume.isDouble())
        return std::nullopt;
    return std::pair{muted.toBool(), float(volume.toDouble())};
}

std::optional<QByteArray> MediaPreviewer::storedData(const QString& key) {
    const QVariant stored = QSettings().value(key);
    // The type is checked because toByteArray would also convert a string, which is not data that
    // store wrote.
    if (stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return stored.toByteArray();
}

void MediaPreviewer::store(const QString& key, const QByteArray& data) {
    QSettings().setValue(key, data);
}

void MediaPreviewer::viewFile(const QUrl& url, const QString&, const std::optional<QByteArray>& savedState,
                              Completion done) {
    view();
    // Must come before the new state and completion are stored, since it clears savedState_ and
    // done_. givenState_ outlives it, so previewState can still return it after a failure.
    dropPlayer();
    beginLoad();
    savedState_ = givenState_ = savedState;
    done_ = std::move(done);
    failed_ = false;
    failureReason_.clear();

    auto* player = new QMediaPlayer(this);
    // The output is a child of the player and is deleted with it.
    player->setAudioOutput(new QAudioOutput(player));
    player_ = player;
    playerCreated(*player);
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this, player](QMediaPlayer::MediaStatus status) { onStatus(player, status); });
    connect(player, &QMediaPlayer::errorOccurred, this,
            [this, player](QMediaPlayer::Error, const QString& text) { fail(player, text); });
    // An error raised during this call may run the completion, which can drop the player. It is
    // deleted only later, so the pointer can still be compared below.
    player->setSource(url);
    // The source may have failed at once.
    if (player_ == player && player->mediaStatus() == QMediaPlayer::InvalidMedia)
        fail(player, player->errorString());
}

void MediaPreviewer::onStatus(QMediaPlayer* player, int status) {
    if (player != player_)
        return;
    switch (QMediaPlayer::MediaStatus(status)) {
    case QMediaPlayer::LoadedMedia:
        // The status can come more than once; these flags let playerReady run once per player.
        // readying_ is set before pause() so that a status raised by that call is turned away too.
        if (attached_ || failed_ || readying_)
            return;
        readying_ = true;
        // Paused, not stopped: only a paused pipeline hands over frames, and seeks.
        player->pause();
        if (playerReady(*player, savedState_))
            attachPlayer();
        return;
    case QMediaPlayer::InvalidMedia:
        fail(player, player->errorString());
        return;
    case QMediaPlayer::EndOfMedia:
        // Back to the first frame; playback has stopped and stays so.
        player->pause();
        player->setPosition(0);
        return;
    default:
        return;
    }
}

// May be called again or too late, so it does nothing without a player or after success or
// failure. The bar gets the player before the completion runs, so the host finds working controls.
void MediaPreviewer::attachPlayer() {
    if (!player_ || attached_ || failed_)
        return;
    attached_ = true;
    controlBar_->setPlayer(player_);
    // A copy: the host may unload this previewer from the completion.
    if (const Completion done = done_)
        done(true);
}

QMediaPlayer* MediaPreviewer::loadingPlayer() const {
    return player_;
}

void MediaPreviewer::seek(QMediaPlayer& player, qint64 ms) {
    if (player.isSeekable()) {
        player.setPosition(ms);
        return;
    }
    // The handler must know its own connection to end it, but connect returns that only
    // afterwards; the shared pointer is filled in then. With the player as context, the handler
    // goes when the player does.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(&player, &QMediaPlayer::seekableChanged, &player, [&player, ms, once](bool can) {
        if (!can)
            return;
        // Ended after one use, or a later change of seekable would jump back to the old place.
        QObject::disconnect(*once);
        player.setPosition(ms);
    });
}

// Only the first failure counts, so one error arriving by several routes is reported once. done_
// is kept after a success, so media that breaks later calls the completion again, with false.
void MediaPreviewer::fail(QMediaPlayer* player, const QString& reason) {
    if (player != player_ || failed_)
        return;
    failed_ = true;
    failureReason_ = reason.isEmpty() ? player->source().fileName() : reason;
    AppLog::warn(QStringLiteral("[MediaPreviewer] Cannot play %1: %2")
                     .arg(player->source().toLocalFile(), failureReason_));
    // A copy: the host unloads this previewer from the completion.
    if (const Completion done = done_)
        done(false);
}

void MediaPreviewer::unload() {
    // A player still loading may not have the stored settings yet, so only an attached one is
    // asked for them, and before it is dropped.
    if (QMediaPlayer* attached = player()) {
        keepSettings(*attached);
        attached->pause();
    }
    dropPlayer();
    ZoomContentPreviewer::unload();
}

// player_ is cleared before playerGone and stop(), so signals raised on the way no longer match
// it. The player is deleted later rather than at once because this can run inside one of its own
// signals.
void MediaPreviewer::dropPlayer() {
    attached_ = false;
    readying_ = false;
    done_ = nullptr;
    savedState_.reset();
    if (controlBar_)
        controlBar_->setPlayer(nullptr);
    if (QMediaPlayer* player = player_.data()) {
        player_ = nullptr;
        playerGone();
        disconnect(player, nullptr, this, nullptr);
        player->stop();
        player->deleteLater();
    }
}

} // namespace lv

/*
 * Previews audio with its cover picture as the visible content, and turns the playback position
 * and the mute, volume and zoom settings into compact JSON and back. install() puts a factory for
 * the audio kind in place, and makeView() builds the cover widget that the later methods draw
 * through. playerReady() then applies the saved position, artwork and settings to a player, while
 * currentState() and keepSettings() read the same values back from it. playerGone() clears the
 * picture again.
 */
#include "app/previewer/AudioPreviewer.h"

#include "app/previewer/FilePreviewers.h"

#include <QAudioOutput>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPainter>

namespace lv {

// Draws the artwork scaled proportionally into its own size; empty without.
class AudioPreviewer::CoverView : public QWidget {
public:
    using QWidget::QWidget;
    QImage cover;
    // An invalid size tells layouts that the widget has no preferred size, so the picture's
    // dimensions never drive the layout.
    QSize sizeHint() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (cover.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 600x300 cover in a 200x200 widget becomes 200x100, and centring it leaves 50 pixels
        // free above and below.
        const QSize fitted = cover.size().scaled(size(), Qt::KeepAspectRatio);
        QRect target(QPoint(), fitted);
        target.moveCenter(rect().center());
        painter.drawImage(target, cover);
    }
};

namespace {

// The cover art key wins over the thumbnail; a value that is missing, not convertible or a null
// image falls through to the next key.
QImage artwork(const QMediaMetaData& data) {
    for (const QMediaMetaData::Key key : {QMediaMetaData::CoverArtImage, QMediaMetaData::ThumbnailImage}) {
        const QVariant value = data.value(key);
        if (value.canConvert<QImage>()) {
            const QImage image = value.value<QImage>();
            if (!image.isNull())
                return image;
        }
    }
    return {};
}

} // namespace

// All or nothing: if the JSON, the sound settings or a numeric zoomFactor is missing, no partly
// filled settings come back. A negative zoom is accepted, since it stands for fitting.
std::optional<AudioPreviewer::PlayerInfo> AudioPreviewer::PlayerInfo::decoded(const QByteArray& data) {
    const auto object = jsonObject(data);
    const auto settings = object ? sound(*object) : std::nullopt;
    const QJsonValue zoom = object ? object->value(QStringLiteral("zoomFactor")) : QJsonValue();
    if (!settings || !zoom.isDouble())
        return std::nullopt;
    return PlayerInfo{settings->first, settings->second, zoom.toDouble()};
}

QByteArray AudioPreviewer::PlayerInfo::encoded() const {
    return QJsonDocument(QJsonObject{{QStringLiteral("isMuted"), isMuted},
                                     {QStringLiteral("volume"), double(volume)},
                                     {QStringLiteral("zoomFactor"), zoomFactor}})
        .toJson(QJsonDocument::Compact);
}

std::optional<AudioPreviewer::PreviewState>
AudioPreviewer::PreviewState::decoded(const std::optional<QByteArray>& data) {
    const auto state = timedState(data);
    if (!state)
        return std::nullopt;
    return PreviewState{state->second.first, state->second.second};
}

QByteArray AudioPreviewer::PreviewState::encoded() const {
    return QJsonDocument(QJsonObject{{QStringLiteral("currentTime"), currentTime},
                                     {QStringLiteral("currentTimeScale"), currentTimeScale}})
        .toJson(QJsonDocument::Compact);
}

void AudioPreviewer::install() {
    FilePreviewers::factory(PreviewerKind::audio) = [] { return std::make_unique<AudioPreviewer>(); };
}

AudioPreviewer::AudioPreviewer() {
    view();
}

AudioPreviewer::~AudioPreviewer() = default;

QWidget* AudioPreviewer::makeView() {
    coverView_ = new CoverView();
    QWidget* box = makeMediaView(coverView_, false);
    box->setObjectName(QStringLiteral("AudioPreviewer"));
    scrollView_->setNaturalContentSize(contentSize);
    return box;
}

QImage AudioPreviewer::shownCover() const {
    return coverView_ ? coverView_->cover : QImage();
}

bool AudioPreviewer::playerReady(QMediaPlayer& player, const std::optional<QByteArray>& savedState) {
    // Without a usable saved state or a valid conversion to milliseconds, no seek happens and the
    // rest of the setup still runs.
    if (const auto state = PreviewState::decoded(savedState))
        if (const auto ms = milliseconds(state->currentTime, state->currentTimeScale))
            seek(player, *ms);
    showArtwork(player);
    // Tags may come after the media loaded.
    connect(&player, &QMediaPlayer::metaDataChanged, this, [this, weak = QPointer<QMediaPlayer>(&player)] {
        // The weak pointer guards against a destroyed player, and the comparison ignores late tags
        // from a player that is no longer the loading one.
        if (weak && weak == loadingPlayer())
            showArtwork(*weak);
    });
    const PlayerInfo info = playerInfo();
    player.audioOutput()->setMuted(info.isMuted);
    player.audioOutput()->setVolume(info.volume);
    scrollView_->setNaturalContentSize(contentSize);
    // keepSettings() stores -1 while the view is fitting, so a negative factor restores fitting
    // rather than a fixed zoom.
    if (info.zoomFactor < 0)
        scrollView_->zoomToFit(false);
    else
        scrollView_->setZoomFactor(info.zoomFactor);
    return true;
}

void AudioPreviewer::showArtwork(const QMediaPlayer& player) {
    QImage cover = artwork(player.metaData());
    if (cover.isNull() && !player.audioTracks().isEmpty())
        cover = artwork(player.audioTracks().constFirst());
    // Assigned even when null, so a file without artwork doesn't keep an earlier picture.
    coverView_->cover = std::move(cover);
    coverView_->update();
}

std::optional<QByteArray> AudioPreviewer::currentState() const {
    const QMediaPlayer* attached = player();
    if (!attached)
        return std::nullopt;
    return PreviewState{attached->position(), timeScale}.encoded();
}

void AudioPreviewer::keepSettings(const QMediaPlayer& player) {
    updatePlayerInfo({player.audioOutput()->isMuted(), player.audioOutput()->volume(),
                      scrollView_->isFitting() ? -1.0 : scrollView_->zoomFactor()});
}

void AudioPreviewer::playerGone() {
    if (coverView_) {
        coverView_->cover = QImage();
        coverView_->update();
    }
}

} // namespace lv

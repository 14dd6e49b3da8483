/*
 * Builds a row of playback controls and keeps it in step with the QMediaPlayer given to setPlayer.
 * Clicks and slider moves go to the player, and its change signals come back to redraw the
 * widgets. The widgets are wired once in the constructor, so their handlers check player_ on use,
 * while the player's signals are wired anew for each player and dropped through connections_.
 * Updates coming from the player block the signals of the mute button and the sliders, so that
 * they are not taken for new commands.
 */
#include "app/previewer/MediaControlBar.h"

#include "app/util/LocalizedString.h"

#include <QAudioOutput>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

QToolButton* makeButton(QWidget* parent, const char* tip) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(localizedString(QLatin1String(tip)));
    return button;
}

// SourceIn keeps the glyph's alpha and replaces its colour, so the shape survives in the given
// colour. The painter is ended before the icon takes the pixmap, which must not be under painting
// when it is shared.
QIcon tinted(const QWidget& widget, QStyle::StandardPixmap glyph, const QColor& colour) {
    const QIcon icon = widget.style()->standardIcon(glyph, nullptr, &widget);
    const int side = widget.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &widget);
    QPixmap pixmap = icon.pixmap(QSize(side, side), widget.devicePixelRatioF());
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The pixmap's size counts device pixels but the painter works in logical ones. At a ratio of
    // 2, a 16 pixel glyph gets a 32 by 32 fill, and the surplus is clipped.
    painter.fillRect(QRect(QPoint(), pixmap.size()), colour);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

MediaControlBar::MediaControlBar(bool frameSteps, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    play_ = makeButton(this, "media.play");
    row->addWidget(play_);
    back_ = makeButton(this, "media.stepBack");
    forward_ = makeButton(this, "media.stepForward");
    row->addWidget(back_);
    row->addWidget(forward_);
    // Hidden rather than left out: setPlayer, refreshIcons and the accessors use both step buttons
    // whatever frameSteps says.
    back_->setVisible(frameSteps);
    forward_->setVisible(frameSteps);
    position_ = new QSlider(Qt::Horizontal, this);
    position_->setToolTip(localizedString(QStringLiteral("media.position")));
    row->addWidget(position_, 1);
    time_ = new QLabel(this);
    row->addWidget(time_);
    mute_ = makeButton(this, "media.mute");
    mute_->setCheckable(true);
    row->addWidget(mute_);
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setRange(0, 100);
    volume_->setFixedWidth(80);
    volume_->setToolTip(localizedString(QStringLiteral("media.volume")));
    row->addWidget(volume_);

    connect(play_, &QToolButton::clicked, this, [this] {
        // player_ is a QPointer and turns null by itself if the player is deleted while the
        // controls are still enabled.
        if (!player_)
            return;
        if (player_->playbackState() == QMediaPlayer::PlayingState)
            player_->pause();
        else
            player_->play();
    });
    connect(back_, &QToolButton::clicked, this, [this] { stepFrame(-1); });
    connect(forward_, &QToolButton::clicked, this, [this] { stepFrame(+1); });
    // sliderMoved comes only from dragging, not from setValue, so the positions shown during
    // playback do not come back as seeks.
    connect(position_, &QSlider::sliderMoved, this, [this](int ms) {
        if (player_)
            player_->setPosition(ms);
    });
    // A click on the groove moves by a page: that is a seek too.
    connect(position_, &QSlider::actionTriggered, this, [this](int action) {
        // The signal comes before the slider's value changes, so the new place is read from
        // sliderPosition(), not value(). SliderMove is left to the sliderMoved handler above.
        if (player_ && action != QSlider::SliderMove && action != QSlider::SliderNoAction)
            player_->setPosition(position_->sliderPosition());
    });
    connect(mute_, &QToolButton::toggled, this, [this](bool on) {
        if (player_ && player_->audioOutput())
            player_->audioOutput()->setMuted(on);
        showMuted(on);
    });
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        // The slider holds whole percents and the output takes 0 to 1, so 25 becomes 0.25.
        if (player_ && player_->audioOutput())
            player_->audioOutput()->setVolume(float(value) / 100.0f);
    });
    refreshIcons();
    // Comes last because it touches the widgets built above, disabling the controls and clearing
    // the time.
    setPlayer(nullptr);
}

QMediaPlayer* MediaControlBar::player() const {
    return player_;
}

QAbstractButton* MediaControlBar::playButton() const {
    return play_;
}
QAbstractButton* MediaControlBar::muteButton() const {
    return mute_;
}
QAbstractButton* MediaControlBar::stepBackButton() const {
    return back_;
}
QAbstractButton* MediaControlBar::stepForwardButton() const {
    return forward_;
}
QString MediaControlBar::shownTime() const {
    return time_->text();
}

// The old connections go first, so a late signal of the previous player cannot change the bar.
// They are kept as handles because some belong to the player and some to its audio output.
void MediaControlBar::setPlayer(QMediaPlayer* player) {
    for (const QMetaObject::Connection& c : connections_)
        disconnect(c);
    connections_.clear();
    player_ = player;
    for (QWidget* control :
         std::initializer_list<QWidget*>{play_, back_, forward_, position_, mute_, volume_})
        control->setEnabled(player != nullptr);
    if (!player) {
        // Only this path resets the frame time. A value set while a file is still loading
        // therefore survives the later call with its player, and a null call is needed between
        // files to forget it.
        frameTime_ = 0;
        position_->setRange(0, 0);
        time_->clear();
        showPlaying(false);
        return;
    }
    connectPlayer();
}

void MediaControlBar::connectPlayer() {
    QMediaPlayer* player = player_;
    connections_ << connect(
        player, &QMediaPlayer::playbackStateChanged, this,
        [this](QMediaPlayer::PlaybackState state) { showPlaying(state == QMediaPlayer::PlayingState); });
    // The slider counts in int, so a duration beyond INT_MAX milliseconds (about 24.8 days) is cut
    // to it. The position is shown again because the label also contains the duration.
    connections_ << connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        position_->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
        showPosition(player_ ? player_->position() : 0);
    });
    connections_ << connect(player, &QMediaPlayer::positionChanged, this, &MediaControlBar::showPosition);
    // The signals report only changes, and the player may be loaded already, so its present values
    // are read once here.
    position_->setRange(0, int(std::min<qint64>(player->duration(), INT_MAX)));
    showPosition(player->position());
    showPlaying(player->playbackState() == QMediaPlayer::PlayingState);
    if (QAudioOutput* output = player->audioOutput()) {
        connections_ << connect(output, &QAudioOutput::mutedChanged, this, [this](bool muted) {
            const QSignalBlocker block(mute_);
            mute_->setChecked(muted);
            showMuted(muted);
        });
        connections_ << connect(output, &QAudioOutput::volumeChanged, this, [this](float volume) {
            // Without the block, rounding would feed back: a volume of 0.337 shows as 34, and the
            // slider's handler would then set the output to 0.34.
            const QSignalBlocker block(volume_);
            volume_->setValue(int(std::lround(volume * 100)));
        });
        const QSignalBlocker blockMute(mute_);
        const QSignalBlocker blockVolume(volume_);
        mute_->setChecked(output->isMuted());
        showMuted(output->isMuted());
        volume_->setValue(int(std::lround(output->volume() * 100)));
    }
}

// A frame time that was set wins, then the rate of the file, then that of its first video track,
// then 30. A rate of 25 gives 40 ms and 29.97 gives 33 ms. The result is at least 1, so that a
// step still moves at 5000 frames a second, where rounding gives 0.
qint64 MediaControlBar::frameDuration() const {
    if (frameTime_ > 0 || !player_)
        return frameTime_ > 0 ? frameTime_ : 33;
    double rate = player_->metaData().value(QMediaMetaData::VideoFrameRate).toDouble();
    if (rate <= 0 && !player_->videoTracks().isEmpty())
        rate = player_->videoTracks().constFirst().value(QMediaMetaData::VideoFrameRate).toDouble();
    if (rate <= 0 || !std::isfinite(rate))
        rate = 30;
    return std::max<qint64>(1, std::llround(1000.0 / rate));
}

void MediaControlBar::stepFrame(int direction) {
    if (!player_)
        return;
    player_->pause();
    // With a known duration the target stays between 0 and the end: at 10 ms with frames of 40 ms,
    // a step back gives -30 and lands on 0.
    const qint64 target = player_->position() + direction * frameDuration();
    const qint64 end = player_->duration() > 0 ? player_->duration() : target;
    player_->setPosition(std::clamp<qint64>(target, 0, end));
}

// Parts of a second are cut, not rounded, and negative times count as 0. For 3723000 ms there are
// 3723 seconds: 1 hour, 62 % 60 = 2 minutes and 3 seconds, shown as 1:02:03.
QString MediaControlBar::timeText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// The colour is painted into the pixmaps, so they have to be made again whenever the palette or
// style changes. The glyphs follow playing_ and muted_, which callers must set first.
void MediaControlBar::refreshIcons() {
    const QColor colour = palette().color(QPalette::ButtonText);
    play_->setIcon(tinted(*this, playing_ ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay, colour));
    back_->setIcon(tinted(*this, QStyle::SP_MediaSeekBackward, colour));
    forward_->setIcon(tinted(*this, QStyle::SP_MediaSeekForward, colour));
    mute_->setIcon(tinted(*this, muted_ ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume, colour));
}

void MediaControlBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcons();
}

// The button shows what a click will do, not the present state: a pause glyph and tip while
// playing.
void MediaControlBar::showPlaying(bool playing) {
    playing_ = playing;
    refreshIcons();
    play_->setToolTip(
        localizedString(playing ? QStringLiteral("media.pause") : QStringLiteral("media.play")));
}

void MediaControlBar::showMuted(bool muted) {
    muted_ = muted;
    refreshIcons();
    mute_->setToolTip(localizedString(muted ? QStringLiteral("media.unmute") : QStringLiteral("media.mute")));
}

void MediaControlBar::showPosition(qint64 ms) {
    // While the user holds the handle it is left alone, or playback would pull it away. The label
    // goes on showing the player's own position.
    if (!position_->isSliderDown()) {
        const QSignalBlocker block(position_);
        position_->setValue(int(std::min<qint64>(ms, INT_MAX)));
    }
    time_->setText(timeText(ms) + QStringLiteral(" / ") + timeText(player_ ? player_->duration() : 0));
}

} // namespace lv

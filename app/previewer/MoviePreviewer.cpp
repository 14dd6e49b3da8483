/*
 * Shows a movie's frames in a widget that can be zoomed, and saves and restores its view. Frames
 * come from a QVideoSink to showFrame, which stores each image for FrameView to paint. When the
 * media is loaded, playerReady applies the shared sound settings and looks for the picture's size.
 * If none is known yet, the first frame or a timer finishes the load through placeAndRestore and
 * attachPlayer. currentState writes the position, zoom and scroll origin in the form
 * placeAndRestore reads.
 */
#include "app/previewer/MoviePreviewer.h"

#include "app/previewer/FilePreviewers.h"
#include "app/previewer/MediaControlBar.h"

#include <QAudioOutput>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace lv {

// Draws the current frame scaled to its own size, which the zoom view sets.
class MoviePreviewer::FrameView : public QWidget {
public:
    using QWidget::QWidget;
    // Whoever changes the image must also call update(), as showFrame and playerGone do.
    QImage frame;
    QSize sizeHint() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (frame.isNull()) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is stretched to the whole widget, so its proportions are right only while the
        // widget has the picture's shape.
        painter.drawImage(rect(), frame);
    }
};

std::optional<MoviePreviewer::PlayerInfo> MoviePreviewer::PlayerInfo::decoded(const QByteArray& data) {
    const auto object = jsonObject(data);
    const auto settings = object ? sound(*object) : std::nullopt;
    if (!settings)
        return std::nullopt;
    return PlayerInfo{settings->first, settings->second};
}

QByteArray MoviePreviewer::PlayerInfo::encoded() const {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("isMuted"), isMuted}, {QStringLiteral("volume"), double(volume)}})
        .toJson(QJsonDocument::Compact);
}

std::optional<MoviePreviewer::PersistentState>
MoviePreviewer::PersistentState::decoded(const std::optional<QByteArray>& data) {
    const auto timed = timedState(data);
    if (!timed)
        return std::nullopt;
    const auto& [object, time] = *timed;
    PersistentState state;
    std::tie(state.currentTime, state.currentTimeScale) = time;
    // The pointers lead into the local state, so each number lands in its field. The first key
    // that is absent or not a number gives up the whole state.
    const std::pair<const char*, double*> fields[] = {
        {"zoomFactor", &state.zoomFactor}, {"scrollX", &state.scrollX}, {"scrollY", &state.scrollY}};
    for (const auto& [key, field] : fields) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble())
            return std::nullopt;
        *field = value.toDouble();
    }
    return state;
}

QByteArray MoviePreviewer::PersistentState::encoded() const {
    const QJsonObject object{{QStringLiteral("currentTime"), currentTime},
                             {QStringLiteral("currentTimeScale"), currentTimeScale},
                             {QStringLiteral("zoomFactor"), zoomFactor},
                             {QStringLiteral("scrollX"), scrollX},
                             {QStringLiteral("scrollY"), scrollY}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void MoviePreviewer::install() {
    FilePreviewers::factory(PreviewerKind::movie) = [] { return std::make_unique<MoviePreviewer>(); };
}

MoviePreviewer::MoviePreviewer() {
    view();
}

MoviePreviewer::~MoviePreviewer() = default;

QWidget* MoviePreviewer::makeView() {
    frameView_ = new FrameView();
    QWidget* box = makeMediaView(frameView_, true);
    box->setObjectName(QStringLiteral("MoviePreviewer"));
    return box;
}

QImage MoviePreviewer::shownFrame() const {
    return frameView_ ? frameView_->frame : QImage();
}

namespace {

// Degrees, or GStreamer's "rotate-90" as Qt 6.4 hands it on.
int degreesOf(const QVariant& orientation) {
    // The text form is cut after its seven leading characters, so "rotate-90" gives 90. Other text
    // counts as no turn.
    if (orientation.typeId() != QMetaType::QString)
        return orientation.toInt();
    const QString text = orientation.toString();
    return text.startsWith(QLatin1String("rotate-")) ? text.mid(7).toInt() : 0;
}

} // namespace

// The file's own value is asked first, then the first video track. The sum brings negative turns
// into range: -90 becomes 270, and 450 becomes 90.
int MoviePreviewer::turnOf(const QMediaPlayer& player) {
    int turn = degreesOf(player.metaData().value(QMediaMetaData::Orientation));
    if (turn == 0 && !player.videoTracks().isEmpty())
        turn = degreesOf(player.videoTracks().constFirst().value(QMediaMetaData::Orientation));
    return ((turn % 360) + 360) % 360;
}

QSizeF MoviePreviewer::uprightSize(const QMediaPlayer& player) {
    QSize size = player.metaData().value(QMediaMetaData::Resolution).toSize();
    if (size.isEmpty() && !player.videoTracks().isEmpty())
        size = player.videoTracks().constFirst().value(QMediaMetaData::Resolution).toSize();
    if (size.isEmpty())
        return {};
    // A quarter turn swaps the sides: 1920 by 1080 with a turn of 90 or 270 is shown as 1080 by
    // 1920.
    if (turnOf(player) % 180 == 90)
        size.transpose();
    return QSizeF(std::abs(size.width()), std::abs(size.height()));
}

void MoviePreviewer::playerCreated(QMediaPlayer& player) {
    // Each player gets its own sink as a child, so it goes with the player, and showFrame can tell
    // by the sink which player a frame belongs to.
    sink_ = new QVideoSink(&player);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &MoviePreviewer::showFrame);
    player.setVideoOutput(sink_.data());
}

// Also sets the time of one frame for stepping: from the stream's rate, or else from the frame's
// start and end, which are in microseconds and rounded to milliseconds, so 41708 gives 42.
void MoviePreviewer::showFrame(const QVideoFrame& frame) {
    // A frame from an earlier player's sink is dropped. Because of sender(), this works only as a
    // slot of the sink.
    if (!frameView_ || sender() != sink_)
        return;
    QImage image = frame.toImage();
    // A frame without a picture leaves the last one on show.
    if (image.isNull())
        return;
    // The image is upright already: the conversion applies the frame's turn,
    // which the backend takes from the file.
    if (const double rate = frame.surfaceFormat().frameRate(); rate > 0 && std::isfinite(rate))
        controlBar()->setFrameTime(std::max<qint64>(1, std::llround(1000.0 / rate)));
    else if (frame.endTime() > frame.startTime() && frame.startTime() >= 0)
        controlBar()->setFrameTime((frame.endTime() - frame.startTime() + 500) / 1000);
    const QSizeF size = image.size();
    // Compared before the new image replaces the old one. The first frame has nothing to differ
    // from and is no resize.
    const bool resized = !frameView_->frame.isNull() && frameView_->frame.size() != image.size();
    frameView_->frame = std::move(image);
    frameView_->update();
    // A stream whose picture changes size mid-way: the content follows.
    if (resized && player() && !waitingForFrame_) {
        // A fitted picture is fitted again to the new size; otherwise the zoom factor stays as it
        // was.
        scrollView_->setNaturalContentSize(size);
        if (scrollView_->isFitting())
            scrollView_->zoomToFit(false);
        else
            scrollView_->setZoomFactor(scrollView_->zoomFactor());
    }
    // Ends the wait begun in playerReady, now that the frame has told the size.
    if (waitingForFrame_) {
        if (QMediaPlayer* player = loadingPlayer()) {
            placeAndRestore(*player, size);
            attachPlayer();
        }
    }
}

bool MoviePreviewer::playerReady(QMediaPlayer& player, const std::optional<QByteArray>& savedState) {
    const PlayerInfo info = playerInfo();
    player.audioOutput()->setMuted(info.isMuted);
    player.audioOutput()->setVolume(info.volume);
    // Kept in a member because placeAndRestore may run later, from showFrame or the timer.
    savedState_ = savedState;

    QSizeF size = uprightSize(player);
    if (size.isEmpty() && player.hasVideo()) {
        // A frame may have come before the media was reported as loaded; its size then serves and
        // there is no wait.
        if (frameView_->frame.isNull()) {
            // The backend names no size: the first frame, which the pause
            // brings, tells it; a movie whose frames never come shows in a square.
            waitingForFrame_ = true;
            QTimer::singleShot(3000, this, [this, weak = QPointer<QMediaPlayer>(&player)] {
                // The flag alone is not enough: if another file is opened within the 3 seconds and
                // waits too, this timer must not end that file's wait, so the player is compared
                // as well.
                if (waitingForFrame_ && weak && weak == loadingPlayer()) {
                    placeAndRestore(*weak, audioOnlySize);
                    attachPlayer();
                }
            });
            return false;
        }
        size = frameView_->frame.size();
    }
    placeAndRestore(player, size.isEmpty() ? audioOnlySize : size);
    return true;
}

void MoviePreviewer::placeAndRestore(QMediaPlayer& player, QSizeF size) {
    // Cleared first, so that a frame or the timer coming later does not place the content a second
    // time.
    waitingForFrame_ = false;
    const auto state = PersistentState::decoded(savedState_);
    savedState_.reset();
    if (!state) {
        placeContent(size, std::nullopt);
        return;
    }
    // A timescale that is not positive skips only the seek; zoom and scroll are still restored.
    if (const auto ms = milliseconds(state->currentTime, state->currentTimeScale))
        seek(player, *ms);
    placeContent(size, GenericState{state->scrollX, state->scrollY, state->zoomFactor});
}

std::optional<QByteArray> MoviePreviewer::currentState() const {
    const QMediaPlayer* attached = player();
    if (!attached || !scrollView_)
        return std::nullopt;
    const QPointF origin = scrollView_->scrollOrigin();
    // A zoom of -1 stands for a fitted picture, so the file fits its window again next time
    // instead of taking a fixed factor.
    return PersistentState{attached->position(), timeScale,
                           scrollView_->isFitting() ? -1.0 : scrollView_->zoomFactor(), origin.x(),
                           origin.y()}
        .encoded();
}

void MoviePreviewer::keepSettings(const QMediaPlayer& player) {
    updatePlayerInfo({player.audioOutput()->isMuted(), player.audioOutput()->volume()});
}

// The sink itself is left to its player. The old image has to go, or playerReady could take its
// size for the next file's and the view would go on showing it.
void MoviePreviewer::playerGone() {
    sink_ = nullptr;
    waitingForFrame_ = false;
    savedState_.reset();
    if (frameView_) {
        frameView_->frame = QImage();
        frameView_->update();
    }
}

} // namespace lv

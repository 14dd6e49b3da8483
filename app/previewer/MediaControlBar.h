#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;

namespace lv {

// The one control bar of the movie and audio previewers: play and pause, a
// frame back and forward (movies), the position, the time, mute and volume.
// Without a player everything is disabled.
class MediaControlBar : public QWidget {
    Q_OBJECT
public:
    explicit MediaControlBar(bool frameSteps, QWidget* parent = nullptr);

    void setPlayer(QMediaPlayer* player);
    QMediaPlayer* player() const;

    // One frame back (-1) or forward (+1), paused: one frame is the time of
    // the frames shown, else the file's frame rate, else 1/30 s.
    void stepFrame(int direction);
    qint64 frameDuration() const;
    void setFrameTime(qint64 ms) { frameTime_ = ms; }
    // "0:42", "12:03", "1:02:03".
    static QString timeText(qint64 ms);

    QAbstractButton* playButton() const;
    QAbstractButton* muteButton() const;
    QAbstractButton* stepBackButton() const;
    QAbstractButton* stepForwardButton() const;
    QSlider* positionSlider() const { return position_; }
    QSlider* volumeSlider() const { return volume_; }
    QString shownTime() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void connectPlayer();
    void showPlaying(bool playing);
    void showMuted(bool muted);
    // The style's glyphs in the text colour: they are drawn black, which a
    // dark theme's bar would hide.
    void refreshIcons();
    void showPosition(qint64 ms);

    QPointer<QMediaPlayer> player_;
    QToolButton* play_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    QSlider* position_ = nullptr;
    QLabel* time_ = nullptr;
    QToolButton* mute_ = nullptr;
    QSlider* volume_ = nullptr;
    QList<QMetaObject::Connection> connections_;
    qint64 frameTime_ = 0;
    bool playing_ = false;
    bool muted_ = false;
};

} // namespace lv

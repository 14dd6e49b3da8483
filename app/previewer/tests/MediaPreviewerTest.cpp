// The movie and audio previewers over real files written by the test: their
// stored forms, loading, playing and pausing, the kept position and settings,
// the rewind at the end, and files that cannot be played.
#include "MediaFiles.h"

#include "app/previewer/AudioPreviewer.h"
#include "app/previewer/FilePreviewers.h"
#include "app/previewer/MediaControlBar.h"
#include "app/previewer/MoviePreviewer.h"

#include <QAbstractButton>
#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Media load on GStreamer's threads; a loaded machine may take seconds.
bool waitUntil(const std::function<bool()>& condition, int ms = 20000) {
    // Each pass runs the event loop for 10 ms, since the player's signals reach the test only
    // while events are processed. The condition is called at least twice, so it must have no side
    // effects.
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QTest::qWait(10);
    // Asks once more instead of returning the loop's outcome, so a condition that came true during
    // the last wait still counts.
    return condition();
}

// A load's completions, in order.
struct Loads {
    // A list and not a flag: a load can complete a second time, with true and then false when a
    // shown movie fails later, and tests compare the whole sequence.
    std::vector<bool> results;
    FilePreviewController::Completion completion() {
        // Holds a plain pointer to this object, so a Loads must stay at its address while a
        // previewer can still call back. Assigning {} to it is fine, as that clears the results in
        // place.
        return [this](bool shown) { results.push_back(shown); };
    }
    bool waitForOne() {
        return waitUntil([&] { return !results.empty(); });
    }
};

// Gives each test a temporary directory of its own and default player settings. The previewers
// keep their settings in static copies and in QSettings, both of which outlive a test, so without
// the reset one test's mute or zoom would leak into the next.
class MediaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QSettings().remove(AudioPreviewer::PlayerInfo::settingsKey);
        QSettings().remove(MoviePreviewer::PlayerInfo::settingsKey);
        // The shared copies start from the defaults again.
        AudioPreviewer::updatePlayerInfo({});
        // Resetting a copy that an earlier test changed counts as a change and writes the defaults
        // to QSettings. The keys are therefore removed again below, because several tests check
        // that nothing is stored.
        MoviePreviewer::updatePlayerInfo({});
        QSettings().remove(AudioPreviewer::PlayerInfo::settingsKey);
        QSettings().remove(MoviePreviewer::PlayerInfo::settingsKey);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QUrl url(const char* name) const { return QUrl::fromLocalFile(path(name)); }

    // Loads a file and waits for its first completion.
    template <class Previewer>
    bool load(Previewer& previewer, const char* name, const std::optional<QByteArray>& state = std::nullopt) {
        // Drops the results of earlier loads, so that front() below belongs to this one.
        loads = {};
        previewer.viewFile(url(name), QString(), state, loads.completion());
        // False stands both for a load that failed and for one that did not complete in time; the
        // order of the two operands keeps front() from being called on an empty list. The file
        // stays loaded, and the tests call unload() themselves.
        return loads.waitForOne() && loads.results.front();
    }
    // Returns void because a failing ASSERT_TRUE leaves the function with a bare return.
    template <class Previewer> void showInWindow(Previewer& previewer, QSize size = {400, 300}) {
        previewer.view()->resize(size);
        previewer.view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(previewer.view()));
    }

    // As a member it outlives the previewers, which are locals of the test bodies, so the files
    // are still there while a player has them open.
    QTemporaryDir dir;
    Loads loads;
};

TEST(MediaStoredForms, DecodeOnlyCompleteObjects) {
    // One text goes through all four decoders, and the flags say which of them accept it. Keys a
    // form does not know are ignored, while a missing key or one of the wrong type rejects the
    // whole object: 1 is no bool for isMuted, and "42" is no number for currentTime.
    struct Case {
        const char* json;
        bool movieInfo, audioInfo, movieState, audioState;
    };
    const std::vector<Case> cases{
        {R"({"isMuted":true,"volume":0.5})", true, false, false, false},
        {R"({"isMuted":true,"volume":0.5,"zoomFactor":-1})", true, true, false, false},
        {R"({"isMuted":1,"volume":0.5,"zoomFactor":2})", false, false, false, false},
        {R"({"volume":0.5,"zoomFactor":2})", false, false, false, false},
        {R"({"currentTime":42000,"currentTimeScale":1000})", false, false, false, true},
        {R"({"currentTime":42000,"currentTimeScale":1000,"zoomFactor":-1,"scrollX":0,"scrollY":3})", false,
         false, true, true},
        {R"({"currentTime":42000,"currentTimeScale":1000,"zoomFactor":-1,"scrollX":0})", false, false, false,
         true},
        {R"({"currentTime":"42","currentTimeScale":1000})", false, false, false, false},
        {"not json", false, false, false, false},
        {"[1,2]", false, false, false, false},
    };
    for (const Case& c : cases) {
        const QByteArray data(c.json);
        EXPECT_EQ(MoviePreviewer::PlayerInfo::decoded(data).has_value(), c.movieInfo) << c.json;
        EXPECT_EQ(AudioPreviewer::PlayerInfo::decoded(data).has_value(), c.audioInfo) << c.json;
        EXPECT_EQ(MoviePreviewer::PersistentState::decoded(data).has_value(), c.movieState) << c.json;
        EXPECT_EQ(AudioPreviewer::PreviewState::decoded(data).has_value(), c.audioState) << c.json;
    }
    // With no stored data at all there is no state either, rather than a default one.
    EXPECT_FALSE(AudioPreviewer::PreviewState::decoded(std::nullopt));
    EXPECT_FALSE(MoviePreviewer::PersistentState::decoded(std::nullopt));

    // Each round-trips, with its exact keys.
    const MoviePreviewer::PersistentState movie{84, 2, 2.5, 10, 20};
    EXPECT_EQ(MoviePreviewer::PersistentState::decoded(movie.encoded()), movie);
    // 0.25 and 1.5 are exact in binary, so the float survives the way through JSON text and can be
    // compared for equality.
    const AudioPreviewer::PlayerInfo audio{true, 0.25f, 1.5};
    EXPECT_EQ(AudioPreviewer::PlayerInfo::decoded(audio.encoded()), audio);
    // Compared as bytes, so the order of the keys and the way whole numbers are written count too.
    // -1 is the zoom factor that stands for fitting.
    EXPECT_EQ(AudioPreviewer::PlayerInfo{}.encoded(),
              QByteArray(R"({"isMuted":false,"volume":1,"zoomFactor":-1})"));
    EXPECT_EQ(MoviePreviewer::PlayerInfo{}.encoded(), QByteArray(R"({"isMuted":false,"volume":1})"));

    // Times: value over timescale seconds, in milliseconds.
    const std::vector<std::tuple<qint64, qint32, std::optional<qint64>>> times{{42000, 1000, 42000},
                                                                               {84, 2, 42000},
                                                                               {25200, 600, 42000},
                                                                               {5, 0, std::nullopt},
                                                                               {5, -1, std::nullopt}};
    // 84 / 2 and 25200 / 600 are both 42 s, hence 42000 ms. A timescale of zero or below has no
    // meaning as a divisor and gives no time at all.
    for (const auto& [value, scale, ms] : times)
        EXPECT_EQ(MediaPreviewer::milliseconds(value, scale), ms) << value << "/" << scale;
    // Part seconds are cut, not rounded: 42.5 s reads 0:42. 3723 s is 3600 + 120 + 3, and with an
    // hour in front the minutes get two digits.
    EXPECT_EQ(MediaControlBar::timeText(42500), QStringLiteral("0:42"));
    EXPECT_EQ(MediaControlBar::timeText(3723000), QStringLiteral("1:02:03"));
}

TEST(MediaControlBarLook, ItsGlyphsTakeTheTextColourOfTheTheme) {
    MediaControlBar bar(true);
    // The opaque pixels of a button's glyph, as shown now.
    const auto glyphColours = [](const QAbstractButton* button) {
        // Half-transparent pixels at the edges are left out, since their stored colour may be
        // slightly off after blending; only fully opaque ones must match the theme exactly.
        const QImage image = button->icon().pixmap(QSize(16, 16)).toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    colours.insert(image.pixel(x, y) | 0xff000000u);
        return colours;
    };
    // A light and then a dark colour on the same bar: the glyphs must follow a palette change
    // after construction, not just take the colour they were first made with.
    for (const QColor colour : {QColor(230, 230, 230), QColor(20, 20, 20)}) {
        QPalette palette = bar.palette();
        palette.setColor(QPalette::ButtonText, colour);
        bar.setPalette(palette);
        for (const QAbstractButton* button :
             {bar.playButton(), bar.stepBackButton(), bar.stepForwardButton(), bar.muteButton()}) {
            const QSet<QRgb> colours = glyphColours(button);
            // The set must hold exactly this one colour. A glyph with no opaque pixels gives an
            // empty set and fails as well.
            EXPECT_EQ(colours, QSet<QRgb>{colour.rgb()}) << colour.name().toStdString();
        }
    }
}

TEST_F(MediaFixture, SharedSettingsAreWrittenOnlyWhenTheyChange) {
    // Nothing stored, or something that is not data: the defaults.
    EXPECT_EQ(AudioPreviewer::PlayerInfo::load(), AudioPreviewer::PlayerInfo{});
    // Wrong in two ways: the value is a string where a byte array is expected, and its JSON lacks
    // volume and zoomFactor. Loading falls back to the defaults as a whole and does not pick up
    // the mute.
    QSettings().setValue(AudioPreviewer::PlayerInfo::settingsKey, QStringLiteral("{\"isMuted\":true}"));
    EXPECT_EQ(AudioPreviewer::PlayerInfo::load(), AudioPreviewer::PlayerInfo{});
    QSettings().remove(AudioPreviewer::PlayerInfo::settingsKey);

    // The shared copies already hold the defaults from SetUp, so this is no change and must leave
    // the key absent.
    AudioPreviewer::updatePlayerInfo({});
    EXPECT_FALSE(QSettings().contains(AudioPreviewer::PlayerInfo::settingsKey));
    MoviePreviewer::updatePlayerInfo({});
    EXPECT_FALSE(QSettings().contains(MoviePreviewer::PlayerInfo::settingsKey));

    // Now the values differ from the shared copies, and each call must write at once, with no
    // unload in between.
    AudioPreviewer::updatePlayerInfo({true, 0.5f, 2.0});
    MoviePreviewer::updatePlayerInfo({true, 0.25f});
    // What the next start reads.
    EXPECT_EQ(AudioPreviewer::PlayerInfo::load(), (AudioPreviewer::PlayerInfo{true, 0.5f, 2.0}));
    EXPECT_EQ(MoviePreviewer::PlayerInfo::load(), (MoviePreviewer::PlayerInfo{true, 0.25f}));
}

TEST_F(MediaFixture, AudioLoadsPausedPlaysPausesAndResumesWhereItWas) {
    // A minute leaves room for the seek to 42 s and makes the slider's end 60000, as it counts in
    // milliseconds.
    ASSERT_TRUE(testing::writeWav(path("talk.wav"), 60));
    AudioPreviewer previewer;
    showInWindow(previewer);
    EXPECT_FALSE(previewer.previewState());
    EXPECT_FALSE(previewer.controlBar()->playButton()->isEnabled());

    ASSERT_TRUE(load(previewer, "talk.wav"));
    QMediaPlayer* player = previewer.player();
    ASSERT_TRUE(player);
    // Ready unmuted at full volume, fitted, and nothing plays by itself.
    EXPECT_FALSE(player->audioOutput()->isMuted());
    EXPECT_FLOAT_EQ(player->audioOutput()->volume(), 1.0f);
    EXPECT_TRUE(previewer.scrollView()->isFitting());
    EXPECT_EQ(previewer.scrollView()->naturalContentSize(), AudioPreviewer::contentSize);
    // Stopped and paused are both accepted here; the rule is only that loading does not start
    // playback.
    EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(previewer.shownCover().isNull());
    EXPECT_EQ(previewer.controlBar()->positionSlider()->maximum(), 60000);

    // The bar plays; the position advances; the bar pauses.
    previewer.controlBar()->playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return player->position() > 300; })) << player->position();
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    previewer.controlBar()->playButton()->click();
    // Waits for the pause to take effect before seeking, so that running playback does not move
    // the position while the kept time is compared.
    ASSERT_TRUE(waitUntil([&] { return player->playbackState() == QMediaPlayer::PausedState; }));

    // A seek to 42 s is kept and comes back in the next load of the file.
    player->setPosition(42000);
    ASSERT_TRUE(waitUntil([&] { return player->position() >= 42000; }));
    // Taken before unload(), after which there is no state to ask for. The wait above matters too:
    // a state read right after setPosition() could still hold the old time.
    const auto state = previewer.previewState();
    ASSERT_TRUE(state);
    const auto decoded = AudioPreviewer::PreviewState::decoded(state);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->currentTimeScale, 1000);
    EXPECT_NEAR(double(decoded->currentTime), 42000, 200);
    previewer.unload();
    EXPECT_FALSE(previewer.player());
    EXPECT_FALSE(previewer.previewState());
    // Unchanged settings were not written.
    EXPECT_FALSE(QSettings().contains(AudioPreviewer::PlayerInfo::settingsKey));

    // The lower bound allows for a seek that lands a little early. The upper one, a second past
    // the kept time, shows that the file was not left playing.
    ASSERT_TRUE(load(previewer, "talk.wav", state));
    ASSERT_TRUE(waitUntil([&] { return previewer.player()->position() >= 41800; }))
        << previewer.player()->position();
    EXPECT_LT(previewer.player()->position(), 43000);
    EXPECT_EQ(previewer.controlBar()->shownTime().left(4), QStringLiteral("0:42"));
    previewer.unload();
}

TEST_F(MediaFixture, AudioShowsItsArtworkAndNothingWithout) {
    QImage cover(120, 80, QImage::Format_RGB32);
    cover.fill(QColor(200, 40, 40));
    ASSERT_TRUE(testing::writeWav(path("covered.wav"), 1, 8000, cover));
    ASSERT_TRUE(testing::writeWav(path("plain.wav"), 1));
    AudioPreviewer previewer;
    showInWindow(previewer);
    ASSERT_TRUE(load(previewer, "covered.wav"));
    // The picture comes with the metadata, which may arrive after the load has completed, so it is
    // waited for. On failure the message names the container that was recognised.
    ASSERT_TRUE(waitUntil([&] { return !previewer.shownCover().isNull(); }, 3000))
        << previewer.player()->metaData().stringValue(QMediaMetaData::FileFormat).toStdString();
    EXPECT_EQ(previewer.shownCover().size(), QSize(120, 80));
    EXPECT_EQ(previewer.shownCover().pixelColor(10, 10), QColor(200, 40, 40));
    previewer.unload();
    // The same previewer goes on to a file without a picture, so a cover left over from the first
    // file would show up here.
    ASSERT_TRUE(load(previewer, "plain.wav"));
    EXPECT_TRUE(previewer.shownCover().isNull());
    previewer.unload();
}

TEST_F(MediaFixture, AudioSettingsCarryToTheNextFile) {
    ASSERT_TRUE(testing::writeWav(path("one.wav"), 3));
    ASSERT_TRUE(testing::writeWav(path("two.wav"), 3));
    AudioPreviewer previewer;
    showInWindow(previewer);
    ASSERT_TRUE(load(previewer, "one.wav"));
    // Each control must act on the live player as well as on what is stored. The slider counts in
    // percent, so 40 is a volume of 0.4.
    previewer.controlBar()->muteButton()->click();
    previewer.controlBar()->volumeSlider()->setValue(40);
    EXPECT_TRUE(previewer.player()->audioOutput()->isMuted());
    EXPECT_NEAR(previewer.player()->audioOutput()->volume(), 0.4, 0.001);
    previewer.scrollView()->setZoomFactor(0.5);
    previewer.unload();
    const auto stored = AudioPreviewer::PlayerInfo::load();
    // All three changes, the click, the slider and the zoom, must have reached the settings once
    // the file is unloaded.
    EXPECT_EQ(stored, (AudioPreviewer::PlayerInfo{true, 0.4f, 0.5}));

    // Loaded without a state of its own, so the zoom of 0.5 can only come from the shared
    // settings. The bar's mute button and slider must show the carried values too.
    ASSERT_TRUE(load(previewer, "two.wav"));
    EXPECT_TRUE(previewer.player()->audioOutput()->isMuted());
    EXPECT_NEAR(previewer.player()->audioOutput()->volume(), 0.4, 0.001);
    EXPECT_DOUBLE_EQ(previewer.scrollView()->zoomFactor(), 0.5);
    EXPECT_TRUE(previewer.controlBar()->muteButton()->isChecked());
    EXPECT_EQ(previewer.controlBar()->volumeSlider()->value(), 40);
    // Fitted at unload: the next file fits again.
    previewer.scrollView()->zoomToFit(false);
    previewer.unload();
    // What is stored is the -1 for fitting, not the factor that happened to fit, so the next file
    // is fitted to its own size.
    EXPECT_DOUBLE_EQ(AudioPreviewer::PlayerInfo::load().zoomFactor, -1.0);
    ASSERT_TRUE(load(previewer, "one.wav"));
    EXPECT_TRUE(previewer.scrollView()->isFitting());
    previewer.unload();
}

TEST_F(MediaFixture, TheEndRewindsAndStaysPaused) {
    ASSERT_TRUE(testing::writeWav(path("short.wav"), 0.6));
    AudioPreviewer previewer;
    showInWindow(previewer);
    ASSERT_TRUE(load(previewer, "short.wav"));
    QMediaPlayer* player = previewer.player();
    bool ended = false;
    // The end is caught in a flag because the rewind follows it and may change the status again;
    // polling the status could miss it.
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus status) {
        ended = ended || status == QMediaPlayer::EndOfMedia;
    });
    player->play();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    ASSERT_TRUE(waitUntil([&] { return player->position() == 0; })) << player->position();
    QTest::qWait(300); // nothing starts again by itself
    // The rewind is a seek on a player that has just been playing, so the test makes sure that it
    // does not set off a second round.
    EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(player->position(), 0);
    // It plays again from the start.
    previewer.controlBar()->playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return player->position() > 100; }));
    previewer.unload();
}

TEST_F(MediaFixture, FilesThatCannotBePlayedFailWithAReason) {
    struct Case {
        const char* name;
        QByteArray bytes; // none: no file
    };
    QByteArray cutWav;
    {
        ASSERT_TRUE(testing::writeWav(path("whole.wav"), 1));
        QFile whole(path("whole.wav"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        // In a plain PCM WAV the body of the format chunk runs from byte 20 to byte 36, so a file
        // of 30 bytes ends within it.
        cutWav = whole.read(30); // the header stops inside the format chunk
    }
    // Four ways to fail: contents that are no media, a header cut short, a file of no bytes, and a
    // path with no file.
    const std::vector<Case> cases{
        {"noise.wav", QByteArray(4096, '\x5a')},
        {"cut.wav", cutWav},
        {"empty.avi", QByteArray()},
        {"missing.mp3", QByteArray("-")},
    };
    AudioPreviewer audio;
    MoviePreviewer movie;
    showInWindow(audio);
    for (const Case& c : cases) {
        // Only the "-" entry leaves the file out. The empty array does create a file, one of zero
        // length.
        if (c.bytes != "-") {
            ASSERT_TRUE(testing::writeBytes(path(c.name), c.bytes));
        }
        // Both previewers get every file through their common base. The list's type is spelled out
        // because the two pointers have different types.
        for (MediaPreviewer* previewer : std::initializer_list<MediaPreviewer*>{&audio, &movie}) {
            loads = {};
            previewer->viewFile(url(c.name), QString(), std::nullopt, loads.completion());
            ASSERT_TRUE(loads.waitForOne()) << c.name;
            // Comparing the whole list also rules out a true before the false, or a second
            // completion by then.
            EXPECT_EQ(loads.results, std::vector<bool>{false}) << c.name;
            EXPECT_FALSE(previewer->failureReason().isEmpty()) << c.name;
            EXPECT_FALSE(previewer->player()) << c.name;
            EXPECT_FALSE(previewer->previewState()) << c.name;
            // Unloading after a failed load must be harmless, as the same two previewers go on to
            // the next case.
            previewer->unload();
        }
    }
    // The previewer takes a good file after a bad one.
    ASSERT_TRUE(testing::writeWav(path("good.wav"), 1));
    ASSERT_TRUE(load(audio, "good.wav"));
    // A successful load clears the reason left by the failures before it.
    EXPECT_TRUE(audio.failureReason().isEmpty());
    audio.unload();
}

TEST_F(MediaFixture, AMovieShowsItsFramesAtItsSizeAndKeepsItsPlace) {
    // 20 frames at 10 per second make 2 seconds of 100 ms frames, so the time 1500 used below is
    // the start of frame 15.
    ASSERT_TRUE(testing::writeMjpegAvi(path("small.avi"), {160, 120}, 20, 10));
    ASSERT_TRUE(testing::writeMjpegAvi(path("large.avi"), {960, 720}, 5, 10));
    MoviePreviewer previewer;
    showInWindow(previewer, {500, 400});
    EXPECT_FALSE(previewer.previewState());

    // Smaller than the view: at its own size, the first frame shown.
    ASSERT_TRUE(load(previewer, "small.avi"));
    QMediaPlayer* player = previewer.player();
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->hasVideo());
    EXPECT_EQ(previewer.scrollView()->naturalContentSize(), QSizeF(160, 120));
    EXPECT_FALSE(previewer.scrollView()->isFitting());
    // 160 × 120 has ample room in the 500 × 400 view, but a small movie is not enlarged to fill
    // it.
    EXPECT_DOUBLE_EQ(previewer.scrollView()->zoomFactor(), 1.0);
    ASSERT_TRUE(waitUntil([&] { return !previewer.shownFrame().isNull(); }));
    EXPECT_EQ(previewer.shownFrame().size(), QSize(160, 120));
    EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(previewer.controlBar()->frameDuration(), 100);

    // Frame steps move by one frame, paused, and show it.
    const QImage first = previewer.shownFrame();
    previewer.controlBar()->stepForwardButton()->click();
    // The second click comes without waiting for the first seek. It must count on from the first
    // step's target, giving 200, even when the player has not yet reported 100.
    previewer.controlBar()->stepForwardButton()->click();
    ASSERT_TRUE(waitUntil([&] { return player->position() == 200; })) << player->position();
    ASSERT_TRUE(waitUntil([&] { return previewer.shownFrame() != first; }));
    previewer.controlBar()->stepBackButton()->click();
    ASSERT_TRUE(waitUntil([&] { return player->position() == 100; })) << player->position();
    EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);

    // Plays, pauses; the kept state brings back time, zoom and origin.
    previewer.controlBar()->playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return player->position() > 600; })) << player->position();
    previewer.controlBar()->playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return player->playbackState() == QMediaPlayer::PausedState; }));
    player->setPosition(1500);
    ASSERT_TRUE(waitUntil([&] { return player->position() == 1500; }));
    // At factor 4 the movie is 640 × 480, larger than the view both ways, so there is room to
    // scroll to the origin set next.
    previewer.scrollView()->setZoomFactor(4.0);
    previewer.scrollView()->setScrollOrigin({60, 50});
    // Read back rather than taken as 60, 50, since the view has the last word on where it can
    // scroll.
    const QPointF origin = previewer.scrollView()->scrollOrigin();
    const auto state = previewer.previewState();
    ASSERT_TRUE(state);
    EXPECT_EQ(MoviePreviewer::PersistentState::decoded(state),
              (MoviePreviewer::PersistentState{1500, 1000, 4.0, origin.x(), origin.y()}));
    previewer.unload();
    EXPECT_TRUE(previewer.shownFrame().isNull());

    // Larger than the view: fitted.
    ASSERT_TRUE(load(previewer, "large.avi"));
    EXPECT_EQ(previewer.scrollView()->naturalContentSize(), QSizeF(960, 720));
    EXPECT_TRUE(previewer.scrollView()->isFitting());
    previewer.unload();

    ASSERT_TRUE(load(previewer, "small.avi", state));
    EXPECT_DOUBLE_EQ(previewer.scrollView()->zoomFactor(), 4.0);
    EXPECT_EQ(previewer.scrollView()->scrollOrigin(), origin);
    ASSERT_TRUE(waitUntil([&] { return previewer.player()->position() == 1500; }))
        << previewer.player()->position();
    previewer.unload();
}

// A show that fails once shown (a media sink's stream error under load; the
// pipeline then stands at 0:00) says so and keeps the place it was shown at.
TEST_F(MediaFixture, AMovieWhoseShowFailsKeepsItsPlaceAndSaysSo) {
    ASSERT_TRUE(testing::writeMjpegAvi(path("small.avi"), {160, 120}, 20, 10));
    MoviePreviewer previewer;
    showInWindow(previewer, {500, 400});
    // Starts at 1.5 s through a stored state. The factor of -1 asks for fitting, for which the
    // scroll values are 0.
    const QByteArray at = MoviePreviewer::PersistentState{1500, 1000, -1, 0, 0}.encoded();
    ASSERT_TRUE(load(previewer, "small.avi", at));
    ASSERT_TRUE(waitUntil([&] { return previewer.player()->position() == 1500; }));
    // Stopping puts the player back at 0, as a broken pipeline would, so a previewer that asked
    // the player for its position from here on would keep the wrong place.
    previewer.player()->stop();
    ASSERT_TRUE(waitUntil([&] { return previewer.player()->position() == 0; }));
    // Emitted by hand, because a real stream error cannot be brought about reliably. The handler
    // runs within this call, so the results are checked without a wait.
    emit previewer.player()->errorOccurred(QMediaPlayer::ResourceError,
                                           QStringLiteral("Internal data stream error."));
    // The completion that reported success is called a second time, with false, which tells the
    // caller that the show has ended.
    ASSERT_EQ(loads.results, (std::vector<bool>{true, false}));
    EXPECT_EQ(previewer.failureReason(), QStringLiteral("Internal data stream error."));
    const auto kept = MoviePreviewer::PersistentState::decoded(previewer.previewState());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->currentTime, 1500);
    previewer.unload();
}

TEST_F(MediaFixture, ATurnedMovieShowsUpright) {
    ASSERT_TRUE(testing::writeMjpegMov(path("straight.mov"), {160, 96}, 5, 10, 0));
    ASSERT_TRUE(testing::writeMjpegMov(path("turned.mov"), {160, 96}, 5, 10, 90));
    MoviePreviewer previewer;
    showInWindow(previewer);
    // The same 160 × 96 pictures in both files; with a quarter turn they must come out as 96 ×
    // 160. The straight one comes first, so an orientation kept from the last file would be
    // noticed.
    for (const auto& [name, size] :
         std::vector<std::pair<const char*, QSize>>{{"straight.mov", {160, 96}}, {"turned.mov", {96, 160}}}) {
        ASSERT_TRUE(load(previewer, name)) << name;
        // The orientation may come just after the first frame.
        EXPECT_TRUE(waitUntil([&] { return previewer.shownFrame().size() == size; }, 3000)) << name;
        // The scroll area must use the turned size too, or the upright frame would be squeezed
        // into an area of the wrong shape.
        EXPECT_EQ(previewer.scrollView()->naturalContentSize(), QSizeF(size)) << name;
        EXPECT_FALSE(previewer.scrollView()->isFitting()) << name;
        previewer.unload();
    }
}

TEST_F(MediaFixture, EncodedMoviesAndSongsPlayAndResume) {
    // Unlike the hand-written files, these go through real decoders and a compressed sound track.
    // Three seconds are enough to play past 500 ms and pause well before the end.
    ASSERT_TRUE(testing::encodeH264Movie(path("movie.mp4"), {320, 180}, 3));
    ASSERT_TRUE(testing::encodeH264Movie(path("turned.mp4"), {320, 180}, 3, 90));
    QImage cover(200, 200, QImage::Format_RGB32);
    cover.fill(QColor(20, 30, 120));
    ASSERT_TRUE(testing::encodeMp3(path("song.mp3"), 60, cover));

    MoviePreviewer movie;
    showInWindow(movie, {500, 400});
    for (const auto& [name, size] :
         std::vector<std::pair<const char*, QSize>>{{"movie.mp4", {320, 180}}, {"turned.mp4", {180, 320}}}) {
        ASSERT_TRUE(load(movie, name)) << name;
        EXPECT_TRUE(waitUntil([&] { return movie.shownFrame().size() == size; }, 3000)) << name;
        EXPECT_EQ(movie.scrollView()->naturalContentSize(), QSizeF(size)) << name;
        // 40 ms a frame is 25 frames a second.
        EXPECT_EQ(movie.controlBar()->frameDuration(), 40) << name;
        movie.controlBar()->playButton()->click();
        ASSERT_TRUE(waitUntil([&] { return movie.player()->position() > 500; })) << name;
        movie.controlBar()->playButton()->click();
        ASSERT_TRUE(waitUntil([&] { return movie.player()->playbackState() == QMediaPlayer::PausedState; }))
            << name;
        movie.unload();
    }

    // A minute of MP3 with its cover, left at 42 s: the next load resumes there.
    AudioPreviewer audio;
    showInWindow(audio);
    ASSERT_TRUE(load(audio, "song.mp3"));
    ASSERT_TRUE(waitUntil([&] { return !audio.shownCover().isNull(); }, 3000));
    EXPECT_EQ(audio.shownCover().size(), QSize(200, 200));
    EXPECT_EQ(audio.shownCover().pixelColor(100, 100), QColor(20, 30, 120));
    // MP3 sound comes in whole frames, so the length can miss the round minute by a little.
    EXPECT_NEAR(audio.controlBar()->positionSlider()->maximum(), 60000, 200);
    audio.player()->setPosition(42000);
    ASSERT_TRUE(waitUntil([&] { return audio.player()->position() >= 41900; })) << audio.player()->position();
    const auto state = audio.previewState();
    ASSERT_TRUE(state);
    audio.unload();
    ASSERT_TRUE(load(audio, "song.mp3", state));
    ASSERT_TRUE(waitUntil([&] { return audio.player()->position() >= 41800; })) << audio.player()->position();
    EXPECT_LT(audio.player()->position(), 43000);
    EXPECT_EQ(audio.controlBar()->shownTime().left(4), QStringLiteral("0:42"));
    audio.unload();
}

TEST_F(MediaFixture, MovieSoundSettingsCarryAndAudioOnlyGetsASquare) {
    ASSERT_TRUE(testing::writeMjpegAvi(path("clip.avi"), {160, 120}, 5, 10));
    ASSERT_TRUE(testing::writeWav(path("voice.wav"), 2));
    MoviePreviewer previewer;
    showInWindow(previewer);
    ASSERT_TRUE(load(previewer, "clip.avi"));
    EXPECT_FALSE(previewer.player()->audioOutput()->isMuted());
    // Only the mute is changed, so the stored volume must still be the default of 1. The movie
    // settings have no zoom; that belongs to each file's own state.
    previewer.controlBar()->muteButton()->click();
    previewer.unload();
    EXPECT_EQ(MoviePreviewer::PlayerInfo::load(), (MoviePreviewer::PlayerInfo{true, 1.0f}));

    // An audio-only file reaching the movie previewer: a 500 × 500 area, muted
    // as the last movie left it.
    ASSERT_TRUE(load(previewer, "voice.wav"));
    EXPECT_FALSE(previewer.player()->hasVideo());
    EXPECT_EQ(previewer.scrollView()->naturalContentSize(), MoviePreviewer::audioOnlySize);
    EXPECT_TRUE(previewer.player()->audioOutput()->isMuted());
    previewer.unload();
}

TEST_F(MediaFixture, ALoadReplacedByTheNextFileNeverCompletes) {
    ASSERT_TRUE(testing::writeWav(path("first.wav"), 1));
    ASSERT_TRUE(testing::writeWav(path("second.wav"), 1));
    AudioPreviewer previewer;
    showInWindow(previewer);
    // A separate record, because load() clears the fixture's own one and a late completion of the
    // first file would be taken for the second's.
    Loads first;
    previewer.viewFile(url("first.wav"), QString(), std::nullopt, first.completion());
    // No events are processed between the two calls, so the first load is given up while it is
    // still under way.
    previewer.unload();
    ASSERT_TRUE(load(previewer, "second.wav"));
    // Leaves time for a late completion of the first load to arrive before checking that there was
    // none.
    QTest::qWait(200);
    EXPECT_TRUE(first.results.empty());
    EXPECT_EQ(previewer.player()->source(), url("second.wav"));
    previewer.unload();
}

TEST_F(MediaFixture, TheFileDisplayPicksThemByType) {
    MoviePreviewer::install();
    AudioPreviewer::install();
    struct Case {
        const char* name;
        PreviewerKind kind;
        const char* view;
    };
    for (const Case& c : std::vector<Case>{{"a.wav", PreviewerKind::audio, "AudioPreviewer"},
                                           {"a.mp3", PreviewerKind::audio, "AudioPreviewer"},
                                           {"a.avi", PreviewerKind::movie, "MoviePreviewer"},
                                           {"a.mp4", PreviewerKind::movie, "MoviePreviewer"},
                                           {"a.mkv", PreviewerKind::movie, "MoviePreviewer"}}) {
        // One letter is no media of any kind, so the type has to come from the file name's ending.
        ASSERT_TRUE(testing::writeBytes(path(c.name), "x"));
        const auto type = FilePreviewers::typeIdentifier(path(c.name));
        ASSERT_TRUE(type) << c.name;
        const PreviewerKind kind = FilePreviewers::kindFor(path(c.name), *type);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(FilePreviewers::make(kind)->view()->objectName(), QString::fromLatin1(c.view)) << c.name;
    }
    // The factories are shared by the whole process; clearing them keeps later tests from getting
    // the media previewers installed here.
    FilePreviewers::factory(PreviewerKind::movie) = {};
    FilePreviewers::factory(PreviewerKind::audio) = {};
}

} // namespace
} // namespace lv

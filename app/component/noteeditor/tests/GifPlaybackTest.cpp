#include "app/component/noteeditor/cache/GifManager.h"
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/component/noteeditor/cells/GifAttachmentCell.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gif_lib.h>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Palette: 0 transparent, 1 red, 2 green, 3 blue.
struct Frame {
    Frame(int colorIndex, int delayHundredths, int disposal = DISPOSE_DO_NOT, QRect area = {})
        : colorIndex(colorIndex), delayHundredths(delayHundredths), disposal(disposal), area(area) {}
    int colorIndex;
    int delayHundredths;
    int disposal;
    QRect area; // empty: the whole canvas
};

int writeToBuffer(GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), length);
    return length;
}

QByteArray makeGif(QSize canvas, const std::vector<Frame>& frames) {
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, writeToBuffer, &error);
    EGifSetGifVersion(gif, true);
    const GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(gif, canvas.width(), canvas.height(), 2, 0, map);
    for (const Frame& frame : frames) {
        const QRect area = frame.area.isEmpty() ? QRect(QPoint(0, 0), canvas) : frame.area;
        GraphicsControlBlock gcb{frame.disposal, false, frame.delayHundredths, 0};
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension);
        EGifPutImageDesc(gif, area.x(), area.y(), area.width(), area.height(), false, nullptr);
        std::vector<GifPixelType> line(size_t(area.width()), GifPixelType(frame.colorIndex));
        for (int y = 0; y < area.height(); ++y)
            EGifPutLine(gif, line.data(), area.width());
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

class Host : public GifCellHost {
public:
    QRectF visible = QRectF(0, 0, 1000, 1000);
    int layouts = 0;
    int displays = 0;
    QRectF visibleRect() const override { return visible; }
    void invalidateLayout(CMRange) override { ++layouts; }
    void invalidateDisplay(CMRange) override { ++displays; }
};

struct Fixture {
    QTemporaryDir dir;
    NoteImagePipeline pipeline{{std::make_shared<NoteDefaultDataLoader>(), nullptr}};
    std::shared_ptr<GifManager> manager = GifManager::create(pipeline, true);
    std::shared_ptr<Host> host = std::make_shared<Host>();

    QUrl write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }
    // Loaded before the cell asks: the record finds it in the memory cache.
    void preload(const QUrl& url) {
        bool done = false;
        pipeline.loadImage({url, {}}, [&](const auto&) { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
    }
    std::unique_ptr<GifAttachmentCell> cell(const QUrl& url) {
        auto made = std::make_unique<GifAttachmentCell>(url, manager, CMRange{3, 1}, host, 10);
        return made;
    }
    // A cell whose GIF a worker has opened, its first frame made and the
    // cell refreshed for it; the host's counts start again from there.
    std::unique_ptr<GifAttachmentCell> openCell(const QUrl& url) {
        const int before = host->displays;
        auto made = cell(url);
        EXPECT_TRUE(test::waitUntil([&] { return host->displays > before; }));
        EXPECT_NE(made->gif->state.load(), GifManager::GifState::loading);
        host->displays = 0;
        host->layouts = 0;
        return made;
    }
    // Draws the cell once so that it knows its view and place.
    static void show(GifAttachmentCell& cell) {
        QImage target(300, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        cell.draw(&painter, cell.cellFrame(QRectF(0, 0, 300, 20), 300, 1));
    }
};

std::vector<int> framesOverTicks(GifManager& manager, const GifManager::Gif& gif, int ticks) {
    std::vector<int> indexes;
    for (int i = 0; i < ticks; ++i) {
        manager.tick();
        indexes.push_back(gif.playingFrameIndex());
    }
    return indexes;
}

TEST(GifPlayback, FramesAdvanceBySixtiethsOfASecond) {
    Fixture f;
    const std::vector<Frame> tenth = {{1, 10}, {2, 10}, {3, 10}};
    const QUrl slow = f.write("slow.gif", makeGif({4, 4}, tenth));
    f.preload(slow);
    auto cached = f.openCell(slow);
    Fixture::show(*cached);
    EXPECT_EQ(framesOverTicks(*f.manager, *cached->gif, 13),
              (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2}));

    // Loaded asynchronously, the clock starts a step early: the first change is on the seventh tick.
    const QUrl late = f.write("late.gif", makeGif({4, 4}, tenth));
    auto loading = f.cell(late);
    ASSERT_TRUE(test::waitUntil([&] { return loading->gif->state.load() != GifManager::GifState::loading; }));
    EXPECT_EQ(framesOverTicks(*f.manager, *loading->gif, 7), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));

    const QUrl fast = f.write("fast.gif", makeGif({4, 4}, {{1, 1}, {2, 1}, {3, 1}}));
    f.preload(fast);
    auto quick = f.openCell(fast);
    Fixture::show(*quick);
    EXPECT_EQ(framesOverTicks(*f.manager, *quick->gif, 4), (std::vector<int>{1, 2, 0, 1}));
}

TEST(GifPlayback, DelaysAreClampedOnlyBelowTheMinimum) {
    EXPECT_FLOAT_EQ(GifFrames::frameDelay(0, 0.000001f), 0.1f);
    EXPECT_FLOAT_EQ(GifFrames::frameDelay(0.000001f, 0.000001f), 0.000001f);
    EXPECT_FLOAT_EQ(GifFrames::frameDelay(0.02f, 0.000001f), 0.02f);
    auto frames = std::get<std::shared_ptr<GifFrames>>(GifFrames::open(makeGif({2, 2}, {{1, 0}, {2, 5}})));
    EXPECT_EQ(frames->delays(), (std::vector<float>{0.1f, 0.05f}));
}

TEST(GifPlayback, FramesAreComposedByTheirDisposal) {
    // A red canvas, then a green square kept, then a blue one cleared after, then one restored after.
    const std::vector<Frame> frames = {
        {1, 10},
        {2, 10, DISPOSE_DO_NOT, QRect(0, 0, 2, 2)},
        {3, 10, DISPOSE_BACKGROUND, QRect(2, 2, 2, 2)},
        {2, 10, DISPOSE_PREVIOUS, QRect(2, 0, 2, 2)},
        {0, 10, DISPOSE_DO_NOT, QRect(0, 0, 1, 1)},
    };
    auto gif = std::get<std::shared_ptr<GifFrames>>(GifFrames::open(makeGif({4, 4}, frames)));
    ASSERT_EQ(gif->count(), 5);
    const auto at = [&](int index, int x, int y) { return gif->makeFrame(index).pixelColor(x, y); };
    EXPECT_EQ(at(1, 0, 0), QColor(Qt::green));
    EXPECT_EQ(at(1, 3, 3), QColor(Qt::red));
    EXPECT_EQ(at(2, 3, 3), QColor(Qt::blue));
    EXPECT_EQ(at(2, 0, 0), QColor(Qt::green));
    EXPECT_EQ(at(3, 3, 3).alpha(), 0); // the blue square went back to the background
    EXPECT_EQ(at(3, 3, 0), QColor(Qt::green));
    EXPECT_EQ(at(4, 3, 0), QColor(Qt::red));   // restored to before the previous frame
    EXPECT_EQ(at(4, 0, 0), QColor(Qt::green)); // index 0 is transparent: what was there stays
    EXPECT_EQ(at(0, 0, 0), QColor(Qt::red));   // an earlier frame composes from the start
    EXPECT_TRUE(gif->makeFrame(5).isNull());
}

TEST(GifPlayback, WhatIsNoGifShowsNothing) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
    EXPECT_EQ(std::get<GifFrames::ParseError>(GifFrames::open(png)), GifFrames::ParseError::noGifDictionary);

    Fixture f;
    const QUrl url = f.write("still.gif", png);
    auto cell = f.cell(url);
    ASSERT_TRUE(test::waitUntil([&] { return cell->gif->state.load() == GifManager::GifState::error; }));
    EXPECT_EQ(cell->cellFrame(QRectF(5, 0, 300, 20), 300, 1), QRectF(5, 0, 0, 0));
    auto missing = f.cell(QUrl::fromLocalFile(f.dir.filePath("none.gif")));
    EXPECT_TRUE(test::waitUntil([&] { return missing->gif->state.load() == GifManager::GifState::error; }));
}

TEST(GifPlayback, CellsOfOneAddressShareARecordAndTheClock) {
    Fixture f;
    const QUrl url = f.write("a.gif", makeGif({4, 4}, {{1, 10}, {2, 10}}));
    f.preload(url);
    auto first = f.cell(url);
    auto second = f.cell(url);
    EXPECT_EQ(first->gif, second->gif);
    EXPECT_EQ(first->gif->players().size(), 2u);
    EXPECT_TRUE(f.manager->isClockRunning());
    second.reset();
    EXPECT_EQ(f.manager->gif(url), first->gif);
    EXPECT_TRUE(f.manager->isClockRunning());
    first.reset();
    EXPECT_FALSE(f.manager->gif(url));
    EXPECT_FALSE(f.manager->isClockRunning());
}

TEST(GifPlayback, OnlyCellsOnScreenAreRefreshedAndTimeGoesOn) {
    Fixture f;
    const QUrl url = f.write("b.gif", makeGif({400, 200}, {{1, 1}, {2, 1}}));
    f.preload(url);
    auto cell = f.openCell(url);
    EXPECT_EQ(cell->cellFrame(QRectF(0, 0, 300, 20), 1000, 2), QRectF(0, 0, 200, 100));
    EXPECT_EQ(cell->cellFrame(QRectF(0, 0, 300, 20), 150, 2), QRectF(0, 0, 130, 65));
    Fixture::show(*cell);
    f.manager->tick();
    EXPECT_EQ(f.host->displays, 1);
    EXPECT_EQ(cell->gif->currentFrame().pixelColor(0, 0), QColor(Qt::green));

    f.host->visible = QRectF(0, 5000, 300, 300); // scrolled away
    f.manager->tick();
    EXPECT_EQ(f.host->displays, 1);
    EXPECT_EQ(cell->gif->playingFrameIndex(), 0); // time went on
    // Nothing decoded while away; the due frame is made on a worker when the cell draws again.
    f.manager->tick();
    EXPECT_EQ(cell->gif->playingFrameIndex(), 1);
    EXPECT_TRUE(cell->gif->currentFrame().isNull());
    ASSERT_TRUE(test::waitUntil([&] { return f.host->displays > 1; }));
    EXPECT_EQ(cell->gif->currentFrame().pixelColor(0, 0), QColor(Qt::green));

    f.manager->reset();
    EXPECT_FALSE(f.manager->isClockRunning());
    f.host->visible = QRectF(0, 0, 1000, 1000);
    f.manager->tick();
    EXPECT_EQ(cell->gif->playingFrameIndex(), 1); // no GIF moves after a reset
}

// Another note opened: the old cells stand still, and a cell of the same GIF
// made for the new note plays again instead of being kept back as their equal.
TEST(GifPlayback, ACellMadeAfterAResetPlaysAndReplacesTheOldOne) {
    Fixture f;
    const QUrl url = f.write("d.gif", makeGif({4, 4}, {{1, 1}, {2, 1}}));
    f.preload(url);
    auto before = f.cell(url);
    auto sameTime = f.cell(url);
    EXPECT_TRUE(before->isEqual(*sameTime));
    f.manager->reset();
    EXPECT_FALSE(f.manager->gif(url));
    auto after = f.cell(url);
    EXPECT_EQ(f.manager->gif(url), after->gif);
    EXPECT_TRUE(f.manager->isClockRunning());
    EXPECT_FALSE(after->isEqual(*before));
    EXPECT_FALSE(before->isEqual(*after));
    before.reset(); // the old cell's end leaves the new record playing
    sameTime.reset();
    EXPECT_EQ(f.manager->gif(url), after->gif);
    EXPECT_TRUE(f.manager->isClockRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !after->gif->currentFrame().isNull(); }));
    Fixture::show(*after);
    f.manager->tick();
    EXPECT_EQ(after->gif->playingFrameIndex(), 1);
}

TEST(GifPlayback, TheRunningClockMovesAVisibleGif) {
    Fixture f;
    f.manager = GifManager::create(f.pipeline);
    const QUrl url = f.write("c.gif", makeGif({4, 4}, {{1, 1}, {2, 1}}));
    f.preload(url);
    auto cell = f.openCell(url);
    Fixture::show(*cell);
    EXPECT_TRUE(test::waitUntil([&] { return f.host->displays >= 5; }));
}

// A few bytes may claim a canvas of gigabytes, or frames that add up to one:
// such a GIF is refused before its pixels are read, by playback and by the
// image pipeline alike, and shows nothing.
TEST(GifPlayback, CanvasesAndFramesPastTheBoundsAreRefused) {
    const QByteArray hugeCanvas = makeGif({5700, 5700}, {{1, 10, DISPOSE_DO_NOT, QRect(0, 0, 1, 1)}});
    ASSERT_LT(hugeCanvas.size(), 100);
    EXPECT_EQ(std::get<GifFrames::ParseError>(GifFrames::open(hugeCanvas)), GifFrames::ParseError::noImages);
    EXPECT_FALSE(decodeNoteImage(hugeCanvas));

    // Seventeen full frames of 2048 × 2048: each within the canvas bound, together past the frames'.
    const QByteArray manyFrames = makeGif({2048, 2048}, std::vector<Frame>(17, Frame{1, 10}));
    EXPECT_EQ(std::get<GifFrames::ParseError>(GifFrames::open(manyFrames)), GifFrames::ParseError::noImages);
    const QByteArray fewerFrames = makeGif({2048, 2048}, std::vector<Frame>(3, Frame{2, 10}));
    auto opened = std::get<std::shared_ptr<GifFrames>>(GifFrames::open(fewerFrames));
    EXPECT_EQ(opened->makeFrame(2).pixelColor(2047, 2047), QColor(Qt::green));

    Fixture f;
    auto cell = f.cell(f.write("huge.gif", hugeCanvas));
    ASSERT_TRUE(test::waitUntil([&] { return cell->gif->state.load() == GifManager::GifState::error; }));
    EXPECT_EQ(cell->cellFrame(QRectF(5, 0, 300, 20), 300, 1), QRectF(5, 0, 0, 0));
}

// The file is parsed and its first frame made on a worker, even when the
// pipeline holds its bytes already; the cells are refreshed when it is ready.
TEST(GifPlayback, AGifOpensOffTheMainThreadAndRefreshesItsCells) {
    Fixture f;
    const QUrl url = f.write("e.gif", makeGif({40, 20}, {{3, 10}, {2, 10}}));
    f.preload(url);
    // No tick: the open itself refreshes the cell.
    auto cell = f.cell(url);
    ASSERT_TRUE(test::waitUntil([&] { return f.host->displays > 0; }));
    EXPECT_EQ(cell->cellFrame(QRectF(0, 0, 300, 20), 300, 1), QRectF(0, 0, 40, 20));
    EXPECT_EQ(cell->gif->currentFrame().pixelColor(39, 19), QColor(Qt::blue));
}

} // namespace
} // namespace lv

// Ten visible GIFs played for ten seconds of their time (600 ticks of the
// stepped clock, every step on this thread), against giflib decoding and
// composing as many frames in order. The real clock adds a 60 Hz timer.
#include "app/component/noteeditor/cache/GifManager.h"
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/component/noteeditor/cells/GifAttachmentCell.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gif_lib.h>

#include <benchmark/benchmark.h>

namespace {

using namespace lv;

// Encodes ten animated GIFs in memory, writes them to a temporary folder, and times two ways of
// getting through their frames. One benchmark loads the files through an image pipeline, then
// steps the cells' manager tick by tick; the other opens the same bytes directly and asks for one
// frame after another. Both take their input from one shared set, built on first use and outside
// the timed loops, and both report the same number of frames.
constexpr int gifCount = 10;
constexpr int frameCount = 20;
constexpr int ticks = 600;

// EGifOpen keeps its first argument as UserData, so this appends to makeGif's array. Returning the
// full length tells giflib that the write succeeded.
int writeToBuffer(GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), length);
    return length;
}

// 320 × 240, 20 frames of 0.05 s, each a moving band over the last.
QByteArray makeGif(int seed) {
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, writeToBuffer, &error);
    // Must come before the screen descriptor, which writes the version header; the delays below
    // need GIF89.
    EGifSetGifVersion(gif, true);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i)
        colors[i] = {GifByteType(i), GifByteType((i * 7 + seed) & 255), GifByteType(255 - i)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifPutScreenDesc(gif, 320, 240, 8, 0, map);
    std::vector<GifPixelType> line(320);
    for (int f = 0; f < frameCount; ++f) {
        // A delay of 5 hundredths of a second is three ticks at 60 a second. The extension has to
        // precede the image it applies to.
        GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 5, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, extension)), extension);
        EGifPutImageDesc(gif, 0, 0, 320, 240, false, nullptr);
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x)
                line[size_t(x)] = GifPixelType((x + y + f * 13 + seed) & 255);
            EGifPutLine(gif, line.data(), 320);
        }
    }
    // Closing writes the trailer and frees gif, so bytes is a whole file only from here. The map
    // is still ours to free, as giflib copied it.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

struct Files {
    QTemporaryDir dir;
    std::vector<QUrl> urls;
    std::vector<QByteArray> data;
    Files() {
        for (int i = 0; i < gifCount; ++i) {
            data.push_back(makeGif(i));
            QFile file(dir.filePath(QStringLiteral("%1.gif").arg(i)));
            file.open(QIODevice::WriteOnly);
            file.write(data.back());
            urls.push_back(QUrl::fromLocalFile(file.fileName()));
        }
    }
    static Files& shared() {
        static Files files;
        return files;
    }
};

class Visible : public GifCellHost {
public:
    QRectF visibleRect() const override { return QRectF(0, 0, 4000, 4000); }
    void invalidateLayout(CMRange) override {}
    void invalidateDisplay(CMRange) override {}
};

void BM_TenGifsPlaying(benchmark::State& state) {
    // Qt keeps references to argc and argv, so they must live as long as the application.
    static int argc = 1;
    static char name[] = "noteimages_gif_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    Files& files = Files::shared();
    NoteImagePipeline pipeline({std::make_shared<NoteDefaultDataLoader>(), nullptr});
    for (const QUrl& url : files.urls) {
        bool done = false;
        pipeline.loadImage({url, {}}, [&](const auto&) { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    auto host = std::make_shared<Visible>();
    for (auto _ : state) {
        // New in each iteration, so no cell or manager carries over. The cells are declared later
        // and so are destroyed before this handle.
        auto manager = GifManager::create(pipeline, true);
        std::vector<std::unique_ptr<GifAttachmentCell>> cells;
        // One pixel will do: each cell is drawn once, and nearly all of that is clipped away.
        QImage target(1, 1, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        for (const QUrl& url : files.urls) {
            cells.push_back(std::make_unique<GifAttachmentCell>(url, manager, CMRange{0, 1}, host, 10));
            cells.back()->draw(&painter, QRectF(0, 0, 320, 240));
        }
        for (int i = 0; i < ticks; ++i)
            manager->tick();
    }
    // 600 ticks at three a frame make 200 frames for each GIF, 2,000 an iteration.
    state.SetItemsProcessed(state.iterations() * gifCount * ticks / 3);
}

void BM_GiflibFramesAlone(benchmark::State& state) {
    Files& files = Files::shared();
    for (auto _ : state) {
        for (const QByteArray& data : files.data) {
            auto frames = std::get<std::shared_ptr<GifFrames>>(GifFrames::open(data));
            // 200 frames go ten times round the 20, in order.
            for (int i = 0; i < ticks / 3; ++i)
                benchmark::DoNotOptimize(frames->makeFrame(i % frameCount));
        }
    }
    state.SetItemsProcessed(state.iterations() * gifCount * ticks / 3);
}

BENCHMARK(BM_TenGifsPlaying)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GiflibFramesAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

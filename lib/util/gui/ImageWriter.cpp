/*
 * Encodes images in memory and then writes the finished bytes to a file. GIF data goes through
 * giflib, which hands its output to a callback that appends to a byte array; the other formats go
 * through QImageWriter and use just the first frame. Encoders report failure as empty data, which
 * saveTo turns into a success holding false, so the target file is touched only once there is
 * something to write.
 */
#include "lib/util/gui/ImageWriter.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSaveFile>

#include <gif_lib.h>

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

namespace lv {

namespace {

// UserData is the QByteArray given to EGifOpen. Returning the full length tells giflib that all
// bytes were written.
int appendToBuffer(GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), length);
    return length;
}

// Closing also frees the giflib handle, so the early returns in gifData need no clean-up of their
// own.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

bool addLoopForever(GifFileType* gif) {
    const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {1, 0, 0}; // sub-block 1, loop count 0: forever
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof application, application) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool addDelay(GifFileType* gif, double seconds) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    // GIF counts delays in hundredths of a second in a 16-bit field: 0.1 s becomes 10, and the cap
    // of 655 s gives 65500, below the limit of 65535.
    control.DelayTime = int(std::lround(std::clamp(seconds, 0.0, 655.0) * 100));
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
}

// The palette of a frame with at most 256 colours, exactly; false when it has more.
bool exactPalette(const QImage& rgb, std::vector<GifByteType>& indexes, GifColorType* palette, int& colors) {
    std::unordered_map<uint32_t, GifByteType> seen;
    size_t i = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        // Each row is fetched by itself because QImage pads scan lines to a multiple of four
        // bytes.
        const uchar* line = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x, ++i) {
            const uint32_t key =
                uint32_t(line[3 * x]) << 16 | uint32_t(line[3 * x + 1]) << 8 | line[3 * x + 2];
            auto found = seen.find(key);
            if (found == seen.end()) {
                // Only a 257th distinct colour ends up here; indexes and palette are then partly
                // filled, and addFrame has quantisedPalette fill them anew.
                if (seen.size() == 256) {
                    return false;
                }
                palette[seen.size()] = {line[3 * x], line[3 * x + 1], line[3 * x + 2]};
                // The index is the count before insertion, so the first colour gets 0 and the last
                // possible one 255, which still fits a byte.
                found = seen.emplace(key, GifByteType(seen.size())).first;
            }
            indexes[i] = found->second;
        }
    }
    colors = int(seen.size());
    return true;
}

// Reduced to 256 colours by giflib's median cut.
bool quantisedPalette(const QImage& rgb, std::vector<GifByteType>& indexes, GifColorType* palette,
                      int& colors) {
    const size_t pixels = indexes.size();
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels);
    size_t i = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* line = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x, ++i) {
            red[i] = line[3 * x];
            green[i] = line[3 * x + 1];
            blue[i] = line[3 * x + 2];
        }
    }
    // On input the number of colours wanted, on output the number giflib produced.
    colors = 256;
    return GifQuantizeBuffer(unsigned(rgb.width()), unsigned(rgb.height()), &colors, red.data(), green.data(),
                             blue.data(), indexes.data(), palette) == GIF_OK;
}

// One opaque frame, at the size of the first.
bool addFrame(GifFileType* gif, const QImage& frame, int width, int height) {
    // RGB888 drops alpha, and scaled ignores the aspect ratio by default, so the frame fills width
    // by height exactly as indexes expects.
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888).scaled(width, height);
    std::vector<GifByteType> indexes(size_t(width) * size_t(height));
    GifColorType palette[256] = {};
    int colors = 0;
    // The exact palette comes first because it loses no colour; the median cut runs only when that
    // fails.
    if (!exactPalette(rgb, indexes, palette, colors) && !quantisedPalette(rgb, indexes, palette, colors)) {
        return false;
    }
    // A colour map's size must be a power of two.
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(256, palette),
                                                                   GifFreeMapObject);
    // The map goes with this frame as its local palette, since gifData sets no global one. The
    // descriptor has to precede the pixel lines.
    if (!map || EGifPutImageDesc(gif, 0, 0, width, height, false, map.get()) != GIF_OK) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        if (EGifPutLine(gif, indexes.data() + size_t(y) * size_t(width), width) != GIF_OK) {
            return false;
        }
    }
    return true;
}

QByteArray encoded(const QImage& image, const char* format, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        return {};
    }
    return data;
}

Result<bool, StringError> writeData(const QByteArray& data, const QString& path) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target on commit. After a failed open
    // or a short write commit is not reached, so an existing file at path keeps its content.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        return Result<bool, StringError>::failure(StringError(file.errorString()));
    }
    return Result<bool, StringError>::success(true);
}

} // namespace

QByteArray gifData(const ImageFrames& image) {
    if (image.frames.isEmpty() || image.frames.front().isNull()) {
        return {};
    }
    const int width = image.frames.front().width();
    const int height = image.frames.front().height();
    // Declared before gif so that it outlives it: closing the handle on an early return still
    // appends here.
    QByteArray data;
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&data, appendToBuffer, &error));
    if (!gif) {
        return {};
    }
    // Selects GIF89a, the version that defines the extension blocks for looping and delays.
    EGifSetGifVersion(gif.get(), true);
    if (EGifPutScreenDesc(gif.get(), width, height, 8, 0, nullptr) != GIF_OK) {
        return {};
    }
    const bool animated = image.frames.size() > 1;
    if (animated && !addLoopForever(gif.get())) {
        return {};
    }
    for (qsizetype i = 0; i < image.frames.size(); ++i) {
        if (image.frames[i].isNull()) {
            return {};
        }
        // The delay belongs to the image that follows, so it is written before the frame. A
        // missing entry in delays counts as 0.1 s.
        if (animated && !addDelay(gif.get(), image.delays.value(i, 0.1))) {
            return {};
        }
        if (!addFrame(gif.get(), image.frames[i], width, height)) {
            return {};
        }
    }
    // Must happen before data is returned, or the result would lack its end.
    gif.reset(); // writes the trailer
    return data;
}

Result<bool, StringError> saveTo(const ImageFrames& image, const QString& path, const QString& extension) {
    if (image.frames.isEmpty() || image.frames.front().isNull()) {
        return Result<bool, StringError>::success(false);
    }
    QByteArray data;
    if (extension == u"gif") {
        data = gifData(image);
    } else if (extension == u"jpg") {
        // JPEG gets the top quality of 100; the -1 used for the other formats leaves QImageWriter
        // at its default.
        data = encoded(image.frames.front(), "jpeg", 100);
    } else if (extension == u"bmp") {
        data = encoded(image.frames.front(), "bmp", -1);
    } else if (extension == u"tiff") {
        data = encoded(image.frames.front(), "tiff", -1);
    } else {
        data = encoded(image.frames.front(), "png", -1);
    }
    if (data.isEmpty()) {
        return Result<bool, StringError>::success(false);
    }
    return writeData(data, path);
}

Result<bool, StringError> saveTo(const QImage& image, const QString& path, const QString& extension) {
    // The empty delays are not read, because a single frame is written as a still image.
    return saveTo(ImageFrames{{image}, {}}, path, extension);
}

} // namespace lv

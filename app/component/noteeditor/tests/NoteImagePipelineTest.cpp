/*
 * Loads note images through a pipeline that fetches bytes, decodes them, applies the request's
 * processors and keeps results in memory and on disk. A typical test builds a pipeline over a
 * temporary cache folder, blocks in await until the answer comes, then opens a second pipeline
 * over the same folder to see what the disk alone can give. An answer is either an image container
 * or an error text. Each request has a data key for the source bytes and an image key for the
 * processed picture, and much of the checking is about which of the two is present. Other tests
 * work on single parts: addresses, encoder, size bounds, sweeping, watching and cells.
 */
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/component/noteeditor/NoteJSBridge.h"
#include "app/component/noteeditor/SVGDecoder.h"
#include "app/component/noteeditor/cache/MathJaxDataLoader.h"
#include "app/component/noteeditor/cache/NoteAttachmentWatchers.h"
#include "app/component/noteeditor/cells/NoteImageCellLoader.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <optional>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Result = NoteImagePipeline::Result;

// Saving again under the same name replaces the file, which the tests for changed attachments rely
// on. The uniform colour makes an old picture easy to tell from a new one.
QString writeImage(const QTemporaryDir& dir, const QString& name, QSize size, QColor color,
                   const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format));
    return path;
}

// Writes the bytes as they are, for input that QImage would not produce: SVG text or junk.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Turns the callback into a return value. The handle that loadImage returns is dropped here, and
// the load still answers: only an explicit cancel stops it.
Result await(NoteImagePipeline& pipeline, const NoteImageRequest& request) {
    std::optional<Result> answer;
    pipeline.loadImage(request, [&](const Result& r) { answer = r; });
    EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 60000));
    // If no answer comes within 60 seconds the failure is recorded, and the caller gets an error
    // text instead of an empty optional.
    return answer.value_or(Result(QStringLiteral("no answer")));
}

// Each call starts with an empty memory cache, so a second pipeline over the same folder behaves
// like the program after a restart. An empty folder name gives a pipeline without a disk cache.
std::unique_ptr<NoteImagePipeline> pipelineIn(const QString& cacheFolder) {
    return std::make_unique<NoteImagePipeline>(NoteImagePipeline::Configuration{
        std::make_shared<MathJaxDataLoader>(std::make_shared<NoteDefaultDataLoader>()),
        NoteImageDiskCache::create(cacheFolder)});
}

// Null when the result is an error text. The pointer goes into the result itself, so the result
// has to outlive it.
const NoteImageContainer* imageOf(const Result& result) {
    return std::get_if<NoteImageContainer>(&result);
}

// A one-request-at-a-time HTTP server: a path it knows gets its bytes, any other 404.
class TinyHttpServer {
public:
    explicit TinyHttpServer(QHash<QString, QByteArray> files) : files_(std::move(files)) {
        // Without a port given the system picks a free one, so tests can run side by side; url()
        // asks for the number afterwards.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray head = socket->readAll();
                // The request line reads like "GET /img.png HTTP/1.1", so the second piece between
                // spaces is the path. The head is taken to arrive in one piece.
                const QString path = QString::fromLatin1(head.split(' ').value(1));
                // Counted before the lookup, so a request for an unknown path counts as well.
                ++requests;
                const bool known = files_.contains(path);
                const QByteArray body = known ? files_.value(path) : QByteArray("missing");
                socket->write((known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                              QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body);
                // Qt closes the connection only after the waiting bytes have been sent, so the
                // body is not cut off.
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    // The path must start with a slash, since it follows the port number directly and is also the
    // key into files_.
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    int requests = 0;

private:
    QHash<QString, QByteArray> files_;
    QTcpServer server_;
};

TEST(NoteImagePipeline, KeysNameTheAddressAndEachProcessor) {
    const QUrl url = QUrl::fromLocalFile("/notes/a b.png");
    // The key is the encoded address, then a bar and the processor's name with its setting.
    // Cropping at 7 : 1 and cropping at 5 : 1 thus get separate entries.
    EXPECT_EQ(NoteImageRequest::inNote(url).imageKey(),
              "file:///notes/a%20b.png|app.lorvane/note-img-process?r=7.0");
    EXPECT_EQ(NoteImageRequest::thumbnail(url).imageKey(),
              "file:///notes/a%20b.png|app.lorvane/resize?s=108x108");
    EXPECT_EQ(NoteImageRequest::inNote(url).dataKey(), "file:///notes/a%20b.png");
    // Without processors both keys are the same, so the picture and its source bytes share one
    // cache file.
    EXPECT_EQ(NoteImageRequest({url, {}}).imageKey(), NoteImageRequest({url, {}}).dataKey());
    EXPECT_NE(NoteImageRequest({url, {NoteImageProcessing{5}}}).imageKey(),
              NoteImageRequest::inNote(url).imageKey());

    // Thumbnails fill their box: the shorter side fits.
    EXPECT_EQ(NoteImageResize{QSize(108, 108)}.process(QImage(1000, 500, QImage::Format_RGB32)).size(),
              QSize(216, 108));
    // To fill the box, 1000 x 500 is scaled by 108 / 500 to 216 x 108. A width of 50 would need a
    // factor of 108 / 50, which is above 1, so that picture keeps its size.
    EXPECT_EQ(NoteImageResize{QSize(108, 108)}.process(QImage(50, 500, QImage::Format_RGB32)).size(),
              QSize(50, 500));

    NoteImageDiskCache cache("/cache");
    // The SHA-1 of the key gives a name of fixed length without slashes, whatever the address
    // holds. Only the path is worked out here; the folder need not exist.
    EXPECT_EQ(cache.filePath("k"),
              "/cache/" + QCryptographicHash::hash("k", QCryptographicHash::Sha1).toHex());
}

TEST(NoteImagePipeline, MathAddressesReadTheirQueryItems) {
    struct Case {
        const char* url;
        // An empty optional means the address is no formula request, as with another scheme or no
        // query at all. An empty query after "?" is one, with the defaults: no text, #000, size
        // 12, not inline.
        std::optional<MathImageRequest> expected;
    };
    using M = MathImageRequest;
    // The last item of a name wins even when it is malformed: em=20 followed by em=abc gives 12,
    // not 20. An item without "=" is passed over, so input=a&input keeps "a", while input= empties
    // it. Numbers must be whole, so 14px and a leading space fall back to 12. A plus sign stays a
    // plus, and only the exact word "true" switches inline on.
    const Case cases[] = {
        {"math://tex/?input=x%5E2", M{"x^2", "#000", 12, false}},
        {"math://tex/", std::nullopt},
        {"math://tex/?", M{}},
        {"https://tex/?input=x", std::nullopt},
        {"math://tex/?em=14.5&inline=true&color=%23f00", M{"", "#f00", 14.5f, true}},
        {"math://tex/?em=abc", M{}},
        {"math://tex/?em=14px", M{}},
        {"math://tex/?em=%2014", M{}},
        {"math://tex/?em=20&em=abc", M{}},
        {"math://tex/?inline=TRUE", M{}},
        {"math://tex/?inline=1", M{}},
        {"math://tex/?input=a&input", M{"a", "#000", 12, false}},
        {"math://tex/?input=a&input=", M{}},
        {"math://tex/?input=a&input=b&other=c", M{"b", "#000", 12, false}},
        {"math://tex/?input=a+b%26c", M{"a+b&c", "#000", 12, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathImageRequest::fromUrl(QUrl(QString::fromLatin1(c.url))), c.expected) << c.url;

    // What the note text writes reads back the same, whatever the TeX holds.
    const QString tex = QStringLiteral("a+b & c = \\frac{1}{2}%#é");
    const QUrl written = MathImageRequest::url(tex, true, 14.5, QStringLiteral("#ff0000"));
    EXPECT_TRUE(written.toString(QUrl::FullyEncoded).startsWith("math://tex/?input="));
    // The size is written with two decimals, and the # of the colour is escaped, because a bare
    // one would start the fragment and cut the query short.
    EXPECT_TRUE(written.toString(QUrl::FullyEncoded).endsWith("&inline=true&em=14.50&color=%23ff0000"));
    // 14.5 has an exact binary form, so writing it out and reading it back as a float compares
    // equal.
    EXPECT_EQ(MathImageRequest::fromUrl(written), (M{tex, "#ff0000", 14.5f, true}));
    // Leaving out size and colour when writing gives the same values as leaving them out when
    // reading.
    EXPECT_EQ(MathImageRequest::fromUrl(MathImageRequest::url("x", false)), (M{"x", "#000", 12, false}));
}

TEST(NoteImagePipeline, TheEncoderKeepsDataOnlyAfterCroppingAlone) {
    NoteImageContainer withData;
    withData.image = QImage(4, 4, QImage::Format_RGB32);
    withData.image.fill(Qt::red);
    // These bytes are no real picture, so getting them back proves that they were passed through
    // and not decoded and encoded again.
    withData.data = QByteArray("original bytes");
    NoteImageContainer withoutData = withData;
    withoutData.data.reset();
    const ImagePipelineEncoder encoder;
    const QList<NoteImageProcessor> crop = {NoteImageProcessing{7}};
    const QList<NoteImageProcessor> resize = {NoteImageResize{QSize(2, 2)}};
    EXPECT_EQ(encoder.encode(withData, crop), "original bytes");
    EXPECT_EQ(encoder.encode(withData, {}), "original bytes");
    // A resized picture no longer matches its source bytes, so it is encoded anew; the test knows
    // PNG by its signature.
    EXPECT_TRUE(encoder.encode(withData, resize).startsWith("\x89PNG"));
    // After cropping alone a new encoding is still needed when the container carries no source
    // bytes.
    EXPECT_TRUE(encoder.encode(withoutData, crop).startsWith("\x89PNG"));
}

TEST(NoteImagePipeline, ImagesLoadOnceAndComeBackFromTheDiskWhenTheFileIsGone) {
    QTemporaryDir files;
    QTemporaryDir cache;
    struct Case {
        const char* name;
        const char* format;
        QSize size;
        QSize shown; // in the note: cropped beyond 7 : 1
    };
    // The chart is 14 : 1, so notes show it cropped to 7 x 100 = 700 pixels wide. The other two
    // are well inside the limit and keep their size.
    const Case cases[] = {
        {"photo.jpg", "JPEG", QSize(40, 30), QSize(40, 30)},
        {"chart.png", "PNG", QSize(1400, 100), QSize(700, 100)},
        {"pic.webp", "WEBP", QSize(20, 20), QSize(20, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeImage(files, c.name, c.size, Qt::blue, c.format);
        const NoteImageRequest request = NoteImageRequest::inNote(QUrl::fromLocalFile(path));
        {
            // The inner block ends this pipeline and its memory cache, so only the files on disk
            // are carried over to the next one.
            auto pipeline = pipelineIn(cache.path());
            const Result first = await(*pipeline, request);
            ASSERT_TRUE(imageOf(first)) << std::get<QString>(first).toStdString();
            EXPECT_EQ(imageOf(first)->image.size(), c.shown);
            // cachedImage looks in memory only and starts no load, which is why it finds nothing
            // in the reopened pipeline below.
            EXPECT_EQ(pipeline->cachedImage(request)->image.size(), c.shown);
            // Two files are kept: the processed picture under the image key and the source bytes
            // under the data key.
            EXPECT_TRUE(QFile::exists(pipeline->diskCache()->filePath(request.imageKey())));
            EXPECT_TRUE(QFile::exists(pipeline->diskCache()->filePath(request.dataKey())));
        }
        // With the source gone, the second pipeline can answer from the disk cache only.
        ASSERT_TRUE(QFile::remove(path));
        auto reopened = pipelineIn(cache.path());
        EXPECT_FALSE(reopened->cachedImage(request));
        const Result again = await(*reopened, request);
        ASSERT_TRUE(imageOf(again));
        EXPECT_EQ(imageOf(again)->image.size(), c.shown);
        // Another rendition of the same file comes from the kept data; small
        // images are never scaled up.
        const Result thumb = await(*reopened, NoteImageRequest::thumbnail(request.url));
        ASSERT_TRUE(imageOf(thumb));
        // The thumbnail is made from the uncropped source, so the chart is 1400 wide again.
        // Filling 108 x 108 would need a factor of 108 / 100, and the other two pictures are
        // smaller still, so each keeps its own size.
        EXPECT_EQ(imageOf(thumb)->image.size(), c.size);
    }
}

TEST(NoteImagePipeline, SvgIsKeptOnDiskAsSvgpdfAndReadBackWithItsAlignment) {
    QTemporaryDir files;
    QTemporaryDir cache;
    const QString path =
        writeFile(files, "shape.svg",
                  R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" vertical-align="-2.5">)"
                  R"(<rect width="20" height="10" fill="red"/></svg>)");
    const NoteImageRequest request = NoteImageRequest::inNote(QUrl::fromLocalFile(path));
    {
        auto pipeline = pipelineIn(cache.path());
        const Result result = await(*pipeline, request);
        ASSERT_TRUE(imageOf(result));
        // The SVG's own vertical-align attribute travels with the picture in userInfo, where a
        // cell can read it.
        EXPECT_FLOAT_EQ(imageOf(result)->userInfo.value("verticalAlign").toFloat(), -2.5f);
        const auto stored = pipeline->diskCache()->data(request.imageKey());
        ASSERT_TRUE(stored);
        // The picture is stored in the SVGPDF form, which has to carry the alignment too: after
        // the reopening below there is no other source file to read it from.
        EXPECT_TRUE(SVGPDF::isSVGPDF(*stored));
    }
    QFile::remove(path);
    auto reopened = pipelineIn(cache.path());
    const Result result = await(*reopened, request);
    ASSERT_TRUE(imageOf(result));
    EXPECT_FLOAT_EQ(imageOf(result)->userInfo.value("verticalAlign").toFloat(), -2.5f);
    // The drawing is 20 x 10 units and comes back with two pixels per unit each way.
    EXPECT_EQ(imageOf(result)->image.size(), QSize(40, 20));
}

TEST(NoteImagePipeline, FailuresAreAnsweredAndNothingIsCached) {
    QTemporaryDir files;
    QTemporaryDir cache;
    const QString junk = writeFile(files, "junk.png", "not an image at all");
    // Three ways to fail: no such file, bytes that do not decode, and a scheme the loader does not
    // fetch. Names under .invalid are reserved and never resolve.
    const QUrl urls[] = {QUrl::fromLocalFile(files.filePath("missing.png")), QUrl::fromLocalFile(junk),
                         QUrl("ftp://example.invalid/a.png")};
    auto pipeline = pipelineIn(cache.path());
    for (const QUrl& url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        const NoteImageRequest request = NoteImageRequest::inNote(url);
        const Result result = await(*pipeline, request);
        // The failure arrives as an answer with a text, so a caller waiting for the callback is
        // not left hanging.
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_FALSE(std::get<QString>(result).isEmpty());
        EXPECT_FALSE(pipeline->cachedImage(request));
        EXPECT_FALSE(QFile::exists(pipeline->diskCache()->filePath(request.imageKey())));
    }
}

// A note may name any path: a device that never ends, a FIFO no one writes to,
// a file past the bound. Each is refused at once, and nothing is read into memory.
TEST(NoteImagePipeline, DevicesFifosAndHugeFilesAreRefusedWithoutReading) {
    QTemporaryDir files;
    const QString fifo = files.filePath("fifo.png");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so the kind
    // of file has to be known before it is opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = files.filePath("huge.png");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte above 64 MiB: 67,108,865 bytes.
        ASSERT_TRUE(file.resize(qint64(64) * 1024 * 1024 + 1)); // sparse: no disk used
    }
    // The last entry is a folder, which exists but is no picture either.
    const QString paths[] = {QStringLiteral("/dev/zero"), fifo, huge, files.path()};
    // The loader is used without a pipeline, so the refusal is its own and not a later decoding
    // error.
    NoteDefaultDataLoader loader;
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        std::optional<NoteDataLoader::Result> answer;
        loader.load(QUrl::fromLocalFile(path), [&](const NoteDataLoader::Result& r) { answer = r; });
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 20000));
        ASSERT_TRUE(std::holds_alternative<QString>(*answer));
        // The text starts with the path, so the message tells which file was refused.
        EXPECT_TRUE(std::get<QString>(*answer).startsWith(path));
    }
}

// A picture's size is read from its header: one past the pixel bound is
// decoded scaled down where its format scales while decoding (a few kilobytes
// of PNG can claim a 130 MB canvas, a phone photo has 48 megapixels), and is
// not decoded where it cannot; a 24-megapixel photo is decoded whole.
TEST(NoteImagePipeline, PicturesPastThePixelBoundAreScaledOrRefused) {
    const auto encoded = [](int width, int height, const char* format) {
        // One bit per pixel keeps the test small: 6000 x 4000 takes 3 MB here, where 32-bit pixels
        // would take 96 MB.
        QImage image(width, height, QImage::Format_Mono);
        image.fill(0);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    enum Outcome { whole, scaled, refused };
    // The bound is 6000 x 4000 = 24,000,000 pixels, and a picture exactly on it stays whole. 12000
    // x 2001 is 24,012,000, just past it, so the product counts and not either side. 5700 x 5700
    // is 32,490,000: scaled as PNG but refused as BMP.
    const struct {
        int width, height;
        const char* format;
        Outcome outcome;
    } cases[] = {
        {6000, 4000, "PNG", whole},  {5700, 5700, "PNG", scaled},  {12000, 2001, "PNG", scaled},
        {8000, 6000, "JPG", scaled}, {5700, 5700, "BMP", refused},
    };
    const qint64 bound = qint64(6000) * 4000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.format);
        const auto picture = decodeNoteImage(encoded(c.width, c.height, c.format));
        // An ASSERT, because the lines below look into the picture and may only do so when there
        // is one.
        ASSERT_EQ(bool(picture), c.outcome != refused);
        if (c.outcome == whole) {
            EXPECT_EQ(picture->image.size(), QSize(c.width, c.height));
        } else if (c.outcome == scaled) {
            const QSize size = picture->image.size();
            const qint64 pixels = qint64(size.width()) * size.height();
            EXPECT_LE(pixels, bound);
            // The lower limit of 23,760,000 pixels makes sure no more is scaled away than needed;
            // a tiny picture would also meet the upper bound.
            EXPECT_GT(pixels, bound * 99 / 100);
            // Both sides are rounded to whole pixels, so the proportions can be off by a little.
            EXPECT_NEAR(double(size.width()) / size.height(), double(c.width) / c.height, 0.01);
        }
    }
}

// A server announcing more than an image's bound is cut off, not read to the end.
TEST(NoteImagePipeline, AWebImagePastTheBoundIsCutOff) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Only 4096 bytes follow the announced 100,000,000,000 and the connection stays open.
            // An answer in time therefore has to come from the announced length, not from the end
            // of the data.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n" + QByteArray(4096, 'x'));
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    NoteDefaultDataLoader loader;
    std::optional<NoteDataLoader::Result> answer;
    loader.load(QUrl(QStringLiteral("http://127.0.0.1:%1/endless.png").arg(server.serverPort())),
                [&](const NoteDataLoader::Result& r) { answer = r; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 20000));
    ASSERT_TRUE(std::holds_alternative<QString>(*answer));
    EXPECT_TRUE(std::get<QString>(*answer).contains(QStringLiteral("larger than")));
}

TEST(NoteImagePipeline, DamagedCacheFilesAreLoadedAgainFromTheSource) {
    QTemporaryDir files;
    QTemporaryDir cache;
    const QString path = writeImage(files, "a.png", QSize(30, 30), Qt::red, "PNG");
    const NoteImageRequest request = NoteImageRequest::inNote(QUrl::fromLocalFile(path));
    auto pipeline = pipelineIn(cache.path());
    ASSERT_TRUE(imageOf(await(*pipeline, request)));
    // Both entries are spoiled. With only the picture damaged, the kept source bytes could still
    // give the answer without going back to the file.
    pipeline->diskCache()->store(request.imageKey(), "garbage");
    pipeline->diskCache()->store(request.dataKey(), "garbage");
    // Storing over an existing key replaces its file. Hidden files are counted too, so a temporary
    // file left behind would show.
    EXPECT_TRUE(QDir(cache.path()).entryList(QDir::Files | QDir::Hidden).size() == 2); // no leftovers
    // A new pipeline is needed because the first still holds the picture in memory and would not
    // look at the disk.
    auto reopened = pipelineIn(cache.path());
    const Result result = await(*reopened, request);
    ASSERT_TRUE(imageOf(result));
    EXPECT_EQ(imageOf(result)->image.size(), QSize(30, 30));
    // The reload also repaired the cache: the entry under the data key decodes again.
    EXPECT_TRUE(decodeNoteImage(*reopened->diskCache()->data(request.dataKey())));
}

TEST(NoteImagePipeline, ACacheOverItsLimitKeepsWhatWasWrittenLast) {
    QTemporaryDir cache;
    NoteImageDiskCache disk(cache.path());
    // The ten files are written within moments of each other, so their times are set by hand, one
    // second apart and all in the past, to give the sweep a definite order.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-100);
    for (int i = 0; i < 10; ++i) {
        disk.store(QString::number(i), QByteArray(1000, 'x'));
        QFile file(disk.filePath(QString::number(i)));
        file.open(QIODevice::ReadWrite);
        file.setFileTime(start.addSecs(i), QFileDevice::FileModificationTime);
    }
    disk.sweep(20000);
    EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files).size(), 10); // under the limit: nothing goes
    // Ten entries make 10,000 bytes against a limit of 5000. The sweep does not stop as soon as it
    // is under: four entries would fit with 4000 bytes, yet only 7, 8 and 9 stay. The spare room
    // means the next few writes do not call for another sweep.
    disk.sweep(5000);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(disk.data(QString::number(i)).has_value(), i >= 7) << i;
}

TEST(NoteImagePipeline, ACancelledLoadNeverAnswers) {
    QTemporaryDir files;
    // An empty folder name means no disk cache, so diskCache() is null and must not be used in
    // this test.
    auto pipeline = pipelineIn(QString());
    EXPECT_FALSE(pipeline->diskCache());
    const QString path = writeImage(files, "a.png", QSize(8, 8), Qt::green, "PNG");
    bool answered = false;
    auto task = pipeline->loadImage(NoteImageRequest::inNote(QUrl::fromLocalFile(path)),
                                    [&](const Result&) { answered = true; });
    // The cancel follows at once, before await below gives the load a chance to deliver its
    // answer.
    task->cancel();
    // Without a disk cache the pipeline still loads; the same load, started
    // later, answers after the cancelled one would have.
    EXPECT_TRUE(imageOf(await(*pipeline, NoteImageRequest::inNote(QUrl::fromLocalFile(path)))));
    EXPECT_FALSE(answered);
}

TEST(NoteImagePipeline, TheMemoryCacheKeepsWhatFitsItsCost) {
    QTemporaryDir files;
    const QString small = writeImage(files, "small.png", QSize(10, 10), Qt::red, "PNG");
    const QString big = writeImage(files, "big.png", QSize(200, 200), Qt::red, "PNG");
    // The limit is 51,200 bytes, and the missing disk cache leaves memory as the only place a
    // picture can stay.
    NoteImagePipeline pipeline({std::make_shared<NoteDefaultDataLoader>(), nullptr, 50 * 1024});
    const auto smallRequest = NoteImageRequest::inNote(QUrl::fromLocalFile(small));
    const auto bigRequest = NoteImageRequest::inNote(QUrl::fromLocalFile(big));
    ASSERT_TRUE(imageOf(await(pipeline, smallRequest)));
    // The big picture is still delivered although it is too large to keep, and it does not push
    // out the small one, which takes 10 x 10 x 4 = 400 bytes.
    ASSERT_TRUE(imageOf(await(pipeline, bigRequest)));
    EXPECT_TRUE(pipeline.cachedImage(smallRequest));
    EXPECT_FALSE(pipeline.cachedImage(bigRequest)); // 160,000 bytes of pixels
}

TEST(NoteImagePipeline, WebImagesLoadOverHttpAndComeFromTheCacheAfter) {
    QByteArray png;
    {
        // The inner block ends the buffer before the bytes are handed to the server.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        image.save(&buffer, "PNG");
    }
    TinyHttpServer server({{"/img.png", png}});
    QTemporaryDir cache;
    auto pipeline = pipelineIn(cache.path());
    const Result result = await(*pipeline, NoteImageRequest::inNote(server.url("/img.png")));
    ASSERT_TRUE(imageOf(result)) << std::get<QString>(result).toStdString();
    EXPECT_EQ(imageOf(result)->image.size(), QSize(30, 20));
    EXPECT_EQ(server.requests, 1);

    auto reopened = pipelineIn(cache.path());
    // A thumbnail has an image key of its own that was never stored, so it is made from the bytes
    // kept under the data key. The count staying at 1 shows that the server was not asked again.
    EXPECT_TRUE(imageOf(await(*reopened, NoteImageRequest::thumbnail(server.url("/img.png")))));
    EXPECT_EQ(server.requests, 1);

    const Result missing = await(*pipeline, NoteImageRequest::inNote(server.url("/gone.png")));
    EXPECT_TRUE(std::holds_alternative<QString>(missing));
    // The body sent with the 404 must not be stored as the picture's data, or later loads would
    // find it and not ask the server. Nothing in this address needs escaping, so its plain text
    // equals the data key.
    EXPECT_FALSE(QFile::exists(pipeline->diskCache()->filePath(server.url("/gone.png").toString())));
}

TEST(NoteImagePipeline, FormulasAreTypesetOnceAndReopenFromTheDisk) {
    QTemporaryDir cache;
    // Decoded, the query asks for \frac{a}{b} at size 16, inline, in the colour #333.
    const QUrl url("math://tex/?input=%5Cfrac%7Ba%7D%7Bb%7D&em=16.00&inline=true&color=%23333");
    const NoteImageRequest request = NoteImageRequest::inNote(url);
    {
        auto pipeline = pipelineIn(cache.path());
        const Result result = await(*pipeline, request);
        ASSERT_TRUE(imageOf(result)) << std::get<QString>(result).toStdString();
        // A fraction reaches below the line of text, so its alignment is negative.
        EXPECT_LT(imageOf(result)->userInfo.value("verticalAlign").toFloat(), 0.0f);
        // The cell lowers the formula by the alignment the decoder read.
        ImageAttachmentCell cell(url, 20);
        cell.setLoadedImage(imageOf(result)->image, imageOf(result)->userInfo);
        EXPECT_LT(cell.verticalOffset, 0.0);
        // For a formula the data key holds the typeset SVG and the image key the SVGPDF made from
        // it, so neither has to be typeset again.
        EXPECT_TRUE(pipeline->diskCache()->data(request.dataKey())->contains("<svg"));
        EXPECT_TRUE(SVGPDF::isSVGPDF(*pipeline->diskCache()->data(request.imageKey())));
    }
    // A bridge whose bundle cannot load: the reopened note must not need it.
    QTemporaryDir scripts;
    // Declared before the pipeline whose loader keeps a pointer to it, so it is destroyed after
    // that pipeline.
    NoteJSBridge broken(scripts.filePath("none.js"));
    NoteImagePipeline reopened(
        {std::make_shared<MathJaxDataLoader>(std::make_shared<NoteDefaultDataLoader>(), &broken),
         NoteImageDiskCache::create(cache.path())});
    ASSERT_TRUE(imageOf(await(reopened, request)));
    // A formula that is not in the cache does need the bridge and fails. That proves the answer
    // just before came from the disk.
    const Result failed = await(reopened, NoteImageRequest::inNote(QUrl("math://tex/?input=y")));
    EXPECT_TRUE(std::holds_alternative<QString>(failed));
}

TEST(NoteImagePipeline, AChangedAttachmentIsLoadedAgainAndOtherRenditionsStay) {
    QTemporaryDir files;
    QTemporaryDir cache;
    const QString path = writeImage(files, "a.png", QSize(300, 200), Qt::red, "PNG");
    const QUrl url = QUrl::fromLocalFile(path);
    auto pipeline = pipelineIn(cache.path());
    // The same file cropped at 3 : 1 has its own image key, beside the note and thumbnail forms.
    const NoteImageRequest other{url, {NoteImageProcessing{3}}};
    for (const auto& request : {NoteImageRequest::inNote(url), NoteImageRequest::thumbnail(url), other})
        ASSERT_TRUE(imageOf(await(*pipeline, request)));

    writeImage(files, "a.png", QSize(300, 200), Qt::blue, "PNG");
    // Called directly, so this test covers what is dropped and does not wait for a file system
    // event.
    NoteAttachmentWatchers::dropStaleImages(*pipeline, {path});
    NoteImageDiskCache* disk = pipeline->diskCache();
    for (const auto& request : {NoteImageRequest::inNote(url), NoteImageRequest::thumbnail(url)}) {
        EXPECT_FALSE(pipeline->cachedImage(request));
        EXPECT_FALSE(QFile::exists(disk->filePath(request.imageKey())));
    }
    // The source bytes have to go as well; otherwise the next load would build the old red picture
    // again from the cache.
    EXPECT_FALSE(QFile::exists(disk->filePath(url.toString(QUrl::FullyEncoded))));
    // Only the note and thumbnail forms are dropped by key. A rendition with another setting stays
    // in memory and on disk.
    EXPECT_TRUE(pipeline->cachedImage(other));
    EXPECT_TRUE(QFile::exists(disk->filePath(other.imageKey())));
    const Result fresh = await(*pipeline, NoteImageRequest::inNote(url));
    ASSERT_TRUE(imageOf(fresh));
    // PNG loses nothing, so one pixel can be compared exactly.
    EXPECT_EQ(imageOf(fresh)->image.pixelColor(1, 1), QColor(Qt::blue));
}

TEST(NoteImagePipeline, TheFolderWatcherDropsWhatTheNotePipelineHoldsOfAChangedFile) {
    QTemporaryDir home;
    // Set before note() is asked for, so that the shared pipeline keeps its files in the temporary
    // folder and not in the user's own cache.
    qputenv("XDG_CACHE_HOME", home.path().toUtf8());
    QTemporaryDir files;
    const QString path = writeImage(files, "w.png", QSize(20, 20), Qt::red, "PNG");
    NoteAttachmentWatchers::watch(files.path());
    // The same folder with a slash at the end; watching it a second time must do no harm, and
    // isWatched accepts that spelling too.
    NoteAttachmentWatchers::watch(files.path() + "/");
    EXPECT_TRUE(NoteAttachmentWatchers::isWatched(files.path() + "/"));
    NoteImagePipeline& pipeline = NoteImagePipeline::note();
    ASSERT_TRUE(pipeline.diskCache());
    const NoteImageRequest request = NoteImageRequest::inNote(QUrl::fromLocalFile(path));
    // The watcher started on the main queue before this load's answer came.
    ASSERT_TRUE(imageOf(await(pipeline, request)));
    // Nothing here calls dropStaleImages: the picture has to vanish from memory because the
    // watcher noticed the write, within ten seconds.
    writeImage(files, "w.png", QSize(20, 20), Qt::blue, "PNG");
    EXPECT_TRUE(test::waitUntil([&] { return !pipeline.cachedImage(request); }, 10000));
    const Result fresh = await(pipeline, request);
    ASSERT_TRUE(imageOf(fresh));
    EXPECT_EQ(imageOf(fresh)->image.pixelColor(1, 1), QColor(Qt::blue));
}

TEST(NoteImagePipeline, CellsGetTheirImagesOrThePlaceholder) {
    QTemporaryDir files;
    const QString path = writeImage(files, "wide.png", QSize(1400, 100), Qt::red, "PNG");
    auto pipeline = pipelineIn(QString());
    NoteImageCellLoader loader(*pipeline);
    // The loader fills the cell it is given, so the results are read from the cell and not from
    // the callback.
    auto cell = std::make_shared<ImageAttachmentCell>(QUrl::fromLocalFile(path), 20);
    int changes = 0;
    // False means that the picture was not in memory: the cell is filled later, and the callback
    // then runs once.
    EXPECT_FALSE(loader.load(cell, [&] { ++changes; }));
    ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));
    EXPECT_EQ(cell->image.size(), QSize(700, 100)); // cropped as notes show it

    auto again = std::make_shared<ImageAttachmentCell>(QUrl::fromLocalFile(path), 20);
    // True means that the cell is already filled on return. No callback is needed, so a null one
    // is accepted.
    EXPECT_TRUE(loader.load(again, nullptr)); // from memory, at once
    EXPECT_EQ(again->image.size(), QSize(700, 100));

    auto missing = std::make_shared<ImageAttachmentCell>(QUrl::fromLocalFile(files.filePath("no.png")), 20);
    // A failed load calls back as well, so the view can redraw with the placeholder.
    loader.load(missing, [&] { ++changes; });
    ASSERT_TRUE(test::waitUntil([&] { return changes == 2; }));
    EXPECT_EQ(missing->image, ImageAttachmentCell::invalidImage());

    // A cell gone, or a load cancelled, before the answer: nobody is called.
    const QString other = writeImage(files, "other.png", QSize(10, 10), Qt::red, "PNG");
    auto gone = std::make_shared<ImageAttachmentCell>(QUrl::fromLocalFile(other), 20);
    loader.load(gone, [&] { ++changes; });
    // The loader does not keep the cell alive: once the last owner lets go, the answer has nowhere
    // to go and the callback stays silent.
    gone.reset();
    auto cancelled = std::make_shared<ImageAttachmentCell>(QUrl::fromLocalFile(files.filePath("c.png")), 20);
    loader.load(cancelled, [&] { ++changes; });
    // Stops the loads still under way, and it comes before the event loop has had a chance to
    // deliver their answers.
    loader.cancelAll();
    // Loading the same picture directly gives the earlier loads time to answer, so the unchanged
    // count of 2 means that they stayed silent and not that they were late.
    ASSERT_TRUE(imageOf(await(*pipeline, NoteImageRequest::inNote(QUrl::fromLocalFile(other)))));
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace lv

// A test window that draws what note cells show, light and dark, through the
// real pipeline, script bridge and highlighter: formulas, PNG, JPEG, WebP and
// SVG images, an animated GIF (two pictures a few ticks apart), task boxes,
// list markers, a PDF chip and code in three languages. The pictures go into
// the folder given as the first argument.
#include "app/component/noteeditor/CodeHighlighter.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/cache/MathJaxDataLoader.h"
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/component/noteeditor/cells/GifAttachmentCell.h"
#include "app/component/noteeditor/cells/NoteImageCellLoader.h"
#include "app/component/noteeditor/text/CellPainting.h"
#include "app/component/noteeditor/text/NoteFileIconCache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QWidget>

#include <gif_lib.h>

namespace {

using namespace lv;

// giflib calls this for each piece of output. UserData is the pointer passed to EGifOpen, here the
// byte array in ballGif, and returning the full length tells the library that everything was
// written.
int writeToBuffer(GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), length);
    return length;
}

// A ball crossing a 120 × 60 field, 12 frames of 0.1 s.
QByteArray ballGif() {
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, writeToBuffer, &error);
    // True selects GIF89a, the version that has the graphics control extension used for the frame
    // delays.
    EGifSetGifVersion(gif, true);
    // giflib wants a colour map whose size is a power of two, so there are four entries although
    // the frames use only indexes 0 to 2: field, ball and the band at the bottom.
    const GifColorType colors[4] = {{240, 240, 250}, {220, 60, 40}, {40, 90, 200}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(gif, 120, 60, 2, 0, map);
    std::vector<GifPixelType> line(120);
    for (int f = 0; f < 12; ++f) {
        // The delay counts hundredths of a second, so 10 is 0.1 s. Frames need no disposal because
        // each one repaints the whole field.
        GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        // The extension applies to the image that follows it, so it has to be written before that
        // frame's descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, extension)), extension);
        EGifPutImageDesc(gif, 0, 0, 120, 60, false, nullptr);
        // The centre moves 9 pixels a frame, from 10 to 10 + 11 * 9 = 109. The ball reaches 9
        // pixels to either side, columns 1 to 118 over the whole run, and so stays inside the 120.
        const int cx = 10 + f * 9;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 120; ++x)
                line[size_t(x)] = (x - cx) * (x - cx) + (y - 30) * (y - 30) < 100 ? 1 : (y > 50 ? 2 : 0);
            EGifPutLine(gif, line.data(), 120);
        }
    }
    // Closing writes the trailer and frees the GIF handle, so the bytes are complete only from
    // here on. The colour map is freed separately because giflib made its own copy for the screen
    // descriptor.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return bytes;
}

// Writes the format's name across a gradient, so that each picture in the gallery shows which
// decoder it came through.
QString writeSample(const QTemporaryDir& dir, const QString& name, const char* format, QColor color) {
    QImage image(360, 120, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 360, 120);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, color.darker(300));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(QFont("DejaVu Sans", 20, QFont::Bold));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::fromLatin1(format));
    // The painter must let go of the image before it is saved.
    painter.end();
    const QString path = dir.filePath(name);
    image.save(path, format);
    return path;
}

// Draws all samples in one column and serves as the host of its GIF cell. No layout is kept: each
// paint walks down from the top with a running y, so a cell whose size changes when its image
// arrives simply moves what is below it at the next paint.
class Board : public QWidget, public GifCellHost {
public:
    Board(NoteImagePipeline& pipeline, CodeHighlighter& highlighter, std::shared_ptr<GifManager> gifs,
          bool dark)
        : pipeline_(pipeline), highlighter_(highlighter), loader_(pipeline), gifs_(std::move(gifs)),
          dark_(dark) {}

    std::vector<std::shared_ptr<ImageAttachmentCell>> images;
    std::unique_ptr<GifAttachmentCell> gif;
    std::vector<std::pair<QString, QString>> code; // language, text
    QUrl pdf;

    // The whole widget counts as visible, and both kinds of invalidation repaint all of it,
    // whatever the range. That is enough because paintEvent works out every position anew.
    QRectF visibleRect() const override { return QRectF(rect()); }
    void invalidateLayout(CMRange) override { update(); }
    void invalidateDisplay(CMRange) override { update(); }

    void loadAll() {
        for (const auto& cell : images)
            loader_.load(cell, [this] { update(); });
    }
    // A cell whose image cannot be loaded stays null, so this remains false and main's wait runs
    // out. With no cells at all it is true.
    bool allLoaded() const {
        return std::all_of(images.begin(), images.end(), [](const auto& c) { return !c->image.isNull(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor background = dark_ ? QColor(0x1e, 0x1f, 0x22) : QColor(Qt::white);
        const QColor text = dark_ ? QColor(0xdd, 0xdd, 0xdd) : QColor(0x22, 0x22, 0x22);
        painter.fillRect(rect(), background);
        painter.setPen(text);
        QFont font("DejaVu Sans", 11);
        painter.setFont(font);
        // Leaves 10 points at each side: main's width of 420 gives 400.
        const double container = width() - 20;
        double y = 10;
        // Tasks and list markers in a 30-point gutter.
        TaskAttachmentCell task;
        task.gutterWidth = 30;
        task.style = dark_ ? EditorStyle::Task{QColor(0x2b, 0x2d, 0x31), QColor(0x77, 0x77, 0x77), Qt::white,
                                               QColor(0x3d, 0x7c, 0xf0), QColor(0x3d, 0x7c, 0xf0)}
                           : EditorStyle::Task{Qt::white, QColor(0x99, 0x99, 0x99), Qt::white,
                                               QColor(0x2f, 0x6f, 0xe4), QColor(0x2f, 0x6f, 0xe4)};
        // Called on each paint with the style just chosen, before the boxes are drawn, since the
        // light and dark boards use different tick colours.
        CellPainting::updateTickImage(task.style);
        ListAttachmentCell list;
        list.gutterWidth = 30;
        list.color = text;
        list.gutterFont = font;
        const QFontMetricsF metrics(font);
        // Rows 0 and 1 are task boxes, the second one ticked; rows 2 and 3 are a bullet and a
        // numbered marker. Four rows of 22 and the gap after them bring y from 10 to 104.
        for (int i = 0; i < 4; ++i) {
            const QRectF line(10, y, container, 22);
            const QRectF cellFrame(10, y, 30, 22);
            // The 16 matches the baseline offset of the text drawn beside it, so change the two
            // together.
            const CellPainting::LineContext context{line, 16, 0, font};
            if (i < 2)
                CellPainting::drawTaskBox(&painter, task, cellFrame, context, QVariant(i == 1));
            else
                CellPainting::drawListMarker(&painter, list,
                                             i == 2 ? QStringLiteral("*") : QStringLiteral("12."), cellFrame,
                                             context, true);
            painter.drawText(QPointF(46, y + 16),
                             QStringList{"an open task", "a finished task", "a bullet", "item twelve"}[i]);
            y += 22;
        }
        y += 6;
        for (const auto& cell : images) {
            // The frame is computed for a line at the top and then moved down to y, so only its
            // size and horizontal place come from the cell. The width passed in is widened by two
            // gutters: a gutterWidth of 10 would make 420 of the 400 points.
            QRectF frame =
                cell->cellFrame(QRectF(10, 0, container, 20), container + 2 * cell->gutterWidth, 1);
            frame.moveTop(y);
            cell->draw(&painter, frame, cell->verticalCenter ? std::optional(frame) : std::nullopt);
            y += frame.height() + 8;
        }
        if (gif) {
            QRectF frame = gif->cellFrame(QRectF(10, 0, container, 20), container, 1);
            frame.moveTop(y);
            gif->draw(&painter, frame);
            y += frame.height() + 8;
        }
        FileAttachmentCell chip(
            pdf, dark_ ? EditorStyle::File{6, 1, QColor(0x55, 0x55, 0x55), QColor(0x2b, 0x2d, 0x31), text}
                       : EditorStyle::File{6, 1, QColor(0xcc, 0xcc, 0xcc), QColor(0xf5, 0xf5, 0xf5), text},
            icons_);
        CellPainting::drawFileChip(&painter, chip, QRectF(10, y, 180, 58), font);
        y += 66;
        QFont mono("DejaVu Sans Mono", 10);
        painter.setFont(mono);
        const QFontMetricsF monoMetrics(mono);
        for (const auto& [language, source] : code) {
            // The first lookup may come back before the colours are ready. The callback then asks
            // for a repaint, which looks the same source up again.
            const CodeHighlighter::Lookup lookup =
                highlighter_.highlight(source, language, [this] { update(); });
            // One line more than there are line breaks, plus 6 points above and 6 below: a source
            // with one break gets two lines and 12 points.
            const QRectF block(10, y, container, monoMetrics.lineSpacing() * (source.count(u'\n') + 1) + 12);
            painter.fillRect(block, lookup.highlight.base.background.value_or(background));
            // Each character takes the colour of the innermost run over it.
            std::vector<QColor> colors(size_t(source.size()), lookup.highlight.base.color.value_or(text));
            // A later run overwrites an earlier one, so the innermost colour wins only if outer
            // runs come first in the list. Runs without a colour leave what is beneath them, and
            // the inner loop stops at the end of the source should a run reach past it.
            for (const auto& run : lookup.highlight.runs)
                if (run.style.color)
                    for (qsizetype i = run.start; i < run.start + run.length && i < source.size(); ++i)
                        colors[size_t(i)] = *run.style.color;
            double x = block.left() + 6;
            double baseline = block.top() + 6 + monoMetrics.ascent();
            // The index counts line breaks too, which keeps it in step with the colours.
            // Characters are drawn one at a time, each moved on by its own advance, because
            // neighbours may differ in colour.
            for (qsizetype i = 0; i < source.size(); ++i) {
                if (source[i] == u'\n') {
                    x = block.left() + 6;
                    baseline += monoMetrics.lineSpacing();
                    continue;
                }
                painter.setPen(colors[size_t(i)]);
                painter.drawText(QPointF(x, baseline), QString(source[i]));
                x += monoMetrics.horizontalAdvance(source[i]);
            }
            y += block.height() + 6;
        }
    }

private:
    // The pipeline and the highlighter are held by reference and must outlive the board; main
    // declares both before it.
    NoteImagePipeline& pipeline_;
    CodeHighlighter& highlighter_;
    NoteImageCellLoader loader_;
    std::shared_ptr<GifManager> gifs_;
    std::shared_ptr<NoteFileIconCache> icons_ = std::make_shared<NoteFileIconCache>();
    bool dark_;
};

// Runs the event loop in slices of up to 20 ms, so loads, timers and repaints go on while it
// waits. The condition is tested again at the end, so success right at the deadline still counts.
// With a condition that is always false it serves as a pause, and its result is ignored.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // Declared before the pipeline, so both folders are removed after it is gone. A new cache
    // folder for each run means no picture comes from an earlier run's disk cache.
    QTemporaryDir files;
    QTemporaryDir cache;
    NoteImagePipeline pipeline(
        {std::make_shared<MathJaxDataLoader>(std::make_shared<NoteDefaultDataLoader>()),
         NoteImageDiskCache::create(cache.path())});
    CodeHighlighter highlighter(nullptr, NoteExportResources::shared().shippedCodeCSS);
    highlighter.setTheme(QStringLiteral("tomorrow"));
    QFile svg(files.filePath("shape.svg"));
    svg.open(QIODevice::WriteOnly);
    svg.write(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="60"><rect x="2" y="2" width="156" )"
        R"(height="56" rx="12" fill="#6a5acd"/><circle cx="30" cy="30" r="18" fill="#ffd700"/></svg>)");
    svg.close();
    QFile gifFile(files.filePath("ball.gif"));
    gifFile.open(QIODevice::WriteOnly);
    gifFile.write(ballGif());
    gifFile.close();
    {
        // The inner block matters: at its end the painter goes first, which finishes the page, and
        // then the writer, so the PDF is complete before a board refers to it.
        QPdfWriter writer(files.filePath("Report on the note image pipeline.pdf"));
        QPainter painter(&writer);
        painter.drawText(100, 100, "A report");
    }
    const QStringList sources = {writeSample(files, "photo.png", "PNG", QColor(0x2e, 0x8b, 0x57)),
                                 writeSample(files, "photo.jpg", "JPEG", QColor(0xcd, 0x5c, 0x5c)),
                                 writeSample(files, "photo.webp", "WEBP", QColor(0x46, 0x82, 0xb4)),
                                 svg.fileName()};
    for (const bool dark : {false, true}) {
        // Each appearance gets its own GIF manager and board, while the pipeline and the
        // highlighter are shared by both passes. The text colour is part of a formula's request,
        // so the dark board asks for its formulas anew.
        auto gifs = GifManager::create(pipeline);
        Board board(pipeline, highlighter, gifs, dark);
        const QString color = dark ? QStringLiteral("#dddddd") : QStringLiteral("#222222");
        for (const QString& tex :
             {QStringLiteral("e^{i\\pi} + 1 = 0"), QStringLiteral("\\int_0^1 x^2\\,dx = \\frac{1}{3}")})
            board.images.push_back(std::make_shared<ImageAttachmentCell>(
                MathImageRequest::url(tex, false, 15, color), 10, true));
        for (const QString& path : sources)
            board.images.push_back(std::make_shared<ImageAttachmentCell>(QUrl::fromLocalFile(path), 10));
        // The board outlives the cell; the cell holds it weakly, as a view.
        const std::shared_ptr<GifCellHost> host(&board, [](GifCellHost*) {});
        board.gif = std::make_unique<GifAttachmentCell>(QUrl::fromLocalFile(gifFile.fileName()), gifs,
                                                        CMRange{0, 1}, host, 10);
        board.pdf = QUrl::fromLocalFile(files.filePath("Report on the note image pipeline.pdf"));
        board.code = {{"python", "def mean(xs):\n    return sum(xs) / len(xs)  # plain"},
                      {"cpp", "int main() {\n    return std::puts(\"hello\") < 0;\n}"},
                      {"javascript", "const twice = (x) => x * 2; // arrow"}};
        board.resize(420, 1040);
        board.show();
        board.loadAll();
        // Allows a minute for all images, formulas included; if one is still missing, the program
        // returns 1 and takes no pictures of this board.
        if (!waitFor([&] { return board.allLoaded(); }, 60000))
            return 1;
        waitFor([] { return false; }, 1500); // highlighted code and the first GIF ticks
        // The pictures are about 350 ms apart. At 0.1 s a frame the ball moves on by some three
        // frames, or 27 pixels, well short of the 1.2 s after which the animation repeats, so the
        // two should differ.
        for (const char* moment : {"a", "b"}) {
            board.grab().save(
                QStringLiteral("%1/cells-%2-%3.png").arg(folder, dark ? "dark" : "light", moment));
            waitFor([] { return false; }, 350);
        }
    }
    return 0;
}

// The zoom view's rules and inputs, and the image previewer over real files.
#include "app/component/cocoa/PreviewPanel.h"
#include "app/previewer/ContentCenteredScrollView.h"
#include "app/previewer/ImagePreviewer.h"
#include "app/previewer/QuickLookPreviewer.h"
#include "app/previewer/SVGPreviewer.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace lv {
namespace {

bool waitUntil(const std::function<bool()>& condition) {
    // Up to 500 turns of 10 ms, about five seconds, with the event loop running in each so that
    // paints, animations and results from workers can arrive.
    for (int i = 0; i < 500 && !condition(); ++i)
        QTest::qWait(10);
    return condition();
}

// A shown view of 400 × 300 with content of 200 × 100, so at factor 1 the content is smaller than
// the view in both directions.
class ZoomView : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(400, 300);
        content = new QWidget;
        view.installContent(content);
        view.setNaturalContentSize({200, 100});
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Set after the window is shown, so each test starts from a factor of 1 whatever showing
        // and resizing did to the zoom.
        view.setZoomFactor(1.0);
    }
    ContentCenteredScrollView view;
    QWidget* content = nullptr;
};

TEST_F(ZoomView, ClampsFitsAndSteps) {
    struct Case {
        double set;
        double expected;
    };
    // Factors are held between 0.1 and 4: 10 becomes 4, 0.05 becomes 0.1, and the limit itself
    // passes unchanged.
    for (const Case& c : std::vector<Case>{{10, 4.0}, {0.05, 0.1}, {2.5, 2.5}, {0.1, 0.1}}) {
        view.setZoomFactor(c.set);
        EXPECT_DOUBLE_EQ(view.zoomFactor(), c.expected) << c.set;
    }
    // A negative factor is not clamped to 0.1 but switches to fit mode. The factor reported then
    // is the one worked out from the viewport, not the -1.
    view.setZoomFactor(-1);
    EXPECT_TRUE(view.isFitting());
    const QSize port = view.viewport()->size();
    EXPECT_DOUBLE_EQ(view.zoomFactor(), ContentCenteredScrollView::fitFactor({200, 100}, QSizeF(port)));
    view.zoomIn();
    EXPECT_FALSE(view.isFitting());

    // So close to the limit that a full step would pass it: the step must stop at the limit, going
    // up and going down.
    view.setZoomFactor(3.95);
    view.zoomIn();
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 4.0);
    view.setZoomFactor(0.15);
    view.zoomOut();
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 0.1);
    // The smart zoom goes from 1 to 2 and 3, then back to 2. The new factor is reported at once,
    // while the content's size follows in the animation waited for below.
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{{1, 2}, {2, 3}, {3, 2}}) {
        view.setZoomFactor(from);
        view.smartMagnify({50, 50});
        EXPECT_DOUBLE_EQ(view.zoomFactor(), to) << from;
    }
    // The animation reaches the new size.
    ASSERT_TRUE(waitUntil([&] { return !view.isAnimating(); }));
    // The last round ended at factor 2, so the content of 200 × 100 measures 400 × 200.
    EXPECT_EQ(content->size(), QSize(400, 200));

    // Nothing to fit: zoom and mode stay.
    view.setZoomFactor(1.5);
    // An empty size has no fitting factor, as it would mean dividing by zero, so the request to
    // fit must change nothing.
    view.setNaturalContentSize({0, 0});
    view.zoomToFit(false);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 1.5);
    EXPECT_FALSE(view.isFitting());
}

TEST_F(ZoomView, WheelStepsStayWithinALimit) {
    struct Case {
        QPoint pixel;
        QPoint angle;
        double expected;
    };
    // A pixel delta wins over the angle: in the first row 12 pixels give 0.05, where the angle
    // alone would give 0.08. A notch of 120 gives 0.08, half a notch 0.04, and ten notches still
    // 0.08. In the last row 24 pixels at the same rate would be 0.1 and are cut to 0.08.
    const std::vector<Case> cases{
        {{0, 12}, {0, 120}, 0.05}, {{0, 1000}, {0, 120}, 0.08}, {{}, {0, 120}, 0.08},
        {{}, {0, -1200}, -0.08},   {{}, {0, 60}, 0.04},         {{0, -24}, {}, -0.1 + 0.02},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ContentCenteredScrollView::wheelZoomDelta(c.pixel, c.angle),
                    std::clamp(c.expected, -0.08, 0.08), 1e-9);
}

TEST_F(ZoomView, SmallContentStaysCentredWhileResized) {
    EXPECT_EQ(content->geometry().center(), view.viewport()->rect().center());
    view.resize(600, 500);
    // The window system may apply the resize later, so the centre is compared only after the
    // viewport has grown.
    ASSERT_TRUE(waitUntil([&] { return view.viewport()->width() > 500; }));
    EXPECT_EQ(content->geometry().center(), view.viewport()->rect().center());
    // Fit mode refits on a resize; after a zoom in it does not.
    view.zoomToFit(false);
    const double fitted = view.zoomFactor();
    // Half the width is left, so the old factor no longer fits. The view must find a new one by
    // itself and still be in fit mode.
    view.resize(300, 300);
    ASSERT_TRUE(waitUntil([&] { return view.zoomFactor() != fitted; }));
    EXPECT_TRUE(view.isFitting());
}

TEST_F(ZoomView, CtrlWheelZoomsAboutThePointer) {
    view.setZoomFactor(2.0); // 400 x 200 in a viewport about 400 x 300
    const QPoint pointer(100, 120);
    const QPoint before = pointer - content->pos();
    // The share of the content's width to the left of the pointer must survive the zoom. With the
    // left edge at 0 and a width of 400 it is 0.25; at 416 wide that point lies 104 in, so the
    // content has to move to -4.
    const double ratioX = double(before.x()) / content->width();
    QTest::keyPress(view.windowHandle(), Qt::Key_Control, Qt::ControlModifier);
    // The wheel event carries Ctrl itself, but the test also waits until the platform reports the
    // key as held, so that both sources agree.
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier; }));
    QWheelEvent wheel(QPointF(pointer), view.viewport()->mapToGlobal(QPointF(pointer)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    QTest::keyRelease(view.windowHandle(), Qt::Key_Control);
    // One notch of 120 without a pixel delta adds 0.08 to the factor of 2.
    EXPECT_NEAR(view.zoomFactor(), 2.08, 1e-9);
    const QPoint after = pointer - content->pos();
    // The tolerance of 0.01 is about four pixels at this width, enough for positions rounded to
    // whole pixels.
    EXPECT_NEAR(double(after.x()) / content->width(), ratioX, 0.01);

    // Without Ctrl the wheel scrolls.
    ASSERT_TRUE(waitUntil([] { return !(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier); }));
    // At factor 4 the content is 400 high in a viewport of about 300, which gives the scroll bar
    // somewhere to go.
    view.setZoomFactor(4.0);
    const int scrolled = view.verticalScrollBar()->value();
    QWheelEvent plain(QPointF(pointer), view.viewport()->mapToGlobal(QPointF(pointer)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &plain);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 4.0);
    EXPECT_GT(view.verticalScrollBar()->value(), scrolled);
}

class ImagePreviewerTest : public ::testing::Test {
protected:
    QString image(const QString& name, QSize size) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        img.save(path);
        return path;
    }
    std::optional<bool> view(FilePreviewController& p, const QString& path,
                             std::optional<QByteArray> state = std::nullopt) {
        // Stays empty if no completion comes in time, so comparing the result with true or false
        // also fails for a load that never ended.
        std::optional<bool> shown;
        // The type given is the same for text and SVG files too; which previewer is tested depends
        // on the object passed in, not on this.
        p.viewFile(QUrl::fromLocalFile(path), "public.png", state, [&](bool ok) { shown = ok; });
        waitUntil([&] { return shown.has_value(); });
        return shown;
    }
    QTemporaryDir dir;
};

TEST_F(ImagePreviewerTest, FitsLargeImagesAndRestoresItsState) {
    ImagePreviewer previewer;
    previewer.view()->resize(400, 300);
    previewer.view()->show();
    using State = FilePreviewController::GenericState;

    EXPECT_EQ(view(previewer, image("big.png", {1600, 1200})), true);
    EXPECT_TRUE(previewer.scrollView()->isFitting());
    // While fitting, the state holds -1 instead of the current factor, so a restored image fits
    // again in a view of another size. One zoom step turns it into a real factor.
    EXPECT_EQ(State::decoded(previewer.previewState())->zoomFactor, -1);
    previewer.zoomIn();
    EXPECT_GT(State::decoded(previewer.previewState())->zoomFactor, 0);

    const QString small = image("small.png", {100, 80});
    EXPECT_EQ(view(previewer, small), true);
    // An image smaller than the view opens at its own size, and the zoom used on the image before
    // it is not carried over.
    EXPECT_DOUBLE_EQ(previewer.scrollView()->zoomFactor(), 1.0);

    // At 2.5 the image is 4000 × 3000, far larger than the view, so the scroll values can be
    // restored exactly.
    EXPECT_EQ(view(previewer, dir.filePath("big.png"), State{40, 30, 2.5}.encoded()), true);
    const auto restored = State::decoded(previewer.previewState());
    EXPECT_EQ(*restored, (State{40, 30, 2.5}));
    // A state that does not decode opens as without one.
    EXPECT_EQ(view(previewer, dir.filePath("big.png"), QByteArray("{nope")), true);
    EXPECT_TRUE(previewer.scrollView()->isFitting());

    QFile bad(dir.filePath("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not an image");
    bad.close();
    EXPECT_EQ(view(previewer, dir.filePath("bad.png")), false);

    previewer.unload();
    EXPECT_TRUE(previewer.image().isNull());
    // After unloading, the area goes back to 100 × 100 rather than to an empty size.
    EXPECT_EQ(previewer.scrollView()->naturalContentSize(), QSizeF(100, 100));
}

TEST_F(ImagePreviewerTest, AStaleLoadIsDropped) {
    ImagePreviewer previewer;
    previewer.view()->resize(400, 300);
    // The first image has 10,000 times as many pixels as the second, so it is likely to be still
    // decoding when the second is asked for.
    const QString first = image("first.png", {3000, 2000});
    const QString second = image("second.png", {30, 20});
    std::optional<bool> a, b;
    previewer.viewFile(QUrl::fromLocalFile(first), "public.png", std::nullopt, [&](bool ok) { a = ok; });
    previewer.viewFile(QUrl::fromLocalFile(second), "public.png", std::nullopt, [&](bool ok) { b = ok; });
    // Both loads complete. The replaced one reports false instead of staying silent, and its
    // pixels must not overwrite the second image even if they are ready later.
    ASSERT_TRUE(waitUntil([&] { return a && b; }));
    EXPECT_FALSE(*a);
    EXPECT_TRUE(*b);
    EXPECT_EQ(previewer.image().size(), QSize(30, 20));
}

TEST_F(ImagePreviewerTest, SvgParsesOnAWorkerAndFailsOnBadFiles) {
    SVGPreviewer previewer;
    previewer.view()->resize(400, 300);
    previewer.view()->show();
    using State = FilePreviewController::GenericState;
    const auto write = [&](const QString& name, const QByteArray& text) {
        // The file is closed when this local goes out of scope, so its text is on disk before a
        // previewer opens the path.
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return dir.filePath(name);
    };
    const QString good = write("shape.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 400">
<rect x="20" y="20" width="760" height="360" rx="40" fill="#3a7bd5"/>
<circle cx="400" cy="200" r="120" fill="#ffd200"/></svg>)");
    EXPECT_EQ(view(previewer, good), true);
    EXPECT_TRUE(previewer.hasDrawing());
    // The drawing's size comes from its viewBox, 800 × 400, which is larger than the view, so it
    // opens fitted.
    EXPECT_EQ(State::decoded(previewer.previewState())->zoomFactor, -1);
    // The drawing is rendered on a worker once the view asks for it, and again at a new zoom.
    previewer.view()->repaint();
    ASSERT_TRUE(waitUntil([&] { return previewer.isDrawn(); }));
    previewer.scrollView()->setZoomFactor(2);
    // repaint() paints before it returns and no events run before the next check, so finished work
    // from the worker cannot slip in between.
    previewer.view()->repaint();
    EXPECT_FALSE(previewer.isDrawn()); // the paint did not render it itself: the window stays free
    ASSERT_TRUE(waitUntil([&] { return previewer.isDrawn(); }));
    EXPECT_EQ(previewer.scrollView()->content()->size(), QSize(1600, 800));
    EXPECT_EQ(view(previewer, good, State{10, 5, 1.5}.encoded()), true);
    EXPECT_EQ(*State::decoded(previewer.previewState()), (State{10, 5, 1.5}));
    if (const QString shots = qEnvironmentVariable("LV_SCREENSHOT_DIR"); !shots.isEmpty()) {
        previewer.scrollView()->zoomToFit(false);
        previewer.view()->repaint();
        ASSERT_TRUE(waitUntil([&] { return previewer.isDrawn(); }));
        previewer.view()->grab().save(shots + "/svg-fitted.png");
    }
    EXPECT_EQ(view(previewer, write("bad.svg", "<svg><unclosed")), false);
    // An empty file must fail like a broken one and not count as an empty drawing.
    EXPECT_EQ(view(previewer, write("empty.svg", "")), false);

    // A parse replaced by the next file is dropped.
    std::optional<bool> a, b;
    // The same path is loaded twice, so the previewer cannot tell the stale result by its file; it
    // has to know which request the result belongs to.
    previewer.viewFile(QUrl::fromLocalFile(good), "public.svg-image", std::nullopt, [&](bool ok) { a = ok; });
    previewer.unload();
    previewer.viewFile(QUrl::fromLocalFile(good), "public.svg-image", std::nullopt, [&](bool ok) { b = ok; });
    ASSERT_TRUE(waitUntil([&] { return a && b; }));
    EXPECT_FALSE(*a);
    EXPECT_TRUE(*b);
    previewer.unload();
    EXPECT_FALSE(previewer.hasDrawing());
}

TEST_F(ImagePreviewerTest, LooksFittedAndAt250Percent) {
    // Without this variable the test only makes sure that the previewer can be drawn fitted and at
    // 2.5; with it, both pictures are saved for a person to look at.
    const QString shots = qEnvironmentVariable("LV_SCREENSHOT_DIR");
    ImagePreviewer previewer;
    previewer.view()->resize(480, 360);
    previewer.view()->show();
    QImage img(1200, 800, QImage::Format_RGB32);
    QPainter painter(&img);
    QLinearGradient gradient(0, 0, 1200, 800);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(img.rect(), gradient);
    painter.setPen(QPen(Qt::white, 8));
    // A white line every 100 pixels makes scale and position readable in the saved pictures.
    for (int x = 0; x < 1200; x += 100)
        painter.drawLine(x, 0, x, 800);
    painter.end();
    const QString path = dir.filePath("photo.png");
    img.save(path);
    ASSERT_EQ(view(previewer, path), true);
    QTest::qWait(20);
    const QImage fitted = previewer.view()->grab().toImage();
    EXPECT_FALSE(fitted.isNull());
    previewer.scrollView()->setZoomFactor(2.5);
    // At 2.5 the image is 3000 × 2000, so this origin lies well inside it.
    previewer.scrollView()->setScrollOrigin({1200, 800});
    QTest::qWait(20);
    const QImage zoomed = previewer.view()->grab().toImage();
    if (!shots.isEmpty()) {
        fitted.save(shots + "/image-fitted.png");
        zoomed.save(shots + "/image-250.png");
    }
}

TEST_F(ImagePreviewerTest, FallbackShowsTextDetailsAndMissingFiles) {
    QuickLookPreviewer previewer;
    previewer.view()->resize(400, 300);
    previewer.view()->show();
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return dir.filePath(name);
    };
    // A text file: its first 256 KB, and never false.
    QByteArray big(QuickLookPreviewer::textLimit + 100, 'a');
    big.prepend("first line\n");
    EXPECT_EQ(view(previewer, write("notes.txt", big)), true);
    // The load may complete before the text is there, so the text is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return !previewer.shownText().isEmpty(); }));
    EXPECT_TRUE(previewer.shownText().startsWith("first line"));
    EXPECT_EQ(previewer.shownText().size(), QuickLookPreviewer::textLimit);
    EXPECT_TRUE(previewer.shownDetails().contains("KiB") || previewer.shownDetails().contains("KB"))
        << previewer.shownDetails().toStdString();

    // A missing file still counts as shown: its name and a note take the place of the details, and
    // the text of the file before must be gone.
    EXPECT_EQ(view(previewer, dir.filePath("gone.docx")), true);
    EXPECT_EQ(previewer.shownName(), "gone.docx");
    EXPECT_EQ(previewer.shownDetails(), "File not found");
    EXPECT_TRUE(previewer.shownText().isEmpty());

    // Ten zero bytes are not taken for text, so just the name and details are shown.
    EXPECT_EQ(view(previewer, write("data.bin", QByteArray(10, '\0'))), true);
    EXPECT_TRUE(previewer.shownText().isEmpty());
    previewer.unload();
    EXPECT_TRUE(previewer.shownName().isEmpty());
    EXPECT_TRUE(previewer.shownDetails().isEmpty());

    // The preview window gets this view for files it does not draw itself.
    QuickLookPreviewer::installPreviewPanelHook();
    QWidget* forText = PreviewPanel::previewer()(QUrl::fromLocalFile(dir.filePath("notes.txt")));
    ASSERT_NE(forText, nullptr);
    // The hook makes a new widget with no parent, which the caller has to delete.
    delete forText;
    // For an image the hook returns null, which leaves the drawing to the preview window.
    EXPECT_EQ(PreviewPanel::previewer()(QUrl::fromLocalFile(image("pic.png", {10, 10}))), nullptr);
    // The hook is shared by the whole process, so it is cleared for the tests that follow.
    PreviewPanel::previewer() = nullptr;
}

} // namespace
} // namespace lv

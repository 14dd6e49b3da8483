/*
 * Checks how a file's name and presence lead to a preview kind, what stands in for a kind without
 * a factory, and how the plain previewer treats PDF pages that arrive late. The path runs from
 * typeIdentifier, which gives a type or nothing, through kindFor, which weighs path and type, to
 * make, which builds the previewer. Looked-up types and factories outlast a single call, so later
 * calls see what earlier ones left.
 */
#include "app/previewer/FilePreviewers.h"
#include "app/previewer/QuickLookPreviewer.h"
#include "app/util/tests/AppTestSupport.h"

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv::test {
namespace {

TEST(FilePreviewersTest, TheKindFollowsTheExtensionsType) {
    app();
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool present;
        std::optional<PreviewerKind> kind; // none: no type at all
    };
    // gone.pdf has a type but no file behind it, so it falls back to quickLook. blob.zzqx still
    // gets a type from its odd extension, while README has no extension and gets none.
    const std::vector<Case> cases{
        {"paper.pdf", true, PreviewerKind::pdf},
        {"PAPER.PDF", true, PreviewerKind::pdf},
        {"figure.svg", true, PreviewerKind::svg},
        {"photo.png", true, PreviewerKind::image},
        {"photo.jpeg", true, PreviewerKind::image},
        {"song.mp3", true, PreviewerKind::audio},
        {"talk.mp4", true, PreviewerKind::movie},
        {"notes.txt", true, PreviewerKind::quickLook},
        {"blob.zzqx", true, PreviewerKind::quickLook},
        {"gone.pdf", false, PreviewerKind::quickLook},
        {"README", true, std::nullopt},
    };
    // Twice: the second round answers from what the first one looked up.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            const QString path = dir.filePath(QString::fromLatin1(c.name));
            if (c.present) {
                // Opening for writing creates an empty file, so the kind can't come from the
                // contents.
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
            const auto type = FilePreviewers::typeIdentifier(path);
            // Fatal, because *c.kind below may be read only when both sides have a value.
            ASSERT_EQ(type.has_value(), c.kind.has_value()) << c.name;
            if (type) {
                EXPECT_EQ(FilePreviewers::kindFor(path, *type), *c.kind) << c.name << " " << type->toStdString();
            }
        }
    // A file that comes and goes changes its kind; its type stays.
    const QString path = dir.filePath(QStringLiteral("later.pdf"));
    // One path goes from absent to present to absent: presence has to be looked up on each call,
    // even when the type is already known.
    EXPECT_EQ(FilePreviewers::kindFor(path, *FilePreviewers::typeIdentifier(path)), PreviewerKind::quickLook);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(FilePreviewers::kindFor(path, *FilePreviewers::typeIdentifier(path)), PreviewerKind::pdf);
    ASSERT_TRUE(f.remove());
    EXPECT_EQ(FilePreviewers::kindFor(path, *FilePreviewers::typeIdentifier(path)), PreviewerKind::quickLook);
}

TEST(FilePreviewersTest, AKindWithoutFactoryIsShownPlainly) {
    app();
    // factory() gives the stored entry itself, so assigning an empty one takes the image factory
    // away for the calls that follow.
    FilePreviewers::factory(PreviewerKind::image) = {};
    EXPECT_EQ(FilePreviewers::effectiveKind(PreviewerKind::image), PreviewerKind::quickLook);
    auto previewer = FilePreviewers::make(PreviewerKind::image);
    ASSERT_TRUE(dynamic_cast<QuickLookPreviewer*>(previewer.get()));
    // The plain previewer: shown at once, no state, nothing supported.
    bool shown = false;
    // No event loop turns here, so the callback has to run before viewFile returns. The state
    // handed in, "kept", is dropped: previewState stays empty.
    previewer->viewFile(QUrl::fromLocalFile(QStringLiteral("/tmp/x.png")), QStringLiteral("image/png"),
                        QByteArray("kept"), [&](bool ok) { shown = ok; });
    EXPECT_TRUE(shown);
    EXPECT_EQ(dynamic_cast<QuickLookPreviewer*>(previewer.get())->shownName(), QStringLiteral("x.png"));
    EXPECT_FALSE(previewer->previewState());
    EXPECT_FALSE(previewer->supportsZoom() || previewer->supportsSidebar() || previewer->supportsEditMode());
    EXPECT_FALSE(previewer->sidebarVisible() || previewer->inEditMode());
    // hide and show keep the view's place.
    previewer->hide();
    EXPECT_TRUE(previewer->view()->sizePolicy().retainSizeWhenHidden());
    EXPECT_FALSE(previewer->isContentShown());
    previewer->show();
    EXPECT_TRUE(previewer->isContentShown());
}

// The plain previewer draws a PDF's first page off the interface thread; a
// page arriving after another file was asked for is dropped, and a file that
// is no PDF keeps its icon.
TEST(FilePreviewersTest, APdfShowsItsFirstPageWhileItIsTheFileShown) {
    app();
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
    {
        // The painter is destroyed before the writer, which finishes the PDF; the block ends both
        // before the file is read.
        QPdfWriter writer(pdf);
        QPainter p(&writer);
        // Blank paper would be white, so a black centre pixel proves that the page's content was
        // drawn.
        p.fillRect(QRect(0, 0, writer.width(), writer.height()), Qt::black);
    }
    const QString broken = dir.filePath(QStringLiteral("broken.pdf"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a pdf\n");
    }
    QuickLookPreviewer previewer;
    // True only if the callback ran with true inside viewFile. It writes to a local, so it must
    // not come later.
    const auto view = [&](const QString& path, const QString& type) {
        bool shown = false;
        previewer.viewFile(QUrl::fromLocalFile(path), type, std::nullopt, [&](bool ok) { shown = ok; });
        return shown;
    };
    // Shown at once by name; the page follows.
    EXPECT_TRUE(view(pdf, QStringLiteral("application/pdf")));
    EXPECT_EQ(previewer.shownName(), QStringLiteral("page.pdf"));
    // The page arrives while this macro keeps the event loop turning.
    QTRY_VERIFY_WITH_TIMEOUT(!previewer.shownPage().isNull(), 30000);
    const QImage page = previewer.shownPage();
    EXPECT_EQ(QColor(page.pixel(page.width() / 2, page.height() / 2)), QColor(Qt::black));

    // Another file asked for before the page came: its page never shows.
    EXPECT_TRUE(view(pdf, QStringLiteral("application/pdf")));
    EXPECT_TRUE(view(dir.filePath(QStringLiteral("x.png")), QStringLiteral("image/png")));
    EXPECT_TRUE(previewer.shownPage().isNull());
    // That nothing arrives can't be polled for, so a fixed wait gives the abandoned page time to
    // come in.
    QTest::qWait(1500);
    EXPECT_TRUE(previewer.shownPage().isNull());
    EXPECT_EQ(previewer.shownName(), QStringLiteral("x.png"));

    // Unloaded while drawing: nothing shows afterwards.
    EXPECT_TRUE(view(pdf, QStringLiteral("application/pdf")));
    previewer.unload();
    QTest::qWait(1500);
    EXPECT_TRUE(previewer.shownPage().isNull());

    // No PDF inside: the icon stays.
    EXPECT_TRUE(view(broken, QStringLiteral("application/pdf")));
    QTest::qWait(1500);
    EXPECT_TRUE(previewer.shownPage().isNull());
    EXPECT_EQ(previewer.shownName(), QStringLiteral("broken.pdf"));
}

TEST(FilePreviewersTest, GenericStateNeedsAllThreeNumbers) {
    struct Case {
        const char* name;
        std::optional<QByteArray> data;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"none", std::nullopt, false},
        {"not JSON", QByteArray("zoom"), false},
        {"a key missing", QByteArray(R"({"scrollX":1,"scrollY":2})"), false},
        {"a string", QByteArray(R"({"scrollX":1,"scrollY":2,"zoomFactor":"3"})"), false},
        {"complete, any order", QByteArray(R"({"zoomFactor":3,"scrollY":2,"scrollX":1})"), true},
    };
    for (const Case& c : cases) {
        const auto state = FilePreviewController::GenericState::decoded(c.data);
        EXPECT_EQ(state.has_value(), c.decodes) << c.name;
        if (state) {
            // The values land as scrollX, scrollY, zoomFactor, whatever their order in the JSON.
            EXPECT_EQ(*state, (FilePreviewController::GenericState{1, 2, 3}));
        }
    }
    // These numbers are exact in binary, so equality needs no tolerance; the negative one shows
    // that nothing is clamped at zero.
    const FilePreviewController::GenericState round{4.5, -1, 0.25};
    EXPECT_EQ(FilePreviewController::GenericState::decoded(round.encoded()), round);
}

} // namespace
} // namespace lv::test

/*
 * Checks how dragged data becomes drop records, and how the held modifier keys choose the
 * operation. Each case fills a real QMimeData, passes it to the record builder and compares the
 * list that comes back, including its order. The cases together fix which format wins when a drag
 * offers several, and where a record's extension and name come from. The remaining tests cover the
 * operation codes and what a plain target accepts.
 */
#include "app/component/declarative/EnhancedDropTarget.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace lv {
namespace {

using DropData = EnhancedDropTarget::DropData;

// The default of 4 by 3 is what the expected "4x3" refers to. The unequal sides would expose
// swapped width and height.
QByteArray encodedImage(const char* format, int w = 4, int h = 3) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The kind selects which field of a record must be set and how value is read. Anything other than
// "file" or "image" is checked as text, so "txt", "html" and "rtf" are told apart by ext and by
// the text itself.
struct Expected {
    QString kind; // "file", "image", "txt", "html", "rtf"
    QString ext;
    std::optional<QString> name;
    QString value; // file path, text, or "WxH" for images
};

void expectRecords(const QList<DropData>& records, const QList<Expected>& expected, const char* name) {
    // A failed ASSERT leaves this helper but not the calling test, so the remaining cases still
    // run. It also keeps the loop from indexing past the end of expected.
    ASSERT_EQ(records.size(), expected.size()) << name;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const DropData& r = records[i];
        const Expected& e = expected[i];
        EXPECT_EQ(r.ext(), e.ext) << name << " #" << i;
        EXPECT_EQ(r.name(), e.name) << name << " #" << i;
        EXPECT_FALSE(r.filePromise()) << name;
        if (e.kind == QStringLiteral("file")) {
            ASSERT_TRUE(r.url()) << name;
            EXPECT_EQ(r.url()->toLocalFile(), e.value) << name;
            // A record carries exactly one kind of content, so each branch also checks that the
            // other two are absent.
            EXPECT_FALSE(r.text() || r.image()) << name;
        } else if (e.kind == QStringLiteral("image")) {
            ASSERT_TRUE(r.image()) << name;
            // Compares the decoded size and not the bytes or pixels, which also suits a lossy
            // format such as JPEG.
            const QImage image = r.decodedImage();
            EXPECT_EQ(QStringLiteral("%1x%2").arg(image.width()).arg(image.height()), e.value) << name;
            EXPECT_FALSE(r.text() || r.url()) << name;
        } else {
            ASSERT_TRUE(r.text()) << name;
            EXPECT_EQ(*r.text(), e.value) << name;
            EXPECT_FALSE(r.image() || r.url()) << name;
        }
    }
}

TEST(DropRecords, FromRealMimeData) {
    // The files themselves are never created; the directory just provides valid absolute paths.
    // "README" has no suffix, so its extension is expected to be empty.
    QTemporaryDir dir;
    const QStringList files = {dir.filePath(QStringLiteral("paper.pdf")), dir.filePath(QStringLiteral("notes.md")),
                               dir.filePath(QStringLiteral("README"))};
    QList<QUrl> fileUrls;
    for (const QString& f : files)
        fileUrls << QUrl::fromLocalFile(f);
    const QUrl webImage(QStringLiteral("https://example.org/pics/cat.jpeg"));

    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        QList<Expected> expected;
    };
    // The lambdas capture the local addresses and paths by reference, so the table must not
    // outlive this test's variables. Read together, the cases show the precedence: local files
    // come before text, images before a web address and its text, and HTML before plain text.
    const QList<Case> cases = {
        {"files with their paths as text, as file managers send them",
         [&](QMimeData& m) {
             m.setUrls(fileUrls);
             m.setText(files.join(QLatin1Char('\n')));
         },
         {{"file", "pdf", std::nullopt, files[0]},
          {"file", "md", std::nullopt, files[1]},
          {"file", "", std::nullopt, files[2]}}},
        {"local and web addresses: only the local files",
         [&](QMimeData& m) { m.setUrls({webImage, fileUrls[0]}); },
         {{"file", "pdf", std::nullopt, files[0]}}},
        {"image with its address", [&](QMimeData& m) {
             // The extension comes from the format of the data and the name from the address: PNG
             // bytes with cat.jpeg give "png" and "cat".
             m.setData(QStringLiteral("image/png"), encodedImage("PNG"));
             m.setUrls({webImage});
             m.setText(webImage.toString());
         },
         {{"image", "png", QStringLiteral("cat"), "4x3"}}},
        {"image without an address", [&](QMimeData& m) { m.setData(QStringLiteral("image/jpeg"), encodedImage("JPEG")); },
         {{"image", "jpeg", std::nullopt, "4x3"}}},
        {"generic image takes the address's extension",
         [&](QMimeData& m) {
             QImage image(5, 2, QImage::Format_RGB32);
             image.fill(Qt::blue);
             // Image data set this way has no encoded format of its own, so the extension falls
             // back to that of the address, here "jpeg", and to "png" when there is no address.
             m.setImageData(image);
             m.setUrls({webImage});
         },
         {{"image", "jpeg", QStringLiteral("cat"), "5x2"}}},
        {"generic image without an address is a png",
         [&](QMimeData& m) {
             QImage image(2, 2, QImage::Format_RGB32);
             image.fill(Qt::blue);
             m.setImageData(image);
         },
         {{"image", "png", std::nullopt, "2x2"}}},
        {"image bytes that make no image", [&](QMimeData& m) { m.setData(QStringLiteral("image/png"), "not a png"); }, {}},
        {"bad address data alone", [&](QMimeData& m) { m.setData(QStringLiteral("text/uri-list"), "\xff\xfe::%%zz\r\n"); },
         {}},
        {"bad address data with text", [&](QMimeData& m) {
             // An unusable address must not swallow the drag: the text offered beside it still
             // becomes a record.
             m.setData(QStringLiteral("text/uri-list"), "::not a url");
             m.setText(QStringLiteral("hello"));
         },
         {{"txt", "txt", std::nullopt, "hello"}}},
        {"empty drag", [](QMimeData&) {}, {}},
        {"html wins over text", [](QMimeData& m) {
             m.setHtml(QStringLiteral("<b>bold</b>"));
             m.setText(QStringLiteral("bold"));
         },
         {{"html", "html", std::nullopt, "<b>bold</b>"}}},
        {"rtf", [](QMimeData& m) { m.setData(QStringLiteral("text/rtf"), "{\\rtf1 hi}"); },
         {{"rtf", "rtf", std::nullopt, "{\\rtf1 hi}"}}},
        {"plain text", [](QMimeData& m) { m.setText(QStringLiteral("a quote\nin two lines")); },
         {{"txt", "txt", std::nullopt, "a quote\nin two lines"}}},
        {"a web link is its text", [&](QMimeData& m) {
             // A web address is not a local file and comes with no image data here, although it
             // ends in .jpeg, so the text is what remains.
             m.setUrls({webImage});
             m.setText(webImage.toString());
         },
         {{"txt", "txt", std::nullopt, webImage.toString()}}},
    };
    for (const auto& c : cases) {
        // A new object for each case, so formats set by one case cannot leak into the next.
        QMimeData mime;
        c.fill(mime);
        expectRecords(EnhancedDropTarget::records(&mime), c.expected, c.name);
    }
    EXPECT_TRUE(EnhancedDropTarget::records(nullptr).isEmpty());
}

TEST(DropRecords, OperationRule) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        DragOperation operation;
        Qt::DropAction qt;
    };
    // Control means copy, Control with Shift means link, and everything else here means move; Alt
    // changes nothing. A move is still reported to Qt as a copy, because a drag source that is
    // told of a move may delete its original.
    const Case cases[] = {
        {Qt::NoModifier, DragOperation::move, Qt::CopyAction},
        {Qt::ControlModifier, DragOperation::copy, Qt::CopyAction},
        {Qt::ControlModifier | Qt::ShiftModifier, DragOperation::link, Qt::LinkAction},
        {Qt::ShiftModifier, DragOperation::move, Qt::CopyAction},
        {Qt::AltModifier, DragOperation::move, Qt::CopyAction},
        {Qt::MetaModifier, DragOperation::move, Qt::CopyAction},
        {Qt::ControlModifier | Qt::AltModifier, DragOperation::copy, Qt::CopyAction},
    };
    for (const auto& c : cases) {
        EnhancedDropTarget::DropInfo info;
        info.modifiers = c.modifiers;
        const DragOperation op = EnhancedDropTarget::dragOperation(info);
        EXPECT_EQ(op, c.operation) << c.modifiers.toInt();
        EXPECT_EQ(EnhancedDropTarget::qtDropAction(op), c.qt) << c.modifiers.toInt();
    }
    // The codes the asset operations take.
    EXPECT_EQ(static_cast<int>(DragOperation::none), 0);
    EXPECT_EQ(static_cast<int>(DragOperation::copy), 1);
    EXPECT_EQ(static_cast<int>(DragOperation::link), 2);
    EXPECT_EQ(static_cast<int>(DragOperation::move), 16);
    EXPECT_EQ(EnhancedDropTarget::qtDropAction(DragOperation::none), Qt::IgnoreAction);
}

TEST(DropRecords, BaseTargetTakesEveryDropAndAcceptsFilesTextAndImages) {
    EnhancedDropTarget target;
    QMimeData empty;
    EnhancedDropTarget::DropInfo info;
    // The info holds just a pointer, so the mime data has to live until performDrop() has
    // returned.
    info.mimeData = &empty;
    EXPECT_TRUE(target.performDrop(info)); // no records still asks the hook
    const QStringList types = target.acceptedTypes();
    // The last type is the one Qt uses for images set with setImageData(), so drags without
    // encoded image bytes are accepted too.
    for (const char* t : {"text/uri-list", "text/html", "text/plain", "image/png", "application/x-qt-image"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(t))) << t;
}

} // namespace
} // namespace lv

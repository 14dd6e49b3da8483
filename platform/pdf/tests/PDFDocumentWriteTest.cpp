#include "platform/pdf/PDFAnnotation.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/pdf/PDFPage.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <utime.h>

namespace lv::pdf {
namespace {

using testing::makePdf;

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Annotation types of page 0 as a reader of the file finds them.
QStringList typesIn(const QString& path) {
    PDFDocument document;
    if (!document.load(path))
        return {QStringLiteral("unreadable")};
    QStringList out;
    for (const PDFAnnotation& annotation : document.page(0)->annotations())
        out << annotation.type().value_or(QString());
    return out;
}

// Another program's copy of the file with a square added on page 0.
QByteArray withOthersSquare(const QString& path) {
    PDFDocument other;
    EXPECT_TRUE(other.load(path));
    other.page(0)->addAnnotation(QStringLiteral("Square"), QRectF(300, 300, 40, 40));
    return other.data().value_or(QByteArray());
}

struct ChangeCase {
    const char* name;
    std::function<void(const QString& path)> change;
};

// A file another program changed while ours was open is never written over:
// the write fails saying so, the other program's change stays, and a copy
// elsewhere still takes our edits.
TEST(PDFDocumentWrite, AFileChangedByAnotherProgramIsNotWrittenOver) {
    const ChangeCase cases[] = {
        {"rewritten in place", [](const QString& path) { putBytes(path, withOthersSquare(path)); }},
        {"replaced through a rename",
         [](const QString& path) {
             const QString temp = path + QStringLiteral(".new");
             putBytes(temp, withOthersSquare(path));
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(temp, path));
         }},
        {"same size, a later time",
         [](const QString& path) {
             QByteArray bytes = bytesOf(path);
             const qsizetype at = bytes.indexOf("Page text 1");
             ASSERT_GE(at, 0);
             bytes[at + 10] = '9';
             putBytes(path, bytes);
             struct stat status {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
             const struct utimbuf later { status.st_atime, status.st_mtime + 5 };
             ::utime(QFile::encodeName(path).constData(), &later);
         }},
        {"deleted", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.pdf"));
        makePdf(path, 2);
        PDFDocument ours;
        ASSERT_TRUE(ours.load(path));
        ours.page(0)->addAnnotation(QStringLiteral("Highlight"), QRectF(72, 695, 100, 25));
        c.change(path);
        const QByteArray theirs = bytesOf(path);
        QString error;
        EXPECT_FALSE(ours.write(path, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("changed by another program"))) << error.toStdString();
        EXPECT_EQ(bytesOf(path), theirs) << "the other program's file is left as it is";
        EXPECT_EQ(QFileInfo::exists(path), !theirs.isEmpty());
        const QString copy = dir.filePath(QStringLiteral("copy.pdf"));
        ASSERT_TRUE(ours.write(copy, &error)) << error.toStdString();
        EXPECT_EQ(typesIn(copy), QStringList{QStringLiteral("Highlight")});
    }
}

// Our own writes, one after another, are not taken for another program's.
TEST(PDFDocumentWrite, OurOwnWritesFollowOneAnother) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.pdf"));
    makePdf(path, 2);
    PDFDocument ours;
    ASSERT_TRUE(ours.load(path));
    QString error;
    for (int i = 0; i < 3; ++i) {
        ours.page(0)->addAnnotation(QStringLiteral("Highlight"), QRectF(72, 695, 100 + i, 25));
        ASSERT_TRUE(ours.write(path, &error)) << i << ": " << error.toStdString();
    }
    EXPECT_EQ(typesIn(path).size(), 3);
    // A change of mode alone (made writable again) is no change of the file.
    ::chmod(QFile::encodeName(path).constData(), 0600);
    ours.page(0)->addAnnotation(QStringLiteral("Underline"), QRectF(72, 695, 100, 25));
    EXPECT_TRUE(ours.write(path, &error)) << error.toStdString();
    EXPECT_EQ(typesIn(path).size(), 4);
}

// A read-only file, or a file in a read-only folder, is not replaced, even by
// a user (root) the mode does not stop: the write fails saying so, the file
// and its mode stay; made writable, the same document is written.
TEST(PDFDocumentWrite, AReadOnlyFileOrFolderIsNotWrittenTo) {
    for (const bool folderToo : {false, true}) {
        SCOPED_TRACE(folderToo ? "read-only folder" : "read-only file");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("papers"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/doc.pdf");
        makePdf(path, 2);
        const QByteArray name = QFile::encodeName(folderToo ? folder : path);
        const mode_t locked = folderToo ? 0555 : 0444, open = folderToo ? 0755 : 0644;
        ASSERT_EQ(::chmod(name.constData(), locked), 0);
        const QByteArray before = bytesOf(path);
        PDFDocument ours;
        ASSERT_TRUE(ours.load(path));
        ours.page(0)->addAnnotation(QStringLiteral("Highlight"), QRectF(72, 695, 100, 25));
        QString error;
        EXPECT_FALSE(ours.write(path, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("read-only"))) << error.toStdString();
        EXPECT_EQ(bytesOf(path), before);
        struct stat status {};
        ASSERT_EQ(::stat(name.constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, locked);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";

        ASSERT_EQ(::chmod(name.constData(), open), 0);
        EXPECT_TRUE(ours.write(path, &error)) << error.toStdString();
        EXPECT_EQ(typesIn(path), QStringList{QStringLiteral("Highlight")});
    }
}

} // namespace
} // namespace lv::pdf

#pragma once

// Shared by the files of the PDF layer; not for its users.

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QByteArray>
#include <QRectF>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Poppler {
class Document;
}

namespace lv::pdf {

// A page's words as the text layer reads them, boxes in page space: the words'
// text one after another, and a box for each of its UTF-16 units.
struct PageText {
    struct Word {
        qsizetype start = 0;
        qsizetype length = 0;
        bool spaceAfter = false;
        // The next word is on the same line.
        bool lineGoesOn = false;
    };
    QString text;
    std::vector<QRectF> boxes;
    // Each character's glyph centre: the letters Poppler spells a ligature
    // with share the whole glyph's, so a mark takes the ligature whole.
    std::vector<QPointF> centres;
    std::vector<Word> words;
    // The page's words folded to lower case without the punctuation around
    // them: whether a word broken at a line end is written whole elsewhere.
    QSet<QString> plainWords;

    QStringView textOf(const Word& word) const { return QStringView(text).mid(word.start, word.length); }
};

struct PDFDocumentState {
    // qpdf's objects and the text layer serve one thread at a time: the reader
    // reads a page's annotations on a worker while its window goes on. Every
    // call of the document, its pages and annotations holds it.
    mutable std::recursive_mutex access;
    std::unique_ptr<QPDF> qpdf;
    // processMemoryFile reads from this buffer for the document's whole life.
    QByteArray data;
    QString path;
    // The user password the file was opened with, for the text layer too.
    QByteArray password;
    // The file at path as it was read, or as our last write left it: a write
    // over a file that no longer matches would drop another program's changes.
    struct FileStamp {
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    std::optional<FileStamp> stamp;
    // The text layer, loaded at first use from the same file or bytes.
    std::mutex textMutex;
    std::unique_ptr<Poppler::Document> text;
    bool textLoaded = false;

    // Read once per page: selections ask for the same page's text many times.
    std::map<int, std::shared_ptr<const PageText>> pageTexts;

    PDFDocumentState();
    ~PDFDocumentState();
    void makeEmpty();
    Poppler::Document* textDocument();
};

} // namespace lv::pdf

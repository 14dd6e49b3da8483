#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

namespace lv::pdf {

class PDFPage;

// A PDF document held as objects (qpdf), loaded from a file or from bytes.
// Subclasses supply the XMP packet written with it (newXMP).
class PDFDocument {
public:
    // An empty document with no pages.
    PDFDocument();
    virtual ~PDFDocument();
    PDFDocument(const PDFDocument&) = delete;
    PDFDocument& operator=(const PDFDocument&) = delete;

    // False, with the document left empty, when the file or bytes are no PDF.
    bool load(const QString& path);
    bool load(const QByteArray& data);
    // A file encrypted with a user password, opened with it.
    bool load(const QString& path, const QByteArray& password);
    // Whether the file is a PDF that opens only with a password.
    static bool needsPassword(const QString& path);

    int pageCount() const;
    // Absent outside 0 ..< pageCount().
    std::optional<PDFPage> page(int index) const;

    // The page count the page tree declares and its first page's crop box and
    // /Rotate, read without loading every page object as pageCount() does;
    // absent when the tree declares no count or has no first page.
    struct FirstPage {
        int pageCount = 0;
        QRectF bounds;
        int rotation = 0;
    };
    std::optional<FirstPage> firstPage() const;

    // The text of every page as the text layer reads it, pages joined by a line
    // feed; absent when the text layer cannot open the document.
    std::optional<QString> string() const;

    // The bytes of the catalog's "Metadata" stream with its filters undone;
    // absent when there is none or its filters are not ones that give plain
    // data back (an image-encoded stream).
    std::optional<QByteArray> metadataStreamData() const;

    // Writes the document to path through a temporary file beside it, synced
    // and renamed over it (the old file's permissions kept). The catalog's
    // "Metadata" stream becomes what newXMP answers, unfiltered; when it
    // answers nothing the stream stays as it was. False with error on failure,
    // the file at path then untouched: among the failures, a file without
    // write permission or bits, and the file this document was read from
    // changed by another program since it was read (or since our last write
    // to it).
    bool write(const QString& path, QString* error = nullptr);

    // The document as write() would put it in a file, without the new
    // metadata; absent when qpdf cannot write it.
    std::optional<QByteArray> data() const;

protected:
    // The packet to write. defaultPacket is the document's current one (empty
    // when it has none). Nothing keeps the current stream.
    virtual std::optional<QByteArray> newXMP(const QByteArray& defaultPacket,
                                             bool preserveExistingXMPMetadata);

private:
    bool adopt(const QString& path, const QByteArray& data, const QByteArray& password = {});
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lv::pdf

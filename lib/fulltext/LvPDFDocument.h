#pragma once

#include "platform/pdf/PDFDocument.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

// The PDF reader's document: a PDF with an ordered list of page bookmarks kept
// in the file's XMP packet, in the system previewer's vocabulary
// ("apple-preview") and a PDF SDK's ("pspdf") at once, so a reader of either
// finds them. Main thread only.
class LvPDFDocument : public QObject, public pdf::PDFDocument {
    Q_OBJECT
public:
    struct Bookmark {
        int pageIndex = 0;
        QString title;
        QString uuid;
        friend bool operator==(const Bookmark&, const Bookmark&) = default;
    };

    // An empty document; no bookmarks are read.
    LvPDFDocument();
    ~LvPDFDocument() override;
    // Absent when the file or bytes are no PDF. A packet that cannot be read
    // only costs the bookmarks.
    static std::unique_ptr<LvPDFDocument> fromFile(const QString& path);
    // An encrypted file, opened with its user password.
    static std::unique_ptr<LvPDFDocument> fromFile(const QString& path, const QByteArray& password);
    static std::unique_ptr<LvPDFDocument> fromData(const QByteArray& data);

    const std::vector<Bookmark>& bookmarks() const { return bookmarks_; }
    // Adds a bookmark for the page unless it has one.
    bool addBookmark(int pageIndex);
    // The row-taking calls refuse a row outside the list (false, nothing changes).
    bool updateBookmark(int row, const QString& title);
    bool moveRow(int from, int to);
    bool removeBookmark(int row);
    bool isPageBookmarked(int pageIndex) const;
    // Whether the bookmarks need writing.
    bool bookmarksChanged() const;

    // Writes the document with its bookmarks to path; on success the written
    // list is the one later changes are measured against.
    bool write(const QString& path, QString* error = nullptr);

    // "Page %d" for the page index, numbering from 1.
    static QString defaultTitle(int pageIndex);

signals:
    void PDFDocumentBookmarkChanged();
    // The annotations of the page changed (added, removed, restyled or re-texted).
    void PDFAnnotationUpdated(int pageIndex);

protected:
    std::optional<QByteArray> newXMP(const QByteArray& defaultPacket,
                                     bool preserveExistingXMPMetadata) override;

private:
    struct Packet;
    void readBookmarks();

    std::vector<Bookmark> bookmarks_;
    QSet<int> bookmarkIndices_;
    std::unique_ptr<Packet> originalBookmarkDocument_;
    std::vector<Bookmark> originalBookmarks_;
};

} // namespace lv

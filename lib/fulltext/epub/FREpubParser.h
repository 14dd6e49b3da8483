#pragma once

#include "lib/fulltext/epub/FRBook.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <string>

typedef struct _xmlNode* xmlNodePtr;

namespace lv {

// The EPUB reader's own errors.
class QuireloError : public std::exception {
public:
    enum class Code {
        invalidImage,
        bookNotAvailable,
        errorInContainer,
        errorInOpf,
        authorNameNotAvailable,
        coverNotAvailable,
        titleNotAvailable,
        fullPathEmpty,
    };

    static QuireloError invalidImage(QString path) {
        return QuireloError(Code::invalidImage, std::move(path));
    }
    static QuireloError bookNotAvailable() { return QuireloError(Code::bookNotAvailable); }
    static QuireloError errorInContainer() { return QuireloError(Code::errorInContainer); }
    static QuireloError errorInOpf() { return QuireloError(Code::errorInOpf); }
    static QuireloError authorNameNotAvailable() { return QuireloError(Code::authorNameNotAvailable); }
    static QuireloError coverNotAvailable() { return QuireloError(Code::coverNotAvailable); }
    static QuireloError titleNotAvailable() { return QuireloError(Code::titleNotAvailable); }
    static QuireloError fullPathEmpty() { return QuireloError(Code::fullPathEmpty); }

    Code code() const { return code_; }
    QString errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    explicit QuireloError(Code code, QString path = {})
        : code_(code), path_(std::move(path)), what_(errorDescription().toStdString()) {}
    Code code_;
    QString path_;
    std::string what_;
};

// Reads one EPUB into a book: unpacks it, reads its container and package
// documents, media overlays and table of contents. A parser reads one book.
class FREpubParser {
public:
    FREpubParser() = default;

    // Unpacks the file into a folder named after it inside unzipTo and reads
    // it. Throws QuireloError, StringError (unpacking, reading, XML).
    FRBook& readEpub(const QUrl& epubUrl, const QUrl& unzipTo);

    FRBook& book() { return book_; }
    const QString& resourcesBasePath() const { return resourcesBasePath_; }

    // The table of contents of the parsed book and its flattened form.
    std::vector<FRTocReferencePtr> findTableOfContents();
    std::vector<FRTocReferencePtr> createFlatTOC() const;

private:
    void readContainer(const QString& bookBasePath);
    void readOpf(const QString& bookBasePath);
    void readMetadata(xmlNodePtr metadata);
    void readSpine(xmlNodePtr spine);
    void readSmilFile(const FRResourcePtr& resource);
    FRTocReferencePtr readTOCReference(xmlNodePtr item, bool isNcx);
    // The absolute path of an href inside the unpacked book, percent-decoded;
    // absent when it cannot be decoded or leaves the unpack folder.
    std::optional<QString> fullPath(const QString& href) const;

    FRBook book_;
    QString resourcesBasePath_;
    QString unpackFolder_;
};

} // namespace lv

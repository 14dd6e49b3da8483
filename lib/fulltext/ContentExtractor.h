#pragma once

#include "lib/store/FTAnnotation.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

typedef struct GumboInternalNode GumboNode;

namespace lv {

class AnyError;

// The text of one attached file for the full-text index and, for a PDF, its
// annotations as index records. The reader is chosen by the file's extension.
class ContentExtractor {
public:
    // Plain-text files of this size or larger are not read.
    static constexpr qint64 maxPlainTextSize = 15728640;
    // The most text one file gives; a longer text is cut here.
    static constexpr qsizetype maxContentLength = 64 * 1024 * 1024;
    // PDF files up to this size are read into memory before parsing.
    static constexpr qint64 maxPdfInMemorySize = 64LL * 1024 * 1024;
    // What "doc" files may cost the child that reads them.
    static constexpr int docReaderTimeoutMS = 60000;
    static constexpr qint64 docReaderMaxOutput = 256LL * 1024 * 1024;
    // The longest one PDF's annotations may take to read; its text is still read.
    static constexpr std::chrono::seconds maxAnnotationReading{30};

    // How a file was read.
    struct Outcome {
        // The extractor, or absent when the file gave no text.
        std::unique_ptr<ContentExtractor> extractor;
        // Set when a reader failed (logged): the file may read well later, so
        // it does not count as read.
        std::optional<QString> error;
    };

    // Reads the file at once. No extractor when a reader throws (the error is
    // logged) or a plain-text file is not read as text.
    static std::unique_ptr<ContentExtractor> create(const QUrl& url);
    static Outcome extract(const QUrl& url);

    const QUrl& url() const { return url_; }
    const QString& content() const { return content_; }
    const std::vector<FTAnnotation>& annotations() const { return annotations_; }

    // The readers' pieces, shared with the tests and benchmarks.
    // The text of an HTML body: block elements and "br" start lines, the
    // whitespace of pre, plaintext, title and textarea kept.
    static QString bodyText(const GumboNode* body);
    // Trimmed; a line break followed by more whitespace becomes one line break.
    static QString cleaned(const QString& text);
    // The cleaned body text of an HTML document, or absent when it has no body.
    static std::optional<QString> htmlBodyText(const QByteArray& html);

private:
    class NodeTraversor;
    class HtmlNodeTraversor;

    explicit ContentExtractor(QUrl url) : url_(std::move(url)) {}
    void read();

    void extractPDF();
    void extractEPUB();
    void extractHTML();
    void extractXML();
    void extractRTF();
    void extractDOC();
    void extractDOCX();
    void extractXLSX();
    void extractPPTX();
    // Absent when the file is too large, empty, or not recognised as text.
    std::optional<QString> readPlainText(const QString& path);

    QUrl url_;
    QString content_;
    std::vector<FTAnnotation> annotations_;
};

} // namespace lv

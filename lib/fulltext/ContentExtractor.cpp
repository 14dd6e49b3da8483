/*
 * Turns one local file into text for the index. The entry point picks a reader by lower-cased
 * extension, and the reader fills the content, and for a PDF the annotations, of a fresh
 * extractor. Readers report failure by throwing; a single handler turns that into an error text,
 * so a half-filled extractor never gets out. Text over the length limit is cut afterwards in one
 * place, whichever reader produced it.
 */
#include "lib/fulltext/ContentExtractor.h"

#include "lib/fulltext/PDFAnnotationParsing.h"
#include "lib/fulltext/RtfReader.h"
#include "lib/fulltext/SpotlightImporterLoader.h"
#include "lib/fulltext/TextEncoding.h"
#include "lib/fulltext/XmlParts.h"
#include "lib/store/AnyError.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/StringError.h"
#include "platform/pdf/PDFDocument.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <libxml/tree.h>

namespace lv {

namespace {

// Call it while the file still holds its error, since the message is taken from there.
[[noreturn]] void readFailed(const QString& path, const QFile& file) {
    throw StringError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
}

// A read that fails part way is an error: the bytes before it would be indexed
// in place of the file's content.
QByteArray readChecked(QFile& file, const QString& path, qint64 most = -1) {
    // A negative limit reads from the current position to the end. The bytes alone cannot show a
    // failure, as a short result may also be a short file, so the error state is checked.
    QByteArray bytes = most < 0 ? file.readAll() : file.read(most);
    if (file.error() != QFileDevice::NoError)
        readFailed(path, file);
    return bytes;
}

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        readFailed(path, file);
    return readChecked(file, path);
}

// Leaf elements each give their text and a line break; text beside child
// elements is not a leaf's.
void appendLeafText(xmlNodePtr element, QString& out) {
    // Recurses one level per level of element nesting. A parent with the text "x" and one child
    // with the text "y" gives just "y" and a line break.
    const auto kids = xml::children(element);
    if (!kids.empty()) {
        for (xmlNodePtr child : kids)
            appendLeafText(child, out);
        return;
    }
    if (const auto text = xml::stringValue(element); text && !text->isEmpty()) {
        out += *text;
        out += u'\n';
    }
}

} // namespace

// Null stands both for a failed reader and for a file not taken as text; callers that must tell
// them apart use extract.
std::unique_ptr<ContentExtractor> ContentExtractor::create(const QUrl& url) {
    return extract(url).extractor;
}

// Ends in one of three ways: an extractor, an error, or neither when the file is not accepted as
// plain text.
ContentExtractor::Outcome ContentExtractor::extract(const QUrl& url) {
    Outcome outcome;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<ContentExtractor> extractor(new ContentExtractor(url));
    try {
        const QString path = url.toLocalFile();
        const QString suffix = QFileInfo(path).suffix();
        const QString ext = suffix.toLower();
        // The order matters: PDF and EPUB go to their own readers first, then an importer may take
        // the file, and the readers further down serve only files for which it gave nothing.
        if (ext == u"pdf") {
            extractor->extractPDF();
        } else if (ext == u"epub") {
            extractor->extractEPUB();
        } else if (auto text = sharedImporterLoader().extractContentAt(url)) {
            logInfo(QStringLiteral("[FTS] Using mdimporter for file: ") + suffix);
            extractor->content_ = *text;
        } else if (ext == u"html" || ext == u"htm" || ext == u"xhtml") {
            extractor->extractHTML();
        } else if (ext == u"rtf") {
            extractor->extractRTF();
        } else if (ext == u"xml") {
            extractor->extractXML();
        } else if (ext == u"doc") {
            extractor->extractDOC();
        } else if (ext == u"docx") {
            extractor->extractDOCX();
        } else if (ext == u"xlsx") {
            extractor->extractXLSX();
        } else if (ext == u"pptx") {
            extractor->extractPPTX();
        } else {
            // Any other extension, or none, is tried as plain text. A refusal is not an error, so
            // the outcome stays empty.
            auto text = extractor->readPlainText(path);
            if (!text)
                return outcome;
            extractor->content_ = std::move(*text);
        }
    } catch (...) {
        // Has to be asked inside the handler, where the exception is still the current one.
        const QString description = AnyError::current().description();
        logError(QStringLiteral("Extractor error: ") + description);
        outcome.error = description;
        return outcome;
    }
    // Counted in UTF-16 units, not bytes: 67,108,864 of them take 128 MiB.
    if (extractor->content_.size() > maxContentLength) {
        logWarn(QStringLiteral("[Extractor] Text cut at %1 characters: ").arg(maxContentLength) +
                url.toLocalFile());
        extractor->content_.truncate(maxContentLength);
    }
    outcome.extractor = std::move(extractor);
    return outcome;
}

void ContentExtractor::extractPDF() {
    const QString path = url_.toLocalFile();
    pdf::PDFDocument document;
    // Both layers read from one copy in memory: the object layer seeks a file
    // for every object it resolves, and a file changed meanwhile cannot give
    // the two layers different bytes. Very large files are read in place.
    const bool inMemory = QFileInfo(path).size() <= maxPdfInMemorySize;
    if (!(inMemory ? document.load(readWholeFile(path)) : document.load(path)))
        throw StringError(QStringLiteral("Invalid pdf document"));
    // A file crafted with hundreds of thousands of marks would hold the index
    // up for hours: past the bound its annotations are skipped, its text kept.
    try {
        // The limit is passed as a point in time on the steady clock, so setting the system clock
        // does not move it. Exceptions other than the timeout go on to extract and fail the file.
        annotations_ =
            getParsedAnnotations(document, std::chrono::steady_clock::now() + maxAnnotationReading);
    } catch (const AnnotationTimeout&) {
        logWarn(QStringLiteral("[Extractor] Annotations skipped after %1 s: ")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(maxAnnotationReading).count()) +
                path);
        annotations_.clear();
    }
    // A PDF without text still succeeds, with empty content, so its annotations are kept.
    content_ = document.string().value_or(QString());
}

void ContentExtractor::extractHTML() {
    const QByteArray bytes = readWholeFile(url_.toLocalFile());
    auto text = htmlBodyText(bytes);
    if (!text)
        throw StringError(QStringLiteral("Invalid html content"));
    content_ = std::move(*text);
}

void ContentExtractor::extractXML() {
    const xml::Document document = xml::Document::parse(readWholeFile(url_.toLocalFile()));
    QString out;
    // A document without a root element gives empty text, not an error.
    if (xmlNodePtr root = document.root())
        appendLeafText(root, out);
    content_ = std::move(out);
}

void ContentExtractor::extractRTF() {
    auto text = RtfReader::plainText(readWholeFile(url_.toLocalFile()));
    if (!text)
        throw StringError(QStringLiteral("Invalid rtf content"));
    content_ = std::move(*text);
}

void ContentExtractor::extractDOC() {
    const QString path = url_.toLocalFile();
    // Stops missing files and folders before a process is started for them.
    if (!QFileInfo(path).isFile())
        throw StringError(QStringLiteral("Cannot read ") + path);
    // A child process: a malformed file can crash it, never us.
    QProcess reader;
    reader.setProgram(QStringLiteral("antiword"));
    // The "--" ends the options, so a path that starts with a dash is still taken as a file name.
    reader.setArguments({QStringLiteral("-m"), QStringLiteral("UTF-8.txt"), QStringLiteral("-w"),
                         QStringLiteral("0"), QStringLiteral("--"), path});
    // With an empty input the child cannot sit waiting for one, and its messages are dropped so
    // they never mix with the text.
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.setStandardErrorFile(QProcess::nullDevice());
    reader.start(QIODevice::ReadOnly);
    // Also taken when antiword is not installed, so that case gives the same message as a
    // malformed file.
    if (!reader.waitForStarted(10000))
        throw StringError(QStringLiteral("Invalid doc content"));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    bool cut = false;
    // The waiting call is what moves the process state on here, as no event loop is relied on.
    // Each round lasts up to 200 ms, so the limits are checked about that often, and output may
    // pass its limit by the last piece read.
    while (reader.state() != QProcess::NotRunning) {
        if (clock.elapsed() > docReaderTimeoutMS || output.size() > docReaderMaxOutput) {
            cut = true;
            reader.kill();
            reader.waitForFinished(5000);
            break;
        }
        reader.waitForReadyRead(200);
        output += reader.readAllStandardOutput();
    }
    // Picks up what arrived between the last read in the loop and the end of the process.
    output += reader.readAllStandardOutput();
    // Text from a child that was stopped, crashed or reported failure is dropped whole, never
    // indexed in part.
    if (cut || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        throw StringError(QStringLiteral("Invalid doc content"));
    content_ = QString::fromUtf8(output);
}

std::optional<QString> ContentExtractor::readPlainText(const QString& path) {
    QFileInfo info(path);
    if (!info.exists())
        throw StringError(QStringLiteral("The file \"") + info.fileName() +
                          QStringLiteral("\" doesn't exist."));
    // A file of exactly 15,728,640 bytes is already refused.
    if (info.size() >= maxPlainTextSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        readFailed(path, file);
    const QByteArray sample = readChecked(file, path, 4096);
    if (sample.isEmpty())
        return std::nullopt;
    // The charset is guessed from the first 4096 bytes at most, and a confidence of exactly 0.75
    // is not enough.
    const auto detected = TextEncoding::detect(sample);
    if (!detected || detected->confidence <= 0.75)
        return std::nullopt;
    // The second read goes on where the sample ended: a file of 10,000 bytes is read as 4096 and
    // then 5904.
    const QByteArray bytes = sample + readChecked(file, path);
    auto text = TextEncoding::decode(bytes, detected->charset);
    if (!text) {
        logWarn(QStringLiteral("[Extractor] Failed to parse file with encoding ") + detected->charset);
        return std::nullopt;
    }
    return text;
}

} // namespace lv

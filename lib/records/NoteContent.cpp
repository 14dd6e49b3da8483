#include "lib/records/NoteContent.h"

#include "lib/util/GraphemeCut.h"

#include "lib/records/DbDocTypeConst.h"
#include "lib/records/LvMutableDoc.h"

#include <QTextBoundaryFinder>
#include <QUrl>

#include "lib/text/markdown/CMDocument.h"
#include "lib/text/markdown/CMDocumentError.h"
#include "lib/util/LvLibLogger.h"

#include <exception>
#include <optional>

namespace lv {

namespace {

constexpr int32_t kNoWrap = 2147483647;
// The lines parsed for a header and an excerpt: a few milliseconds of parses.
constexpr int excerptParseLimit = 1000;

// ---- excerpts ------------------------------------------------------------

// Lines cut at a lone line feed or carriage return; a CR LF pair does not cut.
QStringList excerptLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool crlf =
            (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ||
            (c == QLatin1Char('\n') && i > 0 && text.at(i - 1) == QLatin1Char('\r'));
        if ((c == QLatin1Char('\n') || c == QLatin1Char('\r')) && !crlf) {
            lines << text.mid(start, i - start);
            start = i + 1;
        }
    }
    lines << text.mid(start);
    return lines;
}

// Lines that show nothing when parsed alone, known without a parse: blank
// ones and thematic breaks (up to three spaces, then three or more of one of
// "*", "-", "_", spaces and tabs between).
bool showsNothingAlone(const QString& line) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line.at(i) == u' ')
        ++i;
    // Indented four columns: code, which shows its text.
    if (i < line.size() && (line.at(i) == u' ' || line.at(i) == u'\t'))
        return line.trimmed().isEmpty();
    QChar mark;
    int marks = 0;
    for (; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u' ' || c == u'\t')
            continue;
        if ((c != u'*' && c != u'-' && c != u'_') || (marks > 0 && c != mark))
            return line.trimmed().isEmpty();
        mark = c;
        ++marks;
    }
    return marks == 0 || marks >= 3;
}

QString linePlainText(const QString& line) {
    try {
        CMDocument doc(line, CMDocumentOption::defaultOptions, CMDocument::LibraryTree::kept);
        return doc.renderPlainText(kNoWrap).trimmed();
    } catch (const std::exception&) {
        return QString();
    }
}

const QString kScheme = QStringLiteral("vidur");
const QString kSchemePrefix = QStringLiteral("vidur://");

void collectResources(const CMNode::Ptr& node, NoteContent& content) {
    const std::optional<QUrl> url = node->linkUrl();
    if (!url)
        return;
    const QString path = node->linkDestination()->remove(kSchemePrefix);
    if (content.imagePath.isEmpty() && node->type() == CMNodeType::image)
        content.imagePath = path;
    if (url->scheme() == kScheme)
        content.files.insert(path);
}

// The excerpt, given the whole note's plain text when it was rendered already.
std::pair<QString, QString> excerptOf(const QString& markdown, const std::optional<QString>& wholePlainText) {
    QString header;
    QString excerpt;
    if (markdown.isEmpty())
        return {header, excerpt};
    int parsed = 0;
    for (const QString& line : excerptLines(markdown)) {
        if (showsNothingAlone(line))
            continue;
        // Each line is a parse of its own, inside the store's write: a note
        // whose first lines all show nothing is not parsed line by line to its end.
        if (++parsed > excerptParseLimit)
            break;
        // A note of one line was rendered whole already.
        const QString text = wholePlainText && line.size() == markdown.size() ? wholePlainText->trimmed()
                                                                              : linePlainText(line);
        if (text.isEmpty())
            continue;
        if (header.isEmpty()) {
            header = prefixAtGraphemeBoundary(text, 80);
        } else {
            excerpt = prefixAtGraphemeBoundary(text, 80);
            break;
        }
    }
    return {header, excerpt};
}

} // namespace

std::pair<QString, QString> NoteContent::createExcerpt(const QString& markdown) {
    return excerptOf(markdown, std::nullopt);
}

NoteContent NoteContent::parse(const QString& markdown) {
    NoteContent content;
    content.md = markdown;
    if (markdown.isEmpty())
        return content;
    try {
        CMDocument doc(markdown, CMDocumentOption::defaultOptions, CMDocument::LibraryTree::kept);
        content.plainText = doc.renderPlainText(kNoWrap);
        std::tie(content.header, content.excerpt) = excerptOf(markdown, content.plainText);
        content.html = doc.renderHtml();
        doc.node()->iterator()->enumerate([&](const CMNode::Ptr& node, CMEventType event) {
            if (event == CMEventType::enter)
                collectResources(node, content);
            return false;
        });
    } catch (const std::exception& e) {
        logError(QStringLiteral("Failed to parse note: ") + QString::fromUtf8(e.what()));
    }
    return content;
}

LvMutableDoc NoteContent::documentData(const QString& itemID) const {
    docdb::Dictionary data;
    data.set(QStringLiteral("item"), itemID);
    data.set(QStringLiteral("html"), html);
    data.set(QStringLiteral("header"), header);
    data.set(QStringLiteral("excerpt"), excerpt);
    data.set(QStringLiteral("md"), md);
    data.set(QStringLiteral("plainText"), plainText);
    data.set(QStringLiteral("imagePath"), imagePath);
    data.set(QStringLiteral("files"), docdb::Array::fromStrings(QStringList(files.begin(), files.end())));
    return LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpNote.rawValue, std::move(data));
}

LvMutableDoc& NoteContent::write(LvMutableDoc& doc) const {
    doc.setString(u"html", html)
        .setString(u"header", header)
        .setString(u"excerpt", excerpt)
        .setString(u"md", md)
        .setString(u"plainText", plainText)
        .setString(u"imagePath", imagePath)
        .setStringArray(u"files", QStringList(files.begin(), files.end()));
    return doc;
}

} // namespace lv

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

namespace lv {

namespace {

constexpr int32_t kNoWrap = 2147483647;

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

} // namespace

std::pair<QString, QString> NoteContent::createExcerpt(const QString& markdown) {
    QString header;
    QString excerpt;
    if (markdown.isEmpty())
        return {header, excerpt};
    for (const QString& line : excerptLines(markdown)) {
        const QString text = linePlainText(line);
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

NoteContent NoteContent::parse(const QString& markdown) {
    NoteContent content;
    content.md = markdown;
    if (markdown.isEmpty())
        return content;
    try {
        CMDocument doc(markdown, CMDocumentOption::defaultOptions, CMDocument::LibraryTree::kept);
        std::tie(content.header, content.excerpt) = createExcerpt(markdown);
        content.html = doc.renderHtml();
        content.plainText = doc.renderPlainText(kNoWrap);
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

/*
 * Turns a library item into the XML text that stands for it in Pages, and reads such text back. On
 * the way out, the writer escapes the library's part in its constructor, and record() gathers the
 * names role by role before it joins everything in a buffer it keeps between calls. On the way in,
 * a document is parsed with libxml2 and queried by XPath, with compiled paths cached per thread.
 * The type lookups in both directions and the author reader sit on top of these two halves.
 */
#include "app/ipc/PagesRecord.h"

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItem.h"
#include "lib/util/StringHelpers.h"
#include "lib/util/XmlParserSetup.h"

#include <QFileInfo>
#include <QHash>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <array>

namespace lv {

namespace {

// Ties the item's key for a role to the element its names are written under.
struct Role {
    const DbDocKeyConst* key;
    const char* element;
};

// The position in this table is also the index into the writer's authors_, whose size is fixed at
// five in the header, so the two must grow together. The order matters as well: record() lets the
// earliest role with names stand for the contributors.
const std::array<Role, 5>& roles() {
    static const std::array<Role, 5> table{{{&DbDocKeyConst::itemAuthor0, "authors"},
                                            {&DbDocKeyConst::itemAuthor1, "secondary-authors"},
                                            {&DbDocKeyConst::itemAuthor2, "tertiary-authors"},
                                            {&DbDocKeyConst::itemAuthor3, "subsidiary-authors"},
                                            {&DbDocKeyConst::itemAuthor4, "translated-authors"}}};
    return table;
}

// XML 1.0 holds tab, line feed, carriage return and the characters from the
// blank up, without surrogate halves that pair with nothing, U+FFFE and U+FFFF.
QString xmlChars(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            // A pair is taken in one step, so the low half is not looked at again. With a high
            // half followed by "a", the half is dropped and "a" is judged on its own turn.
            if (i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                kept += text[i];
                kept += text[++i];
            }
            continue;
        }
        // A low half that gets here was not consumed with a partner, so it is alone.
        if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
            continue;
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            continue;
        kept += text[i];
    }
    return kept;
}

// Whether text goes into a record as it stands: nothing to escape, nothing
// XML cannot hold. Most values are.
bool isPlain(QStringView text) {
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        // Surrogates count as not plain even when properly paired, and so do tabs and line feeds.
        // They merely take the slower way through xmlChars(), which knows which of them to keep.
        if (c < 0x20 || c == u'&' || c == u'"' || c == u'\'' || c == u'<' || c == u'>' ||
            (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE)
            return false;
    }
    return true;
}

// Serves attribute values as well as element text, which is why isPlain() turns quotes down too.
// "Nature" is appended without a temporary string, while "Q&A" is filtered and escaped first.
void appendValue(QString& out, const QString& text) {
    if (isPlain(text))
        out += text;
    else
        out += xmlEscaped(xmlChars(text));
}

void appendStyled(QString& out, const QString& text) {
    out += QLatin1String("<style face=\"normal\" font=\"default\" size=\"100%\">");
    appendValue(out, text);
    out += QLatin1String("</style>");
}

} // namespace

// The numbers written here must stay readable by docType(int), which leads each of the table's
// numbers back to the same code.
PagesRefType pagesRefType(const QString& docType) {
    static const QHash<QString, PagesRefType> table{
        {QStringLiteral("jour"), {QStringLiteral("Journal Article"), 0}},
        {QStringLiteral("bk"), {QStringLiteral("Book"), 1}},
        {QStringLiteral("ts"), {QStringLiteral("Thesis"), 2}},
        {QStringLiteral("cp"), {QStringLiteral("Conference Proceedings"), 3}},
        {QStringLiteral("lt"), {QStringLiteral("Personal Communication"), 4}},
        {QStringLiteral("npa"), {QStringLiteral("Newspaper Article"), 5}},
        {QStringLiteral("bks"), {QStringLiteral("Book Section"), 7}},
        {QStringLiteral("mgza"), {QStringLiteral("Magazine Article"), 8}},
        {QStringLiteral("rt"), {QStringLiteral("Report"), 10}},
        {QStringLiteral("vd"), {QStringLiteral("Audiovisual Material"), 12}},
        {QStringLiteral("aw"), {QStringLiteral("Artwork"), 13}},
        {QStringLiteral("pt"), {QStringLiteral("Patent"), 15}},
        {QStringLiteral("cs"), {QStringLiteral("Case"), 18}},
        {QStringLiteral("hear"), {QStringLiteral("Hearing"), 19}},
        {QStringLiteral("ms"), {QStringLiteral("Manuscript"), 20}},
        {QStringLiteral("film"), {QStringLiteral("Film"), 21}},
        {QStringLiteral("st"), {QStringLiteral("Statute"), 22}},
        {QStringLiteral("doc"), {QStringLiteral("Electronic Article"), 28}},
    };
    // An unknown code such as "gnrc" gets number 17, not the 0 of "jour". From the number alone it
    // would read back as "jour"; the raw code that record() puts into "lvtype" is what preserves
    // it.
    return table.value(docType, PagesRefType{QStringLiteral("Journal Article"), 17});
}

// Accepts more numbers than pagesRefType() writes, and several share a code: 25, 26 and 35 all
// give "aw", which would be written again as 13. A number without a case, negative ones included,
// gives "gnrc".
QString docType(int number) {
    switch (number) {
    case 0:
    case 17:
        return QStringLiteral("jour");
    case 1:
    case 9:
    case 29:
        return QStringLiteral("bk");
    case 2:
        return QStringLiteral("ts");
    case 3:
    case 33:
        return QStringLiteral("cp");
    case 4:
        return QStringLiteral("lt");
    case 5:
        return QStringLiteral("npa");
    case 7:
        return QStringLiteral("bks");
    case 8:
        return QStringLiteral("mgza");
    case 10:
        return QStringLiteral("rt");
    case 12:
    case 34:
        return QStringLiteral("vd");
    case 13:
    case 25:
    case 26:
    case 35:
        return QStringLiteral("aw");
    case 15:
        return QStringLiteral("pt");
    case 18:
    case 36:
        return QStringLiteral("cs");
    case 19:
        return QStringLiteral("hear");
    case 20:
        return QStringLiteral("ms");
    case 21:
        return QStringLiteral("film");
    case 22:
        return QStringLiteral("st");
    case 28:
    case 32:
        return QStringLiteral("doc");
    default:
        return QStringLiteral("gnrc");
    }
}

// The element's text is the last part of the path: "/x/Papers.lib" shows as "Papers.lib", and a
// path ending in a slash leaves the text empty.
PagesRecordWriter::PagesRecordWriter(const QString& libraryID, const QString& libraryURL) {
    database_ += QLatin1String("\n  <database id=\"");
    appendValue(database_, libraryID);
    database_ += QLatin1String("\" path=\"");
    appendValue(database_, libraryURL);
    database_ += QLatin1String("\">");
    appendValue(database_, QFileInfo(libraryURL).fileName());
    database_ += QLatin1String("</database>");
}

// Works in the writer's own buffers, so one writer must not serve two threads at once. Both the
// author texts and the buffer are emptied before use, so nothing of the previous item carries
// over.
QString PagesRecordWriter::record(const DbItem& item, qint64 recordNumber) {
    // The authors of every role first: the first role that has any also stands
    // under <contributors>.
    const QString* contributors = nullptr;
    for (size_t r = 0; r < roles().size(); ++r) {
        QString& authors = authors_[r];
        // Empties the text but keeps its allocation, which is the point of holding these strings
        // in the writer.
        authors.resize(0);
        for (const QString& name : item.stringArray(*roles()[r].key)) {
            authors += QLatin1String("<author>");
            appendStyled(authors, name);
            authors += QLatin1String("</author>");
        }
        // The pointer stays good through the later rounds, since they fill other elements of a
        // fixed array. An item with no primary but two secondary authors shows those two under
        // <contributors> and again under <secondary-authors>.
        if (!contributors && !authors.isEmpty())
            contributors = &authors;
    }
    const PagesRefType type = pagesRefType(item.docType().rawValue);
    const QString number = QString::number(recordNumber);
    QString& xml = buffer_;
    xml.resize(0);
    xml += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><records><record>");
    xml += database_;
    xml += QLatin1String("\n  <rec-number>");
    xml += number;
    xml += QLatin1String("</rec-number>\n  <foreign-keys><key app=\"EN\" db-id=\"");
    appendValue(xml, item.id());
    xml += QLatin1String("\">");
    xml += number;
    xml += QLatin1String("</key></foreign-keys>\n  <ref-type name=\"");
    appendValue(xml, type.name);
    xml += QLatin1String("\" lvtype=\"");
    appendValue(xml, item.docType().rawValue);
    xml += QLatin1String("\">");
    xml += QString::number(type.number);
    xml += QLatin1String("</ref-type>\n  <contributors>");
    // <contributors> is not left without an author: an item without names gets one holding a
    // blank. The role elements below stay empty, so reading "authors" back gives no names.
    if (contributors) {
        xml += *contributors;
    } else {
        xml += QLatin1String("<author>");
        appendStyled(xml, QStringLiteral(" "));
        xml += QLatin1String("</author>");
    }
    xml += QLatin1String("</contributors>\n  ");
    for (size_t r = 0; r < roles().size(); ++r) {
        if (r > 0)
            xml += u'\n';
        const QLatin1String element(roles()[r].element);
        xml += u'<';
        xml += element;
        xml += u'>';
        xml += authors_[r];
        xml += QLatin1String("</");
        xml += element;
        xml += u'>';
    }
    xml += QLatin1String("\n  <titles><title>");
    appendStyled(xml, item.title());
    xml += QLatin1String("</title></titles>\n  <dates><year>");
    appendStyled(xml, item.dateYear());
    xml += QLatin1String("</year></dates>\n</record></records>");
    // A copy of its own size: the buffer's room stays for the next record.
    return QString(xml.constData(), xml.size());
}

// For a single record; a loop over many items should hold one PagesRecordWriter instead, or the
// library's part is escaped anew for each.
QString pagesRecordXML(const DbItem& item, qint64 recordNumber, const QString& libraryID,
                       const QString& libraryURL) {
    return PagesRecordWriter(libraryID, libraryURL).record(item, recordNumber);
}

namespace {
// The paths, compiled once per thread: the readers ask the same few of every
// record, and compiling took as long as evaluating. They are this code's own
// fixed few, so each is kept for the thread's lifetime. Per thread, because a
// compiled expression is not meant to be shared.
class CompiledPaths {
public:
    ~CompiledPaths() {
        for (const xmlXPathCompExprPtr compiled : std::as_const(compiled_))
            if (compiled)
                xmlXPathFreeCompExpr(compiled);
    }
    // The cache owns the result, so callers must not free it. A path that fails to compile is
    // stored as null, so it is not compiled again and later calls get the same null.
    xmlXPathCompExprPtr get(const QString& path) {
        auto it = compiled_.find(path);
        if (it == compiled_.end())
            it = compiled_.insert(
                path, xmlXPathCompile(reinterpret_cast<const xmlChar*>(path.toUtf8().constData())));
        return it.value();
    }

private:
    QHash<QString, xmlXPathCompExprPtr> compiled_;
};
thread_local CompiledPaths compiledPaths;
} // namespace

// Both pointers are null for a text that was refused or did not parse. Evaluating changes the
// context, so one document must not be queried from two threads at once, even through its const
// methods.
struct PagesRecordDocument::Impl {
    xmlDocPtr doc = nullptr;
    xmlXPathContextPtr context = nullptr;

    // The nodes of path; empty when the evaluation fails.
    template <class F> void eachNode(const QString& path, F&& f) const {
        if (!context)
            return;
        const xmlXPathCompExprPtr compiled = compiledPaths.get(path);
        if (!compiled)
            return;
        xmlXPathObjectPtr result = xmlXPathCompiledEval(compiled, context);
        if (!result)
            return;
        // A path that yields a number or a string has no nodes to visit. The callback returns
        // false to stop early, and the result is freed either way.
        if (result->type == XPATH_NODESET && result->nodesetval) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i)
                if (!f(result->nodesetval->nodeTab[i]))
                    break;
        }
        xmlXPathFreeObject(result);
    }
};

namespace {
// Joins the text of all descendants, so <author><style>Doe</style></author> reads as "Doe" and the
// styling wrapper needs no step in the path.
QString stringValue(xmlNodePtr node) {
    xmlChar* text = xmlXPathCastNodeToString(node);
    if (!text)
        return {};
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return value;
}
} // namespace

PagesRecordDocument::PagesRecordDocument(const QString& xml) : d(std::make_unique<Impl>()) {
    const QByteArray bytes = xml.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 600,000 two-byte letters make 1,200,000 bytes,
    // above the 1,048,576 allowed. It also keeps the size within an int for the call below.
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        return;
    readyXmlParser();
    // No network, no entity substitution, no DTD loading; errors stay quiet.
    d->doc = xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8",
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!d->doc)
        return;
    // A record has no document type declaration; one that brings entities in is
    // not read at all.
    if (d->doc->intSubset || d->doc->extSubset) {
        // Setting the pointer back to null makes isParsed() answer false and keeps the destructor
        // from freeing the document twice.
        xmlFreeDoc(d->doc);
        d->doc = nullptr;
        return;
    }
    d->context = xmlXPathNewContext(d->doc);
}

PagesRecordDocument::~PagesRecordDocument() {
    // The context points into the document, so it has to go first.
    if (d->context)
        xmlXPathFreeContext(d->context);
    if (d->doc)
        xmlFreeDoc(d->doc);
}

bool PagesRecordDocument::isParsed() const {
    return d->doc != nullptr;
}

// None and an empty string differ: an element that is present but has no text gives an empty
// string.
std::optional<QString> PagesRecordDocument::firstString(const QString& path) const {
    std::optional<QString> first;
    d->eachNode(path, [&](xmlNodePtr node) {
        first = stringValue(node);
        return false;
    });
    return first;
}

// Elements without text are kept as empty strings, so the list has one entry per node.
QStringList PagesRecordDocument::strings(const QString& path) const {
    QStringList values;
    d->eachNode(path, [&](xmlNodePtr node) {
        values << stringValue(node);
        return true;
    });
    return values;
}

// An "lvtype" is returned as it stands, without a check against the known codes. Otherwise the
// number decides: "2" gives "ts" and an unknown "99" gives "gnrc", but text that is no number, or
// no element at all, ends in "jour".
QString docType(const PagesRecordDocument& record) {
    if (auto type = record.firstString(QStringLiteral("/record/ref-type/attribute::lvtype")))
        return *type;
    if (auto number = record.firstString(QStringLiteral("/record/ref-type"))) {
        bool ok = false;
        const int value = number->toInt(&ok, 10);
        if (ok)
            return docType(value);
    }
    return QStringLiteral("jour");
}

// The role is pasted into the path unescaped, so it must be a plain element name: "authors" asks
// for /record/authors/author.
QStringList pagesRecordAuthors(const QString& role, const PagesRecordDocument& record) {
    return record.strings(QStringLiteral("/record/") + role + QStringLiteral("/author"));
}

} // namespace lv

/*
 * Reads XML held in memory through libxml2, either as a whole tree or node by node. Document owns
 * a parsed tree, and the free functions read names, children, attributes and text from its nodes,
 * which are valid only while that Document lives. Reader walks the input with next(), and its
 * other methods describe the node the last next() stopped at. Both share one set of parser options
 * and turn malformed input and declared entities into StringError. Strings that libxml2 allocates
 * are copied into a QString and freed on the spot.
 */
#include "lib/fulltext/XmlParts.h"

#include "lib/util/StringError.h"
#include "lib/util/XmlParserSetup.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>

namespace lv::xml {

namespace {

// The last two flags keep libxml2 from printing its complaints; lastError() fetches the message
// instead. Entity substitution is not asked for, so references are not expanded into the text.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;

// libxml2 hands out UTF-8 whatever the document was written in. Null becomes a null QString, so
// callers that must tell missing from empty test the pointer first.
QString fromXml(const xmlChar* text) {
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// Checks general and parameter entities in both subsets of the DTD. A DTD with element or
// attribute declarations alone passes, and predefined entities such as amp need no declaration.
bool declaresEntities(xmlDocPtr doc) {
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset})
        if (dtd && (dtd->entities || dtd->pentities))
            return true;
    return false;
}

// libxml2 ends its messages with a line break, hence the trim.
QString lastError(const QString& fallback) {
    const xmlError* error = xmlGetLastError();
    if (!error || !error->message)
        return fallback;
    return QString::fromUtf8(error->message).trimmed();
}

} // namespace

Document Document::parse(const QByteArray& bytes) {
    readyXmlParser();
    // The last error stays set after the call that caused it; without the reset, lastError() could
    // report an earlier document's.
    xmlResetLastError();
    xmlDocPtr doc = xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr, kOptions);
    if (!doc)
        throw StringError(QStringLiteral("Invalid XML: ") + lastError(QStringLiteral("not well formed")));
    // Ownership is taken before the entity check, so that the throw below frees the tree.
    Document out(doc);
    if (declaresEntities(doc))
        throw StringError(QStringLiteral("Invalid XML: the document declares entities"));
    return out;
}

Document::~Document() {
    if (doc_)
        xmlFreeDoc(doc_);
}

// The source is left with null, so its destructor frees nothing and its root() answers null.
Document::Document(Document&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}

Document& Document::operator=(Document&& other) noexcept {
    // Without this test a self-move would free the tree and then leave the object empty.
    if (this != &other) {
        if (doc_)
            xmlFreeDoc(doc_);
        doc_ = std::exchange(other.doc_, nullptr);
    }
    return *this;
}

xmlNodePtr Document::root() const {
    return doc_ ? xmlDocGetRootElement(doc_) : nullptr;
}

// The prefix is the one this document chose, as in "dc:title"; another document may bind a
// different prefix to the same namespace.
QString name(xmlNodePtr node) {
    if (!node)
        return {};
    const QString local = fromXml(node->name);
    if (node->ns && node->ns->prefix)
        return fromXml(node->ns->prefix) + u':' + local;
    return local;
}

QString localName(xmlNodePtr node) {
    return node ? fromXml(node->name) : QString();
}

QString namespaceUri(xmlNodePtr node) {
    return node && node->ns ? fromXml(node->ns->href) : QString();
}

bool isElement(xmlNodePtr node) {
    return node && node->type == XML_ELEMENT_NODE;
}

// A null ns accepts any namespace or none. Otherwise the URI must match, whatever the prefix. The
// element test comes first, as it also covers a null node.
bool is(xmlNodePtr node, const char* local, const char* ns) {
    if (!isElement(node) || std::strcmp(reinterpret_cast<const char*>(node->name), local) != 0)
        return false;
    if (!ns)
        return true;
    return node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

std::vector<xmlNodePtr> children(xmlNodePtr node) {
    std::vector<xmlNodePtr> out;
    if (!node)
        return out;
    // The sibling list also holds text, comments and the whitespace between tags; only elements
    // are kept, and grandchildren are not visited.
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (isElement(c))
            out.push_back(c);
    return out;
}

std::vector<xmlNodePtr> children(xmlNodePtr node, const char* local, const char* ns) {
    std::vector<xmlNodePtr> out;
    if (!node)
        return out;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (is(c, local, ns))
            out.push_back(c);
    return out;
}

// Compares the name with its prefix, so "opf:meta" does not match "meta".
std::vector<xmlNodePtr> childrenNamed(xmlNodePtr node, const QString& qualified) {
    std::vector<xmlNodePtr> out;
    if (!node)
        return out;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (isElement(c) && name(c) == qualified)
            out.push_back(c);
    return out;
}

xmlNodePtr firstNamed(xmlNodePtr node, const QString& qualified) {
    if (!node)
        return nullptr;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (isElement(c) && name(c) == qualified)
            return c;
    return nullptr;
}

std::optional<QString> attribute(xmlNodePtr node, const QString& qualified) {
    if (!isElement(node))
        return std::nullopt;
    // libxml2 stores local name and prefix apart, so the qualified name is put together for each
    // attribute before comparing.
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        QString n = fromXml(a->name);
        if (a->ns && a->ns->prefix)
            n = fromXml(a->ns->prefix) + u':' + n;
        if (n == qualified) {
            // An attribute's value is a list of child nodes, joined here into a new string. An
            // empty value still gives a present, empty result; only a missing attribute is absent.
            xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
            const QString out = fromXml(value);
            xmlFree(value);
            return out;
        }
    }
    return std::nullopt;
}

std::optional<QString> attribute(xmlNodePtr node, const char* local, const char* ns) {
    if (!isElement(node))
        return std::nullopt;
    // Unlike in is(), a null ns here means an attribute without a namespace. An attribute written
    // without a prefix has none, even where the element has a default namespace.
    xmlChar* value =
        ns ? xmlGetNsProp(node, BAD_CAST local, BAD_CAST ns) : xmlGetNoNsProp(node, BAD_CAST local);
    if (!value)
        return std::nullopt;
    const QString out = fromXml(value);
    xmlFree(value);
    return out;
}

std::vector<std::pair<QString, QString>> attributes(xmlNodePtr node) {
    std::vector<std::pair<QString, QString>> out;
    if (!isElement(node))
        return out;
    // Namespace declarations (xmlns) are kept elsewhere in the tree and do not show up in this
    // list.
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        QString n = fromXml(a->name);
        if (a->ns && a->ns->prefix)
            n = fromXml(a->ns->prefix) + u':' + n;
        xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
        out.emplace_back(n, fromXml(value));
        xmlFree(value);
    }
    return out;
}

std::optional<QString> stringValue(xmlNodePtr node) {
    if (!node)
        return std::nullopt;
    // Joins the text of all descendants in document order: "a", a nested element holding "b", then
    // "c" give "abc".
    xmlChar* text = xmlNodeGetContent(node);
    if (!text)
        return std::nullopt;
    const QString out = fromXml(text);
    xmlFree(text);
    return out;
}

// The reader parses from the buffer during later next() calls, so the member keeps the data alive
// even if the caller drops its array.
Reader::Reader(const QByteArray& bytes) : bytes_(bytes) {
    readyXmlParser();
    xmlResetLastError();
    reader_ = xmlReaderForMemory(bytes_.constData(), int(bytes_.size()), nullptr, nullptr, kOptions);
    if (!reader_)
        throw StringError(QStringLiteral("Invalid XML: cannot read"));
}

// The reader is freed in the body, before the member bytes_ it reads from is destroyed.
Reader::~Reader() {
    if (reader_)
        xmlFreeTextReader(reader_);
}

Reader::Step Reader::next() {
    // Gives 1 for a node, 0 at the end, a negative number on error. Errors surface only when
    // parsing gets to them, so a caller may have handled many nodes before the throw.
    const int status = xmlTextReaderRead(reader_);
    if (status < 0)
        throw StringError(QStringLiteral("Invalid XML: ") + lastError(QStringLiteral("not well formed")));
    if (status == 0)
        return Step::done;
    switch (xmlTextReaderNodeType(reader_)) {
    case XML_READER_TYPE_ELEMENT:
        return Step::element;
    case XML_READER_TYPE_END_ELEMENT:
        return Step::endElement;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_CDATA:
    // Whitespace counts as text, so that a space standing alone between two inline elements is not
    // lost; indentation reaches the caller too.
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
    case XML_READER_TYPE_WHITESPACE:
        return Step::text;
    // The document type precedes the root element, so declared entities are refused before any
    // content is handed out.
    case XML_READER_TYPE_DOCUMENT_TYPE:
        if (xmlDocPtr doc = xmlTextReaderCurrentDoc(reader_); doc && declaresEntities(doc))
            throw StringError(QStringLiteral("Invalid XML: the document declares entities"));
        return Step::other;
    case XML_READER_TYPE_ENTITY_REFERENCE:
        throw StringError(QStringLiteral("Invalid XML: the document declares entities"));
    default:
        return Step::other;
    }
}

// The root element is at depth 0, and an end tag reports the depth of its start tag, which lets a
// caller recognise the end of an element it entered.
int Reader::depth() const {
    return xmlTextReaderDepth(reader_);
}

// A self-closing tag produces no endElement step, so a caller that pairs starts with ends must ask
// this at the element step.
bool Reader::isEmptyElement() const {
    return xmlTextReaderIsEmptyElement(reader_) == 1;
}

QString Reader::localName() const {
    return fromXml(xmlTextReaderConstLocalName(reader_));
}

bool Reader::inNamespace(const char* ns) const {
    const xmlChar* uri = xmlTextReaderConstNamespaceUri(reader_);
    return uri && std::strcmp(reinterpret_cast<const char*>(uri), ns) == 0;
}

// Compares libxml2's own bytes without building a QString; a null ns accepts any namespace.
bool Reader::isLocal(const char* local, const char* ns) const {
    const xmlChar* name = xmlTextReaderConstLocalName(reader_);
    return name && std::strcmp(reinterpret_cast<const char*>(name), local) == 0 && (!ns || inNamespace(ns));
}

std::optional<QString> Reader::attribute(const char* name) const {
    xmlChar* value = xmlTextReaderGetAttribute(reader_, BAD_CAST name);
    if (!value)
        return std::nullopt;
    const QString out = fromXml(value);
    xmlFree(value);
    return out;
}

std::optional<QString> Reader::attribute(const char* local, const char* ns) const {
    xmlChar* value = xmlTextReaderGetAttributeNs(reader_, BAD_CAST local, BAD_CAST ns);
    if (!value)
        return std::nullopt;
    const QString out = fromXml(value);
    xmlFree(value);
    return out;
}

bool Reader::attributeIs(const char* name, const char* value) const {
    if (xmlTextReaderMoveToAttribute(reader_, BAD_CAST name) != 1)
        return false;
    const xmlChar* found = xmlTextReaderConstValue(reader_);
    const bool same = found && std::strcmp(reinterpret_cast<const char*>(found), value) == 0;
    // Reading the attribute moved the reader onto it; without going back, localName() and the
    // other methods would describe the attribute instead of the element.
    xmlTextReaderMoveToElement(reader_);
    return same;
}

void Reader::appendValue(QString& out) const {
    // This text belongs to the reader and holds only until it moves on, so it is copied into out
    // at once.
    const xmlChar* text = xmlTextReaderConstValue(reader_);
    if (!text)
        return;
    const char* bytes = reinterpret_cast<const char*>(text);
    const size_t size = std::strlen(bytes);
    // Mostly numbers: ASCII goes in without a decoded copy.
    if (std::all_of(bytes, bytes + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        out += QLatin1StringView(bytes, qsizetype(size));
    else
        out += QString::fromUtf8(bytes, qsizetype(size));
}

QString Reader::value() const {
    return fromXml(xmlTextReaderConstValue(reader_));
}

} // namespace lv::xml

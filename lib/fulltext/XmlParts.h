#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

using xmlDocPtr = struct _xmlDoc*;
using xmlNodePtr = struct _xmlNode*;
using xmlTextReaderPtr = struct _xmlTextReader*;

namespace lv::xml {

// XML from attached files is read without the network, without loading a DTD,
// and a document that declares entities is refused (StringError), so that no
// entity can expand into a flood of text or reach a file.
class Document {
public:
    // Throws StringError when the bytes are not well-formed XML or declare entities.
    static Document parse(const QByteArray& bytes);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    // Null when the document has no root element.
    xmlNodePtr root() const;

private:
    explicit Document(xmlDocPtr doc) : doc_(doc) {}
    xmlDocPtr doc_ = nullptr;
};

// Small reads of a node; names are compared as written unless a namespace is given.
QString name(xmlNodePtr node);
QString localName(xmlNodePtr node);
QString namespaceUri(xmlNodePtr node);
bool isElement(xmlNodePtr node);
bool is(xmlNodePtr node, const char* localName, const char* ns);
// Child elements in document order.
std::vector<xmlNodePtr> children(xmlNodePtr node);
std::vector<xmlNodePtr> children(xmlNodePtr node, const char* localName, const char* ns);
// Child elements whose qualified name (prefix included) is name; the first, or null.
std::vector<xmlNodePtr> childrenNamed(xmlNodePtr node, const QString& name);
xmlNodePtr firstNamed(xmlNodePtr node, const QString& name);
// An attribute by its qualified name as written ("opf:role"); absent when missing.
std::optional<QString> attribute(xmlNodePtr node, const QString& name);
std::optional<QString> attribute(xmlNodePtr node, const char* localName, const char* ns);
// Every attribute by its qualified name.
std::vector<std::pair<QString, QString>> attributes(xmlNodePtr node);
// All text inside the node; absent for a node without text.
std::optional<QString> stringValue(xmlNodePtr node);

// The streaming reader over one document, for parts too large for a tree.
class Reader {
public:
    enum class Step { element, endElement, text, other, done };
    // Throws StringError when the reader cannot start.
    explicit Reader(const QByteArray& bytes);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next node; throws StringError on malformed XML or a declared entity.
    Step next();
    int depth() const;
    bool isEmptyElement() const;
    QString localName() const;
    bool inNamespace(const char* ns) const;
    bool isLocal(const char* local, const char* ns) const;
    std::optional<QString> attribute(const char* name) const;
    std::optional<QString> attribute(const char* localName, const char* ns) const;
    // Whether the element has the attribute with exactly this value.
    bool attributeIs(const char* name, const char* value) const;
    // The text of a text or CDATA node.
    QString value() const;
    // The same text appended to out.
    void appendValue(QString& out) const;

private:
    QByteArray bytes_;
    xmlTextReaderPtr reader_ = nullptr;
};

} // namespace lv::xml

/*
 * Reads a PDF's page bookmarks out of its XMP metadata, lets them be edited as a list, and builds
 * the metadata to be written back. Loading parses the packet and merges two records of the same
 * bookmarks: an RDF list with page and UUID, and a JSON array that also carries titles. The parsed
 * tree is kept, so newXMP() replaces just the bookmark entries and the other metadata stays. A set
 * of bookmarked pages is updated along with the list as entries are added and removed, and a
 * second copy of the list serves as the baseline for detecting changes.
 */
#include "lib/fulltext/LvPDFDocument.h"

#include "lib/records/DbStrings.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/XmlParserSetup.h"
#include "platform/dispatch/DispatchQueue.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <cstdio>

namespace lv {

namespace {

// These URIs matter when writing, where namespaceFor() compares them; reading matches by prefix
// alone.
const char* const applePreviewURI = "http://ns.apple.com/Preview/1.0/";
const char* const pspdfURI = "http://pspdfkit.com/pdf/xmp/1.0/";

// The starting tree for a document whose metadata gave no parsed packet. It needs the full
// xmpmeta, RDF, Description chain, because descriptionOf() walks it and newXMP() gives up without
// a description.
const char* const newPacketText = "<?xml version=\"1.0\"?>\n"
                                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 5.4.0\">\n"
                                  "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                                  "    <rdf:Description rdf:about=\"\"/>\n"
                                  "  </rdf:RDF>\n"
                                  "</x:xmpmeta>\n";

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Gives a null pointer for malformed XML, as no recovery option is set; callers test for it. The
// parser setup has to run before the read.
XmlDoc parse(const QByteArray& bytes) {
    readyXmlParser();
    // No network, no entity expansion: the packet comes from whoever made the file.
    return XmlDoc(xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

QString toQString(const xmlChar* text) {
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// Elements and attributes are matched by the qualified names the vocabularies use.
QString qualifiedName(const xmlNode* node) {
    const QString local = toQString(node->name);
    // A node "li" whose namespace has the prefix "rdf" becomes "rdf:li". The URI is not consulted,
    // so a file that binds another prefix to the same vocabulary does not match.
    return node->ns && node->ns->prefix ? toQString(node->ns->prefix) + u':' + local : local;
}

bool isElement(const xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && qualifiedName(node) == QLatin1String(name);
}

// A null parent gives null, so lookups can be nested without a check at each level, as
// descriptionOf() does.
xmlNode* firstChildElement(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (isElement(child, name))
            return child;
    return nullptr;
}

std::vector<xmlNode*> childElements(xmlNode* parent, const char* name) {
    std::vector<xmlNode*> out;
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (isElement(child, name))
            out.push_back(child);
    return out;
}

// Depth-first in document order. It also covers the siblings after the starting node, so passing
// the first child of a document searches the whole tree.
xmlNode* firstDescendant(xmlNode* node, const char* name) {
    for (; node; node = node->next) {
        if (isElement(node, name))
            return node;
        if (xmlNode* found = firstDescendant(node->children, name))
            return found;
    }
    return nullptr;
}

// The first "rdf:Description" under the first "rdf:RDF" of the first "x:xmpmeta".
xmlNode* descriptionOf(xmlDoc* doc, xmlNode** meta) {
    // The xmpmeta element is handed out even when no description is found below it. Both stay
    // owned by the document.
    xmlNode* xmpmeta = firstDescendant(doc->children, "x:xmpmeta");
    if (meta)
        *meta = xmpmeta;
    return firstChildElement(firstChildElement(xmpmeta, "rdf:RDF"), "rdf:Description");
}

xmlAttr* attribute(xmlNode* element, const char* name) {
    // libxml2 lays out the type, name and namespace of an attribute as it does those of a node,
    // which is what lets qualifiedName() take the cast pointer. The element itself must not be
    // null.
    for (xmlAttr* attr = element->properties; attr; attr = attr->next)
        if (qualifiedName(reinterpret_cast<xmlNode*>(attr)) == QLatin1String(name))
            return attr;
    return nullptr;
}

QString textOf(xmlNode* node) {
    // libxml2 allocates this string for the caller, so it is copied into a QString and then
    // released with xmlFree.
    xmlChar* content = xmlNodeGetContent(node);
    const QString text = toQString(content);
    xmlFree(content);
    return text;
}

QString attributeText(xmlNode* element, const char* name) {
    xmlAttr* attr = attribute(element, name);
    return attr ? textOf(reinterpret_cast<xmlNode*>(attr)) : QString();
}

QByteArray serialized(xmlDoc* doc, xmlNode* node) {
    xmlBuffer* buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, node, 0, 0);
    const QByteArray out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return out;
}

// The pattern admits an optional sign and ASCII digits only, so " 12" is refused although toInt()
// would skip the space. A number too large for int, such as "99999999999", passes the pattern but
// fails the conversion and also gives nothing.
std::optional<int> decimal(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// A namespace for prefix usable on element: the one in scope when it has the
// vocabulary's URI, else a declaration on declareOn (never a second one there).
xmlNs* namespaceFor(xmlDoc* doc, xmlNode* element, xmlNode* declareOn, const char* prefix, const char* uri) {
    xmlNs* inScope = xmlSearchNs(doc, element, BAD_CAST prefix);
    if (inScope && inScope->href && xmlStrEqual(inScope->href, BAD_CAST uri))
        return inScope;
    // Reached when the prefix is unbound in scope or bound to another URI. If declareOn itself
    // holds that other binding, null tells the caller to declare the prefix further down.
    for (xmlNs* ns = declareOn->nsDef; ns; ns = ns->next)
        if (ns->prefix && xmlStrEqual(ns->prefix, BAD_CAST prefix))
            return nullptr;
    return xmlNewNs(declareOn, BAD_CAST uri, BAD_CAST prefix);
}

// The prefix's namespace for a new child of description: declared on the
// description unless it already binds the prefix to another URI, then on the child.
xmlNode* newVocabularyChild(xmlDoc* doc, xmlNode* description, const char* prefix, const char* uri,
                            const char* name) {
    xmlNs* ns = namespaceFor(doc, description, description, prefix, uri);
    xmlNode* child = xmlNewChild(description, ns, BAD_CAST name, nullptr);
    // With a null namespace xmlNewChild lets the child inherit its parent's, which would make it
    // "rdf:Bookmarks" here. Declaring the prefix on the child and setting it replaces that.
    if (!ns)
        xmlSetNs(child, xmlNewNs(child, BAD_CAST uri, BAD_CAST prefix));
    return child;
}

struct PSPDFBookmark {
    struct Action {
        int pageIndex = 0;
        std::optional<std::string> type;
    };
    std::optional<Action> action;
    std::optional<std::string> name;
    std::optional<std::string> uuid;
    std::optional<int> version;
};

// Thrown by the value helpers on a wrong type and caught in decodeBookmarks(), so one bad value
// ends the decoding of the whole array.
struct DecodeError {};

// A missing key and an explicit null both count as absent; any other value that is not a string
// throws.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw DecodeError{};
    return it->get<std::string>();
}

int integer(const nlohmann::json& value) {
    if (value.is_number_integer())
        return value.get<int>();
    // A float is accepted if it is whole: 3.0 converts to 3 and compares equal, while 3.5 becomes
    // 3, differs and throws.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == double(int(d)))
            return int(d);
    }
    throw DecodeError{};
}

std::optional<int> optionalInteger(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return integer(*it);
}

// The whole array fails on a record whose action lacks "pageIndex" or on any
// value of the wrong type.
std::optional<std::vector<PSPDFBookmark>> decodeBookmarks(const QString& text) {
    // Empty or malformed text makes parse() throw, which ends as no value. That differs from "[]",
    // which succeeds with an empty vector.
    try {
        const nlohmann::json array = nlohmann::json::parse(text.toStdString());
        if (!array.is_array())
            return std::nullopt;
        std::vector<PSPDFBookmark> out;
        for (const nlohmann::json& record : array) {
            if (!record.is_object())
                return std::nullopt;
            PSPDFBookmark bookmark;
            if (const auto action = record.find("action"); action != record.end() && !action->is_null()) {
                if (!action->is_object())
                    return std::nullopt;
                const auto pageIndex = action->find("pageIndex");
                if (pageIndex == action->end() || pageIndex->is_null())
                    return std::nullopt;
                bookmark.action = PSPDFBookmark::Action{integer(*pageIndex), optionalString(*action, "type")};
            }
            bookmark.name = optionalString(record, "name");
            bookmark.uuid = optionalString(record, "uuid");
            bookmark.version = optionalInteger(record, "version");
            out.push_back(std::move(bookmark));
        }
        return out;
    } catch (const DecodeError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Keys in field order, absent values left out.
std::string encodeBookmarks(const std::vector<LvPDFDocument::Bookmark>& bookmarks) {
    // ordered_json keeps insertion order where the plain json type sorts its keys. Starting from
    // array() makes an empty list come out as "[]" instead of "null". A bookmark on page index 0
    // titled "Intro" with UUID "A" gives
    // [{"action":{"pageIndex":0,"type":"goTo"},"name":"Intro","uuid":"A","version":1}].
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& bookmark : bookmarks) {
        nlohmann::ordered_json action;
        action["pageIndex"] = bookmark.pageIndex;
        action["type"] = "goTo";
        nlohmann::ordered_json record;
        record["action"] = std::move(action);
        record["name"] = bookmark.title.toStdString();
        record["uuid"] = bookmark.uuid.toStdString();
        record["version"] = 1;
        array.push_back(std::move(record));
    }
    return array.dump();
}

void diagnostic(const QByteArray& line) {
    logDebug(QString::fromUtf8(line));
}

} // namespace

struct LvPDFDocument::Packet {
    XmlDoc doc;
    // The "<?xpacket …?>" instructions around the packet as read, kept around
    // the written one so a file keeps the form it had.
    QByteArray begin, end;

    explicit Packet(XmlDoc parsed) : doc(std::move(parsed)) {
        xmlNode* root = xmlDocGetRootElement(doc.get());
        for (xmlNode* node = doc->children; node; node = node->next) {
            if (node->type != XML_PI_NODE || !xmlStrEqual(node->name, BAD_CAST "xpacket"))
                continue;
            // An instruction belongs to the end once the root element is among the siblings before
            // it. For the children instruction, root, instruction, the first has nothing before it
            // and goes to begin; the second passes the root and goes to end.
            bool beforeRoot = true;
            for (xmlNode* n = doc->children; n && n != node; n = n->next)
                beforeRoot = beforeRoot && n != root;
            (beforeRoot ? begin : end) = serialized(doc.get(), node);
        }
    }
};

LvPDFDocument::LvPDFDocument() = default;
LvPDFDocument::~LvPDFDocument() = default;

std::unique_ptr<LvPDFDocument> LvPDFDocument::fromFile(const QString& path) {
    return fromFile(path, {});
}

std::unique_ptr<LvPDFDocument> LvPDFDocument::fromFile(const QString& path, const QByteArray& password) {
    auto document = std::make_unique<LvPDFDocument>();
    if (!document->load(path, password))
        return nullptr;
    // Must follow load(), since it uses the metadata stream and the page count. Its outcome is not
    // checked: a PDF whose metadata cannot be parsed still opens, with an empty bookmark list.
    document->readBookmarks();
    return document;
}

std::unique_ptr<LvPDFDocument> LvPDFDocument::fromData(const QByteArray& data) {
    auto document = std::make_unique<LvPDFDocument>();
    if (!document->load(data))
        return nullptr;
    document->readBookmarks();
    return document;
}

// Page indices count from zero and titles from one, so index 0 gives "Page 1" with the unlocalized
// format.
QString LvPDFDocument::defaultTitle(int pageIndex) {
    const QString format = DbStrings::localizedString(QStringLiteral("Page %d"), QStringLiteral("Page %d"),
                                                      QStringLiteral("Localizable"));
    return QString(format).replace(QLatin1String("%d"), QString::number(pageIndex + 1));
}

void LvPDFDocument::readBookmarks() {
    // Sets the current list and the baseline to the same entries, so bookmarksChanged() is false
    // right after loading, and rebuilds the page set from them.
    const auto finish = [this](std::vector<Bookmark> result) {
        bookmarks_ = result;
        originalBookmarks_ = std::move(result);
        bookmarkIndices_.clear();
        for (const Bookmark& bookmark : bookmarks_)
            bookmarkIndices_.insert(bookmark.pageIndex);
    };
    const std::optional<QByteArray> data = metadataStreamData();
    if (!data)
        return;
    XmlDoc doc = parse(*data);
    if (!doc)
        return;
    // Stored before any bookmark is looked for, so that newXMP() edits the file's own metadata
    // even if it holds no bookmarks yet.
    originalBookmarkDocument_ = std::make_unique<Packet>(std::move(doc));
    xmlNode* description = descriptionOf(originalBookmarkDocument_->doc.get(), nullptr);
    if (!description)
        return;

    // Entries naming pages the document does not have are left out.
    const int pages = pageCount();
    const auto onAPage = [pages](int pageIndex) { return pageIndex >= 0 && pageIndex < pages; };

    std::vector<Bookmark> previewer;
    for (xmlNode* list : childElements(description, "apple-preview:Bookmarks"))
        for (xmlNode* seq : childElements(list, "rdf:Seq"))
            for (xmlNode* li : childElements(seq, "rdf:li")) {
                // Both RDF forms: child elements, or the short form's attributes.
                xmlNode* indexElement = firstChildElement(li, "apple-preview:PageIndex");
                xmlNode* uuidElement = firstChildElement(li, "apple-preview:UUID");
                const QString indexText =
                    indexElement ? textOf(indexElement) : attributeText(li, "apple-preview:PageIndex");
                const QString uuid =
                    uuidElement ? textOf(uuidElement) : attributeText(li, "apple-preview:UUID");
                const auto pageIndex = decimal(indexText);
                // With 10 pages, indices 0 to 9 pass and 10 is dropped. The UUID is required
                // because it is the key that ties an entry to its JSON title.
                if (!pageIndex || uuid.isEmpty() || !onAPage(*pageIndex))
                    continue;
                previewer.push_back({*pageIndex, defaultTitle(*pageIndex), uuid});
            }

    // The JSON may be an attribute of the description or a child element; the attribute wins
    // unless it is absent or empty. Without usable JSON, the RDF entries stand with their default
    // titles.
    QString sdkText = attributeText(description, "pspdf:Bookmarks");
    if (sdkText.isEmpty()) {
        xmlNode* element = firstChildElement(description, "pspdf:Bookmarks");
        if (!element) {
            finish(std::move(previewer));
            return;
        }
        sdkText = textOf(element);
    }
    const auto records = decodeBookmarks(sdkText);
    if (!records) {
        finish(std::move(previewer));
        return;
    }
    diagnostic("==== PSPDFJSOn ==== " + sdkText.toUtf8());

    // When the RDF list has entries, it decides which bookmarks exist and in what order; the JSON
    // only supplies titles. With RDF entries A and B and JSON records B and C, the result is A
    // with its default title and B with the JSON name, while C is left out.
    if (!previewer.empty()) {
        for (Bookmark& entry : previewer) {
            for (const PSPDFBookmark& record : *records) {
                if (record.uuid && QString::fromStdString(*record.uuid) == entry.uuid) {
                    if (record.name)
                        entry.title = QString::fromStdString(*record.name);
                    // The first record with the UUID settles the matter, even if it has no name
                    // and the default title remains.
                    break;
                }
            }
        }
        finish(std::move(previewer));
        return;
    }
    std::vector<Bookmark> fromJson;
    for (const PSPDFBookmark& record : *records) {
        // With no RDF entries the JSON stands alone, so each record must bring its own page and
        // UUID. Records lacking either are skipped, not treated as errors.
        if (!record.action || !record.uuid || !onAPage(record.action->pageIndex))
            continue;
        const int pageIndex = record.action->pageIndex;
        fromJson.push_back({pageIndex,
                            record.name ? QString::fromStdString(*record.name) : defaultTitle(pageIndex),
                            QString::fromStdString(*record.uuid)});
    }
    finish(std::move(fromJson));
}

bool LvPDFDocument::addBookmark(int pageIndex) {
    // Keeps a page from being bookmarked twice; false means nothing changed and no signal is sent.
    if (bookmarkIndices_.contains(pageIndex))
        return false;
    bookmarks_.push_back(
        {pageIndex, defaultTitle(pageIndex), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()});
    bookmarkIndices_.insert(pageIndex);
    emit PDFDocumentBookmarkChanged();
    return true;
}

bool LvPDFDocument::updateBookmark(int row, const QString& title) {
    if (row < 0 || row >= int(bookmarks_.size()))
        return false;
    bookmarks_[size_t(row)].title = title;
    return true;
}

// The target is the row's final position, counted after the removal. Moving 0 to 2 in A, B, C, D
// leaves B, C, D and then inserts at 2, giving B, C, A, D.
bool LvPDFDocument::moveRow(int from, int to) {
    const int count = int(bookmarks_.size());
    if (from < 0 || from >= count || to < 0 || to > count - 1)
        return false;
    Bookmark moved = bookmarks_[size_t(from)];
    bookmarks_.erase(bookmarks_.begin() + from);
    bookmarks_.insert(bookmarks_.begin() + to, std::move(moved));
    // The signal goes out from a later turn of the main queue, after this call has returned. The
    // QPointer turns null if the document is destroyed before then.
    dispatch::DispatchQueue::main().async([self = QPointer<LvPDFDocument>(this)] {
        if (self)
            emit self->PDFDocumentBookmarkChanged();
    });
    return true;
}

bool LvPDFDocument::removeBookmark(int row) {
    if (row < 0 || row >= int(bookmarks_.size()))
        return false;
    // The page is read from the row, so this has to come before the erase.
    bookmarkIndices_.remove(bookmarks_[size_t(row)].pageIndex);
    bookmarks_.erase(bookmarks_.begin() + row);
    emit PDFDocumentBookmarkChanged();
    return true;
}

bool LvPDFDocument::isPageBookmarked(int pageIndex) const {
    return bookmarkIndices_.contains(pageIndex);
}

bool LvPDFDocument::bookmarksChanged() const {
    // Titles and order can count as changes too, through the comparison of whole lists. Where a
    // packet exists, an emptied list is also a change, so that removing the last bookmark gets
    // saved.
    if (bookmarks_ == originalBookmarks_)
        return false;
    return originalBookmarkDocument_ || !bookmarks_.empty();
}

bool LvPDFDocument::write(const QString& path, QString* error) {
    if (!pdf::PDFDocument::write(path, error))
        return false;
    // The baseline moves only after a successful write; a failed one leaves unsaved changes still
    // reported.
    originalBookmarks_ = bookmarks_;
    return true;
}

// Ignores both arguments and works on the kept tree, which it modifies. Calling it again is fine,
// because the entries added by the previous call are removed first. No value is returned if there
// is no description to hold the bookmarks.
std::optional<QByteArray> LvPDFDocument::newXMP(const QByteArray&, bool) {
    if (!originalBookmarkDocument_) {
        if (XmlDoc fresh = parse(QByteArray(newPacketText)))
            originalBookmarkDocument_ = std::make_unique<Packet>(std::move(fresh));
        else
            return std::nullopt;
    }
    xmlDoc* doc = originalBookmarkDocument_->doc.get();
    diagnostic("Original Document: " + serialized(doc, reinterpret_cast<xmlNode*>(doc)));
    xmlNode* meta = nullptr;
    xmlNode* description = descriptionOf(doc, &meta);
    if (!description)
        return std::nullopt;

    if (xmlAttr* old = attribute(description, "pspdf:Bookmarks"))
        xmlRemoveProp(old);
    for (xmlNode* child = description->last; child;) {
        // The previous sibling is fetched first, because the node may be freed below.
        xmlNode* previous = child->prev;
        if (isElement(child, "apple-preview:Bookmarks") || isElement(child, "pspdf:Bookmarks")) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        child = previous;
    }

    // The description was matched by the prefix "rdf", so that prefix is in scope here.
    xmlNs* rdf = xmlSearchNs(doc, description, BAD_CAST "rdf");
    xmlNode* list = newVocabularyChild(doc, description, "apple-preview", applePreviewURI, "Bookmarks");
    xmlNode* seq = xmlNewChild(list, rdf, BAD_CAST "Seq", nullptr);
    for (const Bookmark& bookmark : bookmarks_) {
        xmlNode* li = xmlNewChild(seq, rdf, BAD_CAST "li", nullptr);
        // In RDF/XML, parseType "Resource" lets the item hold its properties directly, without a
        // nested Description element.
        xmlNewNsProp(li, rdf, BAD_CAST "parseType", BAD_CAST "Resource");
        // Reusing the list's namespace covers both places it may have been declared.
        // xmlNewTextChild escapes the markup characters in its text.
        xmlNewTextChild(li, list->ns, BAD_CAST "PageIndex",
                        BAD_CAST QByteArray::number(bookmark.pageIndex).constData());
        xmlNewTextChild(li, list->ns, BAD_CAST "UUID", BAD_CAST bookmark.uuid.toUtf8().constData());
    }
    const std::string json = encodeBookmarks(bookmarks_);
    xmlNode* sdk = newVocabularyChild(doc, description, "pspdf", pspdfURI, "Bookmarks");
    // xmlNodeAddContent takes raw text, so an "&" in a title is escaped on serialization and reads
    // back unchanged.
    xmlNodeAddContent(sdk, BAD_CAST json.c_str());

    const QByteArray element = serialized(doc, meta);
    diagnostic("[PDFDocument] BookmarkXMP:\n " + element);
    const Packet& packet = *originalBookmarkDocument_;
    // Only the xmpmeta element was serialized, so the surrounding instructions are put back by
    // hand, and only as a pair. A packet begun from newPacketText has neither and is returned
    // bare.
    if (packet.begin.isEmpty() || packet.end.isEmpty())
        return element;
    return packet.begin + '\n' + element + '\n' + packet.end;
}

} // namespace lv

/*
 * Keeps one table of known media types and answers lookups over a book's resources and metadata.
 * The named accessors return references into that table by fixed position, so its order is part of
 * their contract. Resources sit in a hash keyed by href: findByHref goes straight to an entry,
 * while the other finders walk the values and return the first match in the hash's unspecified
 * order.
 */
#include "lib/fulltext/epub/FRBook.h"

#include <QFileInfo>

namespace lv {

const MediaType& MediaType::xhtml() {
    return allTypes()[0];
}
const MediaType& MediaType::epub() {
    return allTypes()[1];
}
const MediaType& MediaType::ncx() {
    return allTypes()[2];
}
const MediaType& MediaType::opf() {
    return allTypes()[3];
}
const MediaType& MediaType::jpg() {
    return allTypes()[4];
}
const MediaType& MediaType::smil() {
    // The index counts entries of the table in allTypes(): a type inserted before position 18
    // would make this return its neighbour, so new types belong at the end.
    return allTypes()[18];
}

const std::vector<MediaType>& MediaType::allTypes() {
    static const std::vector<MediaType> types{
        {QStringLiteral("application/xhtml+xml"),
         QStringLiteral("xhtml"),
         {QStringLiteral("htm"), QStringLiteral("html"), QStringLiteral("xhtml"), QStringLiteral("xml")}},
        {QStringLiteral("application/epub+zip"), QStringLiteral("epub")},
        {QStringLiteral("application/x-dtbncx+xml"), QStringLiteral("ncx")},
        {QStringLiteral("application/oebps-package+xml"), QStringLiteral("opf")},
        {QStringLiteral("image/jpeg"),
         QStringLiteral("jpg"),
         {QStringLiteral("jpg"), QStringLiteral("jpeg")}},
        {QStringLiteral("image/png"), QStringLiteral("png")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")},
        {QStringLiteral("text/javascript"), QStringLiteral("js")},
        {QStringLiteral("text/css"), QStringLiteral("css")},
        {QStringLiteral("image/svg+xml"), QStringLiteral("svg")},
        {QStringLiteral("application/x-font-ttf"), QStringLiteral("ttf")},
        {QStringLiteral("application/x-font-truetype"), QStringLiteral("ttf")},
        {QStringLiteral("application/x-truetype-font"), QStringLiteral("ttf")},
        {QStringLiteral("application/vnd.ms-opentype"), QStringLiteral("otf")},
        {QStringLiteral("application/font-woff"), QStringLiteral("woff")},
        {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")},
        {QStringLiteral("audio/mp4"), QStringLiteral("mp4")},
        {QStringLiteral("audio/ogg"), QStringLiteral("ogg")},
        {QStringLiteral("application/smil+xml"), QStringLiteral("smil")},
        {QStringLiteral("application/adobe-page-template+xml"), QStringLiteral("xpgt")},
        {QStringLiteral("application/pls+xml"), QStringLiteral("pls")},
    };
    return types;
}

namespace {
// The text after the last dot of the last path component; empty without one.
QString pathExtension(const QString& fileName) {
    return QFileInfo(fileName).suffix();
}
} // namespace

// A known name yields a copy of the table's entry, so it compares equal to ncx() and the like. An
// unknown one, say image/webp for img/a.webp, gets the default extension webp and an empty
// extensions list.
MediaType MediaType::forName(const QString& name, const std::optional<QString>& fileName) {
    for (const MediaType& type : allTypes())
        if (type.name == name)
            return type;
    return MediaType(name, fileName ? pathExtension(*fileName) : QString());
}

std::optional<MediaType> MediaType::forFileName(const QString& fileName) {
    const QString ext = pathExtension(fileName);
    for (const MediaType& type : allTypes())
        if (type.extensions.contains(ext))
            return type;
    return std::nullopt;
}

void FRResources::add(const FRResourcePtr& resource) {
    // The key is the href as written; a second resource with the same href replaces the first.
    if (resource && resource->href)
        resources.insert(*resource->href, resource);
}

FRResourcePtr FRResources::findByMediaType(const MediaType& mediaType) const {
    for (const auto& r : resources)
        if (r->mediaType && *r->mediaType == mediaType)
            return r;
    return nullptr;
}

// Also catches a resource whose declared type is not in the table: text/xml for toc.ncx gets the
// default extension ncx from forName and is found here.
FRResourcePtr FRResources::findByExtension(const QString& extension) const {
    for (const auto& r : resources)
        if (r->mediaType && r->mediaType->defaultExtension == extension)
            return r;
    return nullptr;
}

FRResourcePtr FRResources::findByProperty(const QString& properties) const {
    for (const auto& r : resources)
        if (r->properties && *r->properties == properties)
            return r;
    return nullptr;
}

FRResourcePtr FRResources::findByHref(const QString& href) const {
    if (href.isEmpty())
        return nullptr;
    // remove() edits in place, hence the copy. ../Text/a.xhtml is looked up as Text/a.xhtml; an
    // unknown href yields a null pointer.
    return resources.value(QString(href).remove(QStringLiteral("../")));
}

FRResourcePtr FRResources::findById(const std::optional<QString>& id) const {
    // An absent id must match nothing, not the resources that have no id either.
    if (!id)
        return nullptr;
    for (const auto& r : resources)
        if (r->id && *r->id == *id)
            return r;
    return nullptr;
}

std::optional<FRMetadata::Identifier> FRMetadata::findIdentifierById(const QString& id) const {
    for (const auto& identifier : identifiers)
        if (identifier.id && *identifier.id == id)
            return identifier;
    return std::nullopt;
}

// Records made from a property alone have no name and are passed over; of several with the same
// name the first stored wins.
std::optional<FRMetadata::Meta> FRMetadata::findMetaByName(const QString& name) const {
    for (const auto& meta : metaAttributes)
        if (meta.name && *meta.name == name)
            return meta;
    return std::nullopt;
}

} // namespace lv

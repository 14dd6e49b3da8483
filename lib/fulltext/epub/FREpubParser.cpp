/*
 * Turns an EPUB file into an FRBook: readEpub unpacks the archive, then follows
 * META-INF/container.xml to the OPF package and reads its manifest, metadata, contents and spine
 * into book_. The steps share state and must keep their order: unpackFolder_ bounds the paths,
 * readContainer sets resourcesBasePath_, against which manifest hrefs are resolved, and the later
 * parts look up resources that the manifest loop stored. An archive that cannot be unpacked or an
 * OPF path that leaves the book folder throws, while an unreadable SMIL file or table of contents
 * is only reported on standard output.
 */
#include "lib/fulltext/epub/FREpubParser.h"

#include "lib/fulltext/XmlParts.h"
#include "lib/fulltext/ZipArchive.h"
#include "lib/util/StringError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace lv {

QString QuireloError::errorDescription() const {
    switch (code_) {
    case Code::invalidImage:
        return QStringLiteral("Invalid image at path: ") + path_;
    case Code::bookNotAvailable:
        return QStringLiteral("Book not found");
    case Code::errorInContainer:
    case Code::errorInOpf:
        return QStringLiteral("Invalid book format");
    case Code::authorNameNotAvailable:
        return QStringLiteral("Author name not available");
    case Code::coverNotAvailable:
        return QStringLiteral("Cover image not available");
    case Code::titleNotAvailable:
        return QStringLiteral("Book title not available");
    case Code::fullPathEmpty:
        return QStringLiteral("Book corrupted");
    }
    // Reached only by a value outside the cases above; without a default label the compiler can
    // warn about a new Code that has no text.
    return {};
}

namespace {

QString join(const QString& folder, const QString& component) {
    if (component.isEmpty())
        return folder;
    if (folder.endsWith(u'/'))
        return folder + component;
    return folder + u'/' + component;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StringError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    QByteArray bytes = file.readAll();
    // Bytes cut short by a failed read would be parsed as a broken book.
    if (file.error() != QFileDevice::NoError)
        throw StringError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return bytes;
}

// The whole path percent-decoded; absent when an escape is not two hex digits
// or the bytes are no UTF-8.
std::optional<QString> percentDecoded(const QString& path) {
    // The lookahead finds a percent sign not followed by two hex digits: %2 and %zz match, %20
    // does not. fromPercentEncoding would not report such an escape itself.
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    if (badEscape.match(path).hasMatch())
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(path.toUtf8());
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8 puts a replacement character for invalid bytes instead of failing, so the text is
    // encoded again and compared: %FF becomes the byte FF, which comes back as EF BF BD, and the
    // path is refused.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

bool isInside(const QString& path, const QString& folder) {
    const QString clean = QDir::cleanPath(path);
    const QString root = QDir::cleanPath(folder);
    // The added slash keeps /tmp/book2 from passing as inside /tmp/book, and also means that a
    // folder is not inside itself.
    return clean.startsWith(root + u'/');
}

} // namespace

// Throws bookNotAvailable when there is no file, StringError when a folder cannot be made or the
// archive cannot be unpacked. The returned reference is to book_ itself, not a copy.
FRBook& FREpubParser::readEpub(const QUrl& epubUrl, const QUrl& unzipTo) {
    const QString epubPath = epubUrl.toLocalFile();
    if (!QFileInfo::exists(epubPath))
        throw QuireloError::bookNotAvailable();
    const QString bookName = QFileInfo(epubPath).fileName();
    const QString destination = unzipTo.toLocalFile();
    if (!QFileInfo::exists(destination) && !QDir().mkpath(destination))
        throw StringError(QStringLiteral("Cannot create folder: ") + destination);
    const QString unpack = join(destination, bookName);
    if (QFileInfo(unpack).isDir())
        QDir(unpack).removeRecursively();
    else
        QFile::remove(unpack);
    if (!QDir().mkpath(unpack))
        throw StringError(QStringLiteral("Cannot create folder: ") + unpack);
    ZipArchive(epubPath).extractAll(unpack);
    // canonicalPath resolves links and gives an empty string for a path that does not exist, so it
    // has to follow mkpath. Paths are later tested against this one form.
    unpackFolder_ = QDir(unpack).canonicalPath();
    book_.name = bookName;
    readContainer(unpackFolder_);
    readOpf(unpackFolder_);
    return book_;
}

std::optional<QString> FREpubParser::fullPath(const QString& href) const {
    // Decoding comes before the test, so an encoded %2e%2e counts as a step up. With the base
    // /u/OEBPS, Text/ch%201.xhtml gives /u/OEBPS/Text/ch 1.xhtml, while ../../x is refused when /u
    // is the unpack folder.
    const auto decoded = percentDecoded(join(resourcesBasePath_, href));
    if (!decoded || !isInside(*decoded, unpackFolder_))
        return std::nullopt;
    return QDir::cleanPath(*decoded);
}

void FREpubParser::readContainer(const QString& bookBasePath) {
    const xml::Document container =
        xml::Document::parse(readFile(join(bookBasePath, QStringLiteral("META-INF/container.xml"))));
    auto opf = std::make_shared<FRResource>();
    xmlNodePtr rootfile = xml::firstNamed(xml::firstNamed(container.root(), QStringLiteral("rootfiles")),
                                          QStringLiteral("rootfile"));
    opf->href = xml::attribute(rootfile, QStringLiteral("full-path"));
    if (!opf->href)
        throw QuireloError::fullPathEmpty();
    opf->mediaType = MediaType::forFileName(*opf->href);
    book_.opfResource = opf;
    const QString folder = QFileInfo(*opf->href).path();
    // path() gives a single dot for an OPF at the top level, which then uses the book folder
    // itself; OEBPS/content.opf gives the OEBPS folder inside it.
    resourcesBasePath_ = folder == u"." ? bookBasePath : join(bookBasePath, folder);
    // The book folder is a valid base though isInside says no for equal paths, so equality is
    // tested first.
    if (resourcesBasePath_ != bookBasePath && !isInside(resourcesBasePath_, bookBasePath))
        throw QuireloError::errorInContainer();
}

void FREpubParser::readOpf(const QString& bookBasePath) {
    // The OPF's own href counts from the book folder, unlike the manifest's hrefs, which count
    // from the OPF's folder.
    const QString opfPath = join(bookBasePath, *book_.opfResource->href);
    if (!isInside(opfPath, bookBasePath))
        throw QuireloError::errorInOpf();
    const xml::Document opf = xml::Document::parse(readFile(opfPath));
    xmlNodePtr package = opf.root();
    const auto uniqueIdentifier = xml::attribute(package, QStringLiteral("unique-identifier"));
    if (const auto version = xml::attribute(package, QStringLiteral("version"))) {
        bool ok = false;
        const double value = version->toDouble(&ok);
        if (ok && !version->contains(u' ') && !version->contains(u'\t'))
            book_.version = value;
    }
    for (xmlNodePtr item :
         xml::childrenNamed(xml::firstNamed(package, QStringLiteral("manifest")), QStringLiteral("item"))) {
        auto resource = std::make_shared<FRResource>();
        resource->id = xml::attribute(item, QStringLiteral("id"));
        resource->properties = xml::attribute(item, QStringLiteral("properties"));
        resource->href = xml::attribute(item, QStringLiteral("href"));
        // Resources are kept by href: an item without one cannot be placed.
        if (!resource->href)
            continue;
        // Stays unset when the href cannot be decoded or leads out of the unpack folder; the item
        // is still stored and can be found.
        resource->fullHref = fullPath(*resource->href);
        // Without a media-type the name is empty, matches no known type, and the href's extension
        // fills defaultExtension, so mediaType is set for each stored item.
        resource->mediaType = MediaType::forName(
            xml::attribute(item, QStringLiteral("media-type")).value_or(QString()), resource->href);
        resource->mediaOverlay = xml::attribute(item, QStringLiteral("media-overlay"));
        if (resource->mediaType && *resource->mediaType == MediaType::smil())
            readSmilFile(resource);
        book_.resources.add(resource);
    }
    book_.smils.basePath = resourcesBasePath_;
    // Must precede the two lookups below, which read the identifiers and metas stored in
    // book_.metadata.
    readMetadata(xml::firstNamed(package, QStringLiteral("metadata")));
    // The package gives the id of an identifier element, not its text: unique-identifier bookid
    // picks the identifier whose id is bookid and stores that one's value.
    if (uniqueIdentifier)
        if (const auto identifier = book_.metadata.findIdentifierById(*uniqueIdentifier))
            book_.uniqueIdentifier = identifier->value;
    // A meta named cover holds the manifest id of the image, the EPUB 2 way. When it is absent or
    // names no item, the item with the EPUB 3 property cover-image is taken, which may be null.
    const auto coverMeta = book_.metadata.findMetaByName(QStringLiteral("cover"));
    if (coverMeta && coverMeta->content && book_.resources.findById(coverMeta->content))
        book_.coverImage = book_.resources.findById(coverMeta->content);
    else
        book_.coverImage = book_.resources.findByProperty(QStringLiteral("cover-image"));
    // The NCX wins over an EPUB 3 nav document when a book has both; the extension test finds an
    // NCX declared under another type.
    book_.tocResource = book_.resources.findByMediaType(MediaType::ncx());
    if (!book_.tocResource)
        book_.tocResource = book_.resources.findByExtension(MediaType::ncx().defaultExtension);
    if (!book_.tocResource)
        book_.tocResource = book_.resources.findByProperty(QStringLiteral("nav"));
    // Without a table of contents the book is still read, with empty ones.
    book_.tableOfContents = findTableOfContents();
    book_.flatTableOfContents = createFlatTOC();
    xmlNodePtr spine = xml::firstNamed(package, QStringLiteral("spine"));
    readSpine(spine);
    if (const auto direction = xml::attribute(spine, QStringLiteral("page-progression-direction")))
        book_.spine.pageProgressionDirection = direction;
}

// Errors end here: a bad SMIL file is reported and left out, and reading the manifest goes on.
void FREpubParser::readSmilFile(const FRResourcePtr& resource) {
    const auto convert = [](auto&& self, xmlNodePtr element) -> std::shared_ptr<FRSmilElement> {
        auto out = std::make_shared<FRSmilElement>();
        out->name = xml::name(element);
        QHash<QString, QString> attributes;
        for (const auto& [key, value] : xml::attributes(element))
            attributes.insert(key, value);
        out->attributes = attributes;
        for (xmlNodePtr child : xml::children(element))
            out->children.push_back(self(self, child));
        return out;
    };
    try {
        if (!resource->fullHref)
            throw StringError(QStringLiteral("no path"));
        const xml::Document smil = xml::Document::parse(readFile(*resource->fullHref));
        FRSmilFile file{resource, {}};
        for (xmlNodePtr child : xml::children(xml::firstNamed(smil.root(), QStringLiteral("body"))))
            file.data.push_back(convert(convert, child));
        // Stored only after the whole body is converted, so a failure leaves no partial entry.
        book_.smils.smils.insert(resource->href.value_or(QString()), file);
    } catch (const std::exception&) {
        std::printf("Cannot read .smil file: %s\n", qPrintable(resource->href.value_or(QString())));
    }
}

void FREpubParser::readMetadata(xmlNodePtr element) {
    FRMetadata metadata;
    // Treats empty text as absent; the string lists below turn both back into an empty string, so
    // an empty dc:title still adds an entry.
    const auto text = [](xmlNodePtr e) -> std::optional<QString> {
        const auto value = xml::stringValue(e);
        if (!value || value->isEmpty())
            return std::nullopt;
        return value;
    };
    const auto author = [&](xmlNodePtr e) {
        return FRMetadata::Author{text(e).value_or(QString()),
                                  xml::attribute(e, QStringLiteral("opf:role")).value_or(QString()),
                                  xml::attribute(e, QStringLiteral("opf:file-as")).value_or(QString())};
    };
    for (xmlNodePtr e : xml::children(element)) {
        const QString name = xml::name(e);
        if (name == u"dc:title") {
            metadata.titles << text(e).value_or(QString());
        } else if (name == u"dc:identifier") {
            metadata.identifiers.push_back({xml::attribute(e, QStringLiteral("id")),
                                            xml::attribute(e, QStringLiteral("opf:scheme")), text(e)});
        } else if (name == u"dc:language") {
            // Plain en is skipped, so the default en-US stays. Of several others the last wins:
            // fr, then en, leaves fr.
            if (const auto language = text(e); language && *language != u"en")
                metadata.language = *language;
        } else if (name == u"dc:creator") {
            metadata.creators.push_back(author(e));
        } else if (name == u"dc:contributor") {
            metadata.contributors.push_back(author(e));
        } else if (name == u"dc:publisher") {
            metadata.publishers << text(e).value_or(QString());
        } else if (name == u"dc:description") {
            metadata.descriptions << text(e).value_or(QString());
        } else if (name == u"dc:subject") {
            metadata.subjects << text(e).value_or(QString());
        } else if (name == u"dc:rights") {
            metadata.rights << text(e).value_or(QString());
        } else if (name == u"dc:date") {
            metadata.dates.push_back({text(e).value_or(QString()),
                                      xml::attribute(e, QStringLiteral("opf:event")).value_or(QString())});
        } else if (name == u"meta") {
            const auto nameAttr = xml::attribute(e, QStringLiteral("name"));
            const auto property = xml::attribute(e, QStringLiteral("property"));
            const auto id = xml::attribute(e, QStringLiteral("id"));
            // One element may add several records: property with id gives two, one holding the id
            // and one holding refines, and a name adds another in front.
            if (nameAttr) {
                FRMetadata::Meta meta;
                meta.name = nameAttr;
                meta.content = xml::attribute(e, QStringLiteral("content"));
                metadata.metaAttributes.push_back(meta);
            }
            if (property && id) {
                FRMetadata::Meta meta;
                meta.id = id;
                meta.property = property;
                meta.value = text(e);
                metadata.metaAttributes.push_back(meta);
            }
            if (property) {
                FRMetadata::Meta meta;
                meta.property = property;
                meta.value = text(e);
                meta.refines = xml::attribute(e, QStringLiteral("refines"));
                metadata.metaAttributes.push_back(meta);
            }
        }
    }
    book_.metadata = std::move(metadata);
}

void FREpubParser::readSpine(xmlNodePtr element) {
    for (xmlNodePtr e : xml::children(element)) {
        const auto idref = xml::attribute(e, QStringLiteral("idref"));
        if (!idref)
            continue;
        const auto linearAttr = xml::attribute(e, QStringLiteral("linear"));
        // Linear is the default: an absent attribute or yes gives true, and other values, such as
        // no, give false.
        const bool linear = !linearAttr || *linearAttr == u"yes";
        const auto resource = book_.resources.findById(idref);
        // An idref that names no manifest item is dropped, so each stored Spine has a resource.
        if (!resource)
            continue;
        book_.spine.spineReferences.push_back(Spine{linear, resource});
    }
}

std::vector<FRTocReferencePtr> FREpubParser::findTableOfContents() {
    std::vector<FRTocReferencePtr> out;
    const FRResourcePtr toc = book_.tocResource;
    if (!toc || !toc->href)
        return out;
    const QString path = join(resourcesBasePath_, *toc->href);
    const bool isNcx = toc->mediaType && *toc->mediaType == MediaType::ncx();
    // Declared outside the try block because items holds pointers into the document's tree, which
    // must live until the last readTOCReference call returns.
    std::optional<xml::Document> document;
    try {
        if (!isInside(path, unpackFolder_))
            throw StringError(QStringLiteral("outside"));
        document.emplace(xml::Document::parse(readFile(path)));
    } catch (const std::exception&) {
        std::printf("Cannot find Table of Contents.\n");
        return out;
    }
    xmlNodePtr root = document->root();
    std::vector<xmlNodePtr> items;
    if (isNcx) {
        items =
            xml::childrenNamed(xml::firstNamed(root, QStringLiteral("navMap")), QStringLiteral("navPoint"));
    } else {
        xmlNodePtr body = xml::firstNamed(root, QStringLiteral("body"));
        const auto listItems = [](xmlNodePtr nav) {
            return xml::childrenNamed(xml::firstNamed(nav, QStringLiteral("ol")), QStringLiteral("li"));
        };
        // Tries a nav directly under the body first; the deeper search runs only when that gives
        // no list items.
        items = listItems(xml::firstNamed(body, QStringLiteral("nav")));
        if (items.empty()) {
            // The first child element that holds a nav, searched depth first.
            const auto search = [](auto&& self, xmlNodePtr under) -> xmlNodePtr {
                for (xmlNodePtr child : xml::children(under)) {
                    if (xmlNodePtr nav = xml::firstNamed(child, QStringLiteral("nav")))
                        return nav;
                    if (xmlNodePtr found = self(self, child))
                        return found;
                }
                return nullptr;
            };
            items = listItems(search(search, body));
        }
    }
    for (xmlNodePtr item : items)
        if (auto entry = readTOCReference(item, isNcx))
            out.push_back(entry);
    return out;
}

FRTocReferencePtr FREpubParser::readTOCReference(xmlNodePtr item, bool isNcx) {
    QString label;
    std::optional<QString> link;
    if (isNcx) {
        label = xml::stringValue(xml::firstNamed(xml::firstNamed(item, QStringLiteral("navLabel")),
                                                 QStringLiteral("text")))
                    .value_or(QString());
        link = xml::attribute(xml::firstNamed(item, QStringLiteral("content")), QStringLiteral("src"));
    } else {
        xmlNodePtr anchor = xml::firstNamed(item, QStringLiteral("a"));
        label = xml::stringValue(anchor).value_or(QString());
        link = xml::attribute(anchor, QStringLiteral("href"));
    }
    // Returning before the children are read drops the whole branch below an entry without a link.
    if (!link)
        return nullptr;
    // ch1.xhtml#s2 splits into the path ch1.xhtml and the fragment s2; without a fragment value(1)
    // gives an empty string instead of failing.
    const QStringList pieces = link->split(u'#', Qt::SkipEmptyParts);
    const QString path = pieces.value(0);
    const QString fragment = pieces.value(1);
    auto entry = std::make_shared<FRTocReference>(label, book_.resources.findByHref(path), fragment);
    const auto subItems =
        isNcx ? xml::childrenNamed(item, QStringLiteral("navPoint"))
              : xml::childrenNamed(xml::firstNamed(item, QStringLiteral("ol")), QStringLiteral("li"));
    for (xmlNodePtr sub : subItems)
        if (auto child = readTOCReference(sub, isNcx))
            entry->children.push_back(child);
    return entry;
}

// Lists two levels: A with children A1 and A2, then B, gives A, A1, A2, B. Deeper entries stay
// reachable through children. The pointers are shared with the tree, not copied entries.
std::vector<FRTocReferencePtr> FREpubParser::createFlatTOC() const {
    std::vector<FRTocReferencePtr> out;
    if (!book_.tableOfContents)
        return out;
    for (const auto& entry : *book_.tableOfContents) {
        out.push_back(entry);
        for (const auto& child : entry->children)
            out.push_back(child);
    }
    return out;
}

} // namespace lv

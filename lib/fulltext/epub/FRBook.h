/*
 * Holds a parsed EPUB as plain data, gathered in FRBook. The resources map has one FRResource for
 * each href, and the spine, the contents tree, the SMIL files and the cover point to these same
 * objects through shared pointers, so a change to one shows everywhere. Optional fields keep an
 * absent value apart from an empty one.
 */
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

// A media type of an EPUB resource.
struct MediaType {
    QString name;
    QString defaultExtension;
    // What forFileName searches; it is separate from defaultExtension and empty unless the
    // constructor is given a list.
    QStringList extensions;

    MediaType(QString name, QString defaultExtension, QStringList extensions = {})
        : name(std::move(name)), defaultExtension(std::move(defaultExtension)),
          extensions(std::move(extensions)) {}
    // Compares all three fields, so two types with one name but different extensions are unequal.
    friend bool operator==(const MediaType&, const MediaType&) = default;

    static const MediaType& xhtml();
    static const MediaType& epub();
    static const MediaType& ncx();
    static const MediaType& opf();
    static const MediaType& jpg();
    static const MediaType& smil();
    // The known types, in lookup order.
    static const std::vector<MediaType>& allTypes();

    // The known type of that name, else a new one named so, whose default
    // extension is the file name's.
    static MediaType forName(const QString& name, const std::optional<QString>& fileName = std::nullopt);
    // The first known type that lists the file name's extension.
    static std::optional<MediaType> forFileName(const QString& fileName);
};

class FRResource {
public:
    std::optional<QString> id;
    std::optional<QString> properties;
    std::optional<MediaType> mediaType;
    std::optional<QString> mediaOverlay;
    // As written in the manifest, relative to the OPF file's folder; FRResources uses it as the
    // key.
    std::optional<QString> href;
    // The unpacked file's absolute path.
    std::optional<QString> fullHref;
};
using FRResourcePtr = std::shared_ptr<FRResource>;

// The manifest, by href.
class FRResources {
public:
    // Each key must equal its resource's own href. add() sees to that, but a later change of href
    // leaves the old key in place.
    QHash<QString, FRResourcePtr> resources;

    void add(const FRResourcePtr& resource);
    FRResourcePtr findByMediaType(const MediaType& mediaType) const;
    FRResourcePtr findByExtension(const QString& extension) const;
    FRResourcePtr findByProperty(const QString& properties) const;
    // "../" is removed everywhere before the lookup; none for an empty href.
    FRResourcePtr findByHref(const QString& href) const;
    FRResourcePtr findById(const std::optional<QString>& id) const;
    bool containsById(const std::optional<QString>& id) const { return findById(id) != nullptr; }
};

struct Spine {
    bool linear = true;
    FRResourcePtr resource;
};

class FRSpine {
public:
    std::optional<QString> pageProgressionDirection;
    std::vector<Spine> spineReferences;
};

class FRTocReference {
public:
    FRTocReference(std::optional<QString> title, FRResourcePtr resource, QString fragmentID,
                   std::vector<std::shared_ptr<FRTocReference>> children = {})
        : children(std::move(children)), title(std::move(title)), resource(std::move(resource)),
          fragmentID(std::move(fragmentID)) {}

    std::vector<std::shared_ptr<FRTocReference>> children;
    std::optional<QString> title;
    // Null when the link's path matches no href in the manifest; the entry is kept for its title
    // and children.
    FRResourcePtr resource;
    QString fragmentID;
};
using FRTocReferencePtr = std::shared_ptr<FRTocReference>;

class FRSmilElement {
public:
    QString name;
    std::optional<QHash<QString, QString>> attributes;
    std::vector<std::shared_ptr<FRSmilElement>> children;
};

struct FRSmilFile {
    FRResourcePtr resource;
    std::vector<std::shared_ptr<FRSmilElement>> data;
};

class FRSmils {
public:
    std::optional<QString> basePath;
    QHash<QString, FRSmilFile> smils;
};

class FRMetadata {
public:
    struct Author {
        QString name;
        QString role;
        QString fileAs;
    };
    struct Identifier {
        std::optional<QString> id;
        std::optional<QString> scheme;
        std::optional<QString> value;
    };
    struct EventDate {
        QString date;
        std::optional<QString> event;
    };
    // Serves two forms of meta element: name with content, or property with value, plus id or
    // refines. The unset fields tell which form a record came from.
    struct Meta {
        std::optional<QString> name, content, id, property, value, refines;
    };

    std::vector<Author> creators;
    std::vector<Author> contributors;
    std::vector<EventDate> dates;
    // Stays when the book names no language or plain en.
    QString language = QStringLiteral("en-US");
    QStringList titles;
    std::vector<Identifier> identifiers;
    QStringList subjects;
    QStringList descriptions;
    QStringList publishers;
    QString format = MediaType::epub().name;
    QStringList rights;
    std::vector<Meta> metaAttributes;

    std::optional<Identifier> findIdentifierById(const QString& id) const;
    std::optional<Meta> findMetaByName(const QString& name) const;
};

class FRBook {
public:
    FRMetadata metadata;
    FRSpine spine;
    FRSmils smils;
    // Unset when the package gives no version or one that is no plain number.
    std::optional<double> version;
    FRResourcePtr opfResource;
    FRResourcePtr tocResource;
    // The identifier's value, not the id by which the package refers to it.
    std::optional<QString> uniqueIdentifier;
    FRResourcePtr coverImage;
    std::optional<QString> name;
    FRResources resources;
    std::optional<std::vector<FRTocReferencePtr>> tableOfContents;
    // Shares its entries with tableOfContents: the top level, each entry followed by its direct
    // children.
    std::optional<std::vector<FRTocReferencePtr>> flatTableOfContents;
};

} // namespace lv

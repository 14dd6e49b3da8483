#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

namespace lv::searchindex {

// Content types of entries without a file of their own.
inline const QString contentTypeText = QStringLiteral("public.text");
inline const QString contentTypePlainText = QStringLiteral("public.plain-text");

// A key of an attribute of our own, known to the index by its name.
class CustomAttributeKey {
public:
    // Absent for a name the index cannot store as a key: empty, or with
    // characters other than letters, digits, "_", "-" and ".".
    static std::optional<CustomAttributeKey> make(const QString& name, bool searchable = true,
                                                  bool searchableByDefault = true, bool unique = false,
                                                  bool multiValued = false);
    const QString& name() const { return name_; }
    bool searchable() const { return searchable_; }
    bool searchableByDefault() const { return searchableByDefault_; }
    bool unique() const { return unique_; }
    bool multiValued() const { return multiValued_; }

private:
    CustomAttributeKey() = default;
    QString name_;
    bool searchable_ = true;
    bool searchableByDefault_ = true;
    bool unique_ = false;
    bool multiValued_ = false;
};

// What an entry says about the thing it stands for. Unset fields are absent
// from the stored form.
struct SearchableItemAttributeSet {
    explicit SearchableItemAttributeSet(QString contentType = contentTypeText)
        : contentType(std::move(contentType)) {}

    QString contentType;
    QStringList keywords;
    std::optional<double> rating;
    std::optional<QDateTime> addedDate;
    std::optional<QDateTime> metadataModificationDate;
    std::optional<QDateTime> lastUsedDate;
    std::optional<QString> namedLocation;
    std::optional<QString> country;
    std::optional<QString> genre;
    std::optional<QString> title;
    std::optional<QString> contentDescription;
    QStringList languages;
    std::optional<QString> url;
    std::optional<QString> containerTitle;
    std::optional<QString> containerIdentifier;
    QStringList publishers;
    QStringList contributors;
    std::optional<QString> director;
    QStringList performers;
    std::optional<QString> producer;
    QStringList authorNames;
    QStringList editors;
    // Stored in a column of its own, not with the attributes.
    std::optional<QString> textContent;
    std::optional<QByteArray> thumbnailData;
    std::optional<QString> accountIdentifier;
    std::optional<QString> contentURL;
    // Attributes of our own, by key name, in the order set.
    std::vector<std::pair<QString, QVariant>> customAttributes;

    void setValue(const QVariant& value, const CustomAttributeKey& key);
    std::optional<QVariant> value(const QString& customKeyName) const;

    // Every set attribute but the text, by name.
    QJsonObject toJson() const;
    // The same, as compact UTF-8 JSON text: what the index stores for each
    // entry, written without building the object first.
    QByteArray toJsonText() const;
    static SearchableItemAttributeSet fromJson(const QJsonObject& json);
};

struct SearchableItem {
    QString uniqueIdentifier;
    QString domainIdentifier;
    SearchableItemAttributeSet attributeSet;
    std::optional<QDateTime> expirationDate;
};

// What opening a search result hands back to the application.
struct SearchActivity {
    QString activityType;
    QVariantMap userInfo;
};
// The activity type of an opened entry, and the user-info key of its identifier.
inline const QString searchableItemActionType = QStringLiteral("app.lorvane.searchindex.item");
inline const QString searchableItemActivityIdentifier = QStringLiteral("searchableItemIdentifier");

} // namespace lv::searchindex

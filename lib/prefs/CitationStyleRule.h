#pragma once

#include "lib/prefs/ExportationID.h"

#include <QList>
#include <QString>

#include <optional>

namespace lv {

// How the items of an export become formatted citations: a citation style per
// document type (with one entry for all types), an output format and a language.
class CitationStyleRule {
public:
    enum class Format { text, html, latex, rtf, markdown, markdownInline };

    static std::optional<Format> formatFromRawValue(const QString& raw);
    static QString rawValue(Format format);

    struct Style {
        static inline const QString allID = QStringLiteral("_all_");

        // Without a document type the entry stands for all types.
        Style(std::optional<QString> docType, QString styleID)
            : docType(docType ? std::move(*docType) : allID), styleID(std::move(styleID)) {}

        QString docType;
        QString styleID;

        friend bool operator==(const Style&, const Style&) = default;
    };

    CitationStyleRule(ExportationID id, QString name, Format format, QString language, QList<Style> styles)
        : id_(std::move(id)), name_(std::move(name)), format_(format), styles_(std::move(styles)),
          language_(std::move(language)) {}

    // The built-in list a library starts with: "#default", APA for every type.
    static QList<CitationStyleRule> defaultRules();

    const ExportationID& id() const { return id_; }
    const QString& name() const { return name_; }
    void setName(QString name) { name_ = std::move(name); }
    Format format() const { return format_; }
    void setFormat(Format format) { format_ = format; }
    const QList<Style>& styles() const { return styles_; }
    void setStyles(QList<Style> styles) { styles_ = std::move(styles); }
    // A locale code, or "_" for the default language (empty means the same).
    const QString& language() const { return language_; }
    void setLanguage(QString language) { language_ = std::move(language); }

    friend bool operator==(const CitationStyleRule&, const CitationStyleRule&) = default;

private:
    ExportationID id_;
    QString name_;
    Format format_;
    QList<Style> styles_;
    QString language_;
};

inline size_t qHash(CitationStyleRule::Format format, size_t seed = 0) {
    return qHash(CitationStyleRule::rawValue(format), seed);
}

} // namespace lv

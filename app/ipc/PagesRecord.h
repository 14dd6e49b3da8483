#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

namespace lv {

class DbItem;

// The EndNote-style record that stands for one library item in Pages: written
// for search answers, read back from the records Pages hands in with citations.

struct PagesRefType {
    QString name;
    int number = 0;
};

// Document type code -> reference type name and number.
PagesRefType pagesRefType(const QString& docType);
// Reference type number -> document type code (records without "lvtype").
QString docType(int pagesRefTypeNumber);

// The record of item, numbered recordNumber, in the library with that id and
// package. Characters XML cannot hold are left out of every value.
QString pagesRecordXML(const DbItem& item, qint64 recordNumber, const QString& libraryID,
                       const QString& libraryURL);

// Writes the records of one library one after another, as pagesRecordXML()
// does: the library's part is escaped once and the room of one record is
// kept for the next, so a long answer takes one allocation a record.
class PagesRecordWriter {
public:
    PagesRecordWriter(const QString& libraryID, const QString& libraryURL);
    QString record(const DbItem& item, qint64 recordNumber);

private:
    QString database_;
    QString buffer_;
    std::array<QString, 5> authors_; // one a role
};

// A record handed back by Pages, parsed without the network, without entity
// substitution and without a document type declaration. Readers never fail:
// a document that did not parse answers as one without nodes.
class PagesRecordDocument {
public:
    // Larger texts are not parsed.
    static constexpr qsizetype maxBytes = 1 << 20;

    explicit PagesRecordDocument(const QString& xml);
    ~PagesRecordDocument();
    PagesRecordDocument(const PagesRecordDocument&) = delete;
    PagesRecordDocument& operator=(const PagesRecordDocument&) = delete;

    bool isParsed() const;
    // The string value of the path's first node; none when it has no node.
    std::optional<QString> firstString(const QString& path) const;
    // The string values of the path's nodes, in document order.
    QStringList strings(const QString& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The document type of a record: its "lvtype", else by its reference type
// number, else "jour".
QString docType(const PagesRecordDocument& record);
// The names under one role element ("authors", "secondary-authors", ...).
QStringList pagesRecordAuthors(const QString& role, const PagesRecordDocument& record);

} // namespace lv

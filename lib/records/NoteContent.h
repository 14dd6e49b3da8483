#pragma once

#include <QSet>
#include <QString>

namespace lv {

class LvMutableDoc;

// What a note document keeps beside its Markdown: header and excerpt for
// lists, HTML, plain text for search, the first image and the note's files.
struct NoteContent {
    QString md;
    QString plainText;
    QString html;
    QString header;
    QString excerpt;
    QString imagePath;
    QSet<QString> files;

    // Never fails: a parse or render error is logged and what was filled so
    // far is kept.
    static NoteContent parse(const QString& markdown);
    // A new note document (kind "N", id chosen by the database) of an item.
    LvMutableDoc documentData(const QString& itemID) const;
    // Writes the parsed values into an existing note through its wrapper.
    LvMutableDoc& write(LvMutableDoc& doc) const;

    // Header and excerpt: the first two lines that render to non-empty text,
    // each cut to at most 80 UTF-16 units without splitting a character.
    static std::pair<QString, QString> createExcerpt(const QString& markdown);

    friend bool operator==(const NoteContent&, const NoteContent&) = default;
};

} // namespace lv

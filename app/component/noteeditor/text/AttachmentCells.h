#pragma once

#include "app/themes/EditorStyle.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace lv {

class NoteFileIconCache;

// Something drawn in a note's text over a run of its source: it takes room in
// the line and draws itself there. The formatter sets the fields; equality
// decides whether a restyle keeps the cell already shown.
class AttachmentCell {
public:
    virtual ~AttachmentCell() = default;
    // Identity unless a cell says otherwise.
    virtual bool isEqual(const AttachmentCell& other) const { return this == &other; }
    // Equal cells hash alike.
    virtual std::size_t hash() const { return std::hash<const void*>()(this); }
    // The room the cell takes at the start of its run.
    virtual double width() const { return 0; }
    // The cell's kind and fields, for tests and logs.
    virtual QString description() const = 0;
};

// Takes room and draws nothing: hides markup or holds an indent.
class EmptyAttachmentCell : public AttachmentCell {
public:
    explicit EmptyAttachmentCell(double width) : width_(width) {}
    double width() const override { return width_; }
    void setWidth(double width) { width_ = width; }
    QString description() const override;

private:
    double width_;
};

// The heading's level drawn in the gutter over its "#" characters.
class HeadingAttachmentCell : public AttachmentCell {
public:
    QString level;
    QColor color;
    QFont gutterFont;
    QFont gutterFontSub;
    double gutterWidth = 0;
    bool isEqual(const AttachmentCell& other) const override;
    std::size_t hash() const override { return qHash(level); }
    QString description() const override;
};

// A list item's marker in the gutter.
class ListAttachmentCell : public AttachmentCell {
public:
    QColor color;
    QFont gutterFont;
    double gutterWidth = 0;
    QString description() const override;
};

// A task's check box.
class TaskAttachmentCell : public AttachmentCell {
public:
    double gutterWidth = 0;
    EditorStyle::Task style;
    QString description() const override;
};

// The rule of a thematic break across the line.
class ThematicBreakAttachmentCell : public AttachmentCell {
public:
    QString description() const override;
};

// The small link icon that stands for a link's destination.
class LinkAttachmentCell : public AttachmentCell {
public:
    explicit LinkAttachmentCell(QString url) : url(std::move(url)) {}
    QString url;
    QString description() const override;
};

// The chip of a file attached to the note: the file's icon, name and size in
// a box. The formatter's cache is shared by all its chips.
class FileAttachmentCell : public AttachmentCell {
public:
    FileAttachmentCell(std::optional<QUrl> url, EditorStyle::File style,
                       std::shared_ptr<NoteFileIconCache> cache)
        : url(std::move(url)), style(style), cache(std::move(cache)) {}
    std::optional<QUrl> url;
    EditorStyle::File style;
    std::shared_ptr<NoteFileIconCache> cache;
    bool isEqual(const AttachmentCell& other) const override;
    std::size_t hash() const override { return url ? qHash(*url) : 0; }
    QString description() const override;
};

} // namespace lv

#pragma once

// The editing commands that work on line prefixes: headings, quotes, bulleted,
// numbered and task lists, and the horizontal rule. Plain functions of the text
// and the selection; each gives one replacement and the selection after it.

#include "lib/text/markdown/CMNodeType.h"
#include "lib/text/markdown/CMRange.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace lv {

class CMDocument;

class NoteLineCommands {
public:
    enum class Prefix { h1, h2, h3, h4, h5, h6, quote, bulletList, orderedList };

    struct Change {
        CMRange range;
        QString replacement;
        CMRange selection;
        bool operator==(const Change&) const = default;
    };

    // Sets the prefix on every selected line, or takes it off when all have it;
    // the marker a line had is replaced.
    static Change toggleLinePrefix(const QString& text, CMRange selection, Prefix prefix);
    // Plain lines become open tasks, open tasks completed ones, completed ones plain.
    static Change cycleTaskList(const QString& text, CMRange selection);
    static Change insertHorizontalRule(const QString& text, CMRange selection);

    // The boxes of the task items in the top-level blocks the selected lines
    // touch, items nested in a task item left out; with a target ("[x]" or
    // "[ ]"), only the boxes that differ from it.
    static std::vector<CMRange> taskBoxRanges(const QString& text, CMRange selection,
                                              const std::optional<QString>& target = std::nullopt);
    // The same in a document already parsed from the text.
    static std::vector<CMRange> taskBoxRanges(CMDocument& document, CMRange selection,
                                              const std::optional<QString>& target = std::nullopt);
    // Completes (or reopens) those tasks; none when no box changes. The
    // selection stays as it was.
    static std::optional<Change> setTaskBoxes(const QString& text, CMRange selection, bool completed);

    // Wraps the selection in a marker pair ("**", "`", a fenced block...), or
    // takes the pair off when the selection lies inside one. The marker is the
    // type's own unless given; a given one must also be the enclosing
    // emphasis's delimiter ("*" italic, "_" underline).
    static Change toggleMarkers(const QString& text, CMRange selection, CMNodeType type,
                                const std::optional<QString>& marker, bool blockMode);
    static QString defaultMarker(CMNodeType type);
    // Inline math for a caret inside a line, a math block at a line's edge or
    // around a selection.
    static Change toggleMath(const QString& text, CMRange selection);

    // The extensions whose files and links are written as images ("![...](...)").
    static const QSet<QString>& imageExtensions();
    // What the link command edits: the link or image around the selection, a
    // new link right after an attachment link, or a new link in place of the
    // selection (title and target empty).
    struct LinkToEdit {
        QString title;
        QString target;
        CMRange range;
        bool operator==(const LinkToEdit&) const = default;
    };
    static LinkToEdit linkToEdit(const QString& text, CMRange selection);
    // The link edit applied over the range: "[title](target)" ("!" in front
    // for an image target), or the range removed when either is empty. None
    // when nothing changes.
    static std::optional<Change> applyLinkEdit(const QString& text, CMRange range, const QString& target,
                                               const QString& title);
};

} // namespace lv

#pragma once

// The editing commands that work on line prefixes: headings, quotes, bulleted,
// numbered and task lists, and the horizontal rule. Plain functions of the text
// and the selection; each gives one replacement and the selection after it.

#include "lib/text/markdown/CMRange.h"

#include <QString>

namespace lv {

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
};

} // namespace lv

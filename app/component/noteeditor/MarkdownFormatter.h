#pragma once

#include "lib/text/markdown/CMRange.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>

#include <vector>

namespace lv {

class NoteEditorTextView;

// Styles a note's Markdown in its text view while the characters stay
// Markdown: headings, emphasis, code, links, quotes and tasks take their look,
// and the marker characters are drawn faint, or hidden when the view asks.
class MarkdownFormatter {
public:
    // A task's box "[ ]" or "[x]": where it stands and whether it is ticked.
    struct Task {
        CMRange box;       // the three characters
        qsizetype mark;    // the character between the brackets
        bool checked = false;
        bool operator==(const Task&) const = default;
    };
    // A run of characters and how it is drawn; the rules in one place, tested
    // without a view.
    struct Span {
        enum class Kind { control, heading, emphasis, strong, code, codeBlock, link, quote, strike, taskBox };
        CMRange range;
        Kind kind;
        int level = 0; // a heading's level
        bool operator==(const Span&) const = default;
    };
    struct Layout {
        std::vector<Span> spans; // in document order of their blocks
        std::vector<Task> tasks;
    };

    explicit MarkdownFormatter(NoteEditorTextView* textView);

    NoteEditorTextView* textView() const { return textView_; }
    // The spans and tasks of a text; a text that does not parse has none.
    static Layout layout(const QString& markdown);
    // Restyles the blocks that meet the range (all of them: the note is parsed whole).
    void restyle(CMRange range);
    // The tasks as of the last restyle.
    const std::vector<Task>& tasks() const { return tasks_; }
    // The task whose box holds the character position, if any.
    const Task* taskAt(qsizetype position) const;

private:
    QPointer<NoteEditorTextView> textView_;
    std::vector<Task> tasks_;
};

} // namespace lv

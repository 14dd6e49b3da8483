// The line-prefix commands as tables: the text with its selection before, the
// command, and the text with its selection after ("‸" a caret, "▸…◂" a selection).
#include "app/component/noteeditor/NoteLineCommands.h"
#include "lib/text/markdown/CMDocument.h"

#include <gtest/gtest.h>

#include <functional>

namespace lv {
namespace {

using P = NoteLineCommands::Prefix;
using Command = std::function<NoteLineCommands::Change(const QString&, CMRange)>;

CMRange unmark(QString& marked) {
    const qsizetype caret = marked.indexOf(u'‸');
    if (caret >= 0) {
        marked.remove(caret, 1);
        return {caret, 0};
    }
    const qsizetype start = marked.indexOf(u'▸');
    marked.remove(start, 1);
    const qsizetype end = marked.indexOf(u'◂');
    marked.remove(end, 1);
    return {start, end - start};
}

QString mark(QString text, CMRange selection) {
    if (selection.length == 0)
        return text.insert(selection.location, u'‸');
    text.insert(selection.upperBound(), u'◂');
    return text.insert(selection.location, u'▸');
}

// The text after an optional change, its selection marked; "<none>" without one.
QString applied(QString text, const std::optional<NoteLineCommands::Change>& change) {
    if (!change)
        return QStringLiteral("<none>");
    text.replace(change->range.location, change->range.length, change->replacement);
    return mark(text, change->selection);
}

QString run(const Command& command, const char* before) {
    QString text = QString::fromUtf8(before);
    const CMRange selection = unmark(text);
    const auto change = command(text, selection);
    text.replace(change.range.location, change.range.length, change.replacement);
    return mark(text, change.selection);
}

Command prefix(P p) {
    return [p](const QString& text, CMRange selection) {
        return NoteLineCommands::toggleLinePrefix(text, selection, p);
    };
}

TEST(NoteLineCommandsTest, PrefixesToggleAndReplaceTheLinesMarker) {
    struct Case {
        P prefix;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {P::h1, "plain‸", "# plain‸"},
        {P::h1, "# plain‸", "plain‸"},
        {P::h1, "## two‸", "# two‸"},
        {P::h2, "▸# one\nplain◂", "▸## one\n## plain◂"},
        {P::h1, "   indented‸", "#    indented‸"},
        {P::quote, "▸> a\n> b◂", "▸a\nb◂"},
        {P::quote, "▸> a\nb◂", "▸> a\n> b◂"},
        {P::quote, "> > deep‸", "> deep‸"},
        {P::bulletList, "  3. item‸", "  * item‸"},
        {P::orderedList, "▸- a\n- b◂", "▸1. a\n1. b◂"},
        {P::h3, "‸", "### ‸"},
        {P::quote, "| a | b |‸", "> | a | b |‸"},
        {P::quote, ">‸\nnext", "‸\nnext"},
        {P::h1, "#‸tag", "# #‸tag"},
        {P::h1, "one\ntw‸o\nthree", "one\n# tw‸o\nthree"},
        {P::h1, "▸one\n◂two", "# ▸one\n◂two"}, // a selection ending at a line's start leaves that line
        {P::h1, "# ‸x", "‸x"},                 // the caret inside the removed marker stays in the line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(run(prefix(c.prefix), c.before), QString::fromUtf8(c.after));
    }
}

TEST(NoteLineCommandsTest, TheTaskCommandCyclesOpenCompletedAndPlain) {
    const Command cycle = NoteLineCommands::cycleTaskList;
    EXPECT_EQ(run(cycle, "buy milk‸"), QStringLiteral("- [ ] buy milk‸"));
    EXPECT_EQ(run(cycle, "- [ ] buy milk‸"), QStringLiteral("- [x] buy milk‸"));
    EXPECT_EQ(run(cycle, "- [X] buy milk‸"), QStringLiteral("buy milk‸"));
    EXPECT_EQ(run(cycle, "▸- [x] a\n- [ ] b◂"), QString::fromUtf8("▸- [ ] a\n- [ ] b◂"));
    EXPECT_EQ(run(cycle, "  * item‸"), QStringLiteral("  - [ ] item‸"));
    EXPECT_EQ(run(cycle, "2. [ ] step‸"), QStringLiteral("- [x] step‸"));
}

TEST(NoteLineCommandsTest, TheRuleGoesOnALineOfItsOwn) {
    const Command rule = NoteLineCommands::insertHorizontalRule;
    EXPECT_EQ(run(rule, "before‸after"), QStringLiteral("before\n *** \n‸after"));
    EXPECT_EQ(run(rule, "line\n‸"), QStringLiteral("line\n *** \n‸"));
    EXPECT_EQ(run(rule, "‸"), QStringLiteral(" *** \n‸"));
}

TEST(NoteLineCommandsTest, TaskCommandsSetEveryBoxOfTheSelectedBlocks) {
    struct Case {
        const char* before;
        bool completed;
        const char* after; // none: nothing changes
        std::size_t boxes; // found for validation, whatever their state
    };
    const Case cases[] = {
        {"- [ ] a\n- [ ] b‸\n- [x] c", true, "- [x] a\n- [x] b‸\n- [x] c", 3},
        {"- [x] a\n- [X] ‸b", false, "- [ ] a\n- [ ] ‸b", 2},
        {"- [X] a‸", true, nullptr, 1}, // complete already, in either case
        {"1. [ ] one‸", true, "1. [x] one‸", 1},
        // Only the blocks the selection touches.
        {"- [ ] a\n\npara‸\n\n- [ ] b", true, nullptr, 0},
        {"- [ ] ▸a\n\npara◂\n\n- [ ] b", true, "- [x] ▸a\n\npara◂\n\n- [ ] b", 1},
        // A task inside a task stays as it is.
        {"- [ ] outer‸\n  - [ ] inner", true, "- [x] outer‸\n  - [ ] inner", 1},
        {"- plain item‸", true, nullptr, 0},
        {"‸", true, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        QString text = QString::fromUtf8(c.before);
        const CMRange selection = unmark(text);
        EXPECT_EQ(NoteLineCommands::taskBoxRanges(text, selection).size(), c.boxes);
        CMDocument parsed(text); // the editor's own parse, looked in instead
        EXPECT_EQ(NoteLineCommands::taskBoxRanges(parsed, selection),
                  NoteLineCommands::taskBoxRanges(text, selection));
        const auto change = NoteLineCommands::setTaskBoxes(text, selection, c.completed);
        EXPECT_EQ(applied(text, change), c.after ? QString::fromUtf8(c.after) : QStringLiteral("<none>"));
    }
}

TEST(NoteLineCommandsTest, MarkerPairsWrapTheSelectionOrComeOff) {
    using T = CMNodeType;
    struct Case {
        const char* before;
        T type;
        std::optional<QString> marker;
        bool block;
        const char* after;
    };
    const Case cases[] = {
        // Wrapping: a caret goes between the markers, a selection covers them.
        {"a ‸b", T::strong, std::nullopt, false, "a **‸**b"},
        {"a ▸bold◂ c", T::strong, std::nullopt, false, "a ▸**bold**◂ c"},
        {"▸x◂", T::emphasis, "*", false, "▸*x*◂"},
        {"▸x◂", T::code, std::nullopt, false, "▸`x`◂"},
        {"▸x◂", T::strikethrough, std::nullopt, false, "▸~~x~~◂"},
        // Taking off: the caret between an empty pair, or inside the construct.
        {"a **‸**b", T::strong, std::nullopt, false, "a ‸b"},
        {"a **bo‸ld** c", T::strong, std::nullopt, false, "a bo‸ld c"},
        {"a **▸bold◂** c", T::strong, std::nullopt, false, "a ▸bold◂ c"},
        {"a *it‸* c", T::emphasis, "*", false, "a ▸it◂ c"}, // at the closing marker: the content
        {"`co‸de`", T::code, std::nullopt, false, "co‸de"},
        // Italic does not take off an underscore emphasis: it adds its own.
        {"_it‸_", T::emphasis, "*", false, "_it*‸*_"},
        {"_i‸t_", T::emphasis, "_", false, "i‸t"},
        // Blocks: markers on lines of their own.
        {"▸code◂", T::codeBlock, std::nullopt, true, "▸```\ncode\n```◂"},
        {"x ▸code◂", T::codeBlock, std::nullopt, true, "x \n▸```\ncode\n```◂"},
        {"▸a◂\nb", T::codeBlock, std::nullopt, true, "▸```\na\n```◂\nb"},
        {"```\nco‸de\n```", T::codeBlock, std::nullopt, true, "co‸de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        QString text = QString::fromUtf8(c.before);
        const CMRange selection = unmark(text);
        const auto change = NoteLineCommands::toggleMarkers(text, selection, c.type, c.marker, c.block);
        text.replace(change.range.location, change.range.length, change.replacement);
        EXPECT_EQ(mark(text, change.selection), QString::fromUtf8(c.after));
    }
}

TEST(NoteLineCommandsTest, MathIsInlineInsideALineAndABlockAtItsEdges) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"a ‸b", "a $‸$b"},           {"a‸", "a$‸$"}, // nothing after the end of the text
        {"a‸\nb", "a\n$$\n‸\n$$\nb"}, {"▸x◂ y", "▸$\nx\n$\n◂ y"},
        {"▸x\ny◂", "▸$$\nx\ny\n$$◂"}, {"a $x‸$ b", "a ▸x◂ b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        QString text = QString::fromUtf8(c.before);
        const CMRange selection = unmark(text);
        const auto change = NoteLineCommands::toggleMath(text, selection);
        text.replace(change.range.location, change.range.length, change.replacement);
        EXPECT_EQ(mark(text, change.selection), QString::fromUtf8(c.after));
    }
}

// The link command's popover opens with what it edits, and its closing applies
// the fields: "▸…◂" marks the range it edits, "‸" an empty one.
TEST(NoteLineCommandsTest, TheLinkCommandFindsTheLinkAroundTheSelection) {
    const struct {
        const char* before;
        const char* title;
        const char* target;
        const char* range;
    } cases[] = {
        {"plain ‸text", "", "", "plain ‸text"},
        {"plain ▸text◂", "", "", "plain ▸text◂"},
        {"see [the si‸te](https://a.org/x) now", "the site", "https://a.org/x", "see ▸[the site](https://a.org/x)◂ now"},
        {"[a](https://b.c)‸\nnext", "a", "https://b.c", "▸[a](https://b.c)◂\nnext"}, // right after, at the line's end
        {"![pic](https://b.c/p.png)‸", "pic", "https://b.c/p.png", "▸![pic](https://b.c/p.png)◂"},
        {"[a%20b](https://b.c/a%20b)‸", "a%20b", "https://b.c/a%20b", "▸[a%20b](https://b.c/a%20b)◂"},
        {"[f.pdf](vidur://files/f.pdf)‸\nx", "", "", "[f.pdf](vidur://files/f.pdf)‸\nx"}, // a new link after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        QString text = QString::fromUtf8(c.before);
        const CMRange selection = unmark(text);
        const auto link = NoteLineCommands::linkToEdit(text, selection);
        EXPECT_EQ(link.title, QString::fromUtf8(c.title));
        EXPECT_EQ(link.target, QString::fromUtf8(c.target));
        EXPECT_EQ(mark(text, link.range), QString::fromUtf8(c.range));
    }
}

TEST(NoteLineCommandsTest, AClosedLinkPopoverWritesRemovesOrLeavesTheLink) {
    const struct {
        const char* before; // the range the popover was opened for
        const char* target;
        const char* title;
        const char* after; // none: nothing changes
    } cases[] = {
        {"go ‸here", "https://x.org", "X", "go [X](https://x.org)‸here"},
        {"go ▸here◂", "https://x.org", "X", "go [X](https://x.org)‸"},
        {"▸[old](https://x.org)◂ end", "https://x.org", "new", "[new](https://x.org)‸ end"},
        {"▸[X](https://x.org)◂", "https://x.org", "X", nullptr},    // unchanged: text and caret stay
        {"▸[X](https://x.org)◂ end", "", "X", "‸ end"},             // a cleared target removes the link
        {"go ‸here", "https://x.org", "", nullptr},                 // an empty title inserts nothing
        {"▸![p](a/b.png)◂", "a/b.png", "q", "![q](a/b.png)‸"},        // an image stays one
        {"▸![p](a/b.png)◂", "a/b.PNG", "q", "[q](a/b.PNG)‸"},         // capitals: a plain link
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        QString text = QString::fromUtf8(c.before);
        const CMRange range = unmark(text);
        const auto change =
            NoteLineCommands::applyLinkEdit(text, range, QString::fromUtf8(c.target), QString::fromUtf8(c.title));
        EXPECT_EQ(applied(text, change), c.after ? QString::fromUtf8(c.after) : QStringLiteral("<none>"));
    }
}

} // namespace
} // namespace lv

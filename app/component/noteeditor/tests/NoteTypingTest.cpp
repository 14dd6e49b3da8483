// Typing rules as tables: the text with its selection before, what is typed,
// and the text and caret after. "‸" marks the caret, "▸…◂" a selection.
#include "app/component/noteeditor/NoteTyping.h"
#include "lib/text/markdown/CMDocument.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

struct Marked {
    QString text;
    CMRange selection;
};

Marked unmark(QString marked) {
    const qsizetype caret = marked.indexOf(u'‸');
    if (caret >= 0)
        return {marked.remove(caret, 1), {caret, 0}};
    const qsizetype start = marked.indexOf(u'▸');
    marked.remove(start, 1);
    const qsizetype end = marked.indexOf(u'◂');
    marked.remove(end, 1);
    return {marked, {start, end - start}};
}

// The text after the edit with the caret marked; the text unchanged when the
// rule leaves the key to the view.
QString applied(const Marked& before, const std::optional<NoteTyping::Edit>& edit) {
    if (!edit)
        return QStringLiteral("<as usual>");
    QString text = before.text;
    text.replace(edit->range.location, edit->range.length, edit->replacement);
    return text.insert(edit->caret, u'‸');
}

TEST(NoteTypingTest, BracketsAndQuotesCloseThemselves) {
    struct Case {
        const char* before;
        const char* typed;
        bool pairing;
        const char* after;
    };
    const Case cases[] = {
        {"a‸", "(", true, "a(‸)"},
        {"a(‸)", ")", true, "a()‸"},         // skipped over
        {"(‸)", "(", true, "<as usual>"},    // "(" before, ")" after: one more "(" only
        {"x▸abc◂y", "[", true, "x[‸]y"},     // the selection is replaced by the pair
        {"say ‸", "\"", true, "<as usual>"}, // a straight quote never pairs
        {"say ‸\"", "\"", true, "say \"‸"},  // but is skipped over
        {"‸", "「", true, "「‸」"},          // the other scripts' brackets too
        {"a‸", "(", false, "<as usual>"},
        {"a‸)", ")", false, "<as usual>"},
        {"a‸", "x", true, "<as usual>"},
        {"a‸b", "\u00a0", false, "a ‸b"}, // a no-break space is a plain one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const Marked before = unmark(QString::fromUtf8(c.before));
        EXPECT_EQ(applied(before, NoteTyping::insertText(before.text, before.selection,
                                                         QString::fromUtf8(c.typed), c.pairing)),
                  QString::fromUtf8(c.after));
    }
}

TEST(NoteTypingTest, BackspaceDeletesAnEmptyPair) {
    struct Case {
        const char* before;
        bool pairing;
        const char* after;
    };
    const Case cases[] = {
        {"a(‸)b", true, "a‸b"},        {"a(‸)b", false, "<as usual>"}, {"a▸(◂)b", true, "a‸b"},
        {"a(‸x)", true, "<as usual>"}, {"‸()", true, "<as usual>"},    {"\"‸\"", true, "‸"},
        {"▸()◂", true, "<as usual>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const Marked before = unmark(QString::fromUtf8(c.before));
        EXPECT_EQ(applied(before, NoteTyping::deleteBackward(before.text, before.selection, c.pairing)),
                  QString::fromUtf8(c.after));
    }
}

TEST(NoteTypingTest, ReturnContinuesListsTasksAndQuotes) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"- item‸", "- item\n- ‸"},
        {"* a‸\nnext", "* a\n* ‸\nnext"},
        {"- [x] done‸", "- [x] done\n- [x] ‸"},
        {"- [X] done‸", "- [X] done\n- [X] ‸"},
        {"3. step‸", "3. step\n4. ‸"},
        {"  9) step‸", "  9) step\n  10) ‸"},
        {"1. [ ] task‸", "1. [ ] task\n2. ‸"},
        {"> quote‸", "> quote\n> ‸"},
        {"> > deep‸", "> > deep\n> > ‸"},
        {"    code‸", "    code\n    ‸"},
        {"| a | b |‸", "| a | b |\n| ‸"},
        {"- it‸em", "- it\n- ‸em"},
        {"- ▸item◂", "- \n- ‸"},
        {"plain‸", "<as usual>"},
        {"- item\n‸", "<as usual>"},    // at a line's start
        {"- a▸b\n- c◂d", "<as usual>"}, // over two lines
        {"1. a\r\n2. b‸", "1. a\r\n2. b\n3. ‸"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const Marked before = unmark(QString::fromUtf8(c.before));
        std::optional<qsizetype> continuation;
        const auto edit =
            NoteTyping::insertNewline(before.text, before.selection, std::nullopt, &continuation);
        EXPECT_EQ(applied(before, edit), QString::fromUtf8(c.after));
        EXPECT_EQ(continuation.has_value(), edit.has_value());
        if (edit) {
            EXPECT_EQ(*continuation, edit->caret);
        }
    }
}

TEST(NoteTypingTest, ASecondReturnEndsTheList) {
    QString text = QStringLiteral("- item");
    std::optional<qsizetype> continuation;
    auto edit = NoteTyping::insertNewline(text, {6, 0}, std::nullopt, &continuation);
    ASSERT_TRUE(edit && continuation);
    text.replace(edit->range.location, edit->range.length, edit->replacement);
    ASSERT_EQ(text, QStringLiteral("- item\n- "));
    const qsizetype caret = edit->caret;
    edit = NoteTyping::insertNewline(text, {caret, 0}, continuation, &continuation);
    ASSERT_TRUE(edit);
    EXPECT_FALSE(continuation);
    text.replace(edit->range.location, edit->range.length, edit->replacement);
    EXPECT_EQ(text, QStringLiteral("- item\n"));
    EXPECT_EQ(edit->caret, 7);
    // Elsewhere than the continuation's caret, Return continues again.
    edit = NoteTyping::insertNewline(QStringLiteral("- a\n- b"), {7, 0}, qsizetype(3), &continuation);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->replacement, QStringLiteral("\n- "));
}

} // namespace
} // namespace lv

namespace lv {
namespace {

// The text after a Tab or Shift+Tab change, its selection marked as above.
QString changed(const Marked& before, const std::optional<NoteLineCommands::Change>& change) {
    if (!change)
        return QStringLiteral("<as usual>");
    QString text = before.text;
    text.replace(change->range.location, change->range.length, change->replacement);
    if (change->selection.length == 0)
        return text.insert(change->selection.location, u'‸');
    text.insert(change->selection.upperBound(), u'◂');
    return text.insert(change->selection.location, u'▸');
}

TEST(NoteTypingTest, TabIndentsItemsQuotesAndLines) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"- item‸", "\t- item‸"},
        {"- it‸em", "\t- it‸em"},
        {"- a\n- b‸", "- a\n\t- b‸"},
        {"1. a\n3. item‸", "1. a\n\t1. item‸"},
        {"1) one‸", "\t1) one‸"},
        {"  7. x‸", "  \t1. x‸"},
        {"> quote‸", "> > quote‸"},
        {"> > deep‸", "> > > deep‸"},
        {"- item\n  more‸", "<as usual>"}, // not on the item's first line
        {"plain‸", "<as usual>"},
        {"", "<as usual>"},
        {"> quote\n‸", "<as usual>"}, // the empty line after a quote is not in it
        // Several lines: each is indented, and the selection covers the same text.
        {"▸a\nb\nc◂", "\t▸a\n\tb\n\tc◂"},
        {"x▸a\nb◂", "\tx▸a\n\tb◂"},
        {"▸1. a\n2. b◂", "▸\t1. a\n\t1. b◂"},
        {"> q▸a\n> r◂", "> > q▸a\n> > r◂"},
        // One word on a numbered item: the selection stays inside the text.
        {"1. ▸word◂", "\t1. ▸word◂"},
    };
    for (const Case& c : cases) {
        const QString marked = QString::fromUtf8(c.before);
        SCOPED_TRACE(c.before);
        const Marked before = marked.isEmpty() ? Marked{QString(), {0, 0}} : unmark(marked);
        EXPECT_EQ(changed(before, NoteTyping::insertTab(before.text, before.selection)),
                  QString::fromUtf8(c.after));
    }
}

TEST(NoteTypingTest, ShiftTabOutdentsQuotesAndLeadingSpaces) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"> > x‸", "> x‸"},
        {"> > ‸x", "> ‸x"},
        {"> x‸", "<as usual>"}, // one level stays
        {"      x‸", "  x‸"},
        {"  x‸", "x‸"},
        {" ‸  x", "‸x"}, // a caret inside the removed spaces goes to the line's start
        {"\tx‸", "<as usual>"},
        {"x‸", "<as usual>"},
        {"▸    a\n  b◂", "▸a\nb◂"},
        {"  a▸b\n    c◂", "a▸b\nc◂"},
        {"> > a▸b\n> > c◂", "> a▸b\n> c◂"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const Marked before = unmark(QString::fromUtf8(c.before));
        EXPECT_EQ(changed(before, NoteTyping::insertBacktab(before.text, before.selection)),
                  QString::fromUtf8(c.after));
    }
}

// An edit, then the corrections the lists around it need: "▸…◂" marks the
// replaced text, followed by what replaces it after "|".
QString renumbered(const char* marked) {
    const QStringList parts = QString::fromUtf8(marked).split(u'|');
    const Marked before = unmark(parts.at(0));
    QString text = before.text;
    text.replace(before.selection.location, before.selection.length, parts.value(1));
    CMDocument document(text);
    const auto span = NoteTyping::orderedListSpan(document, {before.selection.location, parts.value(1).size()});
    if (!span)
        return QStringLiteral("<no list>");
    const auto fixes = NoteTyping::listNumberFixes(document, *span);
    for (auto fix = fixes.rbegin(); fix != fixes.rend(); ++fix)
        text.replace(fix->range.location, fix->range.length, fix->string);
    return text;
}

TEST(NoteTypingTest, OrderedListsCountOnFromTheirFirstNumber) {
    struct Case {
        const char* edit;
        const char* after;
    };
    const Case cases[] = {
        {"1. a‸\n2. b\n3. c|\n2. ", "1. a\n2. \n3. b\n4. c"},   // Return after the first item
        {"1. a\n1. b\n1. c‸|d", "1. a\n2. b\n3. cd"},             // all written as 1
        {"1. a\n▸2. b\n◂3. c\n4. d|", "1. a\n2. c\n3. d"},       // an item deleted
        {"5. a\n5. b‸|x", "5. a\n6. bx"},                          // the first number stays
        {"1. a\n   1. x\n   5. y\n5. b‸|!", "1. a\n   1. x\n   2. y\n2. b!"}, // nested lists apart
        {"Text‸|\n\n7. z", "Text\n\n7. z"},                        // a pasted list starting at 7
        {"Text‸|s", "<no list>"},                                   // plain paragraphs: no check
        {"1) a\n1) b‸|c", "1) a\n2) bc"},                          // the other delimiter
        {"9. a‸|\n10. ", "9. a\n10. "},
        {"8. a\n8. b\n8. c‸|x", "8. a\n9. b\n10. cx"},             // one digit grows to two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        EXPECT_EQ(renumbered(c.edit), QString::fromUtf8(c.after));
    }
}

// Overlay runs as one unit: "«…»" marks a run in the text.
struct Overlaid {
    Marked marked;
    std::vector<CMRange> runs;
};

Overlaid overlaid(const char* source) {
    const QString source16 = QString::fromUtf8(source);
    QString text = source16;
    text.remove(u'‸').remove(u'▸').remove(u'◂');
    std::vector<CMRange> runs;
    for (qsizetype open; (open = text.indexOf(u'«')) >= 0;) {
        text.remove(open, 1);
        const qsizetype close = text.indexOf(u'»');
        text.remove(close, 1);
        runs.push_back({open, close - open});
    }
    return {unmark(QString(source16).remove(u'«').remove(u'»')), runs};
}

QString marked(QString text, CMRange selection) {
    if (selection.length == 0)
        return text.insert(selection.location, u'‸');
    text.insert(selection.upperBound(), u'◂');
    return text.insert(selection.location, u'▸');
}

TEST(NoteTypingTest, OverlayRunsActAsOneUnit) {
    struct Case {
        const char* before;
        bool backward;
        const char* deleting; // the selection a deletion works on
    };
    const Case cases[] = {
        {"«[ ]»‸ task", true, "▸[ ]◂ task"},
        {"‸«[ ]» task", false, "▸[ ]◂ task"},
        {"‸«[ ]» task", true, "‸[ ] task"}, // nothing before the caret
        {"«[▸ ◂]» task", true, "▸[ ]◂ task"}, // one character of it selected
        {"«[‸ ]» task", true, "▸[ ]◂ task"}, // a caret inside
        {"«[‸ ]»x", false, "▸[ ]◂x"},
        {"a▸b«[◂ ]»", true, "a▸b[◂ ]"}, // longer selections are left alone
        {"«▸[ ]◂» task", true, "▸[ ]◂ task"},
        {"a‸b", true, "a‸b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const Overlaid o = overlaid(c.before);
        const auto runAt = [&](qsizetype i) -> std::optional<CMRange> {
            for (const CMRange& run : o.runs)
                if (i >= run.location && i < run.upperBound())
                    return run;
            return std::nullopt;
        };
        const QString& text = o.marked.text;
        const CMRange selection = o.marked.selection;
        EXPECT_EQ(marked(text, NoteTyping::expandSelectionOverOverlays(selection, text.size(), c.backward, runAt)
                                   .value_or(selection)),
                  QString::fromUtf8(c.deleting));
    }
}

} // namespace
} // namespace lv

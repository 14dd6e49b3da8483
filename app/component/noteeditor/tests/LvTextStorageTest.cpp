/*
 * Pins down how the attributed text store answers reads, stores runs and reports edits. A read may
 * differ from what is stored: overlays appear as attachments while rendering, obliqueness falls
 * away under an italic font and marked runs share a font, so some checks read the stored form. A
 * change outside a beginEditing and endEditing pair runs a processing pass of its own, while
 * changes inside one are joined; the tests listen through willProcessEditing and
 * didProcessEditing. Further tests check that equal neighbouring runs merge and that equal sets
 * are stored once.
 */
#include "app/component/noteeditor/text/LvTextStorage.h"
#include "app/component/noteeditor/text/AttachmentCells.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using A = TextAttribute;

// One processing pass as reported: what kind of change it was, where, and by how much the text
// grew (negative when it shrank).
struct Edit {
    int mask;
    CMRange range;
    qsizetype change;
    bool operator==(const Edit&) const = default;
};

// A storage that records each processing pass.
struct Recorder {
    // The callback holds a pointer to this recorder, so the recorder must stay in place and
    // outlive later edits of the storage. It takes over the storage's didProcessEditing, and edits
    // made before it was attached are not recorded.
    explicit Recorder(LvTextStorage& storage) {
        storage.didProcessEditing = [this](int mask, CMRange range, qsizetype change) {
            edits.push_back({mask, range, change});
        };
    }
    std::vector<Edit> edits;
};

// QColor ignores the alpha bits of a QRgb, so values such as 0xff0000 give opaque colours.
TextAttributes colour(QRgb rgb) {
    return {{A::foregroundColor, QColor(rgb)}};
}

// Wraps the cell in a new attachment on each call, so two results for equal cells are separate
// objects that can still compare equal.
AttachmentRef attachmentOf(std::shared_ptr<const AttachmentCell> cell) {
    return AttachmentRef{std::make_shared<NoteTextAttachment>(std::move(cell))};
}

TEST(LvTextStorage, ReadingAtOrPastTheEndIsEmptyAndLeavesTheRange) {
    LvTextStorage storage(QStringLiteral("abc"), colour(0xff0000));
    // The text has three characters, so 3 is the first index past the end; 7 and -1 lie further
    // out on either side.
    for (const qsizetype index : {qsizetype(3), qsizetype(7), qsizetype(-1)}) {
        // An odd starting value, so that a range written by the call would show.
        CMRange range{42, 42};
        EXPECT_TRUE(storage.attributesAt(index, &range).isEmpty()) << index;
        EXPECT_EQ(range, (CMRange{42, 42})) << index;
    }
    CMRange range;
    EXPECT_EQ(storage.attributesAt(2, &range), colour(0xff0000));
    EXPECT_EQ(range, (CMRange{0, 3}));
}

TEST(LvTextStorage, OverlayRunsReadAsAnAttachmentOnlyWhileRendering) {
    LvTextStorage storage(QStringLiteral("a[x]b"));
    storage.setAttributes({{A::overlayAttachment, attachmentOf(std::make_shared<EmptyAttachmentCell>(0))}},
                          {1, 3});
    // The overlay covers 1 to 3, the "[x]". While rendering, its first character reads as an
    // attachment in a run of its own, {1, 1}, and the other two form {2, 2} without one. With
    // rendering off the run stays whole, and the neighbours at 0 and 4 are not touched.
    const struct {
        bool render;
        qsizetype index;
        bool attachment;
        CMRange range;
    } cases[] = {
        {false, 1, false, {1, 3}}, {false, 2, false, {1, 3}}, {false, 3, false, {1, 3}},
        {true, 1, true, {1, 1}},   {true, 2, false, {2, 2}},  {true, 3, false, {2, 2}},
        {true, 0, false, {0, 1}},  {true, 4, false, {4, 1}},
    };
    for (const auto& c : cases) {
        storage.setRenderOverlayAttachment(c.render);
        CMRange range;
        const TextAttributes read = storage.attributesAt(c.index, &range);
        EXPECT_EQ(read.contains(A::attachment), c.attachment) << c.render << " " << c.index;
        EXPECT_EQ(range, c.range) << c.render << " " << c.index;
    }
}

TEST(LvTextStorage, AnOverlayThatIsNoAttachmentIsIgnored) {
    LvTextStorage storage(QStringLiteral("abc"));
    // With a value of the wrong type the run is not split either: it still reads as {0, 3} with
    // rendering on.
    storage.setAttributes({{A::overlayAttachment, QStringLiteral("not an attachment")}}, {0, 3});
    storage.setRenderOverlayAttachment(true);
    CMRange range;
    EXPECT_FALSE(storage.attributesAt(0, &range).contains(A::attachment));
    EXPECT_EQ(range, (CMRange{0, 3}));
}

TEST(LvTextStorage, ObliquenessIsDroppedWhereTheFontIsItalic) {
    QFont italic(QStringLiteral("DejaVu Sans"), 14);
    italic.setItalic(true);
    const QFont regular(QStringLiteral("DejaVu Sans"), 14);
    for (const auto& [font, kept] : {std::pair{italic, false}, std::pair{regular, true}}) {
        LvTextStorage storage(QStringLiteral("word"), {{A::font, font}, {A::obliqueness, 0.2}});
        EXPECT_EQ(storage.attributesAt(1).contains(A::obliqueness), kept);
        // The value is left out of the reading alone; the stored run keeps it under both fonts.
        EXPECT_TRUE(storage.storedAttributesAt(1).contains(A::obliqueness));
    }
}

TEST(LvTextStorage, NormalizedRunsTakeTheFontOfTheirFirstMarkedRun) {
    const QFont f1(QStringLiteral("DejaVu Sans"), 14);
    const QFont f2(QStringLiteral("DejaVu Serif"), 20);
    LvTextStorage storage(QStringLiteral("xab"));
    // Both marked runs touch, so they count as one stretch and the first one's font wins. The
    // unmarked x before them has no font and must not gain one.
    storage.setAttributes({{A::font, f1}, {A::normalizedFont, true}}, {1, 1});
    storage.setAttributes({{A::font, f2}, {A::normalizedFont, true}}, {2, 1});
    // The second run is read before the first, so the answer cannot rest on an earlier reading of
    // the first.
    EXPECT_EQ(*storage.attributesAt(2).font(), f1);
    EXPECT_EQ(*storage.attributesAt(1).font(), f1);
    EXPECT_FALSE(storage.attributesAt(0).font());
}

TEST(LvTextStorage, RemovingAbsentKeysMakesNoEdit) {
    LvTextStorage storage(QStringLiteral("abcdef"), colour(0x00ff00));
    // Setting replaces the whole set, so the colour is gone from 2 and 3 and just the link and
    // tool tip are there.
    storage.setAttributes({{A::link, QStringLiteral("u")}, {A::toolTip, QStringLiteral("t")}}, {2, 2});
    Recorder recorder(storage);
    EXPECT_FALSE(storage.removeAttributes({A::cursor, A::underlineColor}, {0, 6}));
    // The link exists in the text but not in 4 to 5, so for this range it counts as absent.
    EXPECT_FALSE(storage.removeAttributes({A::link}, {4, 2}));
    EXPECT_TRUE(recorder.edits.empty());
    // One key is present and one is not; the present one is enough for a result of true and an
    // edit.
    EXPECT_TRUE(storage.removeAttributes({A::link, A::cursor}, {0, 6}));
    ASSERT_EQ(recorder.edits.size(), 1u); // one pass
    EXPECT_EQ(recorder.edits[0].mask, int(textEditedAttributes));
    CMRange range;
    EXPECT_EQ(storage.attributesAt(3, &range), (TextAttributes{{A::toolTip, QStringLiteral("t")}}));
    EXPECT_EQ(range, (CMRange{2, 2}));
}

TEST(LvTextStorage, ApplyingWritesOnlyTheRunsThatDiffer) {
    const auto fill = [](LvTextStorage& s) {
        s.setAttributes(colour(0x111111), {0, 4});
        s.setAttributes(colour(0x222222), {4, 4});
        s.setAttributes(colour(0x333333), {8, 4});
    };
    const QString text = QStringLiteral("aaaabbbbcccc");
    LvTextStorage shown(text);
    LvTextStorage scratch(text);
    fill(shown);
    fill(scratch);
    Recorder recorder(shown);
    // Both storages were filled alike, so nothing is written and no pass runs.
    shown.applyAttributesFrom(scratch, {0, 12});
    EXPECT_TRUE(recorder.edits.empty());

    scratch.setAttributes(colour(0x999999), {4, 4});
    shown.applyAttributesFrom(scratch, {0, 12});
    ASSERT_EQ(recorder.edits.size(), 1u);
    // The edit covers the one run that differs, {4, 4}, and not the whole copied range of 12.
    EXPECT_EQ(recorder.edits[0], (Edit{textEditedAttributes, {4, 4}, 0}));
    EXPECT_EQ(shown.attributesAt(5), colour(0x999999));

    // A run equal in value but wider than the copied range is written again.
    recorder.edits.clear();
    shown.applyAttributesFrom(scratch, {4, 2});
    EXPECT_EQ(recorder.edits.size(), 1u);

    // Runs are compared as stored: an italic run with obliqueness, which reads
    // without it, is not written again.
    QFont italic;
    italic.setItalic(true);
    const TextAttributes slanted{{TextAttribute::font, italic}, {TextAttribute::obliqueness, 0.2}};
    scratch.setAttributes(slanted, {0, 4});
    // This first copy does write the slanted run. The record is then emptied, so that the second
    // copy is the one judged.
    shown.applyAttributesFrom(scratch, {0, 12});
    recorder.edits.clear();
    shown.applyAttributesFrom(scratch, {0, 12});
    EXPECT_TRUE(recorder.edits.empty());
}

// Taking a scratch's runs ends as copying them does: the same runs, the same
// single edit, an unchanged run's cell kept; over the whole text and a part.
TEST(LvTextStorage, TakingRunsMatchesCopyingThem) {
    const QString text = QStringLiteral("aaaabbbbccccdddd");
    // Equal cells, each its own.
    const auto fill = [](LvTextStorage& s, QRgb middle) {
        // Made anew on each call: the shown text and the scratch get cells that are equal by level
        // but are separate objects, which lets the end of the test tell which one was kept.
        auto heading = std::make_shared<HeadingAttachmentCell>();
        heading->level = QStringLiteral("1");
        s.setAttributes(colour(0x111111), {0, 4});
        s.setAttributes(colour(middle), {4, 4});
        // Covers 8 and 9; the characters at 10 and 11 stay bare, so the runs also include one
        // without attributes.
        s.setAttributes({{A::overlayAttachment, attachmentOf(std::move(heading))}}, {8, 2});
        s.setAttributes(colour(0x444444), {12, 4});
    };
    // With the old runs in place, {0, 16} writes just the middle run that changed colour. {2, 4}
    // cuts through two runs: the first is equal in value but reaches outside the range, so it is
    // written as well and the edit is the full {2, 4}. In {8, 8} the runs are equal and lie within
    // the range, so there is no edit.
    const struct {
        bool styled; // the shown text had the old runs, else one plain run
        CMRange range;
        std::optional<Edit> edit;
    } cases[] = {
        {false, {0, 16}, Edit{textEditedAttributes, {0, 16}, 0}},
        {false, {5, 6}, Edit{textEditedAttributes, {5, 6}, 0}},
        {true, {0, 16}, Edit{textEditedAttributes, {4, 4}, 0}},
        {true, {2, 4}, Edit{textEditedAttributes, {2, 4}, 0}},
        {true, {8, 8}, std::nullopt},
    };
    for (const auto& c : cases) {
        LvTextStorage copiedTo(text);
        LvTextStorage takenTo(text);
        if (c.styled) {
            fill(copiedTo, 0x222222);
            fill(takenTo, 0x222222);
        }
        // Taken before the scratch is applied, to compare the cell's identity afterwards. It is
        // empty when the shown text was not styled.
        const auto keptCell = takenTo.attribute(A::overlayAttachment, 8);
        LvTextStorage scratch(text);
        fill(scratch, 0x999999);
        Recorder copied(copiedTo);
        Recorder taken(takenTo);
        // The copy has to come first, as the move on the next line hands the scratch's runs over
        // and the scratch is not used again.
        copiedTo.applyAttributesFrom(scratch, c.range);
        takenTo.applyAttributesFrom(std::move(scratch), c.range);
        const auto expected = c.edit ? std::vector<Edit>{*c.edit} : std::vector<Edit>{};
        EXPECT_EQ(copied.edits, expected) << c.range.location;
        EXPECT_EQ(taken.edits, expected) << c.range.location;
        // Goes up to the index at the end of the text, so both storages must agree there too.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            CMRange a, b;
            EXPECT_EQ(copiedTo.storedAttributesAt(i, &a), takenTo.storedAttributesAt(i, &b)) << i;
            EXPECT_EQ(a, b) << i;
        }
        // Holds for the styled cases whose range covers the heading at 8 and 9 in full. There the
        // old cell object must still be in place, not the equal one from the scratch.
        if (c.styled && c.range.location <= 8 && c.range.upperBound() >= 10) {
            const auto now = takenTo.attribute(A::overlayAttachment, 8);
            ASSERT_TRUE(now && keptCell);
            EXPECT_EQ(std::get<AttachmentRef>(*now).attachment,
                      std::get<AttachmentRef>(*keptCell).attachment);
        }
    }
}

TEST(LvTextStorage, LayingOnStopsAtTheRangesEnd) {
    LvTextStorage target(QStringLiteral("0123456789"), colour(0x000000));
    LvTextStorage source(QStringLiteral("abcdef"));
    source.setAttributes(colour(0xaaaaaa), {0, 3});
    source.setAttributes(colour(0xbbbbbb), {3, 3});
    // The source's first character lands on 2, so its second colour starts at 5. The range ends at
    // 5 too, so one character of that colour is laid on and 6 stays black, although the source has
    // two more.
    target.replaceAttributesWith(source, {2, 4});
    EXPECT_EQ(target.attributesAt(1), colour(0x000000));
    EXPECT_EQ(target.attributesAt(2), colour(0xaaaaaa));
    EXPECT_EQ(target.attributesAt(5), colour(0xbbbbbb));
    EXPECT_EQ(target.attributesAt(6), colour(0x000000));
}

TEST(LvTextStorage, ReplacingCharactersReportsTheChange) {
    const struct {
        const char* name;
        CMRange range;
        const char* with;
        const char* result;
        Edit edit;
    } cases[] = {
        {"three by five", {2, 3}, "vwxyz", "abvwxyzfgh", {textEditedCharacters, {2, 3}, 2}},
        {"insert", {8, 0}, "!", "abcdefgh!", {textEditedCharacters, {8, 0}, 1}},
        {"delete", {0, 8}, "", "", {textEditedCharacters, {0, 8}, -8}},
    };
    // The change is the new length less the replaced one: 5 - 3 = 2, 1 - 0 = 1 and 0 - 8 = -8.
    for (const auto& c : cases) {
        LvTextStorage storage(QStringLiteral("abcdefgh"), colour(0x123456));
        std::vector<Edit> edits;
        storage.willProcessEditing = [&](int mask, CMRange range, qsizetype change) {
            edits.push_back({mask, range, change});
        };
        storage.replaceCharacters(c.range, QString::fromUtf8(c.with));
        EXPECT_EQ(storage.string(), QString::fromUtf8(c.result)) << c.name;
        ASSERT_EQ(edits.size(), 1u) << c.name;
        EXPECT_EQ(edits[0].mask, c.edit.mask) << c.name;
        EXPECT_EQ(edits[0].change, c.edit.change) << c.name;
        // An emptied text has no last character to ask about. For the insertion at the end the
        // last character is the new "!", which must have taken the colour of the text before it.
        if (!storage.string().isEmpty()) {
            EXPECT_EQ(storage.attributesAt(storage.length() - 1), colour(0x123456)) << c.name;
        }
    }
}

TEST(LvTextStorage, OneBracketIsOnePassOverEverythingItChanged) {
    LvTextStorage storage(QStringLiteral("one two three"));
    Recorder recorder(storage);
    storage.beginEditing();
    // Styles "two" while it still stands at 4.
    storage.setAttributes(colour(0xff), {4, 3});
    storage.replaceCharacters({0, 3}, QStringLiteral("uno!"));
    // The length is already 14 here, as the replacement before it added one; edits inside the
    // bracket change the text at once.
    storage.replaceCharacters({storage.length(), 0}, QStringLiteral("."));
    storage.endEditing();
    ASSERT_EQ(recorder.edits.size(), 1u);
    EXPECT_EQ(recorder.edits[0].mask, textEditedAttributes | textEditedCharacters);
    // "uno!" for "one" adds 1 and the full stop adds 1. The range is counted in the new text and
    // reaches from the first edit to the last, here all 15 characters.
    EXPECT_EQ(recorder.edits[0].change, 2);
    EXPECT_EQ(recorder.edits[0].range, (CMRange{0, storage.length()}));
    // The styled word moved with the insertion before it.
    EXPECT_EQ(storage.attributesAt(5), colour(0xff));
    // The space now at 4 stayed plain; the styled word begins at 5.
    EXPECT_TRUE(storage.attributesAt(4).isEmpty());
}

TEST(LvTextStorage, ChangesMadeWhileProcessingJoinThePass) {
    LvTextStorage storage(QStringLiteral("abc"));
    std::vector<Edit> did;
    storage.willProcessEditing = [&](int, CMRange range, qsizetype) {
        // Edits the storage from inside its own callback. The colour must join the pass under way
        // and not start a second one.
        storage.setAttributes(colour(0xabcdef), {0, range.upperBound()});
    };
    storage.didProcessEditing = [&](int mask, CMRange range, qsizetype change) {
        did.push_back({mask, range, change});
    };
    storage.replaceCharacters({3, 0}, QStringLiteral("d"));
    ASSERT_EQ(did.size(), 1u);
    // The mask holds both kinds of change, and the range has grown from the inserted character to
    // the four characters that were coloured.
    EXPECT_EQ(did[0], (Edit{textEditedAttributes | textEditedCharacters, {0, 4}, 1}));
}

TEST(LvTextStorage, EqualNeighboursShareOneRun) {
    LvTextStorage storage(QStringLiteral("abcdef"));
    storage.setAttributes(colour(1), {0, 2});
    // Touches the run before it and has the same value, so the two merge into {0, 4}.
    storage.setAttributes(colour(1), {2, 2});
    CMRange range;
    storage.attributesAt(0, &range);
    EXPECT_EQ(range, (CMRange{0, 4}));
    // Heading cells are equal by level, so a fresh one keeps the run.
    auto h1 = std::make_shared<HeadingAttachmentCell>();
    h1->level = QStringLiteral("2");
    auto h2 = std::make_shared<HeadingAttachmentCell>();
    h2->level = QStringLiteral("2");
    // The gutter width differs but is no part of the comparison.
    h2->gutterWidth = 9;
    EXPECT_EQ(attachmentOf(h1), attachmentOf(h2));
    // Empty cells made from the same number are still unequal, so two of them side by side do not
    // merge.
    EXPECT_FALSE(attachmentOf(std::make_shared<EmptyAttachmentCell>(0)) ==
                 attachmentOf(std::make_shared<EmptyAttachmentCell>(0)));
}


// A value added over a run whose set then equals another's: the two runs hold
// one stored set (it is looked up, not made again), whichever way the value
// came, inside a pass or not; a set equal to none is made.
TEST(LvTextStorage, AnAddedValueFindsTheEqualStoredSet) {
    const QColor red(Qt::red);
    const QColor blue(Qt::blue);
    const QFont font(QStringLiteral("Serif"), 12);
    // Paragraph styles that differ in the tail indent alone hash alike.
    ParagraphStyle tailOne;
    tailOne.tailIndent = 1;
    ParagraphStyle tailTwo;
    tailTwo.tailIndent = 2;
    struct Case {
        const char* name;
        TextAttributes first, second, added;
    };
    // The first set goes on the first run and the second on the last, then the added values go
    // over the last. In the first row "2." becomes "3.", which makes the last run equal to the
    // first. In four rows the result equals the first set; in the last three it does not, and a
    // set has to be made.
    const Case cases[] = {
        {"value replaced", {{A::foregroundColor, red}, {A::listPrefix, QStringLiteral("3.")}},
         {{A::foregroundColor, red}, {A::listPrefix, QStringLiteral("2.")}}, {{A::listPrefix, QStringLiteral("3.")}}},
        {"key before the others", {{A::font, font}, {A::listPrefix, QStringLiteral("1.")}},
         {{A::listPrefix, QStringLiteral("1.")}}, {{A::font, font}}},
        {"key after the others", {{A::foregroundColor, red}, {A::listPrefix, QStringLiteral("x")}},
         {{A::foregroundColor, red}}, {{A::listPrefix, QStringLiteral("x")}}},
        {"two values", {{A::foregroundColor, red}, {A::listPrefix, QStringLiteral("2.")}, {A::taskStatus, true}},
         {{A::foregroundColor, blue}, {A::listPrefix, QStringLiteral("2.")}},
         {{A::foregroundColor, red}, {A::taskStatus, true}}},
        {"equal to none", {{A::listPrefix, QStringLiteral("1.")}}, {{A::listPrefix, QStringLiteral("2.")}},
         {{A::listPrefix, QStringLiteral("9.")}}},
        {"equal to none by one value", {{A::foregroundColor, red}, {A::listPrefix, QStringLiteral("3.")}},
         {{A::foregroundColor, blue}, {A::listPrefix, QStringLiteral("2.")}},
         {{A::listPrefix, QStringLiteral("3.")}}},
        {"equal to none by a value that hashes alike", {{A::foregroundColor, red}, {A::paragraphStyle, tailOne}},
         {{A::foregroundColor, red}, {A::paragraphStyle, ParagraphStyle()}}, {{A::paragraphStyle, tailTwo}}},
    };
    enum class Way { attributes, attribute, uncommon };
    for (const Case& c : cases)
        for (const Way way : {Way::attributes, Way::attribute, Way::uncommon})
            for (const bool pass : {false, true}) {
                // The two calls that take a single key and value can stand in just where one value
                // is added.
                if (way != Way::attributes && c.added.size() != 1)
                    continue;
                SCOPED_TRACE(testing::Message() << c.name << " way " << int(way) << " pass " << pass);
                LvTextStorage storage(QStringLiteral("ab-cd"));
                storage.setAttributes(c.first, {0, 2});
                // A run between the two keeps them from merging once they are equal, so the shared
                // set is tested and not a shared run.
                storage.setAttributes(colour(7), {2, 1});
                storage.setAttributes(c.second, {3, 2});
                if (pass)
                    storage.beginEditing();
                const auto& [key, value] = c.added.entries().front();
                if (way == Way::attributes)
                    storage.addAttributes(c.added, {3, 2});
                else if (way == Way::attribute)
                    storage.addAttribute(key, value, {3, 2});
                else
                    storage.addUncommonAttribute(key, value, {3, 2});
                if (pass)
                    storage.endEditing();
                // Adding replaces the values of keys already there and keeps the other keys.
                TextAttributes expected = c.second;
                expected.add(c.added);
                CMRange run;
                EXPECT_EQ(storage.storedAttributesAt(3, &run), expected);
                EXPECT_EQ(run, (CMRange{3, 2}));
                // The two runs must hold one stored set exactly when their values are equal. In
                // the row with the tail indents of 1 and 2 the hashes agree and the values do not,
                // so a lookup that stopped at the hash would fail here.
                EXPECT_EQ(storage.storedSetAt(3) == storage.storedSetAt(0), expected == c.first);
                // The first run must not change when a value is added to the other, even if both
                // end up with the same set.
                EXPECT_EQ(storage.storedAttributesAt(0), c.first);
            }
}
} // namespace
} // namespace lv

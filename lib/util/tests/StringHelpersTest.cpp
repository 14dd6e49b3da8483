/*
 * Checks text helpers that work in whole characters and path helpers that work on the text of a
 * path. The character tests use emoji, flags and combining accents, where one character spans
 * several UTF-16 units, so any mix-up of the two ways of counting changes the result. The path
 * tests treat a path as a string with slash or backslash separators; their expected values come
 * from text rules and, for the tilde cases, from the current home folder.
 */
#include "lib/util/StringHelpers.h"
#include "lib/util/PathText.h"
#include "lib/util/tests/QtPrinters.h"

#include <QDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

// The texts put before and after each wrapped occurrence.
const std::pair<QString, QString> brackets{"[", "]"};

TEST(Snippet, WorkedExcerpts) {
    const QString text = "one two three four five six seven eight nine ten";
    struct Case {
        QString term;
        qsizetype maxLength;
        QString expected;
    };
    // Markers and ellipses do not count towards maxLength, and context can run over it to finish a
    // word: "four five six" has 13 characters for a limit of 12. For "e" the excerpt runs from the
    // end of "one" to the first e of "three", exactly ten characters; the next e would make
    // eleven.
    const Case cases[] = {
        {"five", 4, "...[five]..."},
        {"five", 12, "...four [five] six..."},
        {"five", 20, "...three four [five] six seven..."},
        {"five", 100, "one two three four [five] six seven eight nine ten"},
        {"e", 10, "...[e] two thr[e]..."},
        {"absent", 100, ""},
        {"", 100, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snippet(text, c.term, c.maxLength, brackets, "..."), c.expected) << c.term.toStdString();
    }
}

TEST(Snippet, EdgeCases) {
    // At the start of a short text: no ellipsis, every occurrence wrapped.
    EXPECT_EQ(snippet("cat and cat", "cat", 100, brackets, "..."), "[cat] and [cat]");
    // Occurrences too far apart: only the first is wrapped.
    EXPECT_EQ(snippet("cat is here and then much later another cat", "cat", 12, brackets, "..."),
              "[cat] is here and...");
    // An occurrence longer than maxLength is taken without context.
    EXPECT_EQ(snippet("xx abcdefgh yy", "abcdefgh", 3, brackets, "..."), "...[abcdefgh]...");
    // Case is ignored for the search and kept in the result.
    EXPECT_EQ(snippet("cell CELL", "Cell", 100, std::pair<QString, QString>{"<b>", "</b>"}, "..."),
              "<b>cell</b> <b>CELL</b>");
    // Without a marker pair the occurrence is left unwrapped, and the whole text fits, so no
    // ellipsis is added.
    EXPECT_EQ(snippet("a cell", "cell", 100, std::nullopt, "..."), "a cell");
    // Characters, not UTF-16 units, are counted: each emoji flag is one character.
    EXPECT_EQ(snippet("🇯🇵🇯🇵 x 🇯🇵🇯🇵", "x", 5, brackets, "…"), "…🇯🇵 [x] 🇯🇵…");
}

TEST(Characters, GraphemeOffsets) {
    // Eight characters in 16 UTF-16 units: the thumb with its skin tone and the flag take four
    // each, the accented e and CR LF two each.
    const QString text = QString::fromUtf8("a日本👍🏽e\u0301\r\n🇫🇷z");
    EXPECT_EQ(characterCount(text), 8);
    const QStringList expected{"a", "日", "本", "👍🏽", QString::fromUtf8("e\u0301"), "\r\n", "🇫🇷", "z"};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(characterAt(text, i), expected[i]) << i;
    }
    // The end is exclusive here, so 1 to 4 takes characters 1, 2 and 3. The closed form below
    // includes both ends.
    EXPECT_EQ(characterSubstring(text, 1, 4), "日本👍🏽");
    EXPECT_EQ(characterSubstringClosed(text, 3, 3), "👍🏽");
    EXPECT_EQ(characterSubstring(text, 2, 2), "");
    // Unlike the character helpers, this range is measured in UTF-16 units.
    EXPECT_EQ(fullRange(text), (NSRange{0, text.size()}));
}

TEST(Characters, SubstringByRange) {
    const QString text = "a😀bc";
    // The emoji occupies units 1 and 2, so this range matches it exactly and is read as UTF-16
    // units.
    EXPECT_EQ(substring(text, NSRange{1, 2}), "😀");
    // Cutting the surrogate pair: location and end are read as character offsets.
    EXPECT_EQ(substring(text, NSRange{2, 1}), "b");
    EXPECT_EQ(substring(text, NSRange{0, 1}), "a");
}

TEST(Characters, IndexAfter) {
    const QString text = "👍🏽ab";
    // Index and result are UTF-16 positions, and the last argument matters by its length, not its
    // content. One character on from 0 skips the four units of the emoji; four on from 4 would
    // pass the end and stops there.
    EXPECT_EQ(indexAfter(text, 0, "x"), 4);
    EXPECT_EQ(indexAfter(text, 0, "xy"), 5);
    EXPECT_EQ(indexAfter(text, 4, "xyzw"), text.size());
}

TEST(Text, Trim) {
    EXPECT_EQ(trim("  \n a b"), "a b");
    EXPECT_EQ(trim("a b \t\n"), "a b");
    EXPECT_EQ(trim(""), "");
    const QString untouched = "a b";
    // A text with nothing to trim comes back sharing its storage, without a copy.
    EXPECT_TRUE(trim(untouched).isSharedWith(untouched));
}

TEST(Text, IsLineBoundary) {
    const QString text = "a\nb\r\nc\rd";
    struct Case {
        qsizetype index;
        qsizetype offset;
        bool expected;
    };
    // The index is a UTF-16 position and the offset counts characters from it. From 2, five
    // characters (b, CR LF, c, CR, d) lead to the end, which counts as a boundary, as does
    // anything before the start. From 5, one step back lands on CR LF, which does not.
    const Case cases[] = {
        {0, 0, false},          {1, 0, true}, {0, 1, true}, // the line feed
        {3, 0, false},                                      // CR LF is one character
        {6, 0, true},                                       // lone CR
        {text.size(), 0, true}, {7, 1, true}, {2, 5, true}, {2, -3, true}, {5, -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLineBoundary(text, c.index, c.offset), c.expected) << c.index << " " << c.offset;
    }
}

TEST(Text, XmlEscapedAndPointer) {
    EXPECT_EQ(xmlEscaped(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    // Existing entities are not recognised: the ampersand is escaped again, so the function must
    // be applied just once.
    EXPECT_EQ(xmlEscaped("&amp;"), "&amp;amp;");
    EXPECT_EQ(pointer(nullptr), "nil");
    // The address is padded to sixteen hex digits.
    EXPECT_EQ(pointer(reinterpret_cast<const void*>(0xabc)), "0x0000000000000abc");
}

TEST(PathText, Components) {
    struct Case {
        QString path, last, deletingLast, extension, deletingExtension;
    };
    // A trailing slash is ignored, the root is its own parent and a bare name has an empty one.
    // Only the last dot starts an extension, and a leading dot does not, so ".bashrc" has none.
    const Case cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "tiff", "/tmp/scratch"},
        {"/tmp/lock/", "lock", "/tmp", "", "/tmp/lock"},
        {"/tmp", "tmp", "/", "", "/tmp"},
        {"/", "/", "/", "", "/"},
        {"scratch.tiff", "scratch.tiff", "", "tiff", "scratch"},
        {"/d/.bashrc", ".bashrc", "/d", "", "/d/.bashrc"},
        {"/d/a.tar.gz", "a.tar.gz", "/d", "gz", "/d/a.tar"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(lastPathComponent(c.path), c.last);
        EXPECT_EQ(deletingLastPathComponent(c.path), c.deletingLast);
        EXPECT_EQ(pathExtension(c.path), c.extension);
        EXPECT_EQ(deletingPathExtension(c.path), c.deletingExtension);
    }
}

TEST(PathText, Appending) {
    EXPECT_EQ(appendingPathComponent("/tmp", "a.txt"), "/tmp/a.txt");
    EXPECT_EQ(appendingPathComponent("/tmp/", "a.txt"), "/tmp/a.txt");
    EXPECT_EQ(appendingPathComponent("/", "a.txt"), "/a.txt");
    EXPECT_EQ(appendingPathComponent("", "a.txt"), "a.txt");
    EXPECT_EQ(appendingPathExtension("/tmp/a.old", "tiff"), "/tmp/a.old.tiff");
    // The trailing slash goes first, so the extension lands on the folder name. With no name to
    // extend, as in the two cases below, there is no result.
    EXPECT_EQ(appendingPathExtension("/tmp/", "tiff"), "/tmp.tiff");
    EXPECT_EQ(appendingPathExtension("", "tiff"), std::nullopt);
    EXPECT_EQ(appendingPathExtension("/", "tiff"), std::nullopt);
}

TEST(PathText, Normalising) {
    const QString home = QDir::homePath();
    EXPECT_EQ(normalizedPath("C:\\a\\b\\"), "C:/a/b");
    EXPECT_EQ(normalizedPath("/a//b/./c/../d/"), "/a/b/d");
    EXPECT_EQ(normalizedPath("/../a"), "/a");
    // In a relative path ".." is kept, while in an absolute one it removes the component before it
    // and is dropped at the root.
    EXPECT_EQ(normalizedPath("a/../b"), "a/../b");
    EXPECT_EQ(normalizedPath("~/x"), home + "/x");
    EXPECT_EQ(normalizedPath(QStringList{"/", "a", "b/", "..", "c"}), "/a/c");
    // Paths that are already normal come back as they are; the ones next to
    // them that are not still change.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {"/", "/"},
        {".", "."},
        {"./", "."},
        {"a", "a"},
        {"/a/b.pdf", "/a/b.pdf"},
        {"/a/.hidden/..b/b..", "/a/.hidden/..b/b.."},
        {"a/..", "a/.."},
        {"../a", "../a"},
        {"~x/a", "~x/a"},
        {"~", home},
        {"/a/", "/a"},
        {"//a", "/a"},
        {"/a/.", "/a"},
        {"/a/..", "/"},
        {"/./a", "/a"},
        {"a//b", "a/b"},
        {"a/./b", "a/b"},
        {"a\\b", "a/b"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(normalizedPath(path), expected) << path.toStdString();
    EXPECT_EQ(abbreviatingWithTildeInPath(home + "/x/y"), "~/x/y");
    // The home folder must match as a whole component; a sibling whose name merely starts the same
    // is left alone.
    EXPECT_EQ(abbreviatingWithTildeInPath(home + "x"), home + "x");
}

TEST(PathText, IsPathStartsWithFolder) {
    EXPECT_TRUE(isPathStartsWithFolder("/a/b/c", "/a/b"));
    EXPECT_TRUE(isPathStartsWithFolder("/a/b\\c", "/a/b"));
    EXPECT_FALSE(isPathStartsWithFolder("/a/bc", "/a/b"));
    // The folder does not count as lying within itself, and the next case shows that it must be
    // given without a trailing slash.
    EXPECT_FALSE(isPathStartsWithFolder("/a/b", "/a/b"));
    EXPECT_FALSE(isPathStartsWithFolder("/a/b/c", "/a/b/"));
}

TEST(PathText, CheckedFormRefusesPathsLeavingTheFolder) {
    EXPECT_EQ(normalizedPathInside("/lib/pkg", {"assets", "a.pdf"}), "/lib/pkg/assets/a.pdf");
    // The ".." is resolved before the check, so a detour that ends inside the folder is accepted.
    EXPECT_EQ(normalizedPathInside("/lib/pkg", {"assets/../a.pdf"}), "/lib/pkg/a.pdf");
    EXPECT_EQ(normalizedPathInside("/lib/pkg", {"."}), "/lib/pkg");
    // Resolves to "/lib/pkg2/x", which begins with the same text as the folder but lies outside
    // it.
    EXPECT_EQ(normalizedPathInside("/lib/pkg", {"../pkg2/x"}), std::nullopt);
    // Backslashes separate components too: the parts lead from "/lib/pkg/a" up to "/lib/etc".
    EXPECT_EQ(normalizedPathInside("/lib/pkg", {"a", "..\\..\\etc"}), std::nullopt);
    // A leading slash in a part does not restart at the root; the part is joined beneath the
    // folder.
    EXPECT_EQ(normalizedPathInside("/lib/pkg", {"/etc/passwd"}), "/lib/pkg/etc/passwd");
    // A relative folder is refused whatever the parts are.
    EXPECT_EQ(normalizedPathInside("relative", {"a"}), std::nullopt);
}

} // namespace
} // namespace lv

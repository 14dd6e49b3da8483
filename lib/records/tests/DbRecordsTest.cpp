/*
 * Checks the plain value objects built from stored dictionaries for notes, assets, tags and
 * groups, and the parser that turns Markdown into the fields of a note. No database is opened:
 * notes and assets get a resolver that turns stored paths into URLs under a temporary folder, and
 * tags and groups are handed their item ids. NoteContent::parse() feeds either documentData(),
 * which makes a new note record, or write(), which updates an existing one.
 */
#include "lib/records/DbAsset.h"
#include "lib/records/DbAttachmentResolver.h"
#include "lib/records/DbGroup.h"
#include "lib/records/DbNote.h"
#include "lib/records/DbTag.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/records/NoteContent.h"
#include "lib/records/tests/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

using docdb::Array;
using docdb::Dictionary;

// A library package folder: paths under "assets" and "ntfiles" resolve inside it.
class PackageResolver : public DbAttachmentResolver {
public:
    explicit PackageResolver(QString root) : root_(std::move(root)) {}
    std::optional<QUrl> expandAttachmentURL(const QString& stored, bool checkExists) const override {
        // Works on a copy, as replace() changes its string in place. Backslashes go first, since
        // the prefix test below expects forward slashes.
        const QString path = QString(stored).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Absolute paths and web addresses end here too, and the caller then has to fall back on
        // the stored text.
        if (!path.startsWith(QStringLiteral("assets/")) && !path.startsWith(QStringLiteral("ntfiles/")))
            return std::nullopt;
        const QString full = QDir::cleanPath(root_ + QLatin1Char('/') + path);
        if (checkExists && !QFile::exists(full))
            return std::nullopt;
        return QUrl::fromLocalFile(full);
    }
    // Skips the existence check, so a path under assets gives a URL even when no such file was
    // made.
    std::optional<QUrl> getFullAssetURL(const QString& path) const override {
        return expandAttachmentURL(path, false);
    }

private:
    QString root_;
};

TEST(DbNote, ReadsStoredNotes) {
    QTemporaryDir package;
    QDir(package.path()).mkpath(QStringLiteral("ntfiles"));
    // Opening for writing creates the empty file, which is closed again as the temporary QFile
    // ends. Without it a.png would take the same fallback as gone.png below.
    QFile(package.filePath(QStringLiteral("ntfiles/a.png"))).open(QIODevice::WriteOnly);
    const PackageResolver db(package.path());

    const Dictionary d{{"item", "i1"},
                       {"md", "# H"},
                       {"excerpt", "e"},
                       {"header", "H"},
                       {"html", "<h1>H</h1>"},
                       {"files", Array{"ntfiles/a.png", 3}},
                       {"imagePath", "ntfiles/a.png"},
                       {"_mtime", 1600000000}};
    const DbNote note(QStringLiteral("n1"), d, db);
    EXPECT_EQ(note.id, QStringLiteral("n1"));
    EXPECT_EQ(note.itemID, QStringLiteral("i1"));
    EXPECT_EQ(note.markdown, QStringLiteral("# H"));
    EXPECT_EQ(note.files, QStringList({"ntfiles/a.png"}));
    EXPECT_EQ(note.image, QUrl::fromLocalFile(package.filePath(QStringLiteral("ntfiles/a.png"))));
    EXPECT_EQ(note.modifyAt, QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));

    // A missing file falls back to the plain URL of the stored text.
    const DbNote missing(QStringLiteral("n2"), {{"imagePath", "ntfiles/gone.png"}}, db);
    EXPECT_EQ(missing.image, QUrl(QStringLiteral("ntfiles/gone.png")));
    const DbNote web(QStringLiteral("n3"), {{"imagePath", "https://x.org/a.png"}}, db);
    EXPECT_EQ(web.image, QUrl(QStringLiteral("https://x.org/a.png")));
    const DbNote none(QStringLiteral("n4"), {}, db);
    // A missing image is no value, while a missing text such as markdown is an empty string.
    EXPECT_EQ(none.image, std::nullopt);
    EXPECT_EQ(none.markdown, QString());

    const DbNote fresh(QStringLiteral("i9"));
    EXPECT_TRUE(fresh.id.isEmpty());
    EXPECT_EQ(fresh.itemID, QStringLiteral("i9"));
    EXPECT_LE(qAbs(fresh.modifyAt.secsTo(QDateTime::currentDateTimeUtc())), 2);
}

TEST(DbNote, UuidBytes) {
    const QUuid uuid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    // The bytes follow the order of the written form. Copying the memory of a QUuid would swap the
    // bytes of its first three fields on a little-endian machine.
    EXPECT_EQ(uuidBytes(uuid).toHex(), QByteArray("00112233445566778899aabbccddeeff"));
}

TEST(NoteContent, Parse) {
    const NoteContent empty = NoteContent::parse(QString());
    EXPECT_EQ(empty, NoteContent());

    const NoteContent note = NoteContent::parse(
        QStringLiteral("# Heading\n\n   \nSome *emphasis* here\n\n![web](https://x.org/p.png) "
                       "![local](vidur://ntfiles/a.png)\n"
                       "[again](vidur://ntfiles/a.png) [file](vidur://ntfiles/b.pdf)\n"));
    EXPECT_EQ(note.header, QStringLiteral("Heading"));
    // The excerpt is the next line that shows something, without its markup; the line of blanks is
    // passed over.
    EXPECT_EQ(note.excerpt, QStringLiteral("Some emphasis here"));
    EXPECT_EQ(note.imagePath, QStringLiteral("https://x.org/p.png"));
    // Only vidur links are collected, without their scheme, whether they are images or plain
    // links. a.png occurs twice but is held once, and the web image is left out although it is the
    // imagePath.
    EXPECT_EQ(note.files, (QSet<QString>{"ntfiles/a.png", "ntfiles/b.pdf"}));
    EXPECT_TRUE(note.html.contains(QStringLiteral("<h1")));
    EXPECT_TRUE(note.html.contains(QStringLiteral("Heading</h1>")));
    EXPECT_TRUE(note.plainText.contains(QStringLiteral("Some emphasis here")));
    EXPECT_FALSE(note.plainText.contains(QLatin1Char('*')));

    // A link never sets the image.
    EXPECT_EQ(NoteContent::parse(QStringLiteral("[f](vidur://ntfiles/x.pdf)")).imagePath, QString());
    EXPECT_EQ(NoteContent::parse(QStringLiteral("![i](vidur://ntfiles/x.png)")).imagePath,
              QStringLiteral("ntfiles/x.png"));
}

TEST(NoteContent, ExcerptsCutWithoutSplittingCharacters) {
    const QString longLine(100, QLatin1Char('a'));
    EXPECT_EQ(NoteContent::createExcerpt(longLine).first, QString(80, QLatin1Char('a')));
    // 79 units then an emoji (a surrogate pair): the cut stays before it.
    const QString emojiLine = QString(79, QLatin1Char('b')) + QString::fromUtf8("😀") + QStringLiteral("tail");
    EXPECT_EQ(NoteContent::createExcerpt(emojiLine).first, QString(79, QLatin1Char('b')));
    // A base letter with a combining accent at the cut stays whole too.
    const QString accent =
        QString(79, QLatin1Char('c')) + QStringLiteral("e\u0301") + QString(5, QLatin1Char('d'));
    // The letter e would be unit 80 and its accent unit 81. Cutting at 80 would part them, so both
    // are dropped and 79 units remain.
    EXPECT_EQ(NoteContent::createExcerpt(accent).first, QString(79, QLatin1Char('c')));
    // Lone CR and LF cut lines; CR LF does not.
    EXPECT_EQ(NoteContent::createExcerpt(QStringLiteral("a\rb")), std::make_pair(QString("a"), QString("b")));
    // The pair holds the first two shown lines. Here a, CR LF and b form the first, so c is the
    // second.
    EXPECT_EQ(NoteContent::createExcerpt(QStringLiteral("a\r\nb\nc")).second, QStringLiteral("c"));
}

// Lines that show nothing are passed over, most without a parse: blank ones
// and rules. A thousand parsed lines that show nothing end the search.
TEST(NoteContent, ExcerptsPassOverLinesThatShowNothing) {
    // A rule needs at least three marks, so ** and -- are shown as text. 5000 rules use up none of
    // the limit, as they are not parsed. 998 comment lines stay below it and the text after them
    // is found, while 1000 reach it and Lost is given up.
    const std::pair<QString, std::pair<QString, QString>> cases[] = {
        {"\n \t\n***\n---\n_ _ _\n   * * *\nTitle\n\nBody", {"Title", "Body"}},
        {"    ***\nx", {"***", "x"}}, // indented: code
        {"\t---\nx", {"---", "x"}},
        {"*-*\n**\nx", {"-", "**"}},
        {"- a\n--", {"- a", "--"}},
        {QStringLiteral("***\n").repeated(5000) + "Late\nText", {"Late", "Text"}},
        {QStringLiteral("<!-- c -->\n").repeated(998) + "Found\nIt", {"Found", "It"}},
        {QStringLiteral("<!-- c -->\n").repeated(1000) + "Lost", {"", ""}},
    };
    for (const auto& [markdown, expected] : cases)
        EXPECT_EQ(NoteContent::createExcerpt(markdown), expected) << markdown.left(40).toStdString();
}

TEST(NoteContent, DocumentDataAndWrite) {
    NoteContent c = NoteContent::parse(QStringLiteral("# T\nbody [f](vidur://ntfiles/f.pdf)"));
    LvMutableDoc created = c.documentData(QStringLiteral("item1"));
    EXPECT_EQ(created.string(u"_t"), QStringLiteral("N"));
    EXPECT_EQ(created.string(u"id"), created.id());
    EXPECT_EQ(created.string(u"item"), QStringLiteral("item1"));
    EXPECT_EQ(created.stringArray(u"files"), QStringList({"ntfiles/f.pdf"}));
    // Keys must be noted as changed here, because saving stamps the noted ones.
    EXPECT_TRUE(created.modifiedKeys().contains(QStringLiteral("plainText")));

    LvMutableDoc existing(docdb::MutableDocument(QStringLiteral("n"), {{"id", "n"}, {"item", "keep"}}));
    c.write(existing);
    // All seven fields are written even when empty, as imagePath is here, so an old value cannot
    // stay behind. The item the note belongs to is not touched.
    EXPECT_EQ(existing.modifiedKeys(),
              (QSet<QString>{"html", "header", "excerpt", "md", "plainText", "imagePath", "files"}));
    EXPECT_EQ(existing.string(u"item"), QStringLiteral("keep"));
    EXPECT_EQ(existing.string(u"header"), QStringLiteral("T"));
}

TEST(DbAsset, ResolvesPackageAndLinkedPaths) {
    QTemporaryDir package;
    const PackageResolver db(package.path());
    const DbAsset inside(QStringLiteral("a1"),
                         {{"path", "assets\\sub\\p.pdf"}, {"pathname", "p.pdf"}, {"item", "i"}}, db);
    // isLink is true for a path that the resolver places in the package, and false for one that
    // falls back to a plain local file.
    EXPECT_TRUE(inside.isLink);
    EXPECT_EQ(inside.fileURL, QUrl::fromLocalFile(package.filePath(QStringLiteral("assets/sub/p.pdf"))));
    EXPECT_EQ(inside.name, QStringLiteral("p.pdf"));
    EXPECT_EQ(inside.itemID, QStringLiteral("i"));

    // Set up before the next asset, because the message is logged while that object is being
    // built.
    testing::LogCapture log;
    const DbAsset elsewhere(QStringLiteral("a2"), {{"path", "/home/u/x.pdf"}}, db);
    EXPECT_FALSE(elsewhere.isLink);
    EXPECT_EQ(elsewhere.fileURL, QUrl::fromLocalFile(QStringLiteral("/home/u/x.pdf")));
    EXPECT_TRUE(log.contains(QStringLiteral("[DbAsset] Failed to generate url for: /home/u/x.pdf")));

    const DbAsset empty(QStringLiteral("a3"), {}, db);
    // The message for a2 starts with this same text, so a search for part of a message would be
    // met by that one already.
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[DbAsset] Failed to generate url for: ")));
    EXPECT_FALSE(empty.isLink);
}

TEST(DbTag, ColoursAndFields) {
    const DbTag plain(QStringLiteral("t1"), {{"name", "red"}, {"index", 3}}, {"i1", "i2", "i1"});
    EXPECT_EQ(plain.name, QStringLiteral("red"));
    EXPECT_EQ(plain.index, 3);
    EXPECT_EQ(plain.items, (QSet<QString>{"i1", "i2"}));
    EXPECT_EQ(plain.color, (DbColor{0x42 / 255.0, 0xa5 / 255.0, 0xf5 / 255.0, 1}));
    // Full opacity is left out of the text form; the half-transparent colour below keeps its last
    // two digits.
    EXPECT_EQ(plain.color.hexString(), QStringLiteral("#42a5f5"));

    const DbTag half(QStringLiteral("t2"), {{"color", "#ff000080"}}, {});
    EXPECT_EQ(half.color.hexString(), QStringLiteral("#ff000080"));
    // The leading # may be missing, and in the short form each digit is doubled: 0f0 becomes
    // 00ff00.
    const DbTag shortForm(QStringLiteral("t3"), {{"color", "0f0"}}, {});
    EXPECT_EQ(shortForm.color.hexString(), QStringLiteral("#00ff00"));
    testing::LogCapture log;
    const DbTag bad(QStringLiteral("t4"), {{"color", "#zz"}}, {});
    // Unreadable text gives the same default colour as a missing one, but also logs a message.
    EXPECT_EQ(bad.color.hexString(), QStringLiteral("#42a5f5"));
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid hex color: #zz")));
}

TEST(DbGroup, RootAndParents) {
    // The id -1 is replaced by ap_rg_, and the root has no parent even if one is stored.
    const DbGroup root(QStringLiteral("-1"), {{"name", "All"}, {"parent", "x"}});
    EXPECT_EQ(root.id, QStringLiteral("ap_rg_"));
    EXPECT_EQ(root.parentGroupId, QString());
    // Three ways of having no parent of one's own: the old root id, an empty text and a missing
    // key. Each must lead to the root group.
    for (const auto& parent : {std::optional<QString>(QStringLiteral("-1")),
                               std::optional<QString>(QString()), std::optional<QString>()}) {
        // Built anew in each pass, so the last case really has no parent key left from an earlier
        // one.
        Dictionary d{{"name", "g"}, {"rule", "r"}, {"index", 2}};
        if (parent)
            d.set(QStringLiteral("parent"), *parent);
        const DbGroup g(QStringLiteral("g1"), d, {"i1"});
        EXPECT_EQ(g.parentGroupId, QStringLiteral("ap_rg_"));
        EXPECT_EQ(g.rule, QStringLiteral("r"));
        EXPECT_EQ(g.index, 2);
        EXPECT_EQ(g.items, (QSet<QString>{"i1"}));
        EXPECT_TRUE(g.children.isEmpty());
    }
    EXPECT_EQ(DbGroup(QStringLiteral("g2"), {{"parent", "g1"}}).parentGroupId, QStringLiteral("g1"));
    // An empty id is taken as the root as well, just as an empty parent is.
    EXPECT_EQ(DbGroup(QString(), {}).id, QStringLiteral("ap_rg_"));
    EXPECT_EQ(DbGroup::normalizedParentID(QStringLiteral("g7")), QStringLiteral("g7"));
}

} // namespace
} // namespace lv

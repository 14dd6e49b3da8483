// The Pages record: the writer against fixtures written from the record
// layout, the readers, the citation infos, the search pattern and the checks on
// the engine's RTF.
#include "app/ipc/PagesRecord.h"
#include "app/ipc/PagesBridge.h"
#include "app/ipc/PagesCitationInfo.h"
#include "lib/records/DbItem.h"
#include "platform/docdb/Database.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

// The text goes in as it is, so callers pass it already escaped for XML, as in "Fish &amp; Chips".
QString style(const QString& text) {
    return QStringLiteral("<style face=\"normal\" font=\"default\" size=\"100%\">") + text +
           QStringLiteral("</style>");
}
// The elements follow each other with nothing between them, and an empty list gives an empty
// string. The same form serves the contributors and the role elements.
QString authors(const QStringList& names) {
    QString out;
    for (const QString& name : names)
        out += QStringLiteral("<author>") + style(name) + QStringLiteral("</author>");
    return out;
}

// The record layout, spelled out: the declaration and the opening tags on one
// line, elements 4 to 8 indented by two blanks, the role elements joined by
// bare line feeds, titles and dates indented, the closing tags on a line.
QString fixture(const QString& itemId, const QString& typeName, const QString& lvtype, int number,
                const QString& contributors, const QStringList& roles, const QString& title,
                const QString& year, int n = 3) {
    // The number appears twice, as rec-number and as the text of the key; its default 3 is the
    // number the tests hand to the writer. The database id and path are fixed in the text, so a
    // test has to give the writer the same two values. Roles must hold five entries, and itemId
    // has to come escaped.
    const QString num = QString::number(n);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><records><record>\n"
                          "  <database id=\"0D5C1E4A-9F7B-4C3D-8E2A-1B6F9A0C7D35\" path=\"/data/My &amp; "
                          "Papers.lvlib\">My &amp; Papers.lvlib</database>\n"
                          "  <rec-number>") +
           num + QStringLiteral("</rec-number>\n  <foreign-keys><key app=\"EN\" db-id=\"") + itemId +
           QStringLiteral("\">") + num + QStringLiteral("</key></foreign-keys>\n  <ref-type name=\"") +
           typeName + QStringLiteral("\" lvtype=\"") + lvtype + QStringLiteral("\">") +
           QString::number(number) + QStringLiteral("</ref-type>\n  <contributors>") + contributors +
           QStringLiteral("</contributors>\n  <authors>") + roles[0] +
           QStringLiteral("</authors>\n<secondary-authors>") + roles[1] +
           QStringLiteral("</secondary-authors>\n<tertiary-authors>") + roles[2] +
           QStringLiteral("</tertiary-authors>\n<subsidiary-authors>") + roles[3] +
           QStringLiteral("</subsidiary-authors>\n<translated-authors>") + roles[4] +
           QStringLiteral("</translated-authors>\n  <titles><title>") + style(title) +
           QStringLiteral("</title></titles>\n  <dates><year>") + style(year) +
           QStringLiteral("</year></dates>\n</record></records>");
}

// Each test gets a fresh instance, and with it an empty database in a directory of its own, so ids
// may repeat between tests.
class PagesRecordTest : public ::testing::Test {
protected:
    // Items as the library stores them, read back from a real database.
    DbItem item(const QString& id, docdb::Dictionary data) {
        // Added to the by-value copy, so test data can leave the type mark out and the caller's
        // dictionary stays as it was.
        data.set(QStringLiteral("_t"), QStringLiteral("I"));
        db.save(docdb::MutableDocument(id, data));
        return DbItem(*db.document(id));
    }
    // Declared before the database on purpose: members are built in this order and destroyed in
    // reverse, so the directory exists when the database opens and outlasts it.
    QTemporaryDir dir;
    docdb::Database db{QStringLiteral("db"), dir.path()};
};

// Feeds the text to xmllint through standard input. Closing the write channel tells it that the
// input has ended; without that it would wait for more until the 30 seconds run out. A machine
// without xmllint also gives false, so the test fails there rather than being skipped.
bool wellFormed(const QString& xml) {
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("-")});
    lint.write(xml.toUtf8());
    lint.closeWriteChannel();
    return lint.waitForFinished(30000) && lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
}

TEST_F(PagesRecordTest, RecordsAreTheLayoutByteForByte) {
    using docdb::Array;
    // An item without names still gets one contributor, a single blank, while its five role
    // elements stay empty.
    const QString blank = authors({QStringLiteral(" ")});
    // Five empty strings, one for each role element.
    const QStringList none(5);
    struct Case {
        const char* name;
        DbItem item;
        QString expected;
    };
    // Contributors repeat the names of the first role that has some: "a3" has au0 and au2, so only
    // "Smith, J" leads and "Lee, K" stays among the tertiary authors. The year is cut from the
    // date, "2020-05-01" giving "2020", and is empty without one. A gnrc item is written under the
    // name and number of a journal article, with its real code kept in lvtype. Control characters
    // go because XML 1.0 does not allow them; the tab is allowed and stays.
    const Case cases[] = {
        {"no author", item("a1", {{"doctype", "jour"}, {"title", "Alone"}, {"date", "2020-05-01"}}),
         fixture("a1", "Journal Article", "jour", 0, blank, none, "Alone", "2020")},
        {"names only under au1",
         item("a2", {{"doctype", "bk"}, {"title", "Edited"}, {"au1", Array{"Ed, A", "Tor, B"}}}),
         fixture("a2", "Book", "bk", 1, authors({"Ed, A", "Tor, B"}),
                 {"", authors({"Ed, A", "Tor, B"}), "", "", ""}, "Edited", "")},
        {"first role with names leads",
         item("a3", {{"doctype", "bks"},
                     {"title", "Both"},
                     {"au0", Array{"Smith, J"}},
                     {"au2", Array{"Lee, K"}},
                     {"date", "1999"}}),
         fixture("a3", "Book Section", "bks", 7, authors({"Smith, J"}),
                 {authors({"Smith, J"}), "", authors({"Lee, K"}), "", ""}, "Both", "1999")},
        {"gnrc", item("a4", {{"doctype", "gnrc"}, {"title", "Generic"}}),
         fixture("a4", "Journal Article", "gnrc", 17, blank, none, "Generic", "")},
        {"escaped title and id",
         item("a&5", {{"doctype", "jour"}, {"title", "Fish & Chips <\"tasty\"> 'n' more"}}),
         fixture("a&amp;5", "Journal Article", "jour", 0, blank, none,
                 "Fish &amp; Chips &lt;&quot;tasty&quot;&gt; &#39;n&#39; more", "")},
        {"control characters left out",
         item("a6", {{"doctype", "jour"},
                     {"title", QString::fromUtf16(u"Bell\u0007 and\u0001 tab\tend")},
                     {"au0", Array{QString::fromUtf16(u"Nul\u001F Name")}}}),
         fixture("a6", "Journal Article", "jour", 0, authors({"Nul Name"}),
                 {authors({"Nul Name"}), "", "", "", ""}, "Bell and tab\tend", "")},
    };
    for (const Case& c : cases) {
        const QString record =
            pagesRecordXML(c.item, 3, QStringLiteral("0D5C1E4A-9F7B-4C3D-8E2A-1B6F9A0C7D35"),
                           QStringLiteral("/data/My & Papers.lvlib"));
        EXPECT_EQ(record, c.expected) << c.name;
        // A second check that does not depend on the fixture: a mistake made alike in fixture and
        // writer would pass the comparison but not the XML parser.
        EXPECT_TRUE(wellFormed(record)) << c.name;
    }
    // One writer for a whole answer, its room reused from record to record,
    // longer ones before shorter ones included.
    PagesRecordWriter writer(QStringLiteral("0D5C1E4A-9F7B-4C3D-8E2A-1B6F9A0C7D35"),
                             QStringLiteral("/data/My & Papers.lvlib"));
    // In the second round the first case follows the last one, so text left over from any earlier
    // record would show as a difference.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            EXPECT_EQ(writer.record(c.item, 3), c.expected) << c.name << " in a row";
}

TEST(PagesRefTypes, BothTablesGoBothWays) {
    // Codes with a number of their own: code to number and number to code must both give the pair
    // back.
    const std::pair<const char*, int> codes[] = {
        {"jour", 0}, {"bk", 1},    {"ts", 2},  {"cp", 3},    {"lt", 4},  {"npa", 5},
        {"bks", 7},  {"mgza", 8},  {"rt", 10}, {"vd", 12},   {"aw", 13}, {"pt", 15},
        {"cs", 18},  {"hear", 19}, {"ms", 20}, {"film", 21}, {"st", 22}, {"doc", 28}};
    for (const auto& [code, number] : codes) {
        EXPECT_EQ(pagesRefType(QLatin1String(code)).number, number) << code;
        EXPECT_EQ(docType(number), QLatin1String(code)) << number;
    }
    // Codes without a number of their own share 17 and its name. The number alone cannot bring
    // them back, since 17 reads as "jour"; that is why the record carries lvtype as well.
    for (const char* other : {"au", "pc", "ps", "rb", "gnrc", ""}) {
        EXPECT_EQ(pagesRefType(QLatin1String(other)).number, 17) << other;
        EXPECT_EQ(pagesRefType(QLatin1String(other)).name, QStringLiteral("Journal Article"));
    }
    // Numbers that are understood on reading but that the writer does not give for that code: 9
    // reads as "bk", which is written as 1. Numbers outside the table, such as -1 and 37, read as
    // "gnrc", and so do 6 and 11.
    const std::pair<int, const char*> more[] = {
        {17, "jour"}, {9, "bk"},   {29, "bk"},  {33, "cp"},   {34, "vd"},   {25, "aw"},  {35, "aw"},
        {36, "cs"},   {32, "doc"}, {6, "gnrc"}, {11, "gnrc"}, {-1, "gnrc"}, {37, "gnrc"}};
    for (const auto& [number, code] : more)
        EXPECT_EQ(docType(number), QLatin1String(code)) << number;
}

// The smallest form the readers take, with "record" as the document element; leaving the body out
// gives a record without names.
QString handedBack(const QString& refType, const QString& body = {}) {
    return QStringLiteral("<record>") + refType + body + QStringLiteral("</record>");
}

TEST(PagesRecordReaders, TypesAndNamesOfHandedBackRecords) {
    struct Case {
        const char* name;
        QString xml;
        QString type;
        QStringList authors;
    };
    // The names sit inside style elements, so the reader has to collect the text below each author
    // element and not just its direct text.
    const QString names = QStringLiteral("<authors><author>") + style("Smith, J") +
                          QStringLiteral("</author><author>") + style("Doe, A") +
                          QStringLiteral("</author></authors>");
    // lvtype goes before the number, so "pc" wins over 17. Without it the number decides, and an
    // unknown one such as 6 gives "gnrc", whereas a missing or unreadable one gives "jour". A
    // wrong root or broken XML yields "jour" and no names. In the entity case the number 1 alone
    // would read as "bk", so the expected "jour" shows that the whole document is refused, not
    // just the attribute.
    const Case cases[] = {
        {"lvtype wins",
         handedBack(R"(<ref-type name="Journal Article" lvtype="pc">17</ref-type>)", names),
         "pc",
         {"Smith, J", "Doe, A"}},
        {"17 without lvtype", handedBack("<ref-type>17</ref-type>"), "jour", {}},
        {"6 without lvtype", handedBack("<ref-type>6</ref-type>"), "gnrc", {}},
        {"a non-number", handedBack("<ref-type>seven</ref-type>"), "jour", {}},
        {"no ref-type", handedBack(QString(), names), "jour", {"Smith, J", "Doe, A"}},
        {"records root",
         QStringLiteral("<records>") + handedBack(R"(<ref-type lvtype="bk">1</ref-type>)", names) +
             QStringLiteral("</records>"),
         "jour",
         {}},
        {"not XML", QStringLiteral("<record><ref-type lvtype=\"bk\">"), "jour", {}},
        {"entities are not read",
         QStringLiteral(
             "<!DOCTYPE record [<!ENTITY x \"bk\">]><record><ref-type lvtype=\"&x;\">1</ref-type></record>"),
         "jour",
         {}},
    };
    for (const Case& c : cases) {
        const PagesRecordDocument record(c.xml);
        EXPECT_EQ(docType(record), c.type) << c.name;
        EXPECT_EQ(pagesRecordAuthors(QStringLiteral("authors"), record), c.authors) << c.name;
        // None of the cases has secondary authors, so this catches a reader that returns names
        // from another element than the one asked for.
        EXPECT_TRUE(pagesRecordAuthors(QStringLiteral("secondary-authors"), record).isEmpty()) << c.name;
    }
}

TEST_F(PagesRecordTest, CitationInfosReadTheirRecordAndOptions) {
    // A "pc" item is written with the number 17, so the doctype expected further down can only
    // come from lvtype. Its one name is under au1, to show that roles survive the way out and
    // back.
    const QString record = pagesRecordXML(
        item(
            "it-9",
            {{"doctype", "pc"}, {"title", "Kept & sound"}, {"date", "2011"}, {"au1", docdb::Array{"Ed, A"}}}),
        0, QStringLiteral("LIB-1"), QStringLiteral("/x/L.lvlib"));
    // Pages hands the record back with "record" as the document element.
    QString kept = record;
    kept.replace(QStringLiteral("<records><record>"), QStringLiteral("<record>"));
    kept.replace(QStringLiteral("</record></records>"), QStringLiteral("</record>"));
    // The type of each value matters, not only its content: the number 1 and a real Boolean count
    // as true, while the texts "true" and "1" do not.
    const PagesCitationInfo info(QVariantMap{{"CitationInfoXML", kept},
                                             {"CitationInfoExcludeAuthor", 1},
                                             {"CitationInfoExcludeYear", true},
                                             {"CitationInfoIsFootnote", QStringLiteral("true")},
                                             {"CitationInfoIsContiguous", QStringLiteral("1")},
                                             {"CitationInfoPages", QStringLiteral("12-14")},
                                             {"CitationInfoPrefix", QStringLiteral("see ")},
                                             {"CitationInfoSuffix", 5}});
    EXPECT_TRUE(info.excludeAuthor);
    EXPECT_TRUE(info.excludeYear);
    EXPECT_FALSE(info.isFootnote) << "a Boolean sent as text reads false";
    EXPECT_FALSE(info.isContiguous);
    EXPECT_EQ(info.pageRange, QStringLiteral("12-14"));
    EXPECT_EQ(info.prefix, QStringLiteral("see "));
    EXPECT_EQ(info.suffix, QString()) << "a number where a text belongs reads empty";
    EXPECT_EQ(info.databaseUuid, QStringLiteral("LIB-1"));
    EXPECT_EQ(info.itemId, QStringLiteral("it-9"));
    // The whole map is compared, so an additional key fails too. All five name lists are present
    // even when empty, the name comes back under au1 and not under the leading role, and the title
    // is unescaped again.
    const QVariantMap expected{
        {"id", "it-9"},          {"title", "Kept & sound"}, {"doctype", "pc"},
        {"date", "2011"},        {"au0", QVariantList{}},   {"au1", QVariantList{"Ed, A"}},
        {"au2", QVariantList{}}, {"au3", QVariantList{}},   {"au4", QVariantList{}}};
    EXPECT_EQ(info.cachedItem, expected);

    // A missing value, XML that is not closed and a value that is no text are treated alike: no
    // ids and an empty cached item, without an error.
    for (const QVariant& bad : {QVariant(), QVariant(QStringLiteral("<record>")), QVariant(42)}) {
        const PagesCitationInfo none(QVariantMap{{"CitationInfoXML", bad}});
        EXPECT_TRUE(none.itemId.isEmpty());
        EXPECT_TRUE(none.databaseUuid.isEmpty());
        EXPECT_TRUE(none.cachedItem.isEmpty());
    }
    // The written record as it stands ("records" root) gives no ids.
    const PagesCitationInfo rooted(QVariantMap{{"CitationInfoXML", record}});
    EXPECT_TRUE(rooted.itemId.isEmpty());
    // Unlike the unreadable records above, this one parses, so the cached item is not empty: it
    // holds the default "jour" although the item was "pc". Code that wants to know whether a
    // record was recognised has to look at the ids.
    EXPECT_EQ(rooted.cachedItem.value("doctype"), QStringLiteral("jour"));
}

// A request's infos read together: a record carried by several citations is
// read once, each keeping its own options; every info reads as it does alone.
TEST_F(PagesRecordTest, CitationInfosOfOneRequestReadAsEachAlone) {
    // Takes the outer "records" element off, as in the test before, leaving the XML declaration in
    // front. Id and title differ between calls, so a mix-up of two records shows in the results.
    auto kept = [&](const char* id, const char* title) {
        QString r = pagesRecordXML(item(id, {{"doctype", "bk"}, {"title", title}, {"au0", docdb::Array{"Lo, B"}}}),
                                   0, QStringLiteral("LIB-2"), QStringLiteral("/x/M.lvlib"));
        r.replace(QStringLiteral("<records><record>"), QStringLiteral("<record>"));
        r.replace(QStringLiteral("</record></records>"), QStringLiteral("</record>"));
        return r;
    };
    const QString a = kept("it-a", "First");
    const QString b = kept("it-b", "Second");
    // Record a is at 0 and 2, record b at 1 and 6. The unusable infos at 3 to 5 lie between the
    // two uses of b, so they must neither shift the later results nor disturb a record that was
    // already read.
    const QList<QVariantMap> infos = {
        {{"CitationInfoXML", a}, {"CitationInfoPages", QStringLiteral("3")}},
        {{"CitationInfoXML", b}},
        {{"CitationInfoXML", a}, {"CitationInfoExcludeAuthor", 1}, {"CitationInfoPrefix", QStringLiteral("cf. ")}},
        {{"CitationInfoXML", 7}},
        {},
        {{"CitationInfoXML", QStringLiteral("<record>")}},
        {{"CitationInfoXML", b}, {"CitationInfoIsFootnote", true}},
    };
    const std::vector<PagesCitationInfo> together = PagesCitationInfo::readAll(infos);
    // One result for each info, unusable ones included, in the same order. This has to stop the
    // test, because the loop below indexes the results by the position of the infos.
    ASSERT_EQ(together.size(), size_t(infos.size()));
    for (qsizetype i = 0; i < infos.size(); ++i) {
        // Reading the info by itself is the reference, so sharing a record within a request must
        // not change anything compared here.
        const PagesCitationInfo alone(infos[i]);
        const PagesCitationInfo& read = together[size_t(i)];
        EXPECT_EQ(read.scriptObject(), alone.scriptObject()) << i;
        EXPECT_EQ(read.databaseUuid, alone.databaseUuid) << i;
        EXPECT_EQ(read.cachedItem, alone.cachedItem) << i;
        EXPECT_EQ(read.excludeYear, alone.excludeYear) << i;
        EXPECT_EQ(read.isContiguous, alone.isContiguous) << i;
    }
    // Fixed values in addition to the comparison, which would also pass if both ways of reading
    // were wrong alike. Infos 0 and 2 share a record, so the options of one must not turn up in
    // the other.
    EXPECT_EQ(together[2].itemId, QStringLiteral("it-a"));
    EXPECT_TRUE(together[2].excludeAuthor);
    EXPECT_FALSE(together[0].excludeAuthor);
    EXPECT_EQ(together[0].pageRange, QStringLiteral("3"));
    EXPECT_TRUE(together[2].pageRange.isEmpty());
    EXPECT_EQ(together[6].cachedItem.value("title"), QStringLiteral("Second"));
    EXPECT_TRUE(together[6].isFootnote);
}

TEST(PagesSearchPattern, WordsAreLiteralAndBlanksMatchAnyRun) {
    // The text is lowered, put between two % and each blank turned into %. A %, _ or backslash
    // that the user typed gets a backslash before it, so "100%" becomes %100\%% (the doubled
    // backslashes here are C++ escapes). An empty text leaves "%%", which matches anything.
    const std::pair<const char*, const char*> cases[] = {
        {"", "%%"},
        {"Deep", "%deep%"},
        {"deep LEARNING", "%deep%learning%"},
        {"100%", "%100\\%%"},
        {"snake_case", "%snake\\_case%"},
        {"a\\b", "%a\\\\b%"},
    };
    for (const auto& [text, pattern] : cases)
        EXPECT_EQ(PagesBridge::searchPattern(QString::fromUtf8(text)), QString::fromUtf8(pattern)) << text;
}

TEST(PagesCitationStrings, OnlyWholeRtfPassesAndTheRestIsABlank) {
    // Stands in for whatever does not pass: a complete RTF group holding one blank, so the caller
    // receives valid RTF in either case.
    const QByteArray blank = "{\\rtf1\\ansi\\deff0  }";
    // To pass, a text must open as RTF and its outermost group must close at the very end, where a
    // line feed may follow. An escaped brace does not count: the second passing text has two
    // groups opened and two closed besides its \{. In the last case two braces open and two close,
    // yet it fails, because the outer group is already shut when the second closing brace comes;
    // comparing totals would not be enough.
    const std::pair<std::optional<QString>, QByteArray> cases[] = {
        {std::nullopt, blank},
        {QString(), blank},
        {QStringLiteral("{\\rtf1\\ansi\\deff0 (Smith, 2020)}"), "{\\rtf1\\ansi\\deff0 (Smith, 2020)}"},
        {QStringLiteral("{\\rtf1 a \\{ brace {\\i b}}\n"), "{\\rtf1 a \\{ brace {\\i b}}\n"},
        {QStringLiteral("plain words"), blank},
        {QStringLiteral("{\\rtf1 open {\\b group}"), blank},
        {QStringLiteral("{\\rtf1 a} trailing"), blank},
        {QStringLiteral("{\\rtf1 a}}{"), blank},
    };
    for (const auto& [rtf, bytes] : cases)
        EXPECT_EQ(PagesBridge::attributedCitation(rtf), bytes) << rtf.value_or("<none>").toStdString();
}

} // namespace
} // namespace lv

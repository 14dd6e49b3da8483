// The citation script bundle as LvJSRuntime runs it in JavaScriptCore.
#include "lib/text/citation/CitationResources.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "lib/text/citation/tests/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

using namespace lv;
using namespace lv::test;

namespace {

// The id becomes the file name as it stands, so "apa" gives apa.csl in the styles directory.
// Nothing here checks that such a file exists.
QString styleFile(const QString& id) {
    return QDir(citation::cslStylesDir()).filePath(id + QStringLiteral(".csl"));
}

// Returns a null string when the file cannot be opened. ErrorsComeBackAsRuntimeErrors depends on
// that for "no-such-style".
QString readStyle(const QString& id) {
    QFile file(styleFile(id));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The first call builds the runtime and later calls share it, so global script state carries over
// from one test to the next. The instance is never deleted, so its destructor does not run while
// the process exits.
LvJSRuntime& runtime() {
    static LvJSRuntime* instance = [] {
        LvJSRuntime::Options options;
        options.locale = QStringLiteral("en-US");
        options.readStyle = readStyle;
        return new LvJSRuntime(options);
    }();
    return *instance;
}

// Builds the same record for the same i, so separate calls can be compared. For example, item(3)
// is a "cp" by Marie Curie and John Smith (index (3 + 2) % 5 = 0), dated 1993-04, pages 31-39. The
// two authors always differ, because their indexes lie two apart in a list of five.
QVariantMap item(int i) {
    static const QStringList types = {"jour", "bk", "bks", "cp", "rt", "ts", "npa", "mgza", "film", "pt"};
    static const QStringList people = {"John Smith", "Ludwig van Beethoven", "张三", "Marie Curie",
                                       "Jean de La Fontaine"};
    // The month is 1 + i % 9, which stays within 1 to 9, so the fixed "0" before it always gives
    // two digits.
    return QVariantMap{
        {"id", QStringLiteral("key%1").arg(i)},
        {"__citeKey", QStringLiteral("key%1").arg(i)},
        {"doctype", types[i % types.size()]},
        {"title", QStringLiteral("Title number %1: a study").arg(i)},
        {"au0", QStringList{people[i % people.size()], people[(i + 2) % people.size()]}},
        {"date", QStringLiteral("%1-0%2").arg(1990 + i).arg(1 + i % 9)},
        {"container", "Journal of Examples"},
        {"volume", QString::number(i + 1)},
        {"page", QStringLiteral("%1-%2").arg(i * 10 + 1).arg(i * 10 + 9)},
        {"distr", "Example Press"},
        {"place", "Berlin"},
    };
}

QVariantList items(int count) {
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(item(i));
    return list;
}

// Gives the reference text: a Node script receives the CSL JSON on standard input and its standard
// output is returned unchanged. The style and locales come from the same directories as the
// resources used here.
QString nodeBibliography(const QByteArray& cslJson, const QString& style, const QString& format) {
    QProcess node;
    node.start(QStringLiteral(LV_TEST_NODE),
               {QStringLiteral(LV_TEST_JS_DIR "/test/reference/citeproc-bibliography.mjs"), styleFile(style),
                citation::cslLocalesDir(), QStringLiteral("en-US"), format});
    node.write(cslJson);
    // Closing the channel sends end of file, so a script that reads its input to the end does not
    // keep waiting for more.
    node.closeWriteChannel();
    EXPECT_TRUE(node.waitForFinished(120000));
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    return QString::fromUtf8(node.readAllStandardOutput());
}

// The runtime's own CSL export is the input for Node, so both sides start from the same ten
// records, one of each type.
TEST(CitationBundle, CiteItemsEqualsCiteprocRunByNode) {
    const QVariantList ten = items(10);
    const auto csl = await(runtime().callFunctionForText("exportItems", {ten, "csl"}));
    ASSERT_TRUE(std::holds_alternative<QString>(csl)) << text(csl).toStdString();
    for (const QString style : {"apa", "chicago-author-date"}) {
        for (const QString format : {"text", "html"}) {
            // One entry under "_all_" gives the ten types a single style, matching the one style
            // file passed to Node.
            const auto ours =
                await(runtime().citeItems(ten, CitationStyleRuleExport{format, "", {{"_all_", style}}}, ""));
            ASSERT_TRUE(std::holds_alternative<QString>(ours)) << text(ours).toStdString();
            // The comparison is exact, so a difference in markup, spacing or a final line break
            // fails too.
            EXPECT_EQ(std::get<QString>(ours),
                      nodeBibliography(std::get<QString>(csl).toUtf8(), style, format))
                << style.toStdString() << " " << format.toStdString();
        }
    }
}

TEST(CitationBundle, ImportsTheBiblatexExampleDatabase) {
    QFile file(
        QStringLiteral("/usr/share/texlive/texmf-dist/bibtex/bib/biblatex/biblatex/biblatex-examples.bib"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "texlive-bibtex-extra is not installed";
    const QString text = QString::fromUtf8(file.readAll());
    // Multiline mode lets ^ match at each line start, and the lookahead leaves out @string, which
    // defines an abbreviation and is no record. "@article{a," counts, while "@STRING{x" does not,
    // as case is ignored. The pattern would also count @comment or @preamble followed by a brace.
    const auto entries = text.count(
        QRegularExpression(QStringLiteral("^@(?!string)\\w+\\s*\\{"),
                           QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption));
    const auto result = await(runtime().callFunctionForImport("importItems", {text, ""}));
    ASSERT_TRUE(std::holds_alternative<QVariantList>(result));
    const auto records = std::get<QVariantList>(result);
    EXPECT_EQ(records.size(), entries);
    // A record without a title converts to an empty string and adds 0.
    int titled = 0;
    for (const auto& record : records)
        titled += record.toMap().value("title").toString().isEmpty() ? 0 : 1;
    EXPECT_GE(titled, entries - 2); // the two @set entries have no title of their own
}

TEST(CitationBundle, ExportThenImportKeepsTheRecords) {
    // With 23 records the ten types come round twice and three of them a third time, while keys,
    // titles and dates stay distinct.
    const QVariantList some = items(23);
    // Types every format writes as a type of their own; the others share one
    // (BibTeX's misc) and come back as the type it reads as.
    const QStringList toldApart = {"bk", "bks", "cp", "jour", "rt", "ts"};
    for (const QString format : {"bibtex", "biblatex", "ris", "csl"}) {
        const auto file = await(runtime().callFunctionForText("exportItems", {some, format}));
        ASSERT_TRUE(std::holds_alternative<QString>(file));
        const auto back =
            await(runtime().callFunctionForImport("importItems", {std::get<QString>(file), ""}));
        ASSERT_TRUE(std::holds_alternative<QVariantList>(back));
        const auto records = std::get<QVariantList>(back);
        // The loop below pairs records by index, so the counts must match first; the order has to
        // survive the round trip as well.
        ASSERT_EQ(records.size(), some.size()) << format.toStdString();
        for (int i = 0; i < some.size(); ++i) {
            const auto original = some[i].toMap();
            const auto record = records[i].toMap();
            EXPECT_EQ(record.value("title"), original.value("title")) << format.toStdString();
            if (toldApart.contains(original.value("doctype").toString())) {
                EXPECT_EQ(record.value("doctype"), original.value("doctype")) << format.toStdString();
            }
            // The names include particles ("van", "de La") and a Chinese name, so a format that
            // stores name parts separately must still give back the same display text in the same
            // author order.
            EXPECT_EQ(record.value("au0").toStringList(), original.value("au0").toStringList())
                << format.toStdString();
            EXPECT_EQ(record.value("date"), original.value("date")) << format.toStdString();
        }
    }
}

// JavaScriptCore's Intl refuses "C"; en-AU has no locale file of its own.
TEST(CitationBundle, UserLocalesWithoutALocaleFileStillCite) {
    // The locale is fixed in the options when a runtime is built, so each case needs its own
    // instead of the shared one.
    for (const QString locale : {"C", "", "en-AU", "fr-BE"}) {
        LvJSRuntime::Options options;
        options.locale = locale;
        options.readStyle = readStyle;
        LvJSRuntime local(options);
        const auto bibliography =
            await(local.citeItems(items(1), CitationStyleRuleExport{"text", "_", {{"_all_", "apa"}}}, ""));
        // Item 0 has John Smith as first author. Checking just the start leaves out the later
        // text, which may differ by locale.
        EXPECT_TRUE(text(bibliography).startsWith("Smith, J."))
            << locale.toStdString() << ": " << text(bibliography).toStdString();
        const auto pages =
            await(local.citeItems(items(1), QVariantList{QVariantMap{{"itemId", "key0"}}}, "apa", 1));
        ASSERT_TRUE(std::holds_alternative<LvJSPagesResult>(pages)) << locale.toStdString();
        // value(0) gives an empty optional if the list is empty, so a missing result fails the
        // check instead of reading past the end.
        EXPECT_TRUE(std::get<LvJSPagesResult>(pages).value(0).value_or("").contains("Smith"))
            << locale.toStdString();
    }
}

TEST(CitationBundle, ErrorsComeBackAsRuntimeErrors) {
    // readStyle returns a null string for this id, and the failure has to arrive as a script
    // exception whose message names the style.
    const auto unknownStyle = await(
        runtime().citeItems(items(1), CitationStyleRuleExport{"text", "", {{"_all_", "no-such-style"}}}, ""));
    ASSERT_TRUE(std::holds_alternative<LvJSRuntimeError>(unknownStyle));
    EXPECT_EQ(std::get<LvJSRuntimeError>(unknownStyle).kind(), LvJSRuntimeError::Kind::exception);
    EXPECT_TRUE(std::get<LvJSRuntimeError>(unknownStyle).message().contains("no-such-style"));

    // Text that holds no records is an error, not an empty list.
    const auto notAFile = await(runtime().callFunctionForImport("importItems", {"plain words", ""}));
    ASSERT_TRUE(std::holds_alternative<LvJSRuntimeError>(notAFile));

    // Two items are passed but just key1 is cited. The prefix must land inside the parentheses,
    // directly after the RTF header.
    const auto pages = await(runtime().citeItems(
        items(2), QVariantList{QVariantMap{{"itemId", "key1"}, {"prefix", "see "}}}, "apa", 1));
    ASSERT_TRUE(std::holds_alternative<LvJSPagesResult>(pages));
    const auto strings = std::get<LvJSPagesResult>(pages);
    ASSERT_EQ(strings.size(), 2);
    EXPECT_TRUE(strings[0]->startsWith("{\\rtf1\\ansi\\deff0 (see "));
}

} // namespace

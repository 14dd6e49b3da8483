// The note exporter over a real library: file names, the three writers, the
// HTML page against pages written out by hand, and the style-sheet folders.
#include "app/component/noteeditor/NoteExporter.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/Alerts.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbNote.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <unicode/locid.h>

#include <csignal>

#include <sys/resource.h>

namespace lv {
namespace {

using namespace testing;

// A file that cannot be opened gives the mark "<missing>", so comparing it with expected bytes
// fails visibly, and a missing file is told apart from an empty one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first, so callers may name files in folders that do not exist yet.
// The assertion returns from this helper only: the calling test goes on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The note lives in memory only and is not put in the store, so it suits calls that take a DbNote
// directly. Without a third argument its modification time is a null QDateTime.
DbNote makeNote(const QString& header, const QString& markdown, const QDateTime& modified = {}) {
    DbNote n(QStringLiteral("i1"));
    n.id = QStringLiteral("n");
    n.header = header;
    n.markdown = markdown;
    n.modifyAt = modified;
    return n;
}

// Resources whose texts are short marks, so a page can be read whole.
class ExportResourcesFixture {
protected:
    // Points the process-wide NoteExportResources at files in the temporary folder. Whoever calls
    // this must call NoteExportResources::reset() at the end, or later tests would look for
    // resources in a folder that is already deleted.
    void useMarkedResources() {
        ASSERT_TRUE(res.isValid());
        const QString r = res.path();
        writeFile(r + "/inline/default.css", "BASE-CSS");
        writeFile(r + "/inline/mathjax-font.css", "MATH-FONTS");
        writeFile(r + "/inline/custom-mathjax.min.js", "MATH-SCRIPT");
        writeFile(r + "/highlight.min.js", "HLJS-SCRIPT");
        // The tests ask htmlPage for the themes "han" and "tomorrow", so these two file names have
        // to stay in step with those arguments. The code sheet carries the longer ending .min.css.
        writeFile(r + "/note-css/han.css", "NOTE-THEME");
        writeFile(r + "/code-css/tomorrow.min.css", "CODE-THEME");
        NoteExportResources& shared = NoteExportResources::shared();
        shared.baseCSS = r + "/inline/default.css";
        shared.mathFontCSS = r + "/inline/mathjax-font.css";
        shared.mathScript = r + "/inline/custom-mathjax.min.js";
        shared.highlighterScript = r + "/highlight.min.js";
        shared.noteCSSFolder = r + "/note-css";
        shared.codeCSSFolder = r + "/code-css";
    }
    // Reads an expected page from the source tree. With LV_SOURCE_DIR unset the path points
    // nowhere and readFile gives "<missing>", so the comparison fails instead of passing by
    // accident.
    static QByteArray page(const char* name) {
        return readFile(qEnvironmentVariable("LV_SOURCE_DIR") + "/app/component/noteeditor/tests/pages/" +
                        QString::fromLatin1(name));
    }
    QTemporaryDir res;
};

class NoteExporterTest : public ItemOpsTest, public ExportResourcesFixture {
protected:
    void SetUp() override {
        // The base fixture goes first because it sets up what the tests use as their store;
        // TearDown undoes the steps in the opposite order.
        ItemOpsTest::SetUp();
        useMarkedResources();
        // Both hooks are replaced by recorders, so no file manager or browser starts during a
        // test. They capture this, which is why TearDown has to reset the Workspace before the
        // fixture is destroyed.
        Workspace::shared().revealFiles = [this](const QStringList& paths) { revealed << paths; };
        Workspace::shared().openURL = [this](const QUrl& url) { opened << url; };
    }
    void TearDown() override {
        Workspace::reset();
        NoteExportResources::reset();
        ItemOpsTest::TearDown();
    }
    // Saves through the real store and blocks until the outcome arrives, so the returned id can be
    // exported at once. The empty first argument stands where an existing note's id would go; the
    // new id comes back in the result.
    QString addNote(const QString& markdown) {
        std::optional<QString> id;
        ops::frame::onOutcome(store->saveNote(QString(), markdown, QDateTime::currentDateTime(), "i1", {}),
                              [&](const Result<QString, AnyError>& r) {
                                  if (r.isSuccess())
                                      id = r.value();
                              });
        // A save that fails leaves id unset, so it shows up here as a wait that runs out after 20
        // seconds, and the caller gets an empty id.
        EXPECT_TRUE(test::waitUntil([&] { return id.has_value(); }, 20000));
        return id.value_or(QString());
    }
    QStringList revealed;
    QList<QUrl> opened;
};

TEST(NoteExporterNames, TitlesAndDatesBecomeFreeSafeFileNames) {
    QTemporaryDir dir;
    const QUrl folder = QUrl::fromLocalFile(dir.path() + u'/');
    // Only the file name is compared, since the temporary folder differs from run to run. The
    // slash at the end of the folder address marks the path as a folder.
    const auto name = [&](const DbNote& note) {
        return NoteExporter::fileURL(note, "md", folder).fileName();
    };
    // The slash and the colon each become an underscore while the space stays: "A/B: c" gives
    // "A_B_ c.md".
    EXPECT_EQ(name(makeNote("A/B: c", "x")), "A_B_ c.md");
    // With Title.md already on disk, the next free name adds a number straight after the title,
    // before the extension.
    writeFile(dir.filePath("Title.md"), "taken");
    EXPECT_EQ(name(makeNote("Title", "x")), "Title1.md");

    // An untitled note is named by its day; a locale whose dates hold slashes
    // must not make a path into folders that do not exist.
    const icu::Locale previous = icu::Locale::getDefault();
    // The default locale of ICU belongs to the whole process, so it is put back at the end. The
    // checks in between are EXPECTs, which do not return early and so cannot skip that step.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("ja_JP"), status);
    // Noon leaves room on both sides, so a time zone shift of a few hours would not move the note
    // to another day.
    const QDateTime day(QDate(2026, 12, 13), QTime(12, 0));
    // The Japanese form of the date is 2026/12/13; its slashes are replaced just as those of a
    // title are.
    EXPECT_EQ(name(makeNote("", "x", day)), "2026_12_13.md");
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    EXPECT_EQ(name(makeNote("", "x", day)), "Dec 13, 2026.md");
    icu::Locale::setDefault(previous, status);
}

TEST_F(NoteExporterTest, SeveralNotesGoIntoANewFolderOneFileEach) {
    const QString a = addNote("Same title\n\nfirst");
    const QString b = addNote("Same title\n\nsecond");
    const QString c = addNote("# Other\n\ntext");
    QTemporaryDir dir;
    // Neither "new" nor "notes" exists, so the export has to create both levels. The slash at the
    // end says that a folder is meant, not a file called "notes".
    const QString folder = dir.filePath("new/notes") + u'/';
    auto exporter = std::make_shared<NoteExporter>(store, QStringList{a, b, c});
    // With several notes there is no single file to propose a name for, so the optional is empty.
    EXPECT_FALSE(exporter->proposedFileName());
    // The files are checked right after this call, so finish must have written them by the time it
    // returns.
    exporter->finish(QUrl::fromLocalFile(folder), NoteExporter::formats()[0]);
    QStringList names = QDir(folder).entryList(QDir::Files);
    // Sorting by character code gives a fixed order: "O" comes before "S", and the dot of "Same
    // title.md" comes before the 1 of "Same title1.md".
    names.sort();
    EXPECT_EQ(names, QStringList({"Other.md", "Same title.md", "Same title1.md"}));
    // Markdown is exported as it was saved, heading mark included, although the file name drops
    // the "# ".
    EXPECT_EQ(readFile(folder + "Other.md"), "# Other\n\ntext");
    // Several files: the folder opens.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    EXPECT_TRUE(revealed.isEmpty());
}

TEST_F(NoteExporterTest, OneNoteGoesToTheChosenFileAndIsShown) {
    const QString id = addNote("Slash/and: colon\n\n$$x^2$$");
    auto exporter = std::make_shared<NoteExporter>(store, QStringList{id});
    // The proposal is the cleaned title without an extension. The fallback for a note that cannot
    // be found, checked further down, is "note.md" and does have one.
    EXPECT_EQ(exporter->proposedFileName(), "Slash_and_ colon");
    QTemporaryDir dir;
    const QString target = dir.filePath("chosen.tex");
    writeFile(target, "an older file that is overwritten and longer than the new one, by far, really");
    // Index 2 is the LaTeX format. With one note the address is the file itself, so the existing
    // file is replaced and no free name such as chosen1.tex is looked for.
    exporter->finish(QUrl::fromLocalFile(target), NoteExporter::formats()[2]);
    EXPECT_EQ(revealed, QStringList{target});
    const QByteArray tex = readFile(target);
    // Only the frame around the text is checked, so this test does not depend on how the body is
    // converted.
    EXPECT_TRUE(tex.startsWith("\\documentclass[12pt]{article}\n\\begin{document}\n")) << tex.constData();
    EXPECT_TRUE(tex.endsWith("\n\\end{document}")) << tex.constData();

    // A note gone from the store writes nothing, and nothing is opened.
    auto missing = std::make_shared<NoteExporter>(store, QStringList{"gone"});
    EXPECT_EQ(missing->proposedFileName(), "note.md");
    missing->finish(QUrl::fromLocalFile(dir.filePath("gone.md")), NoteExporter::formats()[0]);
    EXPECT_FALSE(QFile::exists(dir.filePath("gone.md")));
    EXPECT_TRUE(opened.isEmpty());
    // A format the exporter does not know writes nothing.
    missing = std::make_shared<NoteExporter>(store, QStringList{id});
    // The extension "md" is one the exporter does write, so an entry is not recognised by its
    // extension alone.
    missing->finish(QUrl::fromLocalFile(dir.filePath("x.md")), ExportPanel::Format{"Text", "md"});
    EXPECT_FALSE(QFile::exists(dir.filePath("x.md")));
}

TEST_F(NoteExporterTest, EmptyNotesAndFailedWritesAreSkippedTheRestIsWritten) {
    // Two ids make doExport treat the address as a folder and name each file after its note; with
    // one id, as in the next test, the address is the file. The ids need not exist, because each
    // note is handed over directly.
    auto exporter = std::make_shared<NoteExporter>(store, QStringList{"a", "b"});
    QTemporaryDir dir;
    const QUrl folder = QUrl::fromLocalFile(dir.path() + u'/');
    EXPECT_FALSE(exporter->doExport(folder, "tex", makeNote("Empty", ""), &NoteExporter::latexData));
    // A writer may decline a note by returning an empty optional, and then no file is made.
    EXPECT_FALSE(exporter->doExport(folder, "md", makeNote("None", "text"),
                                    [](const DbNote&) { return std::optional<QByteArray>(); }));
    // The exception has to be caught inside doExport. If it escaped, one bad note would end the
    // export of all the notes after it.
    EXPECT_FALSE(exporter->doExport(
        folder, "md", makeNote("Throws", "text"),
        [](const DbNote&) -> std::optional<QByteArray> { throw std::runtime_error("x"); }));
    // The folder "file/" was never created, and doExport does not create it, so the write itself
    // fails here.
    EXPECT_FALSE(exporter->doExport(QUrl::fromLocalFile(dir.filePath("file") + u'/'), "md",
                                    makeNote("T", "text"), &NoteExporter::markdownData));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    // The same exporter still works after four refusals and returns the address of the file it
    // wrote, named after the title.
    EXPECT_EQ(exporter->doExport(folder, "md", makeNote("Kept", "text"), &NoteExporter::markdownData),
              QUrl::fromLocalFile(dir.filePath("Kept.md")));
}

// A write cut short (here by a file-size limit, as a full disk would) leaves
// the file it was to replace whole, and no half-written file beside it.
TEST_F(NoteExporterTest, AWriteCutShortLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const QString target = dir.filePath("chosen.md");
    writeFile(target, "the export of last week");
    auto exporter = std::make_shared<NoteExporter>(store, QStringList{"one"});
    // One MiB of plain letters is 1,048,576 bytes, sixteen times the 64 KiB limit set below, so
    // the write breaks off part way.
    const DbNote big = makeNote("Big", QString(1024 * 1024, u'x'));
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it turns that
    // into a write error the exporter can handle, so this has to come before the limit is lowered.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for every file the process writes, so the result is only stored here and is
    // checked after the limit and the signal handler are back.
    const auto written =
        exporter->doExport(QUrl::fromLocalFile(target), "md", big, &NoteExporter::markdownData);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(target), "the export of last week");
    // Hidden files are listed too, since a temporary file whose name starts with a dot would
    // otherwise go unnoticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"chosen.md"});
    ASSERT_EQ(exporter->failures().size(), 1);
    EXPECT_TRUE(exporter->failures().front().startsWith(target));
}

// A failed export says so in an alert naming the file, and opens nothing.
TEST_F(NoteExporterTest, AFailedExportIsShownAndNothingOpens) {
    QStringList alerts;
    // The presenter holds a reference to the local list, and each alert adds two entries, title
    // and text. A size of 2 therefore means exactly one alert.
    setAlertPresenter([&](QWidget*, const QString& title, const QString& text) { alerts << title << text; });
    const QString id = addNote("Note\n\ntext");
    QTemporaryDir dir;
    // A plain file stands where the path needs a folder, so creating file/note.md fails whatever
    // rights the tests run with.
    writeFile(dir.filePath("file"), "a file where a folder should be");
    const QString target = dir.filePath("file/note.md");
    std::make_shared<NoteExporter>(store, QStringList{id})
        ->finish(QUrl::fromLocalFile(target), NoteExporter::formats()[0]);
    // Taken out before the first ASSERT, which could leave the test early with a presenter still
    // pointing at a list that is gone.
    setAlertPresenter({});
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0], localizedString("noteExport.failed.title"));
    EXPECT_TRUE(alerts[1].startsWith(target)) << alerts[1].toStdString();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(readFile(dir.filePath("file")), "a file where a folder should be");
}

// These pages are built from markdown and resources alone, so the fixture does without the item
// store.
class NoteExporterPages : public ::testing::Test, public ExportResourcesFixture {
protected:
    void SetUp() override { useMarkedResources(); }
    void TearDown() override { NoteExportResources::reset(); }
    static QByteArray html(const QString& markdown, bool mathNumber = true) {
        return NoteExporter::htmlPage(markdown, NoteExportResources::shared(), "han", "tomorrow", mathNumber);
    }
};

TEST_F(NoteExporterPages, PagesAreBuiltPieceByPiece) {
    // The two math cases share their markdown and differ only in mathNumber, so any difference
    // between their expected pages comes from that flag.
    struct Case {
        const char* page;
        QString markdown;
        bool mathNumber;
    } cases[] = {
        {"plain.html", "# Title\n\nSome *text*.", true},
        {"math-ams.html", "Inline $a+b$ and\n\n$$\nE=mc^2\n$$", true},
        {"math-plain.html", "Inline $a+b$ and\n\n$$\nE=mc^2\n$$", false},
        {"code.html", "Code:\n\n```python\nprint(1)\n```", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(html(c.markdown, c.mathNumber), page(c.page)) << c.page;
}

TEST_F(NoteExporterPages, AResourceThatCannotBeReadLeavesOnlyItsPieceOut) {
    QFile::remove(NoteExportResources::shared().highlighterScript);
    QFile::remove(NoteExportResources::shared().noteCSSFolder + "/han.css");
    const QByteArray page = html("```c\nint x;\n```\n\n$x$");
    EXPECT_FALSE(page.contains("NOTE-THEME"));
    // The code theme's file is still there, but it is left out together with the highlighter
    // script, without which it would have nothing to colour.
    EXPECT_FALSE(page.contains("CODE-THEME"));
    EXPECT_FALSE(page.contains("hljs"));
    // With the other pieces gone, the base sheet is followed directly by the end of the head: no
    // empty style element is left behind.
    EXPECT_TRUE(page.contains("<style type='text/css'>BASE-CSS</style>\n\n</head>"));
    EXPECT_TRUE(page.contains("MATH-SCRIPT"));
    // Another theme name reads another file.
    EXPECT_FALSE(NoteExporter::htmlPage("x", NoteExportResources::shared(), "absent", "tomorrow", true)
                     .contains("NOTE-THEME"));
}

// The page with the shipped scripts and style sheets, opened in a headless
// browser: its own scripts typeset the math to SVG and highlight the code.
// $LV_NOTE_SHOTS gets a picture of it.
TEST(NoteExportBrowser, TheExportedPageShowsTypesetMathAndHighlightedCode) {
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty())
        GTEST_SKIP() << "no chromium (Debian package chromium)";
    NoteExportResources& r = NoteExportResources::shared();
    // The style sheets are read straight from the shipped folders, so the test neither needs nor
    // fills the folders that installExportCSS and installExportCodeCSS write to.
    r.noteCSSFolder = r.shippedNoteCSS;
    r.codeCSSFolder = r.shippedCodeCSS;
    const QByteArray page = NoteExporter::htmlPage(
        "# Math and code\n\nInline $e^{i\\pi} + 1 = 0$ and $\\frac{a}{b}$.\n\n$$\n\\int_0^1 x^2\\,dx = "
        "\\frac{1}{3}\n$$\n\n```python\ndef area(r):\n    return 3.14 * r ** 2\n```\n",
        r, "han", "tomorrow", true);
    // The page already holds the texts it needs, so the shared paths can be reset before the
    // browser opens it.
    NoteExportResources::reset();
    QTemporaryDir dir;
    writeFile(dir.filePath("page.html"), page);
    // Each run is a new browser process with its profile in the temporary folder, apart from any
    // profile on the machine. The virtual time budget lets the page's scripts and timers work
    // before the result is taken.
    const auto run = [&](const QStringList& what) {
        QProcess process;
        process.start(browser, QStringList{"--headless", "--no-sandbox", "--disable-gpu",
                                           "--user-data-dir=" + dir.filePath("profile"),
                                           "--virtual-time-budget=20000", "--window-size=800,700"} +
                                   what +
                                   QStringList{QUrl::fromLocalFile(dir.filePath("page.html")).toString()});
        // This is also false when the browser could not be started at all.
        EXPECT_TRUE(process.waitForFinished(180000)) << "the browser did not finish";
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    const QString dom = run({"--dump-dom"});
    // Two inline formulas and the display one, each an SVG; no TeX left as text.
    EXPECT_EQ(dom.count("<mjx-container"), 3) << qPrintable(dom.left(2000));
    // The pattern wants the svg element directly after the container's opening tag, so a container
    // holding other output does not count.
    EXPECT_EQ(dom.count(QRegularExpression("<mjx-container[^>]*><svg")), 3);
    EXPECT_EQ(dom.count(QRegularExpression("<mjx-container[^>]*display=\"true\"")), 1);
    EXPECT_FALSE(dom.contains("$e^{i") || dom.contains("$$\\int")) << "TeX left as text";
    EXPECT_TRUE(dom.contains("<span class=\"hljs-keyword\">def</span>"));
    EXPECT_TRUE(dom.contains("<span class=\"hljs-number\">3.14</span>"));
    if (const QString shots = qEnvironmentVariable("LV_NOTE_SHOTS"); !shots.isEmpty())
        run({"--screenshot=" + QDir(shots).filePath("exported-page.png")});
}

// A formula's \href, to a script's address or any other, becomes its text:
// no link in the page, and the page's formulas are still typeset.
TEST(NoteExportBrowser, AFormulaCarriesNoLinkIntoThePage) {
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty())
        GTEST_SKIP() << "no chromium (Debian package chromium)";
    // The page is built with the resource paths as they stand; a style sheet that cannot be read
    // would only leave its piece out, and this test looks at formulas alone.
    const QByteArray page = NoteExporter::htmlPage("Click $\\href{javascript:alert(document.cookie)}{here}$ "
                                                   "or $\\href{https://example.org}{there} + 1$.",
                                                   NoteExportResources::shared(), "han", "tomorrow", true);
    QTemporaryDir dir;
    writeFile(dir.filePath("page.html"), page);
    QProcess process;
    process.start(browser, {"--headless", "--no-sandbox", "--disable-gpu",
                            "--user-data-dir=" + dir.filePath("profile"), "--virtual-time-budget=20000",
                            "--dump-dom", QUrl::fromLocalFile(dir.filePath("page.html")).toString()});
    ASSERT_TRUE(process.waitForFinished(180000)) << "the browser did not finish";
    const QString dom = QString::fromUtf8(process.readAllStandardOutput());
    // Both formulas have to come out as containers. Without this count the checks below would also
    // pass on a page where nothing was typeset.
    EXPECT_EQ(dom.count("<mjx-container"), 2) << qPrintable(dom.left(2000));
    // The whole document is searched, so the address may not survive as plain text or in a
    // script's data either.
    EXPECT_FALSE(dom.contains("javascript:"));
    EXPECT_FALSE(dom.contains("href=\"https://example.org"));
}

TEST(NoteExportStyleSheets, FoldersAreFilledWhenTheyHoldNoStyleSheetAndNothingIsRemoved) {
    QTemporaryDir dir;
    const QString shipped = dir.filePath("shipped");
    writeFile(shipped + "/han.css", "shipped han");
    writeFile(shipped + "/plain.css", "shipped plain");
    NoteExportResources& r = NoteExportResources::shared();
    // Both kinds share one shipped folder, so each install function has the same two files to
    // copy.
    r.shippedNoteCSS = shipped;
    r.shippedCodeCSS = shipped;
    // An empty "before" means the folder does not exist, and "." means it exists with nothing in
    // it. "UPPER.CSS" does not count as a style sheet, because the ending is matched in lower case
    // only, so that folder is still filled.
    struct Case {
        const char* name;
        QStringList before;
        QStringList after;
    } cases[] = {
        {"missing", {}, {"han.css", "plain.css"}},
        {"empty", {"."}, {"han.css", "plain.css"}},
        {"other files", {"notes.txt", "UPPER.CSS"}, {"UPPER.CSS", "han.css", "notes.txt", "plain.css"}},
        {"user's sheet", {"mine.css"}, {"mine.css"}},
    };
    for (const Case& c : cases) {
        const QString folder = dir.filePath(QString::fromLatin1(c.name));
        for (const QString& f : c.before)
            f == "." ? void(QDir().mkpath(folder)) : writeFile(folder + u'/' + f, "user's");
        r.noteCSSFolder = folder;
        // This folder is new in each case, so it gets both shipped files even where the note
        // folder already has a sheet and is left alone.
        r.codeCSSFolder = folder + "-code";
        NoteExportResources::installExportCSS();
        NoteExportResources::installExportCodeCSS();
        QStringList names = QDir(folder).entryList(QDir::Files);
        // Sorting by character code puts "UPPER.CSS" before the lower-case names, which is the
        // order written in the table.
        names.sort();
        EXPECT_EQ(names, c.after) << c.name;
        // Files that were there before must keep their content, not just their names.
        for (const QString& f : c.before) {
            if (f != ".") {
                EXPECT_EQ(readFile(folder + u'/' + f), "user's") << c.name;
            }
        }
        EXPECT_EQ(QDir(folder + "-code").entryList(QDir::Files).size(), 2) << c.name;
    }
    EXPECT_EQ(readFile(dir.filePath("missing/han.css")), "shipped han");
    NoteExportResources::reset();
}

} // namespace
} // namespace lv

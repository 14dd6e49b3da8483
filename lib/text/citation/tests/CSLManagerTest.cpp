/*
 * Builds small style files in temporary folders and checks how CSLStyle reads them and how
 * CSLManager lists, sorts, looks up and resolves them. The fixture gives its tests one
 * pre-installed and one custom folder; files written after the manager is made are looked up only
 * after reload(). The last two tests leave the fixture: one catalogues the styles installed on a
 * Debian system, the other asks the shared manager for its folder under a changed working
 * directory.
 */
#include "lib/text/citation/CSLManager.h"
#include "platform/container/AppGroupContainer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace lv;

namespace {

// Makes a minimal style document. Each parent becomes a link whose last path part is the parent's
// id. A default-constructed updated text is null and leaves the element out, which an empty but
// non-null text would not.
QString styleXml(const QString& id, const QString& title,
                 const QString& updated = QStringLiteral("2020-01-02T03:04:05+00:00"),
                 const QStringList& parents = {}, const QString& body = QStringLiteral("<citation/>")) {
    QString links;
    for (const auto& parent : parents)
        links += QStringLiteral("<link rel=\"independent-parent\" href=\"http://www.zotero.org/styles/%1\"/>")
                     .arg(parent);
    const QString updatedElement =
        updated.isNull() ? QString() : QStringLiteral("<updated>%1</updated>").arg(updated);
    // The five texts go in through a single arg() call, so a percent sign inside a title or body
    // is not taken for a placeholder.
    return QStringLiteral("<?xml version=\"1.0\"?><style xmlns=\"http://purl.org/net/xbiblio/csl\" "
                          "version=\"1.0\"><info>"
                          "<title>%1</title><id>%2</id>%3%4</info>%5</style>")
        .arg(title, id, links, updatedElement, body);
}

// A failed ASSERT leaves only this helper, not the test that called it. Truncating lets a test
// write shorter text to the same path without a tail of the old text remaining.
void write(const QString& path, const QString& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Every test gets its own folder tree, removed when the fixture is destroyed. SetUp makes only the
// pre-installed folder, so tests call make() before user(), which needs the custom folder to
// exist.
class CSLManagerTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString custom() const { return root.filePath("work/csl-styles"); }
    QString preinstalled() const { return root.filePath("csl"); }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(preinstalled())); }
    void pre(const QString& file, const QString& xml) { write(QDir(preinstalled()).filePath(file), xml); }
    void user(const QString& file, const QString& xml) { write(QDir(custom()).filePath(file), xml); }
    std::unique_ptr<CSLManager> make() {
        return std::make_unique<CSLManager>(custom(), QStringList{preinstalled()});
    }
};

// The id is reduced to its last path part, so the full address ending in "apa" reads as "apa", and
// the parents are shortened the same way.
TEST_F(CSLManagerTest, ReadsHeaders) {
    const QString path = root.filePath("one.csl");
    write(path, styleXml("http://www.zotero.org/styles/apa", "APA", "2022-01-31T14:30:00+00:00", {"x", "y"}));
    const auto style = CSLStyle::read(path);
    ASSERT_TRUE(style);
    EXPECT_EQ(style->id, "apa");
    EXPECT_EQ(style->name, "APA");
    EXPECT_EQ(style->mtime, QDateTime(QDate(2022, 1, 31), QTime(14, 30), Qt::UTC));
    EXPECT_EQ(style->parents, (QStringList{"x", "y"}));
    EXPECT_TRUE(style->content().contains("<citation/>"));

    struct Case {
        QString xml;
        bool readable;
        QDateTime mtime;
    };
    // Expected for an update text that is present but is no date. An absent element instead makes
    // the style unreadable, as the "No updated" case shows.
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const std::vector<Case> cases = {
        {styleXml("///", "Slashes"), false, {}},
        {styleXml("a/b", "Not a date", "yesterday"), true, epoch},
        {styleXml("a/b", "Date only", "2020-05-06"), true,
         QDateTime(QDate(2020, 5, 6), QTime(0, 0), Qt::UTC)},
        {styleXml("a/b", "No offset", "2020-05-06T07:08:09"), true,
         QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC)},
        {styleXml("a/b", "No updated", QString()), false, {}},
        {QStringLiteral("<style><info><id>x</id><updated>2020</updated></info></style>"), false, {}},
        {QStringLiteral("not xml at all"), false, {}},
        // Broken after a good header.
        {styleXml("a/b", "Unclosed body", "2020-01-01", {}, "<citation><layout>"), false, {}},
        {styleXml("a/b", "Mismatched", "2020-01-01", {}, "<citation></layout>"), false, {}},
        {styleXml("a/b", "Trailing text") + "<style/>", false, {}},
    };
    for (const auto& c : cases) {
        write(path, c.xml);
        const auto read = CSLStyle::read(path);
        EXPECT_EQ(bool(read), c.readable) << c.xml.toStdString();
        // An empty result has no time to compare, and the cases expected to be unreadable carry
        // only a placeholder.
        if (read && c.readable) {
            EXPECT_EQ(read->mtime, c.mtime) << c.xml.toStdString();
        }
    }
}

TEST_F(CSLManagerTest, CustomStylesComeFirstAmongEqualNamesAndWinLookups) {
    pre("apa.csl", styleXml("apa", "American Psychological Association"));
    pre("later.csl", styleXml("later", "Later"));
    auto manager = make();
    user("apa.csl", styleXml("apa", "American Psychological Association", "2023-01-01"));
    user("later.csl", styleXml("later", "Zzz custom title"));
    user("notes.txt", QStringLiteral("not a style"));
    // The manager was made before the custom files were written, so they need a reload. Two
    // pre-installed and two custom styles then give four entries: equal ids are all kept, and the
    // text file is ignored.
    manager->reload();
    const auto list = manager->styles();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].id, "apa");
    EXPECT_TRUE(list[0].url.toLocalFile().startsWith(custom()));
    EXPECT_FALSE(list[1].url.toLocalFile().startsWith(custom()));
    EXPECT_TRUE(manager->style("apa")->url.toLocalFile().startsWith(custom()));
    EXPECT_EQ(manager->styleID("American Psychological Association"), "apa");
    // Same id, later title: the pre-installed one sorts first and wins.
    EXPECT_EQ(manager->style("later")->name, "Later");
    // An unknown name yields "apa" here, whereas an empty catalogue yields an empty id.
    EXPECT_EQ(manager->styleID("No such name"), "apa");
}

// Compared as plain text, "style 10" would come before "Style 9". The expected order is also the
// exact reverse of the file names, so a list left in file order fails.
TEST_F(CSLManagerTest, SortsByNameWithNumbersByValue) {
    pre("a.csl", styleXml("a", "style 10"));
    pre("b.csl", styleXml("b", "Style 9"));
    pre("c.csl", styleXml("c", "style 1"));
    pre("d.csl", styleXml("d", "Beta"));
    pre("e.csl", styleXml("e", "beta"));
    auto manager = make();
    QStringList names;
    for (const auto& style : manager->styles())
        names << style.name;
    // Names equal but for case sort as the library sorts them elsewhere.
    EXPECT_EQ(names, (QStringList{"beta", "Beta", "style 1", "Style 9", "style 10"}));
}

TEST_F(CSLManagerTest, DependentStylesResolveTheirParentAndCyclesAreRefused) {
    // Only the parent has a bibliography, so finding that text in the child's content proves the
    // parent's document was returned.
    pre("parent.csl", styleXml("parent", "Parent", "2020-01-01", {}, "<bibliography>parent</bibliography>"));
    pre("child.csl", styleXml("child", "Child", "2020-01-01", {"parent"}));
    // The parent does not exist, and the style's own body is marked so that the fallback to its
    // own content can be recognised.
    pre("orphan.csl",
        styleXml("orphan", "Orphan", "2020-01-01", {"missing"}, "<bibliography>orphan</bibliography>"));
    // Following parents from either style leads back to it, so there is no final document and the
    // result is empty, as it is for a style naming itself and for an unknown id.
    pre("loop-a.csl", styleXml("loop-a", "Loop A", "2020-01-01", {"loop-b"}));
    pre("loop-b.csl", styleXml("loop-b", "Loop B", "2020-01-01", {"loop-a"}));
    pre("self.csl", styleXml("self", "Self", "2020-01-01", {"self"}));
    auto manager = make();
    EXPECT_TRUE(manager->styleContent("child")->contains("parent</bibliography>"));
    EXPECT_TRUE(manager->styleContent("orphan")->contains("orphan</bibliography>"));
    EXPECT_FALSE(manager->styleContent("loop-a"));
    EXPECT_FALSE(manager->styleContent("self"));
    EXPECT_FALSE(manager->styleContent("nothing"));
}

TEST_F(CSLManagerTest, EmptyCatalogueAndUnlistableFolder) {
    auto manager = make();
    EXPECT_EQ(manager->styleID("anything"), "");
    EXPECT_TRUE(manager->styles().isEmpty());

    pre("kept.csl", styleXml("kept", "Kept"));
    auto withStyle = make();
    int published = 0;
    // Subscribing delivers the current list at once: published is already 1 before any reload. It
    // holds the size of the last list, not the number of calls.
    const int token =
        withStyle->subscribe([&](const QList<CSLStyle>& list) { published = int(list.size()); });
    EXPECT_EQ(published, 1);
    ASSERT_TRUE(QDir(custom()).removeRecursively());
    withStyle->reload();
    EXPECT_EQ(withStyle->styles().size(), 1); // the last list stays
    // The callback refers to a local variable, so the subscription ends before that variable goes
    // out of scope.
    withStyle->unsubscribe(token);
}

TEST_F(CSLManagerTest, UnreadableCustomFolderKeepsTheList) {
    // Root passes permission checks, so mode 0 would not make the folder unreadable.
    if (geteuid() == 0)
        GTEST_SKIP() << "skipped as root: root reads every folder";
    auto manager = make();
    user("mine.csl", styleXml("mine", "Mine"));
    manager->reload();
    ASSERT_EQ(manager->styles().size(), 1);
    ASSERT_EQ(chmod(QFile::encodeName(custom()).constData(), 0), 0);
    manager->reload();
    // Access is restored before the check, so that the temporary tree can be deleted whatever the
    // outcome.
    chmod(QFile::encodeName(custom()).constData(), 0700);
    EXPECT_EQ(manager->styles().size(), 1);
}

// Opening a named pipe for reading blocks until a writer opens it. The reload therefore runs on a
// second thread, and the test waits at most ten seconds before calling it stuck.
TEST_F(CSLManagerTest, NamedPipeInTheCustomFolderIsSkipped) {
    auto manager = make();
    user("mine.csl", styleXml("mine", "Mine"));
    const QByteArray fifo = QFile::encodeName(QDir(custom()).filePath("pipe.csl"));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    auto reload = std::async(std::launch::async, [&] { manager->reload(); });
    const bool finished = reload.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
        // Let the blocked reader go so that the test can end.
        const int fd = open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
    // The other thread uses the manager by reference, so it must end before the list is read or
    // the test returns.
    reload.wait();
    EXPECT_TRUE(finished);
    ASSERT_EQ(manager->styles().size(), 1);
    EXPECT_EQ(manager->styles().first().id, "mine");
}

TEST_F(CSLManagerTest, AddStyleCopiesIntoTheCustomFolder) {
    auto manager = make();
    const QString source = root.filePath("new.csl");
    write(source, styleXml("new", "New"));
    // The result is an optional error: no value means the copy was made.
    EXPECT_EQ(manager->addStyle(source), std::nullopt);
    EXPECT_TRUE(manager->addStyle(source)); // already there: reported, the first copy kept
    EXPECT_TRUE(manager->addStyle(root.filePath("missing.csl"))); // nothing to copy
    manager->reload();
    ASSERT_TRUE(manager->style("new"));
    EXPECT_TRUE(manager->style("new")->url.toLocalFile().startsWith(custom()));
}

// Needs the distribution's styles installed at this path, and fails rather than skips without
// them.
TEST(CSLManagerDebian, DebianStylesAreCatalogued) {
    const QString styles = QStringLiteral("/usr/share/citation-style-language/styles");
    const QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    CSLManager manager(work.filePath("csl-styles"), {styles, styles + "/dependent"});
    EXPECT_GT(manager.preInstalledStyles().size(), 2000);
    ASSERT_TRUE(manager.style("apa"));
    const auto dependent = manager.style("nature-neuroscience");
    ASSERT_TRUE(dependent);
    EXPECT_FALSE(dependent->parents.isEmpty());
    // Dependent styles have no bibliography of their own, so this text must come from the parent.
    EXPECT_TRUE(manager.styleContent("nature-neuroscience")->contains("<bibliography"));
}

TEST(CSLManagerShared, CustomFolderIsInTheFrameworksWorkingDirectory) {
    const QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString previous = AppGroupContainer::workingDir();
    // The working directory is process-wide state: it is switched before the shared manager is
    // asked for its folder and put back before the checks. The temporary folder lives until the
    // test ends, so the directory check still finds it.
    AppGroupContainer::setWorkingDir(work.path());
    const QString folder = CSLManager::shared().customStyleInstallURL();
    AppGroupContainer::setWorkingDir(previous);
    EXPECT_EQ(folder, work.filePath("csl-styles"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(CSLManager::shared().style("apa"));
}

} // namespace

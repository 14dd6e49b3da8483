// The Pages bridge over the real link: a host with real libraries on disk in a
// bundle copy beside the real mediator, and a driver in the helper's place that
// the listener admits by its bundle. The driver searches, cites and lists
// styles; the host turns the Pages switch.
#include "app/ipc/PagesCitationInfo.h"
#include "app/ipc/PagesRecord.h"
#include "app/ipc/tests/ProgramTestSupport.h"
#include "ipc/SharedDefaults.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbItem.h"
#include "lib/text/citation/CSLManager.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "platform/launch/RunningApplications.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;

using test::waitFor;

// A program that answers in lines, some of them JSON events.
struct Proc : test::Program {
    // Proc adds no data members to Program, so assigning the spawned program to the base part
    // replaces the whole state of this object.
    void start(const QString& program, const QStringList& args) {
        static_cast<test::Program&>(*this) = test::Program::spawn(program, args);
    }
    // The text must equal an entire output line. Lines printed before the call count too, so a
    // line that the program repeats can't be awaited a second time this way.
    bool saw(const QString& line, std::chrono::milliseconds limit = 120s) const {
        return waitFor([&] { return snapshot().contains(line); }, limit);
    }
    // The JSON lines of one event, in order.
    QList<QJsonObject> events(const QString& kind) const {
        QList<QJsonObject> found;
        for (const QString& line : snapshot()) {
            // A plain text line fails to parse and gives an empty object, whose missing "event"
            // reads as an empty string, so it is skipped without an error.
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value("event").toString() == kind)
                found << o;
        }
        return found;
    }
    // Sends the command and waits for the next event of that kind.
    QJsonObject ask(const QString& command, const QString& kind) const {
        // The count is taken before the command goes out. Taken afterwards, it could already
        // include a quick answer, and the wait would then run to its limit. With two events
        // present before, the answer is the one at index 2.
        const qsizetype before = events(kind).size();
        send(command);
        // A timeout gives an empty object. Its missing members are undefined rather than null, so
        // a caller's check that "error" is null fails, as it should for an answer that never came.
        if (!waitFor([&] { return events(kind).size() > before; }, 120s))
            return {};
        return events(kind).at(before);
    }
    // Exit status, or -1 when it did not end in time.
    int waitExit(std::chrono::milliseconds limit = 60s) {
        // WNOHANG makes each poll return at once while the process still runs. A process ended by
        // a signal also gives -1, because it has no exit status.
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended)
            return -1;
        // The process has been reaped here and the system may give its number to another one, so
        // the number is forgotten.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The package path is what the host opens and what documents() reads; the uuid is how records name
// the library and how its working copy is found.
struct Library {
    QString package;
    QString uuid;
};

// Three processes take part: this test, the host and the driver. The test sends both programs text
// commands and reads their output lines, and it computes the expected records and citations itself
// from the same stored documents.
class PagesBridgeTest : public ::testing::Test {
protected:
    // The order matters: the working directory is set before any library is created or opened, and
    // the bundle is built last, inside the private home.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        AppGroupContainer::setWorkingDir(support());
        QDir().mkpath(support());
        LvDbLibrary::setHooks({});
        bundle_ = makeBundle();
    }
    // This also runs after a failed ASSERT in a test body, so neither program outlives its test.
    // The variables are removed because a later test in this process would otherwise pass them on
    // to its own driver.
    void TearDown() override {
        host_.kill();
        driver_.kill();
        AppGroupContainer::setWorkingDir({});
        qunsetenv("LV_DRIVER_PLUGIN");
        qunsetenv("LV_DRIVER_ENABLE_ERROR");
    }

    QString support() const { return AppGroupContainer::containerDir() + QStringLiteral("/AppSupport"); }
    QString appLog() const { return test::readFolder(support() + QStringLiteral("/logs/app.log")); }
    // The host writes its log in its own time, hence the polling. Each try reads the log from the
    // beginning, so a text that was logged earlier in the run is found as well.
    bool logHas(const QString& text) const {
        return waitFor([&] { return appLog().contains(text); }, 60s);
    }

    // A copy of the staged application: the host as its program, the driver as
    // the helper's program.
    QString makeBundle() {
        const QString bundle = home_.path() + QStringLiteral("/Lorvane.app");
        test::copyBundle(QStringLiteral(LV_APP_BUNDLE), bundle, QStringLiteral(LV_PAGES_HOST));
        const QString helperPrograms =
            bundle + QStringLiteral("/Contents/Library/LoginItems/LorvaneHelper.app/Contents/MacOS");
        const QStringList programs = QDir(helperPrograms).entryList(QDir::Files);
        EXPECT_FALSE(programs.isEmpty());
        // The driver takes over the file name of the program it replaces, so the bundle keeps its
        // layout. The path is kept because the test starts the driver itself in startBoth().
        driverPath_ = helperPrograms + u'/' + programs.value(0);
        install(QStringLiteral(LV_PAGES_DRIVER), driverPath_);
        return bundle;
    }
    static void install(const QString& from, const QString& to) {
        // QFile::copy refuses to overwrite an existing file, so the old program has to go first.
        // The permissions are then set explicitly, since the copy must be executable.
        QFile::remove(to);
        EXPECT_TRUE(QFile::copy(from, to)) << qPrintable(to);
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A library package on disk with these items, closed again (its working
    // copy stays).
    Library makeLibrary(const QString& name,
                        const std::vector<std::pair<QString, docdb::Dictionary>>& items) {
        // The uuid stays empty here and is filled in once the library has been opened. The checks
        // in this function are EXPECTs because ASSERT can't be used in a function that returns a
        // value.
        Library made{home_.path() + u'/' + name, {}};
        EXPECT_TRUE(LvDbLibrary::createLibrary(made.package));
        auto lib = LvDbLibrary::open(made.package);
        {
            // The lease lives in its own block so that it is released before closeAndWait() is
            // called on the library.
            auto lease = lib->safeAccess();
            auto db = lease.db();
            db.inBatch([&] {
                for (const auto& [id, data] : items) {
                    auto doc = LvMutableDoc::withData(id, QStringLiteral("I"), data);
                    apSave(db, doc, false);
                }
            });
        }
        made.uuid = lib->uuid();
        EXPECT_FALSE(testing::closeAndWait(lib).error);
        return made;
    }
    // The stored documents of a library's package, read without changing it.
    static std::map<QString, docdb::Document> documents(const Library& library, const QStringList& ids) {
        // An id without a document is left out of the map without an error, which is why a caller
        // compares the size of the result with the number of ids it asked for.
        std::map<QString, docdb::Document> found;
        auto db = docdb::Database::openReadOnly(LvDb::DBNAME, library.package);
        for (const QString& id : ids)
            if (auto doc = db.document(id))
                found.emplace(id, *doc);
        db.close();
        return found;
    }

    void startBoth(const QStringList& libraries) {
        // The driver must be registered before the host starts, so that it already stands in the
        // helper's place. The later waits follow the link from both ends: the host is ready, the
        // driver is connected, and the host has logged the helper's version.
        driver_.start(driverPath_, {});
        ASSERT_TRUE(waitFor([&] { return !driver_.events("registered").isEmpty(); }));
        host_.start(bundle_ + QStringLiteral("/Contents/MacOS/Lorvane"), libraries);
        ASSERT_TRUE(host_.saw(QStringLiteral("ready")));
        ASSERT_TRUE(waitFor([&] { return !driver_.events("connected").isEmpty(); }));
        ASSERT_TRUE(logHas(QStringLiteral("[IPC] Helper v"))) << qPrintable(appLog());
    }

    // Declared first, so it is destroyed last: the bundle, the libraries and the driver's program
    // all lie under this directory.
    test::PrivateHome home_;
    QString bundle_;
    QString driverPath_;
    Proc driver_;
    Proc host_;
};

// The names keep the manager's order. The test compares them as lists with what the host sends, so
// both processes must see the same styles in the same order.
QStringList styleNames() {
    QStringList names;
    for (const CSLStyle& style : CSLManager::shared().styles())
        names << style.name;
    return names;
}
// Several styles can contain the same words; the first in the manager's order is taken. The result
// is empty when none matches.
QString styleNamed(const QString& part) {
    for (const QString& name : styleNames())
        if (name.contains(part))
            return name;
    return {};
}

struct Record {
    qint64 number = -1;
    QString library;
    QString itemId;
};
Record parse(const QString& xml) {
    // Each pattern takes its first match in the text. For example, db-id="c1" gives the item id
    // c1. A pattern that finds nothing gives an empty string, and a missing number reads as 0.
    static const QRegularExpression number(QStringLiteral("<rec-number>(\\d+)</rec-number>"));
    static const QRegularExpression library(QStringLiteral("<database id=\"([^\"]*)\""));
    static const QRegularExpression item(QStringLiteral("db-id=\"([^\"]*)\""));
    return {number.match(xml).captured(1).toLongLong(), library.match(xml).captured(1),
            item.match(xml).captured(1)};
}

// Each record goes into a file of its own, because an XML document has a single root element, and
// one xmllint run then checks them all. The result is also false when xmllint can't be started.
bool wellFormed(const QStringList& records) {
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < records.size(); ++i) {
        // The file object ends with each turn of the loop, which closes the file and puts its
        // content on disk before xmllint reads it.
        QFile file(dir.filePath(QString::number(i) + QStringLiteral(".xml")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(records[i].toUtf8());
        files << file.fileName();
    }
    if (files.isEmpty())
        return true;
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + files);
    return lint.waitForFinished(120000) && lint.exitStatus() == QProcess::NormalExit && lint.exitCode() == 0;
}

// A record as Pages hands it back: "record" as the document element.
QString handedBack(const QString& record) {
    // <records><record>...</record></records> becomes <record>...</record>; the text between the
    // tags is left as it is.
    QString kept = record;
    kept.replace(QStringLiteral("<records><record>"), QStringLiteral("<record>"));
    kept.replace(QStringLiteral("</record></records>"), QStringLiteral("</record>"));
    return kept;
}

QString citeCommand(const QJsonArray& infos, const QString& style, qint64 start) {
    // Commands are read line by line, so the JSON is sent as Base64: quotes, spaces and line
    // breaks inside a record can't split the command.
    const QJsonObject request{{"infos", infos}, {"style", style}, {"start", double(start)}};
    return QStringLiteral("cite ") +
           QString::fromLatin1(QJsonDocument(request).toJson(QJsonDocument::Compact).toBase64());
}

// What the engine makes of these items and citations, in this process.
QStringList engine(const QVariantList& items, const QVariantList& citations, const QString& style,
                   int start) {
    std::promise<QStringList> promise;
    auto future = promise.get_future();
    const auto result =
        LvJSRuntime::shared().citeItems(items, citations, CSLManager::shared().styleID(style), start);
    std::optional<QStringList> strings;
    // The subscription is held in a variable until the wait is over, since its callbacks write to
    // a local of this function. An error is not recorded: the wait then runs out and the marker
    // "<no answer>" is returned, which differs from a true empty list.
    auto sub =
        result.sink([&](const reactive::Completion<LvJSRuntimeError>&) {},
                    [&](const LvJSPagesResult& values) {
                        QStringList out;
                        // A missing or empty value is written as an RTF document without text, the
                        // form the bridge's answer is expected to have in that place.
                        for (const auto& v : values)
                            out << (v && !v->isEmpty() ? *v : QStringLiteral("{\\rtf1\\ansi\\deff0  }"));
                        strings = out;
                    });
    waitFor([&] { return strings.has_value(); }, 120s);
    return strings.value_or(QStringList{QStringLiteral("<no answer>")});
}

// The defaults are those of a citation without options. Pages "12-14" and an excluded author are
// the two options that the tests vary.
QVariantMap script(const QString& itemId, bool excludeAuthor = false, const QString& pages = {}) {
    return {{"excludeAuthor", excludeAuthor},
            {"excludeYear", false},
            {"pageRange", pages},
            {"prefix", QString()},
            {"suffix", QString()},
            {"isContiguous", false},
            {"isFootnote", false},
            {"itemId", itemId}};
}

QStringList strings(const QJsonObject& answer) {
    QStringList out;
    for (const QJsonValue& v : answer.value("strings").toArray())
        out << v.toString();
    return out;
}

// Files are keyed by path and hidden ones are included, so an added, removed or changed file makes
// two results differ. A file that can't be opened is left out.
QMap<QString, QByteArray> checksums(const QString& folder) {
    QMap<QString, QByteArray> sums;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            sums.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return sums;
}

// One host and one driver serve the whole test, and its steps build on each other: the empty
// search supplies the records cited later, and the enable events are counted from the launch to
// the last switch.
TEST_F(PagesBridgeTest, SearchesCitesAndTurnsTheSwitch) {
    using docdb::Array;
    // The data is chosen for its edges: an ampersand in the package name that XML must escape,
    // titles with % and _, which are wildcards in SQL LIKE, an editor stored in au2, and an item
    // id that looks like padding.
    const Library small = makeLibrary(
        QStringLiteral("Small & Co.lvlib"),
        {{"deep1",
          {{"doctype", "jour"},
           {"title", "Deep Learning for Cats"},
           {"au0", Array{"Ng, Andrew"}},
           {"date", "2019"}}},
         {"deep2",
          {{"doctype", "bk"},
           {"title", "Learning Deep Structures"},
           {"au2", Array{"Editorson, Mary"}},
           {"date", "2005"}}},
         {"pct", {{"doctype", "gnrc"}, {"title", "100% Cotton"}, {"date", "2001"}}},
         {"und", {{"doctype", "jour"}, {"title", "snake_case Considered"}, {"au1", Array{"Py, Thon"}}}},
         {"__lv_pad_0",
          {{"doctype", "jour"},
           {"title", "Padding Lookalike"},
           {"au0", Array{"Pad, Real"}},
           {"date", "2010"}}}});
    const Library second = makeLibrary(
        QStringLiteral("Second.lvlib"),
        {{"s1",
          {{"doctype", "jour"},
           {"title", "Deep Sea Learning Journeys"},
           {"au0", Array{"Diver, Dan"}},
           {"date", "2015"}}},
         {"s2", {{"doctype", "rt"}, {"title", "Unrelated Topic"}, {"au0", Array{"Other, Olga"}}}}});
    // This library is not handed to the host at launch, so its item can be cited only by way of
    // its uuid.
    const Library closed = makeLibrary(
        QStringLiteral("Closed.lvlib"),
        {{"c1",
          {{"doctype", "bk"}, {"title", "Closed Book"}, {"au0", Array{"Shut, Sam"}}, {"date", "1990"}}}});
    // The expected documents are read from the packages before the host starts.
    const auto smallDocs = documents(small, {"deep1", "deep2", "pct", "und", "__lv_pad_0"});
    const auto secondDocs = documents(second, {"s1", "s2"});
    const auto closedDocs = documents(closed, {"c1"});
    ASSERT_EQ(smallDocs.size(), 5u);
    startBoth({small.package, second.package});

    // The launch: one enable call with the switch off and every style name.
    const QStringList names = styleNames();
    ASSERT_FALSE(names.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !driver_.events("enable").isEmpty(); }));
    // The pause gives a second enable call time to arrive. Without it the count of one would also
    // hold if a duplicate were still on its way.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(driver_.events("enable").size(), 1);
    EXPECT_FALSE(driver_.events("enable")[0].value("on").toBool());
    EXPECT_EQ(driver_.events("enable")[0].value("names").toVariant().toStringList(), names);
    // Nothing was stored before this launch, so the host has set the value to true. The next test
    // stores false first and expects it to stay.
    EXPECT_EQ(SharedDefaults::open()->value(UserDefaultsSharedConfig::pagesWakeMainApp), QVariant(true));

    EXPECT_EQ(driver_.ask("styles", "styles").value("names").toVariant().toStringList(), names);
    EXPECT_TRUE(driver_.ask("open", "open").value("any").toBool());

    // Searches: the records of both libraries, numbered across them.
    struct Search {
        const char* text;
        QSet<QString> ids;
    };
    // Words must appear in the given order but may have others between them: "Deep learning" finds
    // "Deep Sea Learning Journeys" and not "Learning Deep Structures". The search for "_" must not
    // find __lv_pad_0, whose underscores are in its id and not in its title.
    const Search searches[] = {
        {"", {"deep1", "deep2", "pct", "und", "__lv_pad_0", "s1", "s2"}},
        {"deep", {"deep1", "deep2", "s1"}},
        {"Deep learning", {"deep1", "s1"}},
        {"learning deep", {"deep2"}},
        {"editorson", {"deep2"}},
        {"%", {"pct"}},
        {"_", {"und"}},
        {"nothing here", {}},
    };
    QStringList allRecords;
    for (const Search& s : searches) {
        const QJsonObject answer =
            driver_.ask(QStringLiteral("search ") + QString::fromUtf8(s.text), "search");
        EXPECT_TRUE(answer.value("error").isNull()) << s.text;
        const QStringList records = answer.value("records").toVariant().toStringList();
        QSet<QString> ids;
        QStringList libraries;
        for (int i = 0; i < records.size(); ++i) {
            const Record r = parse(records[i]);
            EXPECT_EQ(r.number, i) << s.text;
            ids.insert(r.itemId);
            // A library is noted each time it differs from the one before. Records in the order A,
            // A, B give two entries and two distinct libraries; A, B, A would give three entries
            // and two distinct ones, and the check below would fail.
            if (libraries.isEmpty() || libraries.last() != r.library)
                libraries << r.library;
            const auto& docs = r.library == small.uuid ? smallDocs : secondDocs;
            const QString package = r.library == small.uuid ? small.package : second.package;
            ASSERT_TRUE(docs.count(r.itemId)) << s.text;
            // The record must match exactly what this process builds from the stored document,
            // with a number that runs on across both libraries.
            EXPECT_EQ(records[i], pagesRecordXML(DbItem(docs.at(r.itemId)), i, r.library, package)) << s.text;
        }
        EXPECT_EQ(ids, s.ids) << s.text;
        EXPECT_EQ(libraries.size(), QSet<QString>(libraries.begin(), libraries.end()).size())
            << "each library's records together: " << s.text;
        EXPECT_TRUE(wellFormed(records)) << s.text;
        // The empty search returns the items of both open libraries, so its records are the source
        // for the citations below.
        if (QByteArray(s.text).isEmpty())
            allRecords = records;
    }
    auto recordOf = [&](const QString& id) {
        for (const QString& r : allRecords)
            if (parse(r).itemId == id)
                return handedBack(r);
        return QString();
    };

    // Citations from the records, against the engine alone.
    const QVariantMap deep1 = ops::frame::fieldsOf(smallDocs.at("deep1"));
    const QVariantMap deep2 = ops::frame::fieldsOf(smallDocs.at("deep2"));
    for (const QString& style : {styleNamed(QStringLiteral("American Psychological Association")),
                                 styleNamed(QStringLiteral("Chicago"))}) {
        ASSERT_FALSE(style.isEmpty());
        // The exclude flag comes once as the string "1" and once as the number 1. The expected
        // citations show that the number excludes the author while the string does not.
        const QJsonArray infos{
            QJsonObject{{"CitationInfoXML", recordOf("deep1")}, {"CitationInfoPages", "12-14"}},
            QJsonObject{{"CitationInfoXML", recordOf("deep2")}, {"CitationInfoExcludeAuthor", "1"}},
            QJsonObject{{"CitationInfoXML", recordOf("deep1")}, {"CitationInfoExcludeAuthor", 1}},
        };
        const QJsonObject answer = driver_.ask(citeCommand(infos, style, 1), "cite");
        EXPECT_TRUE(answer.value("error").isNull());
        // deep1 is cited twice but given to the engine once: the items are the distinct ones in
        // order of first citation, while the citations keep all three entries.
        EXPECT_EQ(strings(answer),
                  engine({deep1, deep2},
                         {script("deep1", false, "12-14"), script("deep2"), script("deep1", true)}, style, 1))
            << qPrintable(style);
    }
    const QString apa = styleNamed(QStringLiteral("American Psychological Association"));
    // Three citations of one item.
    {
        const QJsonObject info{{"CitationInfoXML", recordOf("s1")}};
        const QJsonObject answer = driver_.ask(citeCommand({info, info, info}, apa, 1), "cite");
        EXPECT_EQ(strings(answer), engine({ops::frame::fieldsOf(secondDocs.at("s1"))},
                                          {script("s1"), script("s1"), script("s1")}, apa, 1));
    }
    // No citations at all.
    EXPECT_EQ(strings(driver_.ask(citeCommand({}, apa, 1), "cite")), engine({}, {}, apa, 1));
    // A real item whose id looks like padding, cited from number 3, stays in the bibliography.
    {
        const QString ieee = styleNamed(QStringLiteral("IEEE"));
        ASSERT_FALSE(ieee.isEmpty());
        const QJsonObject answer = driver_.ask(
            citeCommand({QJsonObject{{"CitationInfoXML", recordOf("__lv_pad_0")}}}, ieee, 3), "cite");
        const QStringList got = strings(answer);
        // One citation gives two strings: the citation itself and then the bibliography, which
        // must name the item.
        ASSERT_EQ(got.size(), 2);
        EXPECT_TRUE(got[1].contains(QStringLiteral("Padding Lookalike"))) << qPrintable(got[1]);
        EXPECT_EQ(
            got, engine({ops::frame::fieldsOf(smallDocs.at("__lv_pad_0"))}, {script("__lv_pad_0")}, ieee, 3));
    }
    // A closed library is read from its working copy, which keeps its files.
    {
        const QString folder = *LvDbPackage::libraryFolder(closed.uuid);
        const auto before = checksums(folder);
        // Without this check two empty results would compare as equal, and the later comparison
        // would prove nothing.
        ASSERT_FALSE(before.isEmpty());
        // No search returns an item of a library that isn't open, so the record is built here in
        // the form Pages would hand back.
        const QString record =
            handedBack(pagesRecordXML(DbItem(closedDocs.at("c1")), 0, closed.uuid, closed.package));
        const QJsonObject answer =
            driver_.ask(citeCommand({QJsonObject{{"CitationInfoXML", record}}}, apa, 1), "cite");
        EXPECT_EQ(strings(answer),
                  engine({ops::frame::fieldsOf(closedDocs.at("c1"))}, {script("c1")}, apa, 1));
        EXPECT_TRUE(logHas(QStringLiteral("[Pages] Direct access db by uuid: ") + closed.uuid +
                           QStringLiteral(", ok: true")));
        EXPECT_EQ(checksums(folder), before);
    }
    // An unknown library: the kept record stands in; a path as id builds nothing.
    {
        QString ghost = handedBack(pagesRecordXML(DbItem(closedDocs.at("c1")), 0,
                                                  QStringLiteral("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"),
                                                  closed.package));
        // The type is changed from bk to pc so that the kept record can be told apart from the
        // stored document: an answer with pc can have come only from the record's own text.
        ghost.replace(QStringLiteral("db-id=\"c1\""), QStringLiteral("db-id=\"ghost\""));
        ghost.replace(QStringLiteral("lvtype=\"bk\""), QStringLiteral("lvtype=\"pc\""));
        QString escape = ghost;
        escape.replace(QStringLiteral("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"), QStringLiteral("../../x"));
        const QJsonArray infos{QJsonObject{{"CitationInfoXML", ghost}},
                               QJsonObject{{"CitationInfoXML", escape}}};
        const QJsonObject answer = driver_.ask(citeCommand(infos, apa, 1), "cite");
        const PagesCitationInfo kept(QVariantMap{{"CitationInfoXML", ghost}});
        EXPECT_EQ(kept.cachedItem.value("doctype"), QStringLiteral("pc"));
        // Both records hold the same item id but name different libraries, so the engine gets two
        // items here, unlike repeated citations from one library.
        EXPECT_EQ(strings(answer),
                  engine({kept.cachedItem, kept.cachedItem}, {script("ghost"), script("ghost")}, apa, 1));
        EXPECT_TRUE(logHas(QStringLiteral(
            "[Pages] Direct access db by uuid: 6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9, ok: false")));
        EXPECT_TRUE(logHas(QStringLiteral("[Pages] Direct access db by uuid: ../../x, ok: false")));
        EXPECT_FALSE(QFileInfo::exists(AppGroupContainer::workingDir() + QStringLiteral("/../x")));
    }

    // The switch: on, a new style, off (which quits after writing the preferences).
    host_.send(QStringLiteral("switch on"));
    // The enable events add up over the whole run: the launch was the first, this is the second,
    // the new style brings the third and switching off the fourth.
    ASSERT_TRUE(waitFor([&] { return driver_.events("enable").size() == 2; }));
    EXPECT_TRUE(driver_.events("enable")[1].value("on").toBool());
    {
        const QString source =
            CSLManager::shared().style(CSLManager::shared().styleID(apa))->url.toLocalFile();
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString xml = QString::fromUtf8(file.readAll());
        // The new style is a copy of a working one with its own title and id, so that it counts as
        // another style and not as the one it was made from.
        xml.replace(QRegularExpression(QStringLiteral("<title>[^<]*</title>")),
                    QStringLiteral("<title>Lorvane Test Style</title>"));
        xml.replace(QRegularExpression(QStringLiteral("<id>[^<]*</id>")),
                    QStringLiteral("<id>http://www.zotero.org/styles/lorvane-test</id>"));
        // The copy is closed at the end of this block, so its full content is on disk before the
        // host is told to load it.
        QFile copy(home_.path() + QStringLiteral("/lorvane-test.csl"));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(xml.toUtf8());
    }
    host_.send(QStringLiteral("addstyle ") + home_.path() + QStringLiteral("/lorvane-test.csl"));
    ASSERT_TRUE(waitFor([&] { return driver_.events("enable").size() == 3; }));
    EXPECT_TRUE(driver_.events("enable")[2].value("on").toBool());
    EXPECT_TRUE(
        driver_.events("enable")[2].value("names").toVariant().toStringList().contains("Lorvane Test Style"));
    // Neither switching on nor adding a style may make the host quit. This must be checked before
    // the next command, which does.
    EXPECT_TRUE(host_.snapshot().indexOf(QStringLiteral("quit")) < 0);
    host_.send(QStringLiteral("switch off"));
    ASSERT_TRUE(host_.saw(QStringLiteral("quit")));
    EXPECT_EQ(host_.waitExit(), 0);
    ASSERT_GE(driver_.events("enable").size(), 4);
    EXPECT_FALSE(driver_.events("enable")[3].value("on").toBool());
    EXPECT_TRUE(QFileInfo::exists(support() + QStringLiteral("/.deviceconf")));
}

TEST_F(PagesBridgeTest, AFailedEnableCallStillQuitsAndTheWakeChoiceStays) {
    // The choice is stored before the host starts, because the point is that the launch leaves an
    // existing value alone.
    SharedDefaults::open()->set(false, UserDefaultsSharedConfig::pagesWakeMainApp);
    // Both variables must be set before startBoth(), as a program receives its environment when it
    // is started.
    qputenv("LV_DRIVER_PLUGIN", "yes");
    qputenv("LV_DRIVER_ENABLE_ERROR", "1");
    const Library empty = makeLibrary(QStringLiteral("Empty.lvlib"), {});
    startBoth({empty.package});
    EXPECT_TRUE(host_.saw(QStringLiteral("plugin true")));
    EXPECT_EQ(SharedDefaults::open()->value(UserDefaultsSharedConfig::pagesWakeMainApp), QVariant(false));
    ASSERT_TRUE(waitFor([&] { return driver_.events("enable").size() == 1; }));
    EXPECT_TRUE(logHas(QStringLiteral("Failed to enable pages support: ")));
    const QJsonObject answer = driver_.ask(QStringLiteral("search "), "search");
    EXPECT_TRUE(answer.value("records").toArray().isEmpty());
    // The empty list alone would not prove an answer, since a timeout gives one too. The explicit
    // null shows that the driver replied without an error.
    EXPECT_TRUE(answer.value("error").isNull());
    host_.send(QStringLiteral("switch on"));
    ASSERT_TRUE(waitFor([&] { return driver_.events("enable").size() == 2; }));
    host_.send(QStringLiteral("switch off"));
    ASSERT_TRUE(host_.saw(QStringLiteral("quit")));
    EXPECT_EQ(host_.waitExit(), 0);
    EXPECT_TRUE(QFileInfo::exists(support() + QStringLiteral("/.deviceconf")));
}

// Twice as many items as the cap of 5000 are stored, so the empty search has to be cut, while the
// narrower one stays below the cap and must be complete.
TEST_F(PagesBridgeTest, ALargeLibraryAnswersTheCapInItsOwnOrder) {
    Library large{home_.path() + QStringLiteral("/Large.lvlib"), {}};
    ASSERT_TRUE(LvDbLibrary::createLibrary(large.package));
    {
        auto lib = LvDbLibrary::open(large.package);
        testing::writeItems(*lib, QStringLiteral("big"), 10000);
        large.uuid = lib->uuid();
        // The library is closed here before the host opens the same package.
        ASSERT_FALSE(testing::closeAndWait(lib).error);
    }
    startBoth({large.package});
    const QJsonObject all = driver_.ask(QStringLiteral("search "), "search");
    const QStringList records = all.value("records").toVariant().toStringList();
    ASSERT_EQ(records.size(), 5000);
    // A step of 997 samples the records 0, 997, 1994, 2991, 3988 and 4985, which covers the range
    // up to near its end without parsing all 5000.
    for (int i = 0; i < records.size(); i += 997)
        EXPECT_EQ(parse(records[i]).number, i);
    EXPECT_TRUE(logHas(QStringLiteral("[Pages] Search answered with the first 5000 records")));
    // "big1" matches big1, big10..big19, big100..big199, big1000..big1999.
    const QJsonObject some = driver_.ask(QStringLiteral("search big1"), "search");
    // The sum is 1111, well under the cap, so a smaller count would mean that matches were lost.
    EXPECT_EQ(some.value("records").toArray().size(), 1 + 10 + 100 + 1000);
}

} // namespace
} // namespace lv

/*
 * Checks how values, errors, timers and log lines cross between Qt code and JavaScriptCore, using
 * small scripts written in the tests. Most tests have the fixture's make write a bundle to a
 * temporary directory and build a runtime over it, then call a global function or evaluate a
 * script and wait for the future before comparing. Errors are usually compared as text or by kind.
 * The allocator and locale tests depend on the environment a process starts with, so they run this
 * same program again, filtered to one helper test, and read what it prints.
 */
#include "lib/text/citation/LvJSRuntime.h"
#include "lib/prefs/CitationStyleRule.h"
#include "lib/text/citation/tests/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <optional>
#include <thread>

using namespace lv;
using namespace lv::test;
using namespace std::chrono_literals;

namespace {

// A runtime over a small bundle of our own, so the bridge is tested apart
// from the citation scripts.
class RuntimeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so files and log lines do not leak between
    // tests. A runtime held in the test body is destroyed before these members, so the directory
    // and the sink outlive it.
    QTemporaryDir dir;
    LogSink logs;

    // The bundle always goes to bundle.js, so a second call within one test replaces the first
    // script. The limit applies to calls on the runtime; tests that provoke a time-out pass a
    // short one and slow scripts a long one.
    std::unique_ptr<LvJSRuntime> make(const QByteArray& bundle, std::chrono::milliseconds limit = 5s) {
        const QString path = dir.filePath(QStringLiteral("bundle.js"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bundle);
        // Closing flushes the buffered bytes, so the runtime finds the complete script on disk.
        file.close();
        LvJSRuntime::Options options;
        options.bundlePath = path;
        // Locale files are looked up in the same temporary directory, which lets a test supply its
        // own by writing them there.
        options.localesDir = dir.path();
        // Any id except "known" gives a null string; the CiteSupport test shows that the script
        // sees it as "".
        options.readStyle = [](const QString& id) {
            return id == QLatin1String("known") ? QStringLiteral("<style/>") : QString();
        };
        options.locale = QStringLiteral("fr");
        options.callTimeLimit = limit;
        options.log = logs.function();
        return std::make_unique<LvJSRuntime>(options);
    }

    static LvJSResult<QString> eval(LvJSRuntime& runtime, const QString& script) {
        return await(runtime.evaluate(script));
    }
};

// Timeouts and intervals draw from one counter in the order they are created. The delay plays no
// part: the 0 ms timer comes third and gets 4.
TEST_F(RuntimeTest, TimerIdsStartAtTwoAndCountUp) {
    auto runtime = make("");
    EXPECT_EQ(text(eval(*runtime, "[setTimeout(function(){}, 10), setInterval(function(){}, 10), "
                                  "setTimeout(function(){}, 0)].join()")),
              "2,3,4");
}

TEST_F(RuntimeTest, TimersFireAndClearingUnknownIdsDoesNothing) {
    auto runtime = make("");
    // The interval clears itself twice on its third tick, and the last timeout clears its own id
    // while it runs; neither may disturb the result. If the cancelled timer still fired, ticks
    // would become 100: before the third tick the count would skip 3 and the promise would stay
    // pending until the time limit, after it the text would read "ticks 100".
    const auto result = eval(*runtime, R"JS(
        new Promise(function (resolve) {
          var ticks = 0;
          clearTimeout(999);
          var id = setInterval(function () {
            ticks++;
            if (ticks === 3) {
              clearInterval(id); clearInterval(id);
              var once = setTimeout(function () { clearTimeout(once); resolve('ticks ' + ticks); }, 5);
            }
          }, 1);
          var cancelled = setTimeout(function () { ticks = 100; }, 2);
          clearTimeout(cancelled);
        }))JS");
    EXPECT_EQ(text(result), "ticks 3");
}

TEST_F(RuntimeTest, ConsoleLevels) {
    auto runtime = make("");
    // Six console calls leave four lines: debug and the failed assert add none. The final 0 gives
    // the script a plain result to return.
    eval(*runtime, "console.debug('hidden'); console.log('a', 1); console.info('i'); console.warn('w'); "
                   "console.error('e'); console.assert(false); 0");
    const auto lines = logs.snapshot();
    ASSERT_EQ(lines.size(), 4u);
    // console.log arrives at the verbose level, below info, with its arguments joined by a space.
    EXPECT_EQ(lines[0], std::make_pair(LvJSRuntime::LogLevel::verbose, QStringLiteral("a 1")));
    EXPECT_EQ(lines[1].first, LvJSRuntime::LogLevel::info);
    EXPECT_EQ(lines[2].first, LvJSRuntime::LogLevel::warn);
    EXPECT_EQ(lines[3].first, LvJSRuntime::LogLevel::error);
}

TEST_F(RuntimeTest, CiteSupport) {
    // A locale id maps to locales-<id>.xml, so this file answers for "de-DE".
    QFile locale(dir.filePath(QStringLiteral("locales-de-DE.xml")));
    ASSERT_TRUE(locale.open(QIODevice::WriteOnly));
    locale.write("<locale>de</locale>");
    locale.close();
    // This file sits in the same directory but lacks the locales- prefix. An id with a path in it
    // must give "", just as an unknown locale does.
    QFile outside(dir.filePath(QStringLiteral("secret.xml")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("secret");
    outside.close();
    auto runtime = make("");
    EXPECT_EQ(text(eval(*runtime, "citeSupport.locale")), "fr");
    EXPECT_EQ(text(eval(*runtime, "citeSupport.citeProcLocaleLoader('de-DE')")), "<locale>de</locale>");
    EXPECT_EQ(text(eval(*runtime, "citeSupport.citeProcLocaleLoader('xx-YY')")), "");
    EXPECT_EQ(text(eval(*runtime, "citeSupport.citeProcLocaleLoader('../secret')")), "");
    EXPECT_EQ(text(eval(*runtime, "citeSupport.readCsl('known')")), "<style/>");
    EXPECT_EQ(text(eval(*runtime, "citeSupport.readCsl('unknown')")), "");
}

// A single runtime serves all the cases in turn, so a rejected or throwing call must leave it
// usable for the next.
TEST_F(RuntimeTest, PromiseCallsResolveRejectAndReportMissingFunctions) {
    auto runtime = make(R"JS(
        globalThis.echo = function (a, b) { return Promise.resolve(JSON.stringify([a, b])); };
        globalThis.later = function () { return new Promise(function (r) { setTimeout(function () { r('late'); }, 20); }); };
        globalThis.refuse = function () { return Promise.reject('no way'); };
        globalThis.throws = function () { throw new Error('boom'); };
        globalThis.plain = function () { return 42; };
        globalThis.empty = function () { return Promise.resolve(''); };
        globalThis.notAFunction = 5;
    )JS");
    struct Case {
        const char* name;
        QVariantList args;
        QString expected;
    };
    // QVariantMap keeps its keys sorted, which is why the expected JSON has au0 before title
    // although title is given first.
    const QVariantMap record{{"title", "T"}, {"au0", QStringList{"A B"}}};
    // A plain return value is accepted like a resolved promise, so 42 becomes "42". A rejection
    // with a string shows the string itself, while a thrown Error shows "Error: boom". A global
    // that is not callable, such as the number 5, is reported like one that does not exist.
    const std::vector<Case> cases = {
        {"echo", {QVariantList{record}, "x"}, R"([[{"au0":["A B"],"title":"T"}],"x"])"},
        {"later", {}, "late"},
        {"plain", {}, "42"},
        {"empty", {}, ""},
        {"refuse", {}, "<error: no way>"},
        {"throws", {}, "<error: Error: boom>"},
        {"missing", {}, "<error: Method undefined>"},
        {"notAFunction", {}, "<error: Method undefined>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(await(runtime->callFunctionForText(QString::fromLatin1(c.name), c.args))), c.expected)
            << c.name;
    }
}

TEST_F(RuntimeTest, MissingFunctionLogsNoException) {
    auto runtime = make("");
    const auto result = await(runtime->callFunctionForText("nothing", {}));
    ASSERT_TRUE(std::holds_alternative<LvJSRuntimeError>(result));
    // A missing function has its own kind, so a caller can tell it from a script that threw, and
    // nothing may be logged for it.
    EXPECT_EQ(std::get<LvJSRuntimeError>(result).kind(), LvJSRuntimeError::Kind::methodUndefined);
    EXPECT_TRUE(logs.snapshot().empty());
}

// The two cases differ in what the engine is doing: hang leaves it idle with a promise that never
// settles, while spin keeps it busy inside a loop that has to be interrupted.
TEST_F(RuntimeTest, NeverSettlingPromiseAndEndlessLoopTimeOut) {
    auto runtime = make(R"JS(
        globalThis.hang = function () { return new Promise(function () {}); };
        globalThis.spin = function () { for (;;) {} };
        globalThis.ok = function () { return Promise.resolve('still alive'); };
    )JS",
                        300ms);
    for (const char* name : {"hang", "spin"}) {
        // The 10 s wait is far above the 300 ms limit, so the runtime's own time-out is what
        // should end the call.
        const auto result = await(runtime->callFunctionForText(QString::fromLatin1(name), {}), 10s);
        ASSERT_TRUE(std::holds_alternative<LvJSRuntimeError>(result)) << name;
        EXPECT_EQ(std::get<LvJSRuntimeError>(result).kind(), LvJSRuntimeError::Kind::timedOut) << name;
    }
    // The interrupted loop must not take the engine with it; the same runtime has to answer the
    // next call.
    EXPECT_EQ(text(await(runtime->callFunctionForText("ok", {}))), "still alive");
}

TEST_F(RuntimeTest, PagesAndImportConverters) {
    auto runtime = make(R"JS(
        globalThis.pages = function () { return Promise.resolve(['a', 3, '', null, 'b']); };
        globalThis.records = function () { return Promise.resolve([{title: 'one'}, 7, 'text', [1], {title: 'two', au0: ['X']}]); };
        globalThis.none = function () { return Promise.resolve([]); };
        globalThis.notArray = function () { return Promise.resolve('nope'); };
    )JS");
    // Entries that are not strings become empty optionals and keep their place, so the five values
    // stay five. An empty string remains a string and is not confused with a missing one.
    const auto strings = std::get<LvJSPagesResult>(await(runtime->callFunctionForPages("pages", {})));
    EXPECT_EQ(strings, (QList<std::optional<QString>>{QString("a"), std::nullopt, QString(""), std::nullopt,
                                                      QString("b")}));

    // Unlike pages, import drops entries that are not objects: the number, the string and the
    // nested array go, leaving two of five.
    const auto list = std::get<QVariantList>(await(runtime->callFunctionForImport("records", {})));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toMap().value("title"), "one");
    EXPECT_EQ(list[1].toMap().value("au0").toStringList(), QStringList{"X"});

    // An empty array is a valid result with no records, whereas a value that is no array is an
    // error.
    EXPECT_TRUE(std::get<QVariantList>(await(runtime->callFunctionForImport("none", {}))).isEmpty());
    EXPECT_TRUE(
        std::holds_alternative<LvJSRuntimeError>(await(runtime->callFunctionForImport("notArray", {}))));
}

// Host values reach scripts as JSON would carry them.
TEST_F(RuntimeTest, ArgumentsArriveAsTheirJsonValues) {
    // typeof is sent along because the JSON text alone does not show what the script received; for
    // null it is "object".
    auto runtime = make(R"JS(
        globalThis.show = function (v) { return Promise.resolve(JSON.stringify([v, typeof v])); };
    )JS");
    // The emoji takes a surrogate pair in UTF-16. The final 0xD800 is half a pair, which valid
    // UTF-8 cannot express, so a conversion through UTF-8 would lose it.
    const QString unusual = QStringLiteral("tab\t \"q\" \\ 张三 \U0001F600 ") + QChar(0xD800);
    struct Case {
        const char* what;
        QVariant value;
        QString expected;
    };
    // NaN becomes null, as in JSON, and a null QString becomes "" instead of null. 1 << 40 needs
    // more than 32 bits but lies below 2^53, so a JavaScript number holds it exactly. The date
    // arrives as ISO text in UTC with milliseconds.
    const std::vector<Case> cases = {
        {"invalid", QVariant(), R"([null,"object"])"},
        {"null", QVariant::fromValue(nullptr), R"([null,"object"])"},
        {"bool", true, R"([true,"boolean"])"},
        {"int", -7, R"([-7,"number"])"},
        {"long long", qlonglong(1) << 40, R"([1099511627776,"number"])"},
        {"double", 2.5, R"([2.5,"number"])"},
        {"not a number", std::nan(""), R"([null,"object"])"},
        {"empty string", QString(), R"(["","string"])"},
        {"string list", QStringList{"a", "b"}, R"([["a","b"],"object"])"},
        {"nested", QVariantList{QVariantMap{{"k", QVariantList{1, QVariant()}}}, QVariantHash{{"h", "x"}}},
         R"([[{"k":[1,null]},{"h":"x"}],"object"])"},
        {"date", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC),
         R"(["2020-01-02T03:04:05.000Z","string"])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(await(runtime->callFunctionForText("show", {c.value}))), c.expected) << c.what;
    // ASCII text, with a NUL character inside or not, arrives unchanged too.
    const QString ascii = QStringLiteral("@article{a, title = {x}}");
    EXPECT_EQ(text(await(runtime->callFunctionForText("show", {ascii}))),
              R"(["@article{a, title = {x}}","string"])");
    EXPECT_EQ(text(await(runtime->callFunctionForText("show", {QStringLiteral("a") + QChar(0) + "b"}))),
              R"(["a\u0000b","string"])");
    // Text arrives unchanged, a lone surrogate included.
    EXPECT_EQ(text(await(runtime->callFunctionForText("show", {unusual}))),
              text(await(runtime->evaluate(
                  QStringLiteral("JSON.stringify([%1, 'string'])")
                      .arg(QString::fromUtf8(R"('tab\t "q" \\ 张三 \u{1F600} \uD800')"))))));
}

// Records come back as JSON.stringify would write them and QJsonDocument
// read them; what JSON cannot carry fails as it would there.
TEST_F(RuntimeTest, RecordsComeBackAsTheirJsonValues) {
    // The second record has no prototype, so reading it cannot rely on methods inherited from
    // Object. null and 'text' at the end are not objects and must be dropped.
    auto runtime = make(R"JS(
        globalThis.records = function () {
            const bare = Object.create(null); bare.title = 'bare';
            return Promise.resolve([{
                title: 'T', n: 3, half: 0.5, big: 1e20, inf: Infinity, no: null, yes: true,
                skipped: undefined, fn: function () {}, list: [1, undefined, 'x', [2]],
                date: new Date(Date.UTC(2020, 0, 2)), custom: { toJSON: function () { return 'custom'; } },
                nested: { a: { b: 'c' } }
            }, bare, null, 'text']);
        };
        globalThis.cycle = function () { const o = { title: 'o' }; o.self = o; return Promise.resolve([o]); };
        globalThis.getterThrows = function () {
            return Promise.resolve([{ get title() { throw new Error('no'); } }]);
        };
        globalThis.bigint = function () { return Promise.resolve([{ title: 'b', n: 10n }]); };
        globalThis.deep = function () {
            let nested = [];
            for (let i = 0; i < 100000; i++) nested = [nested];
            return Promise.resolve([{ title: 'd', nested: nested }]);
        };
    )JS");
    const auto list = std::get<QVariantList>(await(runtime->callFunctionForImport("records", {})));
    ASSERT_EQ(list.size(), 2);
    const QVariantMap record = list[0].toMap();
    EXPECT_EQ(record.value("title"), "T");
    // Whole numbers arrive as 64-bit integers and fractions as doubles. 1e20 is whole too, but
    // exceeds the 64-bit limit of about 9.2e18, so it stays a double.
    EXPECT_EQ(record.value("n").typeId(), QMetaType::LongLong);
    EXPECT_EQ(record.value("n").toLongLong(), 3);
    EXPECT_EQ(record.value("half").typeId(), QMetaType::Double);
    EXPECT_EQ(record.value("big").typeId(), QMetaType::Double);
    // JSON has no infinity, so the value turns into null, the same as an explicit null.
    EXPECT_EQ(record.value("inf").typeId(), QMetaType::Nullptr);
    EXPECT_EQ(record.value("no").typeId(), QMetaType::Nullptr);
    EXPECT_EQ(record.value("yes"), true);
    // Undefined values and functions are left out of an object entirely. In an array they must
    // keep their place, so the undefined in list becomes null and the length stays 4.
    EXPECT_FALSE(record.contains("skipped"));
    EXPECT_FALSE(record.contains("fn"));
    const QVariantList inner = record.value("list").toList();
    ASSERT_EQ(inner.size(), 4);
    EXPECT_EQ(inner[1].typeId(), QMetaType::Nullptr);
    EXPECT_EQ(inner[3].toList(), QVariantList{qlonglong(2)});
    // Both this value and custom go through toJSON, the method JSON.stringify calls before it
    // writes an object.
    EXPECT_EQ(record.value("date"), "2020-01-02T00:00:00.000Z");
    EXPECT_EQ(record.value("custom"), "custom");
    EXPECT_EQ(record.value("nested").toMap().value("a").toMap().value("b"), "c");
    EXPECT_EQ(list[1].toMap().value("title"), "bare");

    // An object that contains itself, a getter that throws, a BigInt and 100000 nested arrays all
    // end in the same error. The deep case must come back as a failure instead of exhausting the
    // native stack.
    for (const char* name : {"cycle", "getterThrows", "bigint", "deep"}) {
        const auto result = await(runtime->callFunctionForImport(QString::fromLatin1(name), {}));
        ASSERT_TRUE(std::holds_alternative<LvJSRuntimeError>(result)) << name;
        EXPECT_EQ(std::get<LvJSRuntimeError>(result).message(), "The script's result cannot be read") << name;
    }
}

// Field text comes back unchanged, whatever JSON has to escape in it; a text
// with a lone surrogate comes back as QJsonDocument reads it.
TEST_F(RuntimeTest, RecordTextComesBackUnchanged) {
    // In this raw string the escapes reach the engine as written, and JavaScript decodes them. The
    // records therefore hold the real control characters, including a key with an accent and an
    // empty key.
    auto runtime = make(R"JS(
        globalThis.records = function () {
            return Promise.resolve([
                { title: 'q"\\/\b\f\n\r\t\u0001\u007f é 张三 \u{1F600}', '\u00e9key': 'k', '': 'empty key', n: -0, e: 1.5e-7, m: -9007199254740993 },
                { title: 'x', lone: 'a\uD800b' }, { title: 'y', lone: 'a\uDC00b' }
            ]);
        };
    )JS");
    const auto list = std::get<QVariantList>(await(runtime->callFunctionForImport("records", {})));
    ASSERT_EQ(list.size(), 3);
    const QVariantMap first = list[0].toMap();
    EXPECT_EQ(first.value("title").toString(), QStringLiteral("q\"\\/\b\f\n\r\t") + QChar(1) + QChar(0x7f) +
                                                   QStringLiteral(" é 张三 \U0001F600"));
    EXPECT_EQ(first.value(QStringLiteral("ékey")), "k");
    EXPECT_EQ(first.value(""), "empty key");
    // JSON.stringify writes -0 as 0, so the value comes back as an integer without its sign.
    EXPECT_EQ(first.value("n").typeId(), QMetaType::LongLong);
    EXPECT_EQ(first.value("e").toDouble(), 1.5e-7);
    // The script's literal ends in 993, which a double cannot hold beyond 2^53. JavaScript has
    // already rounded it to 992 before the conversion starts.
    EXPECT_EQ(first.value("m").toLongLong(), -9007199254740992LL);
    // Record 1 holds a lone high surrogate and record 2 a lone low one. The expected maps are not
    // spelled out but read by QJsonDocument from the engine's own JSON, so the two paths must
    // agree.
    for (int i : {1, 2}) {
        const QString json = text(
            await(runtime->evaluate(QStringLiteral("records().then(r => JSON.stringify(r[%1]))").arg(i))));
        EXPECT_EQ(list[i].toMap(), QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap()) << i;
    }
}

TEST_F(RuntimeTest, RuleObjectReachesTheScript) {
    auto runtime = make(R"JS(
        globalThis.citeItems = function (items, rule, prefix) { return Promise.resolve(JSON.stringify([items.length, rule, prefix])); };
    )JS");
    // A style without a document type is written with dt "_all_". The rule's id "#r" and name "R"
    // do not appear in the object the script gets.
    const CitationStyleRule rule(ExportationID(QStringLiteral("#r")), "R",
                                 CitationStyleRule::Format::markdownInline, "de-DE",
                                 {CitationStyleRule::Style(std::nullopt, "apa")});
    // The prefix arrives unchanged: the doubled backslashes in the raw string are the escaping
    // that JSON.stringify adds.
    EXPECT_EQ(
        text(await(runtime->citeItems({QVariantMap{{"title", "x"}}}, rule, "\\[#[Citation]\\]: "))),
        R"([1,{"format":"markdownInline","lang":"de-DE","styles":[{"dt":"_all_","sid":"apa"}]},"\\[#[Citation]\\]: "])");
    // A rule without styles still sends an empty array, and an empty language stays "", so the
    // script finds the same three keys.
    const CitationStyleRule bare(ExportationID(QStringLiteral("#b")), "B", CitationStyleRule::Format::text,
                                 "", {});
    EXPECT_EQ(text(await(runtime->citeItems({}, bare, ""))),
              R"([0,{"format":"text","lang":"","styles":[]},""])");
}

TEST_F(RuntimeTest, BrokenBundleFailsEveryCallClearly) {
    // Building the runtime does not report the syntax error; it shows up as "unavailable" on the
    // first call.
    auto runtime = make("this is not javascript (");
    const auto result = eval(*runtime, "1");
    ASSERT_TRUE(std::holds_alternative<LvJSRuntimeError>(result));
    EXPECT_EQ(std::get<LvJSRuntimeError>(result).kind(), LvJSRuntimeError::Kind::unavailable);

    // make always writes a bundle, so a path without a file needs options built by hand.
    LvJSRuntime::Options options;
    options.bundlePath = dir.filePath("missing.js");
    options.log = logs.function();
    LvJSRuntime missing(options);
    EXPECT_TRUE(text(await(missing.callFunctionForText("citeItems", {}))).contains("missing"));
}

TEST_F(RuntimeTest, QueuedCallsCompleteWhenTheRuntimeStops) {
    auto runtime = make(R"JS(
        globalThis.busy = function () { var end = Date.now() + 200; while (Date.now() < end) {} return 'done'; };
    )JS");
    // Waiting for one result first means the engine has started, so its start-up time does not eat
    // into the 50 ms pause below.
    ASSERT_EQ(text(eval(*runtime, "1")), "1");
    std::vector<LvJSFuture<QString>> futures{runtime->callFunctionForText("busy", {})};
    std::this_thread::sleep_for(50ms); // the first call is running; the others wait in the queue
    for (int i = 0; i < 3; ++i)
        futures.push_back(runtime->callFunctionForText("busy", {}));
    futures.push_back(runtime->evaluate("2"));
    // Destroying the runtime must complete the calls still waiting. The loop below does not wait
    // again, so a future left open would fail at once; a real caller would hang on it.
    runtime.reset();
    for (size_t i = 0; i < futures.size(); ++i)
        ASSERT_TRUE(futures[i].result()) << "call " << i << " never completed";
    // Call 1 was still queued and must fail as unavailable. Call 0 was already running, so it just
    // has to complete, with either outcome.
    ASSERT_TRUE(futures[1].result()->isFailure());
    EXPECT_EQ(futures[1].result()->error().kind(), LvJSRuntimeError::Kind::unavailable);
}

// Arguments made from host data must outlive collections that the script
// itself triggers before it reads them.
TEST_F(RuntimeTest, LargeArgumentsSurviveCollection) {
    // The garbage is created before the first argument is read, so a collection during that loop
    // would free lists that nothing keeps alive. The returned text names the first argument or
    // record that differs.
    auto runtime = make(R"JS(
        globalThis.check = function () {
          var garbage = [];
          for (var g = 0; g < 200000; g++) garbage.push({ n: g, s: 'x' + g });
          for (var a = 0; a < arguments.length; a++) {
            var list = arguments[a];
            if (!Array.isArray(list) || list.length !== 3000) return 'argument ' + a + ' is not the list';
            for (var i = 0; i < list.length; i++)
              if (list[i].title !== 'Title ' + a + '/' + i || list[i].au0[0] !== 'Author ' + i)
                return 'argument ' + a + ' record ' + i + ' changed';
          }
          return 'ok';
        };
    )JS",
                        60s);
    // Eight lists of 3000 records make 24000 in all. Building the later arguments may trigger a
    // collection as well, while the earlier ones wait to be passed.
    QVariantList args;
    for (int a = 0; a < 8; ++a) {
        QVariantList records;
        for (int i = 0; i < 3000; ++i)
            records.append(QVariantMap{{"title", QStringLiteral("Title %1/%2").arg(a).arg(i)},
                                       {"au0", QStringList{QStringLiteral("Author %1").arg(i)}}});
        // The QVariant wrapper keeps the list as one argument. Appending the QVariantList directly
        // would pick the overload that adds its 3000 elements one by one.
        args.append(QVariant(records));
    }
    EXPECT_EQ(text(await(runtime->callFunctionForText("check", args))).toStdString(), "ok");
}

// What this test program prints when it runs one test in env.
QString childOutput(const QString& test, const QProcessEnvironment& env) {
    // The link /proc/self/exe leads to the running program, so the child is this same test binary.
    // Its standard output also carries GoogleTest's own lines, so callers search it for a marked
    // pattern.
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                {QStringLiteral("--gtest_filter=") + test});
    EXPECT_TRUE(child.waitForFinished(120000)) << test.toStdString();
    return QString::fromUtf8(child.readAllStandardOutput());
}

// Run in a child process: prints the allocator variable once the engine has
// started, and how far the C library's mapped memory grew for a 64 MB string.
TEST_F(RuntimeTest, PrintAllocatorForParent) {
    if (!qEnvironmentVariableIsSet("LV_PRINT_ALLOCATOR"))
        GTEST_SKIP() << "runs only as the child of EngineAllocatesThroughTheCLibrary";
    auto runtime = make("");
    // The engine has to be running before the variable is read, as the point is what remains of it
    // after the start.
    ASSERT_EQ(text(eval(*runtime, "1")), "1");
    const char* variable = std::getenv("Malloc");
    // hblkhd counts the bytes the C library's malloc has obtained through mmap, which it uses for
    // large blocks. Just the difference matters, since earlier blocks are counted too.
    const std::size_t before = mallinfo2().hblkhd;
    // The string is stored in a global so that it is still alive at the second reading. 64 * 1024
    // * 1024 is 67108864.
    ASSERT_EQ(text(eval(*runtime, "globalThis.big = 'x'.repeat(64 * 1024 * 1024); big.length")), "67108864");
    const std::size_t grew = mallinfo2().hblkhd - before;
    // Shifting by 20 bits turns bytes into whole megabytes: 67108864 >> 20 is 64. The brackets
    // mark the values for the parent's pattern.
    std::printf("variable=[%s] grewMB=[%zu]\n", variable ? variable : "none", grew >> 20);
}

// The engine's allocator spins on a lock its scavenger holds; the engine runs
// on the C library's instead, and the variable that says so is not handed on.
TEST(LvJSRuntimeAllocator, EngineAllocatesThroughTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep their own count of mapped memory";
#endif
    struct Case {
        std::optional<QString> given; // the variable as the user left it
        QString after;                // once the engine has started
    };
    // A variable the user never set must be gone again after the start, while a value of "1" set
    // by the user must stay.
    const std::vector<Case> cases = {
        {std::nullopt, "none"},
        {QStringLiteral("1"), "1"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing it from the copy makes the first case start without the variable, whatever this
        // process inherited.
        env.remove(QStringLiteral("Malloc"));
        if (c.given)
            env.insert(QStringLiteral("Malloc"), *c.given);
        env.insert(QStringLiteral("LV_PRINT_ALLOCATOR"), QStringLiteral("1"));
        const QString out = childOutput(QStringLiteral("RuntimeTest.PrintAllocatorForParent"), env);
        // A child that skipped its test prints no such line, so the match also confirms that the
        // helper really ran.
        const auto m = QRegularExpression(QStringLiteral("variable=\\[(.*)\\] grewMB=\\[(\\d+)\\]")).match(out);
        ASSERT_TRUE(m.hasMatch()) << out.toStdString();
        EXPECT_EQ(m.captured(1), c.after) << out.toStdString();
        // The string has 64 Mi characters, at least one byte each. Memory taken from another
        // allocator would not show up in this count.
        EXPECT_GE(m.captured(2).toInt(), 64) << out.toStdString();
    }
}

TEST(LvJSRuntimeLocale, LocaleText) {
    struct Case {
        QLocale current;
        QStringList preferred;
        QString expected;
    };
    // The current locale gives the result unless the preferred list shows that its region was not
    // chosen: "fr" alone keeps France out. A preferred entry in another language, "en-GB" beside
    // German, changes nothing. For the C locale the first usable preferred entry counts, so
    // "POSIX" is passed over for "de", and with none left the text is empty.
    const std::vector<Case> cases = {
        {QLocale(QLocale::English, QLocale::UnitedStates), {"en-US", "en"}, "en-US"},
        {QLocale(QLocale::French, QLocale::France), {"fr"}, "fr"}, // the region was filled in
        {QLocale(QLocale::French, QLocale::France), {"fr-FR"}, "fr-FR"},
        {QLocale(QLocale::English, QLocale::Australia), {}, "en-AU"},
        {QLocale(QLocale::German, QLocale::Germany), {"en-GB"}, "de-DE"},
        {QLocale::c(), {"C"}, ""},
        {QLocale::c(), {"POSIX", "de"}, "de"},
        {QLocale::c(), {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LvJSRuntime::localeText(c.current, c.preferred), c.expected)
            << c.current.name().toStdString() << " " << c.preferred.join(',').toStdString();
}

// Run in a child process with a locale environment: prints the locale text.
TEST(LvJSRuntimeLocale, PrintSystemLocaleForParent) {
    if (!qEnvironmentVariableIsSet("LV_PRINT_SYSTEM_LOCALE"))
        GTEST_SKIP() << "runs only as the child of SystemLocaleFollowsTheEnvironment";
    std::printf("locale=[%s]\n", qPrintable(LvJSRuntime::systemLocale()));
}

// Each case runs in a process of its own, so the locale is read from an environment that was set
// before the program started.
TEST(LvJSRuntimeLocale, SystemLocaleFollowsTheEnvironment) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"C", ""},    {"C.UTF-8", ""},          {"POSIX", ""},
        {"fr", "fr"}, {"fr_FR.UTF-8", "fr-FR"}, {"en_AU.UTF-8", "en-AU"},
    };
    for (const auto& [lang, expected] : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables take precedence over LANG for some or all of the locale, so a value
        // inherited from the user's session could hide the one under test.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert("LANG", lang);
        env.insert("LV_PRINT_SYSTEM_LOCALE", "1");
        const QString out = childOutput(QStringLiteral("LvJSRuntimeLocale.PrintSystemLocaleForParent"), env);
        // The closing bracket makes the match exact: "fr" does not pass for "fr-FR", and an empty
        // locale must print as "locale=[]".
        EXPECT_TRUE(out.contains(QStringLiteral("locale=[%1]").arg(expected)))
            << lang.toStdString() << ": " << out.toStdString();
    }
}

} // namespace

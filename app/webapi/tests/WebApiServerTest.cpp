// The web API served for real: curl over HTTPS with the per-install
// authority, a Python WebSocket client decoding BSON, real libraries.
#include "app/webapi/tests/WebApiTestSupport.h"

#include "lib/library/LvDbLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

#include <cstdio>

#include <sys/resource.h>

namespace lv::test {
namespace {

// Exercises a running web API server from outside: requests go through curl, Python scripts or
// WebSocket clients, and the statuses, headers, bodies, log lines and pushed events are compared
// with fixed expectations. The fixture opens one seeded library and creates the API without
// starting it. All tests but the trust check therefore begin with switchOn, whose result is the
// serving port, or 0 when no server runs. Library changes go through write, which waits for the
// batch to run, so a request sent after it is expected to show them. Server work is asynchronous,
// so tests poll with waitUntil, and use spin where an extra event must have time to appear.
const QString clientA = QStringLiteral("5c7f1e9a-3b2d-4f60-9a1b-2c3d4e5f6a7b");

// The id is both the document's key and a stored field, and _mtime is always 1000, so the JSON
// served for a record can be written out in full in the route test.
docdb::MutableDocument record(const QString& id, const QString& kind, const QString& title = {}) {
    docdb::Dictionary data{
        {QStringLiteral("id"), id}, {QStringLiteral("_t"), kind}, {QStringLiteral("_mtime"), 1000}};
    // Without a title the key is left out altogether, not stored as an empty string.
    if (!title.isEmpty())
        data.set(QStringLiteral("title"), title);
    return docdb::MutableDocument(id, data);
}

// Runs job on the library's queue and waits for it.
void write(LibraryDocument* document, const std::function<void(docdb::Database&)>& job) {
    auto library = std::dynamic_pointer_cast<LvDbLibrary>(document->database());
    // A fatal assertion only leaves write, not the test that called it; the caller runs on, with
    // the failure recorded.
    ASSERT_TRUE(library);
    // Atomic because the callback sets it on the library's queue while this thread polls it.
    std::atomic<bool> done = false;
    // The callback refers to done and job by reference, so write must not return before it has
    // run. done is set with or without a database, so the wait ends either way.
    library->accessDb([&](std::optional<docdb::Database> db) {
        // Everything one job saves lands in a single batch. WebSocketPushes depends on this when
        // it expects one update for an edit and a deletion together.
        if (db)
            db->inBatch([&] { job(*db); });
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
}

// Gives each test a library of its own with one record of each kind. The tests expect only the
// kind "I" record to be served; asking for the other three must give 404.
class WebApiServerTest : public WebApiFixture {
protected:
    void SetUp() override {
        WebApiFixture::SetUp();
        thesis = open(createLibrary(QStringLiteral("Thesis.lvlib")));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may use thesis
        // without checking it.
        ASSERT_TRUE(thesis);
        write(thesis, [](docdb::Database& db) {
            // The slash in the title is deliberate test data: the route test expects it escaped in
            // the JSON, as A\/B.
            db.save(record(QStringLiteral("item-1"), QStringLiteral("I"), QStringLiteral("A/B")));
            db.save(record(QStringLiteral("note-1"), QStringLiteral("N")));
            db.save(record(QStringLiteral("arc-1"), QStringLiteral("ARC")));
            db.save(record(QStringLiteral("del-1"), QStringLiteral("D_")));
        });
        uuid = thesis->database()->uuid();
        // Comes last, so the library is already open and seeded when the API is created. The
        // server stays off until the test switches it on.
        makeApi();
    }
    LibraryDocument* thesis = nullptr;
    // Used to build request paths and to recognise the library in pushed updates.
    QString uuid;
};

TEST_F(WebApiServerTest, RoutesAnswerAsTheAddInExpects) {
    // Port 0 means no server came up; stopping here keeps every later request from failing for the
    // same reason.
    ASSERT_GT(switchOn(), 0);
    const QString styles = QStringLiteral("/api/v1/cite-styles");
    const QString amaId = CSLManager::shared().styleID(QStringLiteral("American Medical Association"));
    ASSERT_FALSE(amaId.isEmpty());
    const QString lib = QStringLiteral("/api/v1/library/") + uuid;
    struct Case {
        QString path;
        int status;
        QByteArray body; // exact, unless empty
    };
    const QByteArray notFound = R"({"error":true,"reason":"Not Found"})";
    // Asking to locate an unknown item is not an error: it answers 200 with an empty list, while
    // fetching an item that is unknown or of another kind gives 404.
    const std::vector<Case> cases = {
        {QStringLiteral("/api/v1/ping"), 200, "{}"},
        {QStringLiteral("/api/v1/libraries"), 200,
         QStringLiteral(R"([{"name":"Thesis","uuid":"%1"}])").arg(uuid).toUtf8()},
        {lib + QStringLiteral("/items"), 200, R"([{"_mtime":1000,"_t":"I","id":"item-1","title":"A\/B"}])"},
        {lib + QStringLiteral("/item/item-1"), 200,
         R"({"_mtime":1000,"_t":"I","id":"item-1","title":"A\/B"})"},
        {lib + QStringLiteral("/item/note-1"), 404, notFound},
        {lib + QStringLiteral("/item/arc-1"), 404, notFound},
        {lib + QStringLiteral("/item/del-1"), 404, notFound},
        {lib + QStringLiteral("/item/unknown/locate"), 200, "[]"},
        {QStringLiteral("/api/v1/library/no-such-library/items"), 404, notFound},
        {QStringLiteral("/api/v1/cite-style/no-such-style"), 404, notFound},
        {QStringLiteral("/api/v1/nothing/here"), 404, notFound},
    };
    for (const auto& c : cases) {
        const auto result = curl(c.path);
        // The exit code covers the transport alone: the 404 rows must exit with 0 too, because an
        // HTTP error is still a complete answer.
        ASSERT_EQ(result.exitCode, 0) << c.path.toStdString() << result.err.toStdString();
        const auto answer = HttpAnswer::parse(result.out);
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString();
        // A byte-for-byte comparison, so key order and the escaped slash matter as well as the
        // values.
        EXPECT_EQ(answer.body, c.body) << c.path.toStdString();
        EXPECT_EQ(answer.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
    }
    // The table asks for that style once, so one line is expected. This count has to come before
    // the later requests that use the same unknown id.
    EXPECT_EQ(countLogLines(QStringLiteral("[WebApi] Failed to get cite style: no-such-style")), 1);

    // Styles: the AMA id until the add-in uses one, then that one; an unknown id changes nothing.
    auto lastStyle = [&] {
        // Sends a new request on each call, so the value is what the server reports now.
        const auto answer = HttpAnswer::parse(curl(styles).out);
        return QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("lastStyleId")).toString();
    };
    EXPECT_EQ(lastStyle(), amaId);
    const CSLStyle other = CSLManager::shared().styles().front();
    // The order matters: the known id goes first, so when the unknown one follows, a last style
    // still equal to other.id shows that the second request replaced nothing. Both get the same
    // 200 and empty object.
    for (const QString& id : {other.id, QStringLiteral("no-such-style")}) {
        const auto answer = HttpAnswer::parse(curl(QStringLiteral("/api/v1/cite-style/%1/use").arg(id),
                                                   {QStringLiteral("-X"), QStringLiteral("POST")})
                                                  .out);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, QByteArray("{}"));
    }
    // Polled, so the test does not depend on the new style being visible as soon as the POST is
    // answered.
    EXPECT_TRUE(waitUntil([&] { return lastStyle() == other.id; }));
    const auto one = HttpAnswer::parse(curl(QStringLiteral("/api/v1/cite-style/") + other.id).out);
    EXPECT_EQ(one.status, 200);
    const auto style = QJsonDocument::fromJson(one.body).object();
    EXPECT_EQ(style.value(QStringLiteral("id")).toString(), other.id);
    EXPECT_TRUE(style.value(QStringLiteral("content")).toString().contains(QStringLiteral("<style")));
}

// The list is kept between requests; every commit must show in the next answer.
TEST_F(WebApiServerTest, ItemsFollowEveryCommit) {
    ASSERT_GT(switchOn(), 0);
    const QString items = QStringLiteral("/api/v1/library/") + uuid + QStringLiteral("/items");
    // Reduces the answer to sorted "id=title" strings, such as item-1=A/B, so the order in which
    // the server lists items does not affect the comparison.
    auto ids = [&] {
        const auto answer = HttpAnswer::parse(curl(items).out);
        EXPECT_EQ(answer.status, 200);
        QStringList out;
        for (const auto& item : QJsonDocument::fromJson(answer.body).array())
            out << item.toObject().value(QStringLiteral("id")).toString() + u'=' +
                       item.toObject().value(QStringLiteral("title")).toString();
        out.sort();
        return out;
    };
    EXPECT_EQ(ids(), QStringList{QStringLiteral("item-1=A/B")});
    EXPECT_EQ(ids(), QStringList{QStringLiteral("item-1=A/B")}); // the kept answer
    struct Step {
        const char* what;
        std::function<void(docdb::Database&)> change;
        QStringList expected;
    };
    // Each step starts from the state the previous one left, so they cannot be reordered: item-2
    // is added, stays alone once item-1 is archived, and its deletion leaves an empty list.
    const std::vector<Step> steps = {
        {"edit",
         [](docdb::Database& db) {
             // Saving under an existing id replaces the record, so the list must still hold one
             // item-1, now with the new title.
             db.save(record(QStringLiteral("item-1"), QStringLiteral("I"), "Edited"));
         },
         {QStringLiteral("item-1=Edited")}},
        {"add",
         [](docdb::Database& db) { db.save(record(QStringLiteral("item-2"), QStringLiteral("I"), "New")); },
         {QStringLiteral("item-1=Edited"), QStringLiteral("item-2=New")}},
        {"archive",
         [](docdb::Database& db) {
             // The document stays in the database; only its kind changes from "I" to "ARC", and
             // that alone must take it off the list.
             db.save(record(QStringLiteral("item-1"), QStringLiteral("ARC"), "Edited"));
         },
         {QStringLiteral("item-2=New")}},
        {"delete", [](docdb::Database& db) { db.deleteDocument(QStringLiteral("item-2")); }, {}},
    };
    for (const auto& step : steps) {
        write(thesis, step.change);
        // Asked once, with no polling: a stale list right after the commit counts as a failure.
        EXPECT_EQ(ids(), step.expected) << step.what;
        // The second request checks that the list kept after the change is the new one too.
        EXPECT_EQ(ids(), step.expected) << step.what << ", asked again";
    }
}

TEST_F(WebApiServerTest, CorsHostCheckAndTlsOnly) {
    ASSERT_GT(switchOn(), 0);
    const QStringList origin{QStringLiteral("-H"), QStringLiteral("Origin: https://addin.example")};
    // OPTIONS together with Access-Control-Request-Method is what makes a request a CORS
    // preflight; the Origin header comes from the shared arguments.
    const auto preflight = HttpAnswer::parse(
        curl(QStringLiteral("/api/v1/ping"),
             origin + QStringList{QStringLiteral("-X"), QStringLiteral("OPTIONS"), QStringLiteral("-H"),
                                  QStringLiteral("Access-Control-Request-Method: GET")})
            .out);
    EXPECT_EQ(preflight.status, 200);
    EXPECT_TRUE(preflight.body.isEmpty());
    EXPECT_EQ(preflight.headers.value("access-control-allow-origin"), QByteArray("*"));
    EXPECT_EQ(preflight.headers.value("access-control-allow-methods"),
              QByteArray("GET, POST, PUT, OPTIONS, DELETE, PATCH"));
    EXPECT_EQ(preflight.headers.value("access-control-allow-headers"),
              QByteArray("Accept, Authorization, Content-Type, Origin, X-Requested-With, User-Agent, "
                         "Access-Control-Allow-Origin"));
    EXPECT_EQ(preflight.headers.value("access-control-max-age"), QByteArray("600"));
    EXPECT_FALSE(preflight.headers.contains("access-control-allow-credentials"));

    // Errors need the CORS header as much as successes do, since a browser hides a cross-origin
    // answer without it from the calling script, status included.
    const auto error = HttpAnswer::parse(curl(QStringLiteral("/api/v1/missing"), origin).out);
    EXPECT_EQ(error.status, 404);
    EXPECT_EQ(error.headers.value("access-control-allow-origin"), QByteArray("*"));
    // Without an Origin header the request is not a CORS one, and the header must be absent.
    const auto plain = HttpAnswer::parse(curl(QStringLiteral("/api/v1/ping")).out);
    EXPECT_FALSE(plain.headers.contains("access-control-allow-origin"));

    // Another name resolving to loopback (DNS rebinding), and the right name on a wrong port.
    for (const QString& host :
         {QStringLiteral("evil.example:%1").arg(port), QStringLiteral("localhost:1"),
          QStringLiteral("evil.127.0.0.1:%1").arg(port), QStringLiteral("127.0.0.1:%1").arg(port) + u'0',
          QStringLiteral(":%1").arg(port), QStringLiteral("127.0.0.1")}) {
        // A preflight is held to the same names as the request it announces.
        for (const QStringList& preflightArgs :
             {QStringList(),
              QStringList{QStringLiteral("-X"), QStringLiteral("OPTIONS"), QStringLiteral("-H"),
                          QStringLiteral("Access-Control-Request-Method: GET")}}) {
            const auto forbidden =
                HttpAnswer::parse(curl(QStringLiteral("/api/v1/ping"),
                                       origin + preflightArgs +
                                           QStringList{QStringLiteral("-H"), QStringLiteral("Host: ") + host})
                                      .out);
            // The printed size tells the two forms apart: 0 for the plain GET, 4 for the
            // preflight.
            EXPECT_EQ(forbidden.status, 403) << host.toStdString() << " " << preflightArgs.size();
            EXPECT_EQ(forbidden.body, QByteArray(R"({"error":true,"reason":"Forbidden"})"));
            EXPECT_EQ(forbidden.headers.value("access-control-allow-origin"), QByteArray("*"));
        }
    }
    // The WebSocket upgrade is held to the same names.
    const QStringList upgrade{
        QStringLiteral("-H"), QStringLiteral("Connection: Upgrade"),
        QStringLiteral("-H"), QStringLiteral("Upgrade: websocket"),
        QStringLiteral("-H"), QStringLiteral("Sec-WebSocket-Version: 13"),
        QStringLiteral("-H"), QStringLiteral("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="),
        QStringLiteral("-H"), QStringLiteral("Host: evil.example:%1").arg(port)};
    // The other headers form a complete upgrade request, so the foreign Host is what the 403
    // answers.
    const auto refusedUpgrade = HttpAnswer::parse(curl(QStringLiteral("/api/v1/websocket"), upgrade).out);
    EXPECT_EQ(refusedUpgrade.status, 403);
    EXPECT_EQ(refusedUpgrade.body, QByteArray(R"({"error":true,"reason":"Forbidden"})"));

    const auto byName = HttpAnswer::parse(
        runTool(QStringLiteral("curl"),
                {QStringLiteral("-sS"), QStringLiteral("-i"), QStringLiteral("--cacert"), caFile,
                 QStringLiteral("--resolve"), QStringLiteral("localhost:%1:127.0.0.1").arg(port),
                 QStringLiteral("https://localhost:%1/api/v1/ping").arg(port)})
            .out);
    EXPECT_EQ(byName.status, 200);
    // Host names are not case-sensitive.
    const auto upperCase =
        HttpAnswer::parse(curl(QStringLiteral("/api/v1/ping"),
                               {QStringLiteral("-H"), QStringLiteral("Host: LocalHost:%1").arg(port)})
                              .out);
    EXPECT_EQ(upperCase.status, 200);

    // Plain HTTP gets no HTTP answer.
    const auto http =
        runTool(QStringLiteral("curl"),
                {QStringLiteral("-sS"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                 QStringLiteral("20"), QStringLiteral("http://127.0.0.1:%1/api/v1/ping").arg(port)});
    // Any curl failure will do, whether the connection is dropped or the 20-second limit is
    // reached; the next check makes sure no HTTP status line was received.
    EXPECT_NE(http.exitCode, 0);
    EXPECT_FALSE(http.out.startsWith("HTTP/"));

    // Loopback only.
    const auto ss =
        runTool(QStringLiteral("ss"), {QStringLiteral("-ltnH"), QStringLiteral("sport = :%1").arg(port)});
    const QStringList lines = QString::fromUtf8(ss.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << ss.out.toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("127.0.0.1:%1").arg(port)));
}

// The raw answer to a request sent as it stands over TLS (curl keeps one Host).
QByteArray rawAnswer(int port, const QString& caFile, const QByteArray& request) {
    // Arguments are the port, the CA file and the escaped request. Only the host name check is
    // off; the certificate must still chain to the given CA. The script reads until the server
    // closes, so a request has to ask for Connection: close or the read runs into the 20-second
    // timeout.
    static const QString script = QStringLiteral(
        "import socket, ssl, sys\n"
        "context = ssl.create_default_context(cafile=sys.argv[2])\n"
        "context.check_hostname = False\n"
        "with socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20) as raw:\n"
        "    with context.wrap_socket(raw) as tls:\n"
        "        tls.sendall(sys.argv[3].encode().decode('unicode_escape').encode('latin-1'))\n"
        "        answer = b''\n"
        "        while True:\n"
        "            chunk = tls.recv(65536)\n"
        "            if not chunk: break\n"
        "            answer += chunk\n"
        "        sys.stdout.buffer.write(answer)\n");
    // Line ends travel in the command-line argument as the two characters backslash and r or n,
    // and the script's unicode_escape step turns them back. Any other backslash in a request would
    // be decoded as well.
    QByteArray escaped = request;
    escaped.replace("\r", "\\r").replace("\n", "\\n");
    return runTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, QString::number(port), caFile,
                                               QString::fromLatin1(escaped)})
        .out;
}

// Sends raw bytes, because the number of Host lines is what is being tested. Repeating the correct
// host is refused just like mixing it with a foreign one, so the count decides and not the values.
TEST_F(WebApiServerTest, ARequestWithTwoHostsIsMalformed) {
    ASSERT_GT(switchOn(), 0);
    const QByteArray own = "127.0.0.1:" + QByteArray::number(port);
    struct Case {
        const char* name;
        QByteArray hosts;
        int status;
    };
    const Case cases[] = {
        {"one, its own", "Host: " + own + "\r\n", 200},
        {"its own, then a foreign one", "Host: " + own + "\r\nHost: evil.example\r\n", 400},
        {"a foreign one, then its own", "Host: evil.example\r\nHost: " + own + "\r\n", 400},
        {"its own twice", "Host: " + own + "\r\nHost: " + own + "\r\n", 400},
    };
    for (const Case& c : cases) {
        // Each hosts value ends with its own line break, so the Connection line follows directly
        // and the final blank line closes the request.
        const QByteArray answer =
            rawAnswer(port, caFile, "GET /api/v1/ping HTTP/1.1\r\n" + c.hosts + "Connection: close\r\n\r\n");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(c.status)))
            << c.name << ": " << answer.left(200).toStdString();
    }
}

// About 980 idle connections at the usual 1,024 descriptors once stopped
// every answer while the accept loop spun on the error.
TEST_F(WebApiServerTest, AConnectionFloodLeavesRoomForAPing) {
    ASSERT_GT(switchOn(), 0);
    // Opens the given number of TCP connections without starting TLS on them, then times one ping
    // over a further connection. Keeping the sockets in a list stops Python from closing them.
    // Afterwards a non-blocking read sorts them: BlockingIOError means still open, empty bytes
    // mean the server closed it. The held count is printed for information only.
    static const QString script = QStringLiteral(
        "import socket, ssl, sys, time\n"
        "port, n = int(sys.argv[1]), int(sys.argv[3])\n"
        "held = [socket.create_connection(('127.0.0.1', port), timeout=10) for _ in range(n)]\n"
        "context = ssl.create_default_context(cafile=sys.argv[2])\n"
        "context.check_hostname = False\n"
        "start = time.time()\n"
        "try:\n"
        "    with socket.create_connection(('127.0.0.1', port), timeout=15) as raw:\n"
        "        with context.wrap_socket(raw) as tls:\n"
        "            tls.sendall(b'GET /api/v1/ping HTTP/1.1\\r\\nHost: 127.0.0.1:%d\\r\\n"
        "Connection: close\\r\\n\\r\\n' % port)\n"
        "            answer = tls.recv(65536)\n"
        "    print('ping', answer.split(b' ')[1].decode(), '%.3f' % (time.time() - start))\n"
        "except Exception as e:\n"
        "    print('ping failed', repr(e))\n"
        "still = 0\n"
        "for s in held:\n"
        "    s.setblocking(False)\n"
        "    try:\n"
        "        still += s.recv(1) != b''\n"
        "    except BlockingIOError:\n"
        "        still += 1\n"
        "    except OSError:\n"
        "        pass\n"
        "print('held', still)\n");
    struct Case {
        const char* name;
        int headroom; // descriptors beyond those open now; 0: the usual 1,024 in all
    };
    const Case cases[] = {{"at the usual 1,024 descriptors", 0}, {"descriptors run out before the cap", 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess flood;
        // Started before the limit is lowered, because a child process inherits its parent's
        // limits and the script needs over 1,000 sockets of its own.
        flood.start(QStringLiteral("python3"),
                    {QStringLiteral("-c"), script, QString::number(port), caFile, QStringLiteral("1000")});
        ASSERT_TRUE(flood.waitForStarted(10000));
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // Starts from a copy so the hard limit stays as it was; a process may raise its soft limit
        // back up to an unchanged hard limit.
        rlimit low = saved;
        const int openNow = int(
            QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
        // A headroom of 120 with 40 descriptors counted gives a limit of 160; a headroom of 0
        // gives 1,024 whatever is open.
        low.rlim_cur = c.headroom ? rlim_t(openNow + c.headroom) : rlim_t(1024);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        // The result is not asserted here, so the limit is restored even after a timeout. The
        // process state is looked at afterwards instead.
        waitUntil([&] { return flood.state() == QProcess::NotRunning; }, 60000);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        if (flood.state() != QProcess::NotRunning) {
            flood.kill();
            flood.waitForFinished();
        }
        const QString out = QString::fromUtf8(flood.readAllStandardOutput());
        std::printf("%s: %s", c.name, qPrintable(out));
        // The script prints its ping line first, so the prefix covers both that the ping was
        // answered and its status.
        EXPECT_TRUE(out.startsWith(QStringLiteral("ping 200")))
            << out.toStdString() << flood.readAllStandardError().toStdString();
    }
    // Served as before once the flood has gone.
    EXPECT_EQ(HttpAnswer::parse(curl(QStringLiteral("/api/v1/ping")).out).status, 200);
}

TEST_F(WebApiServerTest, PortSearchAndTheSwitch) {
    // 1 and 2 held: the third port.
    std::vector<std::unique_ptr<QTcpServer>> held;
    // Takes base and base + 1 on all addresses, so a search that starts at base has to settle on
    // base + 2.
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(held.back()->listen(QHostAddress::Any, quint16(base + i)));
    }
    EXPECT_EQ(switchOn(), base + 2);
    EXPECT_EQ(countLogLines(QStringLiteral("[WebApi] Running at %1").arg(base + 2)), 1);
    switchOff();
    EXPECT_EQ(api->servingPort(), 0);

    // All five held: no server, no port line; off and on tries again.
    for (int i = 2; i < 5; ++i) {
        held.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(held.back()->listen(QHostAddress::Any, quint16(base + i)));
    }
    // Earlier starts have already written such lines, so the check is that the number does not
    // grow.
    const int runningLines = countLogLines(QStringLiteral("[WebApi] Running at "));
    EXPECT_EQ(switchOn(), 0);
    EXPECT_EQ(countLogLines(QStringLiteral("[WebApi] Running at ")), runningLines);
    // The failed start leaves the switch on, so it has to go off before on can trigger another
    // search. Clearing held frees all five ports, which is why the next start gets base again.
    switchOff();
    held.clear();
    EXPECT_EQ(switchOn(), base);

    // Quick toggles leave one server.
    for (int i = 0; i < 3; ++i) {
        switchOff();
        // Sets the preference directly and moves on, so the next switchOff can arrive while a
        // start is still under way.
        preferences->setValue(std::optional<bool>(true), &DevicePreference::Payload::_citationForWord);
    }
    // Read after the last toggle, so the wait asks for a further search as well as a port; a port
    // alone might belong to an earlier round.
    const int before = searches;
    EXPECT_TRUE(waitUntil([&] { return searches > before && api->servingPort() != 0; }, 60000));
    // Gives a surplus server time to appear before the sockets are counted.
    spin(300);
    const auto ss = runTool(QStringLiteral("ss"), {QStringLiteral("-ltnH")});
    // Counts the listeners among the five candidate ports. The space after the port in the search
    // text keeps a longer number from matching, as 5000 would otherwise be found in 50001.
    int listening = 0;
    for (int i = 0; i < 5; ++i)
        if (ss.out.contains(QStringLiteral("127.0.0.1:%1 ").arg(base + i).toUtf8()))
            ++listening;
    EXPECT_EQ(listening, 1) << ss.out.toStdString();
}

TEST_F(WebApiServerTest, WebSocketPushes) {
    ASSERT_GT(switchOn(), 0);
    // Three open sockets with different histories: one registers properly, one sends its Connect
    // in two forms that must not count, and one sends nothing. Only the first may receive events.
    WsClient registered(quint16(port), caFile);
    WsClient wrongForms(quint16(port), caFile);
    WsClient silent(quint16(port), caFile);
    ASSERT_TRUE(registered.waitOpen()) << registered.stderrText().toStdString();
    ASSERT_TRUE(wrongForms.waitOpen());
    ASSERT_TRUE(silent.waitOpen());
    ASSERT_TRUE(registered.command(QStringLiteral("connect ") + clientA));
    ASSERT_TRUE(wrongForms.command(QStringLiteral("text-connect 11111111-2222-3333-4444-555555555555")));
    ASSERT_TRUE(wrongForms.command(QStringLiteral("uuid-connect 11111111-2222-3333-4444-555555555555")));
    // Three sockets are open but one is registered, so the count follows accepted Connects, not
    // connections.
    ASSERT_TRUE(waitUntil([&] { return api->controller()->connectedClientCount() == 1; }));

    // An edit and a deletion in one batch: one update.
    write(thesis, [](docdb::Database& db) {
        // item-2 is created and deleted within the batch, so it must show up under deletion alone,
        // leaving item-1 as the one entry in itemsJSON.
        db.save(record(QStringLiteral("item-1"), QStringLiteral("I"), QStringLiteral("Edited")));
        db.save(record(QStringLiteral("item-2"), QStringLiteral("I")));
        apDelete(db, db.readDocument(QStringLiteral("item-2")));
    });
    const QString update = QStringLiteral("V1.Server.ItemUpdate");
    ASSERT_TRUE(waitUntil([&] { return !registered.messages(update).isEmpty(); }));
    // Notes alone give nothing.
    write(thesis,
          [](docdb::Database& db) { db.save(record(QStringLiteral("note-2"), QStringLiteral("N"))); });
    // That nothing more is sent can only be seen by letting time pass; the count below must still
    // be 1 after the note was saved.
    spin(1500);
    const auto updates = registered.messages(update);
    ASSERT_EQ(updates.size(), 1);
    const QJsonObject doc = updates.front().value(QStringLiteral("doc")).toObject();
    // Checks the field order too. It comes from a separate keys list because QJsonObject sorts its
    // own keys and would lose the order on the wire.
    EXPECT_EQ(updates.front().value(QStringLiteral("keys")).toArray().toVariantList(),
              (QVariantList{"type", "libraryUuid", "itemsJSON", "deletion"}));
    EXPECT_EQ(doc.value(QStringLiteral("libraryUuid")).toString(), uuid);
    // itemsJSON is a string holding JSON inside the message, so it needs a second parse.
    const auto items =
        QJsonDocument::fromJson(doc.value(QStringLiteral("itemsJSON")).toString().toUtf8()).array();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Edited"));
    EXPECT_EQ(doc.value(QStringLiteral("deletion")).toArray().toVariantList(), (QVariantList{"item-2"}));

    // Restarted three times: every event still arrives once.
    for (int i = 0; i < 3; ++i) {
        // With the first start this makes four in all. If a start left its subscriptions behind,
        // one event could arrive several times.
        switchOff();
        ASSERT_GT(switchOn(), 0);
    }
    // The earlier sockets belonged to a server that has been switched off, so a new client
    // registers with the current one.
    WsClient client(quint16(port), caFile);
    ASSERT_TRUE(client.waitOpen());
    ASSERT_TRUE(client.command(QStringLiteral("connect ") + clientA));
    ASSERT_TRUE(waitUntil([&] { return api->controller()->connectedClientCount() == 1; }));
    const QString availability = QStringLiteral("V1.Server.LibraryAvailabilityChange");
    LibraryDocument* small = open(createLibrary(QStringLiteral("Small.lvlib")));
    ASSERT_TRUE(small);
    // Opening a library must announce one availability change and closing it another, hence 1 here
    // and 2 after the close.
    ASSERT_TRUE(waitUntil([&] { return client.messages(availability).size() == 1; }));
    small->close();
    ASSERT_TRUE(waitUntil([&] { return client.messages(availability).size() == 2; }));
    const QString source = QStringLiteral("/usr/share/citation-style-language/styles/apa.csl");
    // The style comes from the system's installed CSL styles; on a machine without that file the
    // test fails rather than being skipped.
    ASSERT_TRUE(QFile::exists(source));
    // The catalogue is the process's: its custom folder may be an earlier test's.
    ASSERT_TRUE(QDir().mkpath(CSLManager::shared().customStyleInstallURL()));
    CSLManager::shared().addStyle(source);
    const QString styleChange = QStringLiteral("V1.Server.CiteStyleChange");
    ASSERT_TRUE(waitUntil([&] { return client.messages(styleChange).size() == 1; }));
    // The waits above end at the first match, so this pause lets duplicates arrive before the
    // exact counts are checked.
    spin(1000);
    EXPECT_EQ(client.messages(availability).size(), 2);
    EXPECT_EQ(client.messages(styleChange).size(), 1);

    // One client id on two sockets: only the later receives.
    WsClient later(quint16(port), caFile);
    ASSERT_TRUE(later.waitOpen());
    // Registers the same id on a second socket. The first socket stays open, and its count must
    // still be 2 after the next library opens.
    ASSERT_TRUE(later.command(QStringLiteral("connect ") + clientA));
    spin(300);
    LibraryDocument* again = open(dir.filePath(QStringLiteral("Small.lvlib")));
    ASSERT_TRUE(again);
    ASSERT_TRUE(waitUntil([&] { return later.messages(availability).size() == 1; }));
    spin(500);
    EXPECT_EQ(client.messages(availability).size(), 2);
    // These two sockets were opened before the restarts, so this covers the item update pushed
    // then; neither may have received any kind of message.
    EXPECT_TRUE(silent.events(QStringLiteral("message")).isEmpty());
    EXPECT_TRUE(wrongForms.events(QStringLiteral("message")).isEmpty());

    // Switching off closes with 1001.
    QElapsedTimer timer;
    timer.start();
    switchOff();
    EXPECT_LT(timer.elapsed(), 2500);
    ASSERT_TRUE(waitUntil([&] { return !later.events(QStringLiteral("closed")).isEmpty(); }));
    // 1001 is the WebSocket "going away" close code, which lets a client tell a stopping server
    // from a broken connection.
    EXPECT_EQ(later.events(QStringLiteral("closed")).front().value(QStringLiteral("code")).toInt(), 1001);
}

// 20,000 client ids from one socket once made each broadcast arrive 20,000 times.
TEST_F(WebApiServerTest, OneSocketIsOneClientWhateverIdsItSends) {
    ASSERT_GT(switchOn(), 0);
    WsClient flood(quint16(port), caFile);
    ASSERT_TRUE(flood.waitOpen()) << flood.stderrText().toStdString();
    // Together with the next command this makes 20,001 Connects on one socket, yet the client
    // count must settle at 1.
    ASSERT_TRUE(flood.command(QStringLiteral("connect-many 20000")));
    ASSERT_TRUE(flood.command(QStringLiteral("connect ") + clientA));
    ASSERT_TRUE(waitUntil([&] { return api->controller()->connectedClientCount() == 1; }));
    const QString availability = QStringLiteral("V1.Server.LibraryAvailabilityChange");
    LibraryDocument* small = open(createLibrary(QStringLiteral("Small.lvlib")));
    ASSERT_TRUE(small);
    ASSERT_TRUE(waitUntil([&] { return !flood.messages(availability).isEmpty(); }));
    spin(500);
    // Taken after the pause, so repeated copies of the broadcast are counted and not just the
    // first.
    const auto received = flood.messages(availability).size();
    std::printf("broadcasts to one socket after 20,001 Connects: %lld\n", static_cast<long long>(received));
    EXPECT_EQ(received, 1);
    EXPECT_EQ(api->controller()->connectedClientCount(), 1u);
}

TEST_F(WebApiServerTest, AClientThatNeverAnswersDoesNotHoldTheQuit) {
    ASSERT_GT(switchOn(), 0);
    // The mode and the id are given at launch, so this client registers without a command being
    // sent to it.
    WsClient mute(quint16(port), caFile, {QStringLiteral("mute"), clientA});
    ASSERT_TRUE(mute.waitOpen()) << mute.stderrText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return api->controller()->connectedClientCount() == 1; }));
    QElapsedTimer timer;
    timer.start();
    // Called directly rather than through switchOff; the timer measures how long this call itself
    // blocks.
    api->shutdown();
    // The cap is 2 s; the margin is for a loaded machine, not for the cap.
    EXPECT_LT(timer.elapsed(), 8000);
    // Giving up on the silent client is logged as a failed shutdown, once, and the port must still
    // be 0 afterwards.
    EXPECT_EQ(countLogLines(QStringLiteral("[WebApi] Failed to shutdown api controller: ")), 1);
    EXPECT_EQ(api->servingPort(), 0);
}

TEST_F(WebApiServerTest, TrustCheckPublishesOnlyATrustedCertificate) {
    // No bundle holds the new authority: untrusted, which is no failure to log.
    EXPECT_TRUE(waitUntil([&] { return !api->isCheckingCA(); }));
    EXPECT_EQ(countLogLines(QStringLiteral("[WebApi] Failed to check CA: ")), 0);
    EXPECT_FALSE(api->isServerCATrusted().value());

    // This test never calls switchOn, so it writes the authority itself before caFile is used.
    writeCA();
    const QByteArray saved = qgetenv("SSL_CERT_FILE");
    // OpenSSL takes its default CA file from this variable, so the new authority now counts as
    // trusted for this process.
    qputenv("SSL_CERT_FILE", caFile.toUtf8());
    // The first check has already finished with the old environment, so a new one must be
    // requested.
    api->checkCATrust();
    // The variable may be restored only after this wait, since the check could otherwise run
    // against the old bundle.
    EXPECT_TRUE(waitUntil([&] { return api->isServerCATrusted().value(); }));
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing, so isNull restores either state exactly.
    if (saved.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", saved);
}

} // namespace
} // namespace lv::test

// The pieces without a server: BSON messages, JSON bodies, the TLS material
// and the trust check.
#include "app/webapi/JSONResponse.h"
#include "app/webapi/WSMessage.h"
#include "app/webapi/WebServer.h"
#include "app/webapi/WebServerLog.h"
#include "app/webapi/tests/WebApiTestSupport.h"
#include "cmake/support/ReadFaults.h"

#include <bson/bson.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace lv::test {
namespace {

// Takes ownership of doc: the bytes are copied out before bson_destroy() frees it, so a caller can
// pass the result of BCON_NEW directly and has nothing left to release.
QByteArray bsonBytes(bson_t* doc) {
    QByteArray out(reinterpret_cast<const char*>(bson_get_data(doc)), static_cast<qsizetype>(doc->len));
    bson_destroy(doc);
    return out;
}

const char* const clientId = "5C7F1E9A-3B2D-4F60-9A1B-2C3D4E5F6A7B";

// Starts from a valid message and varies its form row by row, so the row's name in a failure tells
// which rule was broken. The documents are built with libbson itself, independently of the code
// under test.
TEST(WSMessageTest, ClientMessagesDecodeOnlyInTheirOwnForm) {
    const uint8_t empty[5] = {5, 0, 0, 0, 0};
    const uint8_t uuidBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        const char* name;
        std::function<QByteArray()> make;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"valid, upper-case id",
         [&] {
             return bsonBytes(BCON_NEW("client", BCON_UTF8(clientId), "type", BCON_UTF8("V1.Client.Connect"),
                                       "data", BCON_BIN(BSON_SUBTYPE_BINARY, empty, 5)));
         },
         true},
        {"keys in another order, lower-case id",
         [&] {
             // Two freedoms are covered at once: fields are found by key and not by position, and
             // data may have another binary subtype than in the first row.
             return bsonBytes(BCON_NEW("data", BCON_BIN(BSON_SUBTYPE_USER, empty, 5), "type", BCON_UTF8("X"),
                                       "client", BCON_UTF8("5c7f1e9a-3b2d-4f60-9a1b-2c3d4e5f6a7b")));
         },
         true},
        {"data missing",
         [&] {
             return bsonBytes(
                 BCON_NEW("client", BCON_UTF8(clientId), "type", BCON_UTF8("V1.Client.Connect")));
         },
         false},
        {"client as a binary UUID",
         [&] {
             // The same kind of value in BSON's own UUID form is refused; client has to be text.
             return bsonBytes(BCON_NEW("client", BCON_BIN(BSON_SUBTYPE_UUID, uuidBytes, 16), "type",
                                       BCON_UTF8("V1.Client.Connect"), "data",
                                       BCON_BIN(BSON_SUBTYPE_BINARY, empty, 5)));
         },
         false},
        {"client not UUID text",
         [&] {
             // QUuid::fromString() accepts braces around the text, so this row fails if the
             // decoder relies on that parse alone.
             return bsonBytes(BCON_NEW("client", BCON_UTF8("{5c7f1e9a-3b2d-4f60-9a1b-2c3d4e5f6a7b}"), "type",
                                       BCON_UTF8("V1.Client.Connect"), "data",
                                       BCON_BIN(BSON_SUBTYPE_BINARY, empty, 5)));
         },
         false},
        {"type not a string",
         [&] {
             return bsonBytes(BCON_NEW("client", BCON_UTF8(clientId), "type", BCON_INT32(1), "data",
                                       BCON_BIN(BSON_SUBTYPE_BINARY, empty, 5)));
         },
         false},
    };
    for (const auto& c : cases) {
        const auto decoded = WSClientMessage::decode(c.make());
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
    }
    const auto valid = WSClientMessage::decode(cases[0].make());
    ASSERT_TRUE(valid);
    // Compared as QUuid values, so the upper-case letters of clientId make no difference.
    EXPECT_EQ(valid->client, QUuid::fromString(QString::fromLatin1(clientId)));
    EXPECT_EQ(valid->type, WSClientMessage::connectType);

    // Bytes that are no document, or whose inner length lies.
    EXPECT_FALSE(WSClientMessage::decode(QByteArray("not bson at all")));
    QByteArray truncated = cases[0].make();
    truncated[10] = char(0x7f);
    EXPECT_FALSE(WSClientMessage::decode(truncated));
}

// Encodes messages and reads them back with libbson's iterators, which visit the fields in the
// order they have in the bytes. A change of field order therefore fails here even when the content
// is the same.
TEST(WSMessageTest, ServerMessagesKeepTheirFieldOrderAndArrayKeys) {
    QString error;
    const auto bytes = encodeServerMessage(
        WSServerMessage::V1::ItemUpdate{QStringLiteral("lib-1"),
                                        QStringLiteral("[{\"a\":1}]"),
                                        {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}},
        &error);
    ASSERT_TRUE(bytes) << error.toStdString();
    bson_t doc;
    // The static document only borrows the buffer, so bytes has to outlive doc and there is
    // nothing to destroy.
    ASSERT_TRUE(
        bson_init_static(&doc, reinterpret_cast<const uint8_t*>(bytes->constData()), size_t(bytes->size())));
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, &doc));
    QStringList keys;
    QStringList arrayKeys, arrayValues;
    while (bson_iter_next(&it)) {
        keys << QString::fromUtf8(bson_iter_key(&it));
        // A BSON array is stored as a document whose keys are the decimal indexes, which is why
        // the child iterator yields keys as well as values. Three deletions must give the keys 0,
        // 1 and 2.
        if (BSON_ITER_HOLDS_ARRAY(&it)) {
            bson_iter_t child;
            ASSERT_TRUE(bson_iter_recurse(&it, &child));
            while (bson_iter_next(&child)) {
                arrayKeys << QString::fromUtf8(bson_iter_key(&child));
                arrayValues << QString::fromUtf8(bson_iter_utf8(&child, nullptr));
            }
        }
    }
    EXPECT_EQ(keys, (QStringList{"type", "libraryUuid", "itemsJSON", "deletion"}));
    EXPECT_EQ(arrayKeys, (QStringList{"0", "1", "2"}));
    EXPECT_EQ(arrayValues, (QStringList{"x", "y", "z"}));

    // These two messages, made with default values, must carry a single key.
    for (const EncodableServerMessage& message :
         {EncodableServerMessage(WSServerMessage::V1::LibraryAvailabilityChange{}),
          EncodableServerMessage(WSServerMessage::V1::CiteStyleChange{})}) {
        const auto one = encodeServerMessage(message, &error);
        ASSERT_TRUE(one);
        bson_t d;
        ASSERT_TRUE(
            bson_init_static(&d, reinterpret_cast<const uint8_t*>(one->constData()), size_t(one->size())));
        EXPECT_EQ(bson_count_keys(&d), 1u);
    }
}

// Covers both outcomes of a conversion: a payload in compact form, and no payload, for which
// makeResponse() still has to give a complete answer.
TEST(JSONResponseTest, CompactWithEscapedSlashesOrTheFixedFailure) {
    const JSONResponse ok(docdb::Dictionary{{QStringLiteral("url"), QStringLiteral("https://a.b/c")}});
    ASSERT_TRUE(ok.payload());
    // Each slash of the value is written with a backslash before it, and there is no space after
    // the colon. The comparison is on exact bytes, so a change of JSON writer shows up here.
    EXPECT_EQ(*ok.payload(), QByteArray(R"({"url":"https:\/\/a.b\/c"})"));
    EXPECT_EQ(*JSONResponse(docdb::Array()).payload(), QByteArray("[]"));

    // JSON has no form for NaN, so this dictionary cannot be converted and payload() stays empty.
    const JSONResponse bad(docdb::Dictionary{{QStringLiteral("n"), std::nan("")}});
    EXPECT_FALSE(bad.payload());
    // std::get throws if the variant holds a WebAbort, so this line also checks that the failure
    // is answered by a ready response and not raised as an abort for the error middleware.
    const auto response = std::get<WebResponse>(bad.makeResponse());
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.contentType, QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(response.body, QByteArray(R"({"error":true,"reason":"Failed to convert response data"})"));
}

// Logs one message per level, then looks each up among the captured records. The logger keeps its
// default logLevel of info.
TEST(WebServerLogTest, LevelsMapOntoTheApplicationLog) {
    app();
    logLines();
    const WebServerLog log(QStringLiteral("lbl"));
    using spdlog::level::level_enum;
    struct Case {
        WebServerLog::Level level;
        const char* message;
        std::optional<level_enum> written; // none: dropped
    };
    const std::vector<Case> cases = {
        {WebServerLog::Level::trace, "m-trace", std::nullopt},
        {WebServerLog::Level::debug, "m-debug", std::nullopt},
        {WebServerLog::Level::info, "m-info", level_enum::info},
        {WebServerLog::Level::notice, "m-notice", level_enum::info},
        {WebServerLog::Level::warning, "m-warning", level_enum::warn},
        {WebServerLog::Level::error, "m-error", level_enum::err},
        {WebServerLog::Level::critical, "m-critical", level_enum::err},
    };
    for (const auto& c : cases)
        log.log(c.level, QString::fromLatin1(c.message));
    // Flushed between writing and reading back, so that a line not found below counts as dropped.
    AppLog::flush();
    for (const auto& c : cases) {
        // Stays empty when no record matches, which is exactly what the trace and debug rows
        // expect. The whole text is compared, so a wrong prefix counts as not found too.
        std::optional<level_enum> found;
        const std::string want = std::string("[lbl] ") + c.message;
        for (const auto& record : logLines()->last_raw())
            if (std::string_view(record.payload.data(), record.payload.size()) == want)
                found = record.level;
        EXPECT_EQ(found, c.written) << c.message;
    }
}

// The request log's line: method and path at info, invalid UTF-8 in the path
// written as replacement characters.
TEST(WebServerLogTest, RequestLinesAreInfoWithMethodAndPath) {
    app();
    logLines();
    const WebServerLog log(QStringLiteral("req"));
    // The first path is plain ASCII and takes the direct append in logRequest(). The other two go
    // through QString: valid UTF-8 comes back unchanged, while the lone byte 0xff becomes U+FFFD,
    // which is EF BF BD in UTF-8.
    const std::pair<std::string_view, std::string> cases[] = {
        {"/api/v1/ping", "[req] GET /api/v1/ping"},
        {"/api/v1/caf\xc3\xa9", "[req] GET /api/v1/caf\xc3\xa9"},
        {"/api/v1/bad\xff", "[req] GET /api/v1/bad\xef\xbf\xbd"},
    };
    for (const auto& [path, want] : cases)
        log.logRequest("GET", path);
    AppLog::flush();
    for (const auto& [path, want] : cases) {
        // Remains false when the line is absent and becomes false when it has another level than
        // info, so one check covers both.
        bool found = false;
        for (const auto& record : logLines()->last_raw())
            if (std::string_view(record.payload.data(), record.payload.size()) == want)
                found = record.level == spdlog::level::info;
        EXPECT_TRUE(found) << want;
    }
}

// Gives each test its own temporary folder, with the certificate material in a WebApi folder below
// it. The first prepare() of a test therefore starts with nothing on disk, and later calls in the
// same test meet what earlier ones left.
class CertificatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        logLines();
    }
    QString file(const QString& name) const {
        return QDir(dir.path()).filePath(QStringLiteral("WebApi/") + name);
    }
    // A server with this install's certificate; set *error when it cannot.
    std::unique_ptr<WebServer> tlsServer(const QString& label, WebServer::Limits limits, QString* error) {
        // The material comes from the same folder that file() points into, so a server made here
        // uses what an earlier prepare() in the test left there.
        const auto material =
            WebApiCertificates(QDir(dir.path()).filePath(QStringLiteral("WebApi"))).prepare(error);
        if (!material)
            return nullptr;
        // The server is returned with TLS set but not yet serving; the caller adds its routes and
        // then calls serve(). If setTLS() refuses the material, the server is destroyed on the way
        // out.
        auto server = std::make_unique<WebServer>(std::make_shared<WebServerLog>(label), limits);
        if (!server->setTLS(material->chainPEM, material->keyPEM, error))
            return nullptr;
        return server;
    }
    // Gives the permission bits alone, or -1 when the path cannot be examined, so a missing file
    // never equals an expected mode. stat() follows links: for a link these are the bits of its
    // target.
    static int mode(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
    // A file that cannot be opened reads as empty, the same as a file with no content.
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

// Runs through the life of one folder: made, reused, a lost server key, a damaged authority. Each
// stage works on the files the previous one left, and first stays the reference throughout, so the
// order of the stages matters.
TEST_F(CertificatesTest, MaterialIsPrivateKeptAndMadeAgainWhenMissing) {
    const WebApiCertificates certificates(QDir(dir.path()).filePath(QStringLiteral("WebApi")));
    QString error;
    const auto first = certificates.prepare(&error);
    ASSERT_TRUE(first) << error.toStdString();
    EXPECT_EQ(mode(certificates.folder()), 0700);
    EXPECT_EQ(mode(file(QStringLiteral("CA.key"))), 0600);
    EXPECT_EQ(mode(file(QStringLiteral("server.key"))), 0600);
    // CA.cer holds the authority in DER form, byte for byte what prepare() returns.
    EXPECT_EQ(read(file(QStringLiteral("CA.cer"))), first->authorityDER);

    // Kept across starts.
    const auto second = certificates.prepare(&error);
    ASSERT_TRUE(second);
    // An equal key shows that the files were loaded: a newly generated key would differ.
    EXPECT_EQ(second->keyPEM, first->keyPEM);
    EXPECT_EQ(second->authorityDER, first->authorityDER);

    // A missing server key: a new server certificate from the same authority.
    ASSERT_TRUE(QFile::remove(file(QStringLiteral("server.key"))));
    const auto third = certificates.prepare(&error);
    ASSERT_TRUE(third);
    // The new key shows that the server's part was made again, and the unchanged authority that
    // trust a user has already given to it still applies.
    EXPECT_NE(third->keyPEM, first->keyPEM);
    EXPECT_EQ(third->authorityDER, first->authorityDER);
    EXPECT_EQ(mode(file(QStringLiteral("server.key"))), 0600);

    // An unreadable authority is logged and replaced.
    const int before = countLogLines(QStringLiteral("[WebApi] Failed to parse cert"));
    {
        // The inner block closes the file, so the garbage is on disk before prepare() reads it.
        QFile f(file(QStringLiteral("CA.cer")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("garbage");
    }
    const auto fourth = certificates.prepare(&error);
    ASSERT_TRUE(fourth);
    EXPECT_NE(fourth->authorityDER, first->authorityDER);
    EXPECT_EQ(countLogLines(QStringLiteral("[WebApi] Failed to parse cert")), before + 1);
}

// The child of the next test: prepares the material in LV_WEBAPI_FOLDER while
// reads of the listed files fail.
TEST(CertificatesReadFaultChild, Prepare) {
    // An ordinary run of the test program reaches this test too; without the skip it would prepare
    // material in whatever folder the variable names.
    if (!test::isReadFaultChild())
        GTEST_SKIP() << "runs only as the child of the read-error tests";
    QString error;
    const auto material = WebApiCertificates(qEnvironmentVariable("LV_WEBAPI_FOLDER")).prepare(&error);
    // The printed line is how the outcome reaches the parent, which looks for the word PREPARED in
    // the output. A failure is printed as "no " and the reason, and nothing is asserted here.
    std::printf("PREPARED %s\n", material ? "yes" : qPrintable(QStringLiteral("no ") + error));
}

// A file of the material that is there but cannot be read is not made again:
// the user would have to trust a new authority. Nothing is written.
TEST_F(CertificatesTest, AFileThatFailsToReadFailsThePreparationAndIsKept) {
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("WebApi"));
    QString error;
    ASSERT_TRUE(WebApiCertificates(folder).prepare(&error)) << error.toStdString();
    const QStringList names{"CA.key", "CA.cer", "server.key", "server.pem"};
    // Takes a snapshot of all four files by name, so a single comparison detects a change to any
    // of them.
    const auto contents = [&] {
        QMap<QString, QByteArray> all;
        for (const QString& name : names)
            all.insert(name, read(file(name)));
        return all;
    };
    const auto before = contents();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The failing reads happen in a child process, so this process can still read the same
        // files to compare them. One file fails at a time, and SCOPED_TRACE adds its name to a
        // failure.
        const QByteArray out =
            test::runWithReadFaults(QStringLiteral("CertificatesReadFaultChild.Prepare"), {file(name)},
                                    {{QStringLiteral("LV_WEBAPI_FOLDER"), folder}});
        // The start of the reason is checked as well, since a preparation that failed for some
        // other cause would also print "no".
        EXPECT_TRUE(test::printedValue(out, "PREPARED").startsWith(QStringLiteral("no cannot read ")))
            << out.constData();
        EXPECT_EQ(contents(), before);
        // Equal contents would not reveal an additional file, such as a leftover from a write; the
        // count does.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), names.size());
    }
    // Readable again, the same material.
    const auto again = WebApiCertificates(folder).prepare(&error);
    ASSERT_TRUE(again);
    // The authority is compared with the snapshot from before the faults, so the failed attempts
    // cannot have replaced it.
    EXPECT_EQ(again->authorityDER, before.value("CA.cer"));
}

// Keys left open to others, or that are no file of ours, at start.
TEST_F(CertificatesTest, KeysFoundOpenAreMadePrivateOrReplaced) {
    const WebApiCertificates certificates(QDir(dir.path()).filePath(QStringLiteral("WebApi")));
    QString error;
    const auto first = certificates.prepare(&error);
    ASSERT_TRUE(first) << error.toStdString();
    for (const char* name : {"CA.key", "server.key"})
        ASSERT_TRUE(
            QFile::setPermissions(file(QString::fromLatin1(name)), QFile::ReadOwner | QFile::WriteOwner |
                                                                       QFile::ReadGroup | QFile::ReadOther));
    const auto second = certificates.prepare(&error);
    ASSERT_TRUE(second) << error.toStdString();
    EXPECT_EQ(mode(file(QStringLiteral("CA.key"))), 0600);
    EXPECT_EQ(mode(file(QStringLiteral("server.key"))), 0600);
    // Tightening the permissions must not cost the key: this is still the one from the first
    // preparation.
    EXPECT_EQ(second->keyPEM, first->keyPEM);

    // A link in the key's place, to a key file elsewhere: not followed, not used.
    const QString elsewhere = QDir(dir.path()).filePath(QStringLiteral("elsewhere.key"));
    // The link leads to the very key that was valid a moment ago. Code that followed it would load
    // that key and return it, so the different key checked below shows that the link was not used.
    ASSERT_TRUE(QFile::rename(file(QStringLiteral("server.key")), elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, file(QStringLiteral("server.key"))));
    ASSERT_TRUE(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const auto third = certificates.prepare(&error);
    ASSERT_TRUE(third) << error.toStdString();
    EXPECT_NE(third->keyPEM, first->keyPEM);
    // Needed beside the mode check, because mode() follows links and would report the bits of the
    // target.
    EXPECT_FALSE(QFileInfo(file(QStringLiteral("server.key"))).isSymLink());
    EXPECT_EQ(mode(file(QStringLiteral("server.key"))), 0600);
}

// Asks for trust twice with the same server certificate, changing only the bundle that
// SSL_CERT_FILE names. verifyTrust() gives a value when the certificate is not trusted and nullopt
// when it is.
TEST_F(CertificatesTest, TrustFollowsTheSystemStoreWithSSLCertFile) {
    const WebApiCertificates certificates(QDir(dir.path()).filePath(QStringLiteral("WebApi")));
    QString error;
    const auto material = certificates.prepare(&error);
    ASSERT_TRUE(material);

    const QByteArray saved = qgetenv("SSL_CERT_FILE");
    // The variable belongs to the whole process and would affect later tests. The guard also runs
    // when an ASSERT leaves the test early, and a null array means the variable was unset, so it
    // is unset again.
    const auto restore = qScopeGuard([&] {
        if (saved.isNull())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", saved);
    });
    // A bundle without our authority.
    const QString other = QDir(dir.path()).filePath(QStringLiteral("other.pem"));
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bundle holds a real authority, made in a separate folder, and is not an empty file.
        // The refusal then comes from the missing authority and not from a bundle without
        // certificates.
        f.write(QSslCertificate(WebApiCertificates(QDir(dir.path()).filePath(QStringLiteral("Other")))
                                    .prepare(&error)
                                    ->authorityDER,
                                QSsl::Der)
                    .toPem());
    }
    qputenv("SSL_CERT_FILE", other.toUtf8());
    EXPECT_TRUE(WebApiCertificates::verifyTrust(material->serverCertificateDER).has_value());

    const QString bundle = QDir(dir.path()).filePath(QStringLiteral("bundle.pem"));
    {
        QFile f(bundle);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // PEM certificates can simply be joined. This bundle is the previous one plus our
        // authority, so that one certificate accounts for the change of result.
        f.write(read(other) + QSslCertificate(material->authorityDER, QSsl::Der).toPem());
    }
    qputenv("SSL_CERT_FILE", bundle.toUtf8());
    EXPECT_EQ(WebApiCertificates::verifyTrust(material->serverCertificateDER), std::nullopt);
}

} // namespace
} // namespace lv::test

namespace lv::test {

// The time limits close a connection that never shakes hands, one that stops
// inside a request and one idle after its answer; a connection in use stays.
TEST_F(CertificatesTest, IdleAndHandshakeLimitsCloseConnections) {
    QString error;
    WebServer::Limits limits;
    // Long enough for a handshake on a loaded machine.
    limits.handshakeTimeout = std::chrono::seconds(5);
    // Has to be shorter than the busy phase below: eight rounds of one second make 8 seconds
    // against a limit of 5, so a connection whose idle time was not renewed would be closed within
    // the loop.
    limits.idleTimeout = std::chrono::seconds(5);
    const auto made = tlsServer(QStringLiteral("limits"), limits, &error);
    ASSERT_TRUE(made) << qPrintable(error);
    WebServer& server = *made;
    const std::uint16_t port = freePortBase();
    ASSERT_TRUE(server.serve(port, &error)) << qPrintable(error);

    // Connects over plain TCP and never starts TLS, so the handshake limit applies to it.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(silent.waitForConnected(10000));

    auto encrypted = [&](QSslSocket& socket) {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return socket.waitForEncrypted(20000);
    };
    // Completes the handshake but sends a request without the blank line that ends the headers, so
    // the server keeps waiting for the rest.
    QSslSocket partial;
    ASSERT_TRUE(encrypted(partial));
    partial.write(QStringLiteral("GET /api/v1/x HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n").arg(port).toLatin1());
    QSslSocket answered;
    ASSERT_TRUE(encrypted(answered));
    const QByteArray request =
        QStringLiteral("GET /api/v1/x HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(port).toLatin1();
    answered.write(request);
    ASSERT_TRUE(answered.waitForReadyRead(20000));
    // No route is registered on this server, so 404 is the expected answer. After it the
    // connection stays open with nothing to do, which is the third idle case.
    EXPECT_TRUE(answered.readAll().startsWith("HTTP/1.1 404"));
    QSslSocket busy;
    ASSERT_TRUE(encrypted(busy));

    // Requests a second apart keep the busy one open past the idle limit.
    QByteArray busyAnswers;
    for (int i = 0; i < 8; ++i) {
        busy.write(request);
        QElapsedTimer wait;
        wait.start();
        // Uses up the full second even when the answer comes at once, so the requests keep their
        // spacing. Reading in short waits also lets the socket notice a close by the server.
        while (wait.elapsed() < 1000)
            if (busy.waitForReadyRead(100))
                busyAnswers += busy.readAll();
    }
    EXPECT_EQ(busy.state(), QAbstractSocket::ConnectedState);
    // Counted over everything collected, since the bytes of one answer may be spread over several
    // reads.
    EXPECT_EQ(busyAnswers.count("HTTP/1.1 404"), 8);

    for (QAbstractSocket* socket :
         {static_cast<QAbstractSocket*>(&silent), static_cast<QAbstractSocket*>(&partial),
          static_cast<QAbstractSocket*>(&answered)}) {
        // A socket that has already noticed the close has nothing to wait for. For the others the
        // 30 seconds are an upper bound well above the 5-second limits.
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(30000);
        EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
    }
    server.shutdown();
}

} // namespace lv::test

namespace lv::test {

// The socket connected to the loopback port over TLS, the server's certificate unchecked.
static bool encryptedTo(QSslSocket& socket, std::uint16_t port) {
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return socket.waitForEncrypted(20000);
}

// A shutdown whose loop is still busy when it gives up waiting (a slow
// handler, a loaded machine) still lets the port go before it returns: the
// switch turned on again, or another program, may take it at once.
TEST_F(CertificatesTest, AShutdownLetsThePortGoEvenWhenItsLoopIsBusy) {
    QString error;
    WebServer::Limits limits;
    // With a single thread the slow handler occupies the whole event loop, so nothing else can run
    // on it during the shutdown.
    limits.threads = 1;
    const auto made = tlsServer(QStringLiteral("busy"), limits, &error);
    ASSERT_TRUE(made) << qPrintable(error);
    WebServer& server = *made;
    std::atomic<bool> handling{false};
    server.routes().get(QStringLiteral("/slow"), [&](const WebRequest&, WebResponder respond) {
        // Set before the sleep, so the test can start the shutdown knowing that the handler is
        // inside its three seconds.
        handling = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        respond(WebResponse{200, "application/json; charset=utf-8", "1"});
    });
    const std::uint16_t port = freePortBase();
    ASSERT_TRUE(server.serve(port, &error)) << qPrintable(error);
    QSslSocket socket;
    ASSERT_TRUE(encryptedTo(socket, port));
    socket.write(QStringLiteral("GET /slow HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(port).toLatin1());
    ASSERT_TRUE(socket.flush());
    ASSERT_TRUE(waitUntil([&] { return handling.load(); }, 20000));
    server.shutdown();
    // Tries to listen once, without a retry, so the port has to be free at the moment shutdown()
    // returns.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::Any, port)) << again.errorString().toStdString();
}

// A route's answer is written once, whether it comes during the handler, from
// another thread while the handler runs or after it returned, and whatever the
// handler does after answering; a keep-alive connection reads nothing more.
TEST_F(CertificatesTest, EachRequestGetsItsFirstAnswerOnce) {
    QString error;
    const auto made = tlsServer(QStringLiteral("answers"), WebServer::Limits{}, &error);
    ASSERT_TRUE(made) << qPrintable(error);
    WebServer& server = *made;
    auto ok = [](const char* body) { return WebResponse{200, "application/json; charset=utf-8", body}; };
    std::vector<std::thread> late;
    // Does two jobs: it guards the vector of threads, and it holds back the late answer until the
    // handler's lock is released.
    std::mutex lateMutex;
    WebRoutes& routes = server.routes();
    routes.get(QStringLiteral("/inline"), [&](const WebRequest&, WebResponder respond) { respond(ok("1")); });
    routes.get(QStringLiteral("/other-thread-during"), [&](const WebRequest&, WebResponder respond) {
        // Joining inside the handler makes sure that the answer comes from another thread while
        // the handler is still running.
        std::thread([&, respond] { respond(ok("2")); }).join();
    });
    routes.get(QStringLiteral("/other-thread-after"), [&](const WebRequest&, WebResponder respond) {
        std::lock_guard lock(lateMutex);
        late.emplace_back([&, respond] {
            std::lock_guard wait(lateMutex); // the handler has returned by now
            respond(ok("3"));
        });
    });
    // The second call must have no effect: the client may see only the 200 with body 4, and no
    // trace of the 409.
    routes.get(QStringLiteral("/twice"), [&](const WebRequest&, WebResponder respond) {
        respond(ok("4"));
        respond(WebAbort{409, {}});
    });
    // The answer is already given when the exception leaves the handler, so it must not lead to an
    // additional 500.
    routes.get(QStringLiteral("/throw-after"), [&](const WebRequest&, WebResponder respond) {
        respond(ok("5"));
        throw std::runtime_error("after");
    });
    // Here nothing has been answered, so the exception itself has to become the answer: a 500 with
    // a general reason that does not contain the exception's text "before".
    routes.get(QStringLiteral("/throw"),
               [&](const WebRequest&, WebResponder) { throw std::runtime_error("before"); });
    const std::uint16_t port = freePortBase();
    ASSERT_TRUE(server.serve(port, &error)) << qPrintable(error);

    QSslSocket socket;
    ASSERT_TRUE(encryptedTo(socket, port));
    // One answer: its status line and body, read by its Content-Length.
    QByteArray pending;
    // Sends one request and takes exactly one answer out of pending. Bytes beyond it stay there
    // for the caller to check. After 30 seconds without a complete answer it returns two empty
    // arrays, which match no expected row.
    auto exchange = [&](const QString& path) -> std::pair<QByteArray, QByteArray> {
        socket.write(
            QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\n\r\n").arg(path).arg(port).toLatin1());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end >= 0) {
                const auto length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"),
                                                       QRegularExpression::CaseInsensitiveOption)
                                        .match(QString::fromLatin1(pending.left(end)));
                // Without a Content-Length header the body counts as empty.
                const qsizetype size = length.hasMatch() ? length.captured(1).toLongLong() : 0;
                // end is where the blank line starts and 4 is its length. With a body of one byte
                // the answer is complete at end + 5 bytes; until then the loop goes on reading.
                if (pending.size() >= end + 4 + size) {
                    const QByteArray status = pending.left(pending.indexOf("\r\n"));
                    const QByteArray body = pending.mid(end + 4, size);
                    pending.remove(0, end + 4 + size);
                    return {status, body};
                }
            }
            if (socket.waitForReadyRead(100))
                pending += socket.readAll();
        }
        return {};
    };
    // The last row repeats the first, to show that the connection still works after the 500.
    const std::vector<std::tuple<QString, QByteArray, QByteArray>> cases = {
        {"/inline", "HTTP/1.1 200 OK", "1"},
        {"/other-thread-during", "HTTP/1.1 200 OK", "2"},
        {"/other-thread-after", "HTTP/1.1 200 OK", "3"},
        {"/twice", "HTTP/1.1 200 OK", "4"},
        {"/throw-after", "HTTP/1.1 200 OK", "5"},
        {"/throw", "HTTP/1.1 500 Internal Server Error",
         R"({"error":true,"reason":"Something went wrong."})"},
        {"/inline", "HTTP/1.1 200 OK", "1"},
    };
    for (const auto& [path, status, body] : cases) {
        const auto [gotStatus, gotBody] = exchange(path);
        EXPECT_EQ(gotStatus.toStdString(), status.toStdString()) << path.toStdString();
        EXPECT_EQ(gotBody.toStdString(), body.toStdString()) << path.toStdString();
        // Catches a second answer that arrived together with the first. One that arrives later is
        // taken for the answer to the next request, whose status or body then does not match.
        EXPECT_TRUE(pending.isEmpty()) << path.toStdString() << ": " << pending.toStdString();
    }
    server.shutdown();
    // Once answer 3 has been received, its thread is past taking lateMutex, so joining it with the
    // mutex held does not block it.
    std::lock_guard lock(lateMutex);
    for (auto& thread : late)
        thread.join();
}

} // namespace lv::test

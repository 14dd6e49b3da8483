/*
 * Runs a web API inside the test process and drives it from outside with curl and a WebSocket
 * client script, turning what they print into results to check. SetUp prepares the preferences and
 * a base port; a test then calls makeApi and switchOn, which waits for the port search and writes
 * the PEM file. Only after that do curl and url have a port and an authority to work with. The
 * waits for clients and for the port search go through waitUntil, since the API needs the event
 * loop of the same process to answer.
 */
#pragma once

#include <QWidget>

#include "app/util/AppLog.h"
#include "app/util/CustomLogLineFormatter.h"
#include "app/util/DevicePreference.h"
#include "app/webapi/WebApi.h"
#include "app/webapi/WebApiCertificates.h"
#include "app/webapi/WebApiControllerV1.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/text/citation/CSLManager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include <random>

namespace lv::test {

// Every application log line, for the assertions on fixed log texts.
inline std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt>& logLines() {
    // The sink is made and attached on the first call, so lines logged before it are not in it. It
    // keeps the last 5000 lines; older ones drop out.
    static std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = [] {
        auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(5000);
        AppLog::shared()->addLogger(s, LogFlag::levelInfo);
        return s;
    }();
    return sink;
}

inline int countLogLines(const QString& text) {
    // Flushed first so that lines still queued in the log reach the sink before it is read.
    AppLog::flush();
    int n = 0;
    // Counts lines, not occurrences, and covers earlier tests of the same process too, so compare
    // a count from before with one from after.
    for (const auto& line : logLines()->last_formatted())
        if (QString::fromStdString(line).contains(text))
            ++n;
    return n;
}

struct ToolResult {
    // Stays -1 when the program did not start, crashed or was killed after the timeout.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end while the event loop keeps running (routes do
// their work on the main thread).
inline ToolResult runTool(const QString& program, const QStringList& args, int timeoutMS = 60000) {
    QProcess process;
    process.start(program, args);
    ToolResult result;
    if (!process.waitForStarted(10000))
        return result;
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMS);
    // After a timeout the program is killed, which makes the exit status a crash and the code -1;
    // what it printed until then is still collected.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A base port with the five ports from it free on 127.0.0.1 now, below the
// ports the system hands out to outgoing connections: one made by any other
// test in between could take a port of the five.
inline std::uint16_t freePortBase() {
    // Seeded anew in each process, so test processes running side by side try different ports.
    static std::mt19937 random(std::random_device{}());
    int handedOutFrom = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    // The file holds the lowest and highest port, so "32768 60999" gives 32768. When it can't be
    // read, or the lowest is 21000 or less, the default stays, which keeps the modulus below
    // positive.
    if (range.open(QIODevice::ReadOnly))
        if (const int low = range.readAll().simplified().split(' ').value(0).toInt(); low > 20000 + 1000)
            handedOutFrom = low;
    for (int attempt = 0; attempt < 200; ++attempt) {
        // With 32768 the remainder runs from 0 to 12762, so the base is at most 32762 and the
        // fifth port 32766, still below the system's range.
        const auto base = static_cast<std::uint16_t>(20000 + random() % unsigned(handedOutFrom - 5 - 20000));
        bool free = true;
        for (int i = 0; i < 5 && free; ++i) {
            // The probe closes at the end of each pass and gives its port back; nothing reserves
            // the five afterwards.
            QTcpServer probe;
            free = probe.listen(QHostAddress::Any, static_cast<quint16>(base + i));
        }
        if (free)
            return base;
    }
    // No free run of five in 200 tries; SetUp fails the test on this value.
    return 0;
}

// One WebSocket client process (ws_client.py) with its event lines.
class WsClient {
public:
    WsClient(std::uint16_t port, const QString& caFile, const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LV_CA_FILE"), caFile);
        process_.setProcessEnvironment(env);
        // Standard output is parsed line by line as JSON, so error text must not be mixed into it.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        const QString script =
            qEnvironmentVariable("LV_SOURCE_DIR") + QStringLiteral("/app/webapi/tests/ws_client.py");
        process_.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{script, QStringLiteral("wss://127.0.0.1:%1/api/v1/websocket").arg(port)} +
                           extra);
        process_.waitForStarted(10000);
    }
    ~WsClient() {
        // Closing its input tells the script that no more commands come. It has three seconds to
        // leave by itself before it is killed.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    void send(const QString& command) {
        process_.write((command + QLatin1Char('\n')).toUtf8());
        process_.waitForBytesWritten(5000);
    }
    // Sends and waits until the client has done it.
    bool command(const QString& line) {
        // Counted before sending, because an answer arriving before the count would be taken for
        // an old one and the wait would run out.
        const qsizetype before = events(QStringLiteral("done")).size();
        send(line);
        return waitUntil([&] { return events(QStringLiteral("done")).size() > before; });
    }

    // Returns all events of the kind since the start, not just new ones, after taking in whatever
    // output has arrived.
    QList<QJsonObject> events(const QString& kind) {
        read();
        QList<QJsonObject> out;
        for (const auto& e : events_)
            if (e.value(QStringLiteral("event")).toString() == kind)
                out << e;
        return out;
    }
    QList<QJsonObject> messages(const QString& type) {
        QList<QJsonObject> out;
        for (const auto& e : events(QStringLiteral("message")))
            if (e.value(QStringLiteral("doc")).toObject().value(QStringLiteral("type")).toString() == type)
                out << e;
        return out;
    }
    bool waitOpen() {
        return waitUntil([&] { return !events(QStringLiteral("open")).isEmpty(); });
    }
    QString stderrText() { return QString::fromUtf8(process_.readAllStandardError()); }

private:
    void read() {
        buffer_ += process_.readAllStandardOutput();
        qsizetype nl;
        // Output can arrive cut in the middle of a line, so the part after the last newline waits
        // in the buffer for the next read. Lines that aren't JSON objects are dropped.
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            const auto doc = QJsonDocument::fromJson(buffer_.left(nl));
            buffer_.remove(0, nl + 1);
            if (doc.isObject())
                events_ << doc.object();
        }
    }
    QProcess process_;
    QByteArray buffer_;
    QList<QJsonObject> events_;
};

// Two real libraries, a web API on free ports with its own preferences and
// key folder, and the authority as a PEM file for the clients.
class WebApiFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // Called for its effect: the sink has to be attached before the API logs anything.
        logLines();
        CSLManager::shared();
        preferences = std::make_unique<DevicePreference>(dir.filePath(QStringLiteral("deviceconf.json")), 0);
        base = freePortBase();
        ASSERT_NE(base, 0);
    }
    void TearDown() override {
        // The API was given a raw pointer to the preferences and works in the library folder, so
        // it goes before both.
        api.reset();
        LibraryFixture::TearDown();
    }

    void makeApi() {
        WebApi::Options options;
        options.preferences = preferences.get();
        options.materialFolder = dir.filePath(QStringLiteral("WebApi"));
        options.firstPort = base;
        api = std::make_unique<WebApi>(options);
        port = 0;
        // The API is also the context object, so the connection ends with it. The search counter
        // isn't reset here; switchOn only looks for an increase.
        QObject::connect(api.get(), &WebApi::portSearchFinished, api.get(), [this](int p) {
            port = p;
            ++searches;
        });
    }

    // Turns the switch and waits for the port search it starts.
    int switchOn() {
        // Taken before the switch is turned, so a search that finishes at once is noticed too.
        const int before = searches;
        preferences->setValue(std::optional<bool>(true), &DevicePreference::Payload::_citationForWord);
        EXPECT_TRUE(waitUntil([&] { return searches > before; }, 60000));
        if (port)
            writeCA();
        return port;
    }
    void switchOff() {
        preferences->setValue(std::optional<bool>(false), &DevicePreference::Payload::_citationForWord);
    }

    // The API stores its authority as DER, while curl's --cacert reads PEM. A failed ASSERT leaves
    // only this function, not the caller.
    void writeCA() {
        QFile der(dir.filePath(QStringLiteral("WebApi/CA.cer")));
        ASSERT_TRUE(der.open(QIODevice::ReadOnly));
        const QSslCertificate cert(der.readAll(), QSsl::Der);
        caFile = dir.filePath(QStringLiteral("ca.pem"));
        QFile pem(caFile);
        ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
        pem.write(cert.toPem());
    }

    ToolResult curl(const QString& path, const QStringList& extra = {}) {
        // With -sS curl hides its progress but still reports errors, and -i puts the headers
        // before the body as HttpAnswer::parse expects.
        return runTool(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--cacert"),
                                                           caFile, QStringLiteral("-i")} +
                                                   extra + QStringList{url(path)});
    }
    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path);
    }

    std::unique_ptr<DevicePreference> preferences;
    std::unique_ptr<WebApi> api;
    std::uint16_t base = 0;
    int port = 0;
    int searches = 0;
    QString caFile;
};

// Status line and body of an answer curl printed with -i.
struct HttpAnswer {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    static HttpAnswer parse(const QByteArray& text) {
        HttpAnswer answer;
        // The first empty line ends the headers; without one the body stays empty. "HTTP/1.1 200
        // OK" gives status 200, and a missing number gives 0.
        const qsizetype split = text.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = text.left(split).split('\n');
        if (!lines.isEmpty())
            answer.status = lines.front().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Only the first colon separates, so values may contain more. Names are stored in
            // lower case, trimming removes the '\r' left by the split, and a repeated header keeps
            // its last value.
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                answer.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                      lines[i].mid(colon + 1).trimmed());
        }
        answer.body = split < 0 ? QByteArray() : text.mid(split + 4);
        return answer;
    }
};

} // namespace lv::test

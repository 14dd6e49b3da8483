#pragma once

// Running an import to its end on a real library, and the real files the
// imports read: PDFs with document information, zip archives written byte by
// byte (so that a test can make any damage it needs).

#include "lib/ops/FileImport.h"
#include "lib/ops/tests/AssetOpsFixture.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>

#include <zlib.h>

namespace lv::testing {

struct ImportRun {
    QList<ops::ImportProgress> events;
    std::optional<AnyError> failure;
    bool finished = false;

    const ops::ImportProgress& last() const { return events.last(); }
    QString failureText() const {
        if (!failure)
            return {};
        if (const auto* e = failure->as<LvDbError>())
            return e->description();
        return QStringLiteral("<other error>");
    }
};

inline ImportRun awaitImport(const ops::ImportPublisher& publisher) {
    struct Shared {
        std::mutex mutex;
        ImportRun run;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    auto subscription = publisher.sink(
        [shared](const reactive::Completion<AnyError>& completion) {
            std::lock_guard lock(shared->mutex);
            if (completion.isFailure())
                shared->run.failure = completion.error();
            else
                shared->run.finished = true;
            shared->done = true;
        },
        [shared](const ops::ImportProgress& progress) {
            std::lock_guard lock(shared->mutex);
            shared->run.events.append(progress);
        });
    dispatch::MainLoop::runUntil(
        [&] {
            std::lock_guard lock(shared->mutex);
            return shared->done;
        },
        std::chrono::seconds(180));
    // Module changes hop to the main queue; let their signals go out.
    pump(50ms);
    std::lock_guard lock(shared->mutex);
    return shared->run;
}

// A PDF string as UTF-16BE with its byte-order mark, in hex.
inline QByteArray pdfText(const QString& text) {
    QByteArray bytes("\xFE\xFF", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return "<" + bytes.toHex().toUpper() + ">";
}

// A one-page PDF; `info` holds document information entries (Title, Author,
// Subject, Keywords). No entries: no information dictionary at all.
inline QByteArray makePdf(const QMap<QByteArray, QString>& info) {
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    if (!info.isEmpty()) {
        QByteArray dict = "<<";
        for (auto it = info.begin(); it != info.end(); ++it)
            dict += " /" + it.key() + " " + pdfText(it.value());
        objects << dict + " >>";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R";
    if (!info.isEmpty())
        pdf += " /Info 4 0 R";
    pdf += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline quint32 crcOf(const QByteArray& data) {
    return quint32(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

inline QByteArray rawDeflate(const QByteArray& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// One entry of a hand-written zip archive: `stored` are the bytes as they lie
// in the archive; the declared size and CRC are whatever the test says.
struct RawZipEntry {
    QByteArray name;
    QByteArray stored;
    quint64 declaredSize = 0;
    quint32 crc = 0;
    quint16 method = 0;         // 0 stored, 8 deflated
    quint32 unixMode = 0100644; // the type bits say file, link, device ...

    static RawZipEntry file(const QByteArray& name, const QByteArray& data) {
        return {name, data, quint64(data.size()), crcOf(data), 0, 0100644};
    }
    static RawZipEntry deflated(const QByteArray& name, const QByteArray& data) {
        return {name, rawDeflate(data), quint64(data.size()), crcOf(data), 8, 0100644};
    }
};

inline QByteArray zipArchive(const QList<RawZipEntry>& entries) {
    const auto le16 = [](QByteArray& b, quint32 v) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    };
    const auto le32 = [&](QByteArray& b, quint32 v) {
        le16(b, v & 0xFFFF);
        le16(b, v >> 16);
    };
    const auto le64 = [&](QByteArray& b, quint64 v) {
        le32(b, quint32(v & 0xFFFFFFFF));
        le32(b, quint32(v >> 32));
    };
    QByteArray out;
    QByteArray central;
    for (const RawZipEntry& e : entries) {
        const bool big = e.declaredSize >= 0xFFFFFFFFull;
        QByteArray extra;
        if (big) {
            le16(extra, 1);
            le16(extra, 16);
            le64(extra, e.declaredSize);
            le64(extra, quint64(e.stored.size()));
        }
        const quint32 offset = quint32(out.size());
        const auto header = [&](QByteArray& b, bool isCentral) {
            le32(b, isCentral ? 0x02014b50 : 0x04034b50);
            if (isCentral)
                le16(b, (3 << 8) | 45); // made on Unix
            le16(b, big ? 45 : 20);
            le16(b, 1 << 11); // UTF-8 names
            le16(b, e.method);
            le16(b, 0);      // time
            le16(b, 0x5821); // date
            le32(b, e.crc);
            le32(b, big ? 0xFFFFFFFF : quint32(e.stored.size()));
            le32(b, big ? 0xFFFFFFFF : quint32(e.declaredSize));
            le16(b, quint32(e.name.size()));
            le16(b, quint32(extra.size()));
            if (isCentral) {
                le16(b, 0); // comment
                le16(b, 0); // disk
                le16(b, 0); // internal attributes
                le32(b, e.unixMode << 16);
                le32(b, offset);
            }
            b += e.name;
            b += extra;
        };
        header(out, false);
        out += e.stored;
        header(central, true);
    }
    const quint32 centralOffset = quint32(out.size());
    out += central;
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, quint32(entries.size()));
    le16(out, quint32(entries.size()));
    le32(out, quint32(central.size()));
    le32(out, centralOffset);
    le16(out, 0);
    return out;
}

// What `unzip -Z -v`/`unzip -lv` says about an archive.
inline QString unzipListing(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-lv"), path});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace lv::testing

/*
 * Makes small sound and movie files for tests, either byte by byte in memory or by running ffmpeg.
 * In the handmade formats a block's size stands before its data, so payloads are finished first
 * and then wrapped from the inside out by chunk (RIFF, little-endian) or box (QuickTime,
 * big-endian). Both handmade movies take their JPEG frames from aviFrame through jpegFrames and
 * differ only in the container. The writers report failure by returning false.
 */
#include "MediaFiles.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace lv::testing {

namespace {

// Lowest byte first: 0x01020304 becomes 04 03 02 01. be32 below gives the reverse.
void le32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}
void le16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}
void be32(QByteArray& out, quint32 v) {
    for (int i = 3; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// A RIFF chunk: id, little-endian size, data, a pad byte to an even length.
QByteArray chunk(const char* id, const QByteArray& data) {
    // Exactly four characters are taken, so a short id needs its padding space, as "fmt " has.
    QByteArray out(id, 4);
    // The size leaves out the header and the pad byte: 3 bytes of data are recorded as 3 but take
    // up 12 in the file.
    le32(out, quint32(data.size()));
    out += data;
    if (data.size() % 2)
        out.append('\0');
    return out;
}

// The list's type counts as data, so the recorded size is 4 more than the content.
QByteArray list(const char* type, const QByteArray& content) {
    return chunk("LIST", QByteArray(type, 4) + content);
}

// Builds an ID3v2.3 tag with a single APIC frame that holds the cover as PNG.
QByteArray id3WithCover(const QImage& cover) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "PNG");
    QByteArray apic;
    apic.append('\0'); // Latin-1 texts
    // Ten bytes for nine letters: the literal's closing zero ends the MIME type.
    apic += QByteArray("image/png", 10);
    apic.append(char(3)); // front cover
    apic.append('\0');    // no description
    apic += png;
    QByteArray frames("APIC", 4);
    // In version 2.3 a frame's size is a plain 32-bit number, unlike the tag's size below.
    be32(frames, quint32(apic.size()));
    frames += QByteArray(2, '\0');
    frames += apic;
    // The length is given because the zero bytes would otherwise end the string: version 3,
    // revision 0, no flags.
    QByteArray tag("ID3\x03\x00\x00", 6);
    // 300 becomes 00 00 02 2c, as 2 * 128 + 44 = 300. The tag's own 10-byte header isn't counted.
    const quint32 size = quint32(frames.size()); // sync-safe: 7 bits a byte
    for (int shift : {21, 14, 7, 0})
        tag.append(char((size >> shift) & 0x7f));
    return tag + frames;
}

void be16(QByteArray& out, quint16 v) {
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

// An ISO base media box: big-endian size, type, data.
QByteArray box(const char* type, const QByteArray& data) {
    // Unlike a RIFF chunk, a box counts its own 8 header bytes and gets no padding.
    QByteArray out;
    be32(out, quint32(8 + data.size()));
    out += QByteArray(type, 4);
    return out + data;
}

// Only 90 gives a turn; other values give the identity. At 90 a point (x, y) goes to (-y, x),
// which is clockwise because y points down.
QByteArray matrix(int degrees) {
    // a b u / c d v / x y w in 16.16 (u, v, w in 2.30).
    const qint32 one = 0x10000;
    const qint32 a = degrees == 90 ? 0 : one, b = degrees == 90 ? one : 0;
    const qint32 c = degrees == 90 ? -one : 0, d = degrees == 90 ? 0 : one;
    QByteArray out;
    for (qint32 v : {a, b, 0, c, d, 0, 0, 0, 0x40000000})
        be32(out, quint32(v));
    return out;
}

// Gives an empty list when one frame can't be encoded or none is asked for; both movie writers
// take that as failure.
QList<QByteArray> jpegFrames(QSize size, int frames) {
    QList<QByteArray> jpegs;
    for (int i = 0; i < frames; ++i) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!aviFrame(size, i).save(&buffer, "JPG", 85))
            return {};
        jpegs << jpeg;
    }
    return jpegs;
}

} // namespace

// Writes ftyp, mdat, moov in that order. With the frames ahead of moov, their offset doesn't
// depend on how long the tables get.
bool writeMjpegMov(const QString& path, QSize size, int frames, int fps, int degrees) {
    const QList<QByteArray> jpegs = jpegFrames(size, frames);
    if (jpegs.isEmpty())
        return false;
    // Times are in milliseconds: 10 frames at 25 fps give a delta of 40 and a duration of 400. The
    // division rounds down, so 30 fps gives 33. fps must lie between 1 and 1000, or delta has no
    // usable value.
    const quint32 scale = 1000, delta = scale / quint32(fps), duration = delta * quint32(frames);
    const quint16 w = quint16(size.width()), h = quint16(size.height());
    QByteArray ftyp("qt  ", 4);
    be32(ftyp, 0x200);
    ftyp += QByteArray("qt  ", 4);
    QByteArray media;
    for (const QByteArray& jpeg : jpegs)
        media += jpeg;
    const QByteArray head = box("ftyp", ftyp);
    // ftyp takes 20 bytes and mdat's header 8, so the first JPEG starts at byte 28.
    const quint32 firstFrame = quint32(head.size() + 8);

    QByteArray mvhd(12, '\0'); // version, flags, times
    be32(mvhd, scale);
    be32(mvhd, duration);
    be32(mvhd, 0x10000);
    be16(mvhd, 0x100);
    mvhd += QByteArray(10, '\0');
    // The movie's matrix stays upright; the turn goes into the track's matrix alone, or it would
    // apply twice.
    mvhd += matrix(0);
    mvhd += QByteArray(24, '\0');
    // The next free track number, as the one track below is number 1.
    be32(mvhd, 2);

    QByteArray tkhd;
    be32(tkhd, 7); // enabled, in movie, in preview
    tkhd += QByteArray(8, '\0');
    be32(tkhd, 1);
    be32(tkhd, 0);
    be32(tkhd, duration);
    tkhd += QByteArray(16, '\0'); // reserved, layer, group, volume, reserved
    tkhd += matrix(degrees);
    // Size in 16.16 fixed point, before the turn: a 90-degree movie still records the width of its
    // stored frames.
    be32(tkhd, quint32(w) << 16);
    be32(tkhd, quint32(h) << 16);

    QByteArray mdhd(12, '\0');
    be32(mdhd, scale);
    be32(mdhd, duration);
    be16(mdhd, 0x55c4);
    be16(mdhd, 0);
    QByteArray hdlr(4, '\0');
    hdlr += QByteArray("mhlrvide", 8);
    // Twelve reserved bytes and a zero that stands for an empty name.
    hdlr += QByteArray(13, '\0');
    QByteArray vmhd;
    be32(vmhd, 1);
    vmhd += QByteArray(8, '\0');
    QByteArray dref(4, '\0');
    be32(dref, 1);
    QByteArray url;
    be32(url, 1); // in this file
    dref += box("url ", url);

    QByteArray entry(6, '\0');
    be16(entry, 1);                // data reference
    entry += QByteArray(16, '\0'); // version, revision, vendor, qualities
    be16(entry, w);
    be16(entry, h);
    // 72 dots per inch in 16.16, across and down.
    be32(entry, 0x480000);
    be32(entry, 0x480000);
    be32(entry, 0);
    be16(entry, 1);
    entry += QByteArray(32, '\0');
    be16(entry, 24);
    be16(entry, 0xffff);
    QByteArray stsd(4, '\0');
    be32(stsd, 1);
    stsd += box("jpeg", entry);
    QByteArray stts(4, '\0');
    // One run covers the movie: each of the frames lasts delta.
    be32(stts, 1);
    be32(stts, quint32(frames));
    be32(stts, delta);
    QByteArray stsc(4, '\0');
    // All frames form a single chunk, which is why stco below needs just one offset.
    be32(stsc, 1);
    be32(stsc, 1);
    be32(stsc, quint32(frames));
    be32(stsc, 1);
    QByteArray stsz(4, '\0');
    // Zero means that sizes differ and a table follows. A reader adds them up to find a frame: if
    // the first takes 500 bytes, the second starts at 528. The order must match media, with no
    // gaps.
    be32(stsz, 0);
    be32(stsz, quint32(frames));
    for (const QByteArray& jpeg : jpegs)
        be32(stsz, quint32(jpeg.size()));
    QByteArray stco(4, '\0');
    be32(stco, 1);
    be32(stco, firstFrame);

    const QByteArray stbl =
        box("stsd", stsd) + box("stts", stts) + box("stsc", stsc) + box("stsz", stsz) + box("stco", stco);
    const QByteArray minf = box("vmhd", vmhd) + box("dinf", box("dref", dref)) + box("stbl", stbl);
    const QByteArray mdia = box("mdhd", mdhd) + box("hdlr", hdlr) + box("minf", minf);
    const QByteArray trak = box("tkhd", tkhd) + box("mdia", mdia);
    const QByteArray moov = box("mvhd", mvhd) + box("trak", trak);
    // mdat has to follow head directly, since firstFrame was worked out from that.
    return writeBytes(path, head + box("mdat", media) + box("moov", moov));
}

// False when the file can't be opened or fewer bytes are taken than given. Old contents are
// replaced.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeWav(const QString& path, double seconds, int sampleRate, const QImage& cover) {
    QByteArray fmt;
    le16(fmt, 1); // PCM
    le16(fmt, 1); // mono
    le32(fmt, quint32(sampleRate));
    // Bytes a second: one channel of 2-byte samples.
    le32(fmt, quint32(sampleRate * 2));
    le16(fmt, 2);
    le16(fmt, 16);
    // Half a second at 8000 Hz gives 4000 samples, thus 8000 bytes of data; a fraction of a sample
    // is cut off.
    const qint64 samples = qint64(seconds * sampleRate);
    QByteArray pcm;
    pcm.reserve(int(samples * 2));
    for (qint64 i = 0; i < samples; ++i)
        le16(pcm, quint16(qint16(3000 * std::sin(2 * M_PI * 440 * double(i) / sampleRate))));
    QByteArray body("WAVE", 4);
    // The format goes before the data, so a reader knows the sample layout when the sound begins.
    body += chunk("fmt ", fmt);
    body += chunk("data", pcm);
    // Tagged as MP3 files are: the tag before the stream.
    return writeBytes(path, (cover.isNull() ? QByteArray() : id3WithCover(cover)) + chunk("RIFF", body));
}

// Each frame can be told by its number and hue, and the white top-left corner shows which way up
// it is. Drawing text needs a running QGuiApplication.
QImage aviFrame(QSize size, int index) {
    QImage image(size, QImage::Format_RGB32);
    // 37 shares no factor with 360, so hues repeat only after 360 frames; frame 10 wraps from 370
    // to 10.
    image.fill(QColor::fromHsv((index * 37) % 360, 200, 220));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 4, size.height() / 4), Qt::white);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    // A height under 3 would give 0, which Qt doesn't take as a font size.
    font.setPixelSize(size.height() / 3);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(index));
    return image;
}

bool writeMjpegAvi(const QString& path, QSize size, int frames, int fps) {
    const QList<QByteArray> jpegs = jpegFrames(size, frames);
    if (jpegs.isEmpty())
        return false;
    quint32 largest = 0;
    for (const QByteArray& jpeg : jpegs)
        largest = std::max(largest, quint32(jpeg.size()));
    const quint32 w = quint32(size.width()), h = quint32(size.height());

    QByteArray avih;
    le32(avih, quint32(1000000 / fps)); // microseconds a frame
    // An upper bound for the data rate, as if each frame were as big as the largest.
    le32(avih, largest * quint32(fps));
    le32(avih, 0);
    le32(avih, 0x10); // has an index
    le32(avih, quint32(frames));
    le32(avih, 0);
    le32(avih, 1); // streams
    le32(avih, largest);
    le32(avih, w);
    le32(avih, h);
    avih += QByteArray(16, '\0');

    QByteArray strh("vidsMJPG", 8);
    le32(strh, 0);
    le32(strh, 0); // priority, language
    le32(strh, 0);
    // Rate divided by scale is the frame rate, so fps is kept exactly here, without the rounding
    // of avih's microseconds.
    le32(strh, 1);            // scale
    le32(strh, quint32(fps)); // rate
    le32(strh, 0);
    le32(strh, quint32(frames));
    le32(strh, largest);
    le32(strh, 0xffffffff); // quality
    // Zero because the frames differ in size; the chunks and the index carry the sizes.
    le32(strh, 0);
    le16(strh, 0);
    le16(strh, 0);
    le16(strh, quint16(w));
    le16(strh, quint16(h));

    QByteArray strf;
    // The header's own length, which the fields up to the 16 zero bytes add up to.
    le32(strf, 40);
    le32(strf, w);
    le32(strf, h);
    le16(strf, 1);
    le16(strf, 24);
    strf += QByteArray("MJPG", 4);
    le32(strf, w * h * 3);
    strf += QByteArray(16, '\0');

    const QByteArray hdrl =
        list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    QByteArray movi;
    QByteArray idx1;
    for (const QByteArray& jpeg : jpegs) {
        // Taken before movi grows. The first frame is at 4; if it has 501 bytes, its chunk takes 8
        // + 501 + 1, and the second is at 514.
        const quint32 offset = quint32(4 + movi.size()); // from the "movi" type
        idx1 += QByteArray("00dc", 4);
        le32(idx1, 0x10); // key frame
        le32(idx1, offset);
        // The JPEG's length without the pad byte, as in the chunk's own header.
        le32(idx1, quint32(jpeg.size()));
        movi += chunk("00dc", jpeg);
    }
    QByteArray body("AVI ", 4);
    body += hdrl + list("movi", movi) + chunk("idx1", idx1);
    return writeBytes(path, chunk("RIFF", body));
}

namespace {

bool ffmpeg(QStringList arguments) {
    // Prepending reverses the order: the command starts with -loglevel error -y. Without -y,
    // ffmpeg wouldn't replace an existing file.
    arguments.prepend(QStringLiteral("-y"));
    arguments.prepend(QStringLiteral("error"));
    arguments.prepend(QStringLiteral("-loglevel"));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), arguments);
    // Also false when ffmpeg can't be started or runs longer than two minutes.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// Width and height must be even, as yuv420p halves the colour planes both ways. The path's
// extension picks the container.
bool encodeH264Movie(const QString& path, QSize size, double seconds, int degrees) {
    const QString length = QString::number(seconds);
    QStringList arguments{QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=%1x%2:rate=25:duration=%3")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(length),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=440:duration=%1").arg(length),
                          QStringLiteral("-c:v"),
                          QStringLiteral("libx264"),
                          QStringLiteral("-preset"),
                          QStringLiteral("veryfast"),
                          QStringLiteral("-pix_fmt"),
                          QStringLiteral("yuv420p"),
                          QStringLiteral("-c:a"),
                          QStringLiteral("aac"),
                          QStringLiteral("-shortest")};
    if (degrees == 0)
        return ffmpeg(arguments << path);
    // ffmpeg writes the turn into the track's matrix only when it copies the
    // stream, as a camera's file has it.
    QTemporaryDir scratch;
    const QString upright = scratch.filePath(QStringLiteral("upright.mp4"));
    // The second run starts only if the first succeeded, and scratch lives until both are done,
    // since its removal deletes the upright file.
    return scratch.isValid() && ffmpeg(arguments << upright) &&
           ffmpeg({QStringLiteral("-i"), upright, QStringLiteral("-c"), QStringLiteral("copy"),
                   QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=%1").arg(degrees), path});
}

bool encodeMp3(const QString& path, double seconds, const QImage& cover) {
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=frequency=330:duration=%1").arg(seconds)};
    // Declared outside the block so that the picture still exists when ffmpeg reads it.
    QTemporaryDir scratch;
    if (!cover.isNull()) {
        const QString picture = scratch.filePath(QStringLiteral("cover.png"));
        if (!scratch.isValid() || !cover.save(picture))
            return false;
        // Input 0 is the tone and input 1 the picture. Once -map is used ffmpeg stops choosing
        // streams itself, so the sound has to be mapped too.
        arguments << QStringLiteral("-i") << picture << QStringLiteral("-map") << QStringLiteral("0:a")
                  << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-c:v")
                  << QStringLiteral("png") << QStringLiteral("-disposition:v")
                  << QStringLiteral("attached_pic") << QStringLiteral("-metadata:s:v")
                  << QStringLiteral("comment=Cover (front)");
    }
    // Output options apply to the file named after them, so path comes last.
    arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
              << QStringLiteral("64k") << QStringLiteral("-id3v2_version") << QStringLiteral("3") << path;
    return ffmpeg(arguments);
}

} // namespace lv::testing

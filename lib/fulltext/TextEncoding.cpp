/*
 * Finds the character set a run of bytes is written in and turns the bytes into a QString.
 * Detection goes from sure signs to guesses: a byte-order mark, control characters as a refusal,
 * UTF-8 validity, then the verdicts of uchardet and ICU weighed against each other. Conversion
 * goes through one ICU helper, which either fails on an invalid sequence or replaces it. The
 * markup path picks its own charset first, reusing the same checks, and then converts leniently.
 */
#include "lib/fulltext/TextEncoding.h"

#include <uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <QRegularExpression>

#include <memory>

namespace lv::TextEncoding {

namespace {

// The sizes in the table are spelled out because some marks hold zero bytes, which would end a C
// string early.
struct Bom {
    QByteArray bytes;
    const char* charset;
};

// UTF-32 before UTF-16: "FF FE 00 00" starts with the UTF-16 LE mark.
const Bom kBoms[] = {
    {QByteArray("\xEF\xBB\xBF", 3), "UTF-8"},        {QByteArray("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
    {QByteArray("\x00\x00\xFE\xFF", 4), "UTF-32BE"}, {QByteArray("\xFF\xFE", 2), "UTF-16LE"},
    {QByteArray("\xFE\xFF", 2), "UTF-16BE"},
};

// The first match in table order wins; the result points into the static table, so it outlives the
// call.
const Bom* bomOf(const QByteArray& bytes) {
    for (const Bom& bom : kBoms)
        if (bytes.startsWith(bom.bytes))
            return &bom;
    return nullptr;
}

// Control characters other than tab, line feed, form feed and carriage return
// do not occur in text.
bool hasControlCharacters(const QByteArray& sample) {
    for (const char c : sample) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x7F up pass, since 8-bit charsets put letters there. A zero byte counts as a
        // control character, so UTF-16 that holds ASCII letters gets past detect() only with a
        // byte-order mark.
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r')
            return true;
    }
    return false;
}

// Valid UTF-8; a sequence cut off by the end of a sample counts as valid.
bool isValidUtf8(const QByteArray& bytes, bool sampleEnd) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        // extra is the number of continuation bytes the lead byte announces, cp the code point
        // gathered so far. C0, C1 and F5 to FF match no branch: they could only start overlong
        // forms or values above U+10FFFF.
        int extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            // detect() passes true, as its sample may stop in the middle of a character;
            // decodeMarkup() checks all its bytes and passes false, so there a cut ending is
            // invalid.
            if (i + k >= n)
                return sampleEnd;
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, then
            // 0x20AC, the euro sign.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Right shape, wrong value: E0 80 AF would be an overlong 0x2F, ED A0 80 the surrogate
        // 0xD800, F4 90 80 80 gives 0x110000. Two-byte forms need no test, since their lead byte
        // starts at C2.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

// A key for comparing the two detectors' answers, not a charset name to convert with: they may
// name the same Western text differently, and that should count as agreement.
QString family(const QString& charset) {
    const QString lower = charset.toLower();
    if (lower == u"iso-8859-1" || lower == u"windows-1252" || lower == u"us-ascii")
        return QStringLiteral("latin1-family");
    return lower;
}

std::optional<QString> uchardetCharset(const QByteArray& sample) {
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(),
                                                                                            uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), sample.constData(), size_t(sample.size())) != 0)
        return std::nullopt;
    // The verdict is settled only once the detector is told that the data has ended, so this comes
    // before the name is read.
    uchardet_data_end(detector.get());
    const QString name = QString::fromLatin1(uchardet_get_charset(detector.get()));
    if (name.isEmpty() || name.compare(u"ascii", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return name;
}

// Confidence is on ICU's scale of 0 to 100; detect() divides it by 100.
struct IcuMatch {
    QString charset;
    int confidence = 0;
};

std::optional<IcuMatch> icuBestMatch(const QByteArray& sample) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> detector(ucsdet_open(&status),
                                                                                  ucsdet_close);
    if (U_FAILURE(status))
        return std::nullopt;
    // ICU keeps a pointer to the sample instead of copying it, and the match belongs to the
    // detector; the name is therefore copied into out before both go.
    ucsdet_setText(detector.get(), sample.constData(), int32_t(sample.size()), &status);
    const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
    if (U_FAILURE(status) || !match)
        return std::nullopt;
    IcuMatch out;
    out.charset = QString::fromLatin1(ucsdet_getName(match, &status));
    out.confidence = ucsdet_getConfidence(match, &status);
    if (U_FAILURE(status) || out.charset.isEmpty())
        return std::nullopt;
    return out;
}

// Opening a converter is the test, so a name passes here just when convert() can open it too.
bool isKnownCharset(const QString& charset) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset.toLatin1().constData(), &status);
    if (U_FAILURE(status))
        return false;
    ucnv_close(converter);
    return true;
}

std::optional<QString> convert(const QByteArray& bytes, const QString& charset, bool strict) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, void (*)(UConverter*)> converter(
        ucnv_open(charset.toLatin1().constData(), &status), ucnv_close);
    if (U_FAILURE(status))
        return std::nullopt;
    if (strict) {
        // By default ICU replaces invalid bytes and reports success; with the stop callback the
        // conversion fails instead, which is how decode() learns of them.
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status))
            return std::nullopt;
    }
    QString out;
    // At most one UTF-16 unit per byte, plus surrogate pairs for four-byte forms.
    out.resize(bytes.size() * 2 + 2);
    // QString and ICU both hold UTF-16, so the converter writes straight into the string's buffer,
    // which is then cut to the written length.
    auto* target = reinterpret_cast<UChar*>(out.data());
    const int32_t written = ucnv_toUChars(converter.get(), target, int32_t(out.size()), bytes.constData(),
                                          int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(written);
    if (out.startsWith(QChar(0xFEFF)))
        out.remove(0, 1);
    return out;
}

std::optional<QString> declaredCharset(const QByteArray& head) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(<meta[^>]*charset\s*=\s*["']?\s*([A-Za-z0-9._:\-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression xmlDecl(
        QStringLiteral(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([A-Za-z0-9._:\-]+))"));
    // Latin-1 gives one character for each byte and cannot fail, so ASCII markup stays readable
    // before the charset is known.
    const QString text = QString::fromLatin1(head);
    // The XML declaration goes first. A name ICU does not know is passed over, and the next
    // pattern gets its turn. The meta pattern takes both charset="koi8-r" and content="text/html;
    // charset=koi8-r".
    for (const auto* re : {&xmlDecl, &pattern}) {
        const auto m = re->match(text);
        if (m.hasMatch() && isKnownCharset(m.captured(1)))
            return m.captured(1);
    }
    return std::nullopt;
}

} // namespace

std::optional<Detection> detect(const QByteArray& sample) {
    if (sample.isEmpty())
        return std::nullopt;
    if (const Bom* bom = bomOf(sample))
        return Detection{QString::fromLatin1(bom->charset), 1.0};
    // Must follow the mark check: UTF-16 and UTF-32 text is full of zero bytes and would be
    // refused here.
    if (hasControlCharacters(sample))
        return std::nullopt;
    if (isValidUtf8(sample, true))
        return Detection{QStringLiteral("UTF-8"), 1.0};
    const auto icu = icuBestMatch(sample);
    const auto guessed = uchardetCharset(sample);
    // uchardet's name is preferred and ICU supplies the confidence. With windows-1252 from
    // uchardet and ISO-8859-1 from ICU the families agree and the result is 1.0; with windows-1251
    // against KOI8-R at 40 it is windows-1251 at 0.4.
    if (guessed && isKnownCharset(*guessed)) {
        if (icu && family(icu->charset) == family(*guessed))
            return Detection{*guessed, 1.0};
        return Detection{*guessed, icu ? icu->confidence / 100.0 : 0.0};
    }
    if (icu && isKnownCharset(icu->charset))
        return Detection{icu->charset, icu->confidence / 100.0};
    return std::nullopt;
}

std::optional<QString> decode(const QByteArray& bytes, const QString& charset) {
    return convert(bytes, charset, true);
}

QString decodeMarkup(const QByteArray& bytes) {
    QString charset;
    if (const Bom* bom = bomOf(bytes))
        charset = QString::fromLatin1(bom->charset);
    else if (const auto declared = declaredCharset(bytes.left(4096)))
        charset = *declared;
    else if (isValidUtf8(bytes, false))
        charset = QStringLiteral("UTF-8");
    else if (const auto detected = detect(bytes.left(4096)))
        charset = detected->charset;
    else
        charset = QStringLiteral("windows-1252");
    // The lenient conversion replaces bad bytes, so what remains to fail is chiefly the converter
    // itself; then the bytes are read as windows-1252.
    if (auto text = convert(bytes, charset, false))
        return *text;
    return convert(bytes, QStringLiteral("windows-1252"), false).value_or(QString());
}

} // namespace lv::TextEncoding

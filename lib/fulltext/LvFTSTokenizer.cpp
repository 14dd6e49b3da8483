#include "lib/fulltext/LvFTSTokenizer.h"

#include "lib/fulltext/Lemmatizer.h"
#include "lib/util/LvLibLogger.h"

#include <unicode/brkiter.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <QFile>

#include <memory>
#include <mutex>
#include <unordered_set>

namespace lv {

namespace {

// Raised whenever tokenize() would turn a text into other tokens.
constexpr char kTokenizerRules[] = "tokenizer-rules-1";

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using StopWords = std::unordered_set<std::string, StringHash, std::equal_to<>>;

struct StopWordList {
    StopWords words;
    QByteArray bytes;
};

const StopWordList& stopWordList() {
    static const StopWordList list = [] {
        StopWordList l;
        QFile file(QStringLiteral(":/lv/stopwords.txt"));
        if (!file.open(QIODevice::ReadOnly)) {
            logError(QStringLiteral("[FTS] The stop-word list is missing"));
            return l;
        }
        l.bytes = file.readAll();
        // Line feeds only: a carriage return stays part of its word.
        for (const QByteArray& piece : l.bytes.split('\n'))
            if (!piece.isEmpty())
                l.words.emplace(piece.constData(), piece.size());
        return l;
    }();
    return list;
}

bool isValidUtf8(const unsigned char* s, int size) {
    int i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= size)
            return false;
        for (int k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// ICU objects are not shared between threads: one set per thread.
struct ThreadTools {
    std::unique_ptr<icu::BreakIterator> words;
    std::unique_ptr<icu::BreakIterator> characters;
    std::unique_ptr<icu::Transliterator> fold;

    ThreadTools() {
        UErrorCode status = U_ZERO_ERROR;
        words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        status = U_ZERO_ERROR;
        characters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        status = U_ZERO_ERROR;
        fold.reset(icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8("Latin-ASCII"),
                                                       UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            fold.reset();
    }
};

ThreadTools& tools() {
    thread_local ThreadTools t;
    return t;
}

// The end of the first `limit` characters when the text has more than
// `threshold`, else the whole size.
int auxRangeEnd(const char* text, int size) {
    if (size <= LvFTSTokenizer::kAuxLimitCharacters) // every character takes a byte at least
        return size;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text, size, &status);
    icu::BreakIterator& chars = *tools().characters;
    chars.setText(&ut, status);
    int count = 0;
    int prefixEnd = size;
    for (int32_t b = chars.next(); b != icu::BreakIterator::DONE; b = chars.next()) {
        ++count;
        if (count == LvFTSTokenizer::kAuxPrefixCharacters)
            prefixEnd = b;
        if (count > LvFTSTokenizer::kAuxLimitCharacters)
            break;
    }
    utext_close(&ut);
    return count > LvFTSTokenizer::kAuxLimitCharacters ? prefixEnd : size;
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

bool LvFTSTokenizer::isStopWord(std::string_view token) {
    const auto& words = stopWordList().words;
    return words.find(token) != words.end();
}

int LvFTSTokenizer::tokenizeText(int reason, const char* text, int size, const Emit& sink) {
    if (!text || size < 0)
        return 0;
    if (size == 0 || !isValidUtf8(reinterpret_cast<const unsigned char*>(text), size))
        return 0;
    const int end = reason == FTS5_TOKENIZE_AUX ? auxRangeEnd(text, size) : size;

    ThreadTools& t = tools();
    const Lemmatizer& lemmatizer = Lemmatizer::shared();
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text, end, &status);
    icu::BreakIterator& words = *t.words;
    words.setText(&ut, status);
    if (U_FAILURE(status)) {
        utext_close(&ut);
        return 0;
    }
    std::string token;
    int rc = 0;
    int32_t start = words.first();
    for (int32_t stop = words.next(); stop != icu::BreakIterator::DONE; start = stop, stop = words.next()) {
        const std::string_view written(text + start, stop - start);
        if (isStopWord(written))
            continue;
        if (written == " " || written == "\t" || written == ",")
            continue;
        const int32_t ruleStatus = words.getRuleStatus();
        const bool letters = ruleStatus >= UBRK_WORD_LETTER && ruleStatus < UBRK_WORD_LETTER_LIMIT;
        if (isAscii(written)) {
            token.assign(written);
            for (char& c : token)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            if (letters)
                token = lemmatizer.lemma(token);
        } else {
            // Folded before the look-up, so an accented spelling finds its lemma.
            icu::UnicodeString u =
                icu::UnicodeString::fromUTF8(icu::StringPiece(written.data(), written.size()));
            u.toLower(icu::Locale::getRoot());
            if (t.fold)
                t.fold->transliterate(u);
            token.clear();
            u.toUTF8String(token);
            if (letters) {
                token = lemmatizer.lemma(token);
                if (!isAscii(token)) {
                    u = icu::UnicodeString::fromUTF8(token);
                    u.toLower(icu::Locale::getRoot());
                    token.clear();
                    u.toUTF8String(token);
                }
            }
        }
        if (token.empty())
            continue;
        rc = sink(token, start, stop);
        if (rc != 0) {
            logWarn(QStringLiteral("[FTS] Tokenize error ") + QString::number(rc));
            break;
        }
    }
    utext_close(&ut);
    return rc;
}

int LvFTSTokenizer::tokenize(void* context, int reason, const char* text, int size, TokenCallback callback) {
    return tokenizeText(reason, text, size, [&](std::string_view token, int start, int end) {
        return callback(context, 0, token.data(), static_cast<int>(token.size()), start, end);
    });
}

bool LvFTSTokenizer::isAllStopWords(const QString& text) {
    if (text.isEmpty())
        return true;
    const QByteArray utf8 = text.toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, utf8.constData(), utf8.size(), &status);
    icu::BreakIterator& words = *tools().words;
    words.setText(&ut, status);
    bool all = true;
    int32_t start = words.first();
    for (int32_t stop = words.next(); stop != icu::BreakIterator::DONE; start = stop, stop = words.next()) {
        if (!isStopWord(std::string_view(utf8.constData() + start, stop - start))) {
            all = false;
            break;
        }
    }
    utext_close(&ut);
    return all;
}

std::uint32_t LvFTSTokenizer::version() {
    static const std::uint32_t value = [] {
        std::uint32_t h = 2166136261u;
        const auto add = [&h](std::string_view bytes) {
            for (unsigned char c : bytes) {
                h ^= c;
                h *= 16777619u;
            }
        };
        add(kTokenizerRules);
        const std::uint32_t lemmas = Lemmatizer::shared().dataVersion();
        add(std::string_view(reinterpret_cast<const char*>(&lemmas), sizeof lemmas));
        const QByteArray& stops = stopWordList().bytes;
        add(std::string_view(stops.constData(), stops.size()));
        const std::uint32_t positive = h & 0x7FFFFFFFu;
        return positive ? positive : 1u;
    }();
    return value;
}

void LvFTSTokenizer::registerWith(sqlite::Database& db) {
    sqlite::registerFts5Tokenizer(
        db, name, [](const std::vector<QString>&) { return std::make_unique<LvFTSTokenizer>(); });
}

} // namespace lv

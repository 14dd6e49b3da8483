#include "lib/fulltext/LvFTSTokenizer.h"

#include "lib/fulltext/Lemmatizer.h"
#include "lib/util/LvLibLogger.h"

#include <unicode/brkiter.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <QFile>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

bool isValidUtf8(const unsigned char* s, int size, bool& ascii) {
    int i = 0;
    ascii = true;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        ascii = false;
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

// ICU objects are not shared between threads: a set serves one call at a time.
struct ThreadTools {
    std::unique_ptr<icu::BreakIterator> words;
    std::unique_ptr<icu::BreakIterator> characters;
    std::unique_ptr<icu::Transliterator> fold;
    // Written form to token (empty: none), direct-mapped.
    struct Slot {
        std::string written;
        std::string token;
        bool used = false;
    };
    static constexpr std::size_t kSlots = 16384;
    std::vector<Slot> tokens = std::vector<Slot>(kSlots);
    // Behind the slots: every form met, up to a bound.
    static constexpr std::size_t kMaxKnown = 500000;
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> known;

    // Copies of one set made once: building a transliterator from its rules
    // costs milliseconds, and writes run on whichever worker thread is free.
    ThreadTools() {
        Prototypes& p = prototypes();
        std::lock_guard lock(p.mutex);
        words.reset(p.words ? p.words->clone() : nullptr);
        characters.reset(p.characters ? p.characters->clone() : nullptr);
        fold.reset(p.fold ? p.fold->clone() : nullptr);
    }

private:
    struct Prototypes {
        std::mutex mutex;
        std::unique_ptr<icu::BreakIterator> words;
        std::unique_ptr<icu::BreakIterator> characters;
        std::unique_ptr<icu::Transliterator> fold;
    };

    static Prototypes& prototypes() {
        static Prototypes* made = [] {
            auto* p = new Prototypes;
            UErrorCode status = U_ZERO_ERROR;
            p->words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
            status = U_ZERO_ERROR;
            p->characters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            status = U_ZERO_ERROR;
            p->fold.reset(icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8("Latin-ASCII"),
                                                              UTRANS_FORWARD, status));
            if (U_FAILURE(status))
                p->fold.reset();
            return p;
        }();
        return *made;
    }
};

// Lends a set for one call. Writes run on whichever worker thread is free: a set
// per thread was built again, with its caches cold, on every new thread.
class ToolsLease {
public:
    ToolsLease() {
        std::lock_guard lock(pool().mutex);
        if (!pool().idle.empty()) {
            tools_ = std::move(pool().idle.back());
            pool().idle.pop_back();
        }
        if (!tools_)
            tools_ = std::make_unique<ThreadTools>();
    }
    ~ToolsLease() {
        std::lock_guard lock(pool().mutex);
        pool().idle.push_back(std::move(tools_));
    }
    ToolsLease(const ToolsLease&) = delete;
    ToolsLease& operator=(const ToolsLease&) = delete;

    ThreadTools& operator*() const { return *tools_; }

private:
    // As many sets as calls ever ran at once; kept for the life of the process.
    struct Pool {
        std::mutex mutex;
        std::vector<std::unique_ptr<ThreadTools>> idle;
    };
    static Pool& pool() {
        static Pool* made = new Pool;
        return *made;
    }
    std::unique_ptr<ThreadTools> tools_;
};

// The end of the first `limit` characters when the text has more than
// `threshold`, else the whole size.
int auxRangeEnd(const char* text, int size, ThreadTools& t) {
    if (size <= LvFTSTokenizer::kAuxLimitCharacters) // every character takes a byte at least
        return size;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text, size, &status);
    icu::BreakIterator& chars = *t.characters;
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

std::size_t slotOf(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h & (ThreadTools::kSlots - 1);
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// What a word as written becomes: nothing for a stop word, else its lemma
// folded to ASCII and lower-cased.
std::string tokenFor(std::string_view written, bool letters, ThreadTools& t, const Lemmatizer& lemmatizer) {
    if (LvFTSTokenizer::isStopWord(written))
        return {};
    std::string token;
    if (isAscii(written)) {
        token.assign(written);
        for (char& c : token)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return letters ? lemmatizer.lemma(token) : token;
    }
    // Folded before the look-up, so an accented spelling finds its lemma.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(written.data(), written.size()));
    u.toLower(icu::Locale::getRoot());
    if (t.fold)
        t.fold->transliterate(u);
    u.toUTF8String(token);
    if (!letters)
        return token;
    token = lemmatizer.lemma(token);
    if (!isAscii(token)) {
        u = icu::UnicodeString::fromUTF8(token);
        u.toLower(icu::Locale::getRoot());
        token.clear();
        u.toUTF8String(token);
    }
    return token;
}

} // namespace

bool LvFTSTokenizer::isStopWord(std::string_view token) {
    const auto& words = stopWordList().words;
    return words.find(token) != words.end();
}

namespace {

// ICU's word boundaries and rule statuses.
class IcuSegments {
public:
    IcuSegments(icu::BreakIterator& words, const char* text, int size) : words_(words) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&ut_, text, size, &status);
        words_.setText(&ut_, status);
        ok_ = U_SUCCESS(status);
        start_ = words_.first();
    }
    ~IcuSegments() { utext_close(&ut_); }
    bool next(int& start, int& stop) {
        if (!ok_)
            return false;
        const int32_t end = words_.next();
        if (end == icu::BreakIterator::DONE)
            return false;
        start = start_;
        stop = start_ = end;
        return true;
    }
    bool letters() const {
        const int32_t status = words_.getRuleStatus();
        return status >= UBRK_WORD_LETTER && status < UBRK_WORD_LETTER_LIMIT;
    }

private:
    icu::BreakIterator& words_;
    UText ut_ = UTEXT_INITIALIZER;
    bool ok_ = false;
    int32_t start_ = 0;
};

// The same boundaries for a text of ASCII only, without ICU: the word-boundary
// rules of Unicode (UAX #29) as ICU's root locale has them, restricted to
// ASCII. Letters, digits and "_" join; ".", "'" join letters on both sides (":"
// does not, unlike in UAX #29); ",", ";", ".", "'" join digits on
// both sides; runs of spaces and CR LF are one segment; any other character is
// a segment of its own.
class AsciiSegments {
public:
    AsciiSegments(const char* text, int size) : s_(text), n_(size) {}
    bool next(int& start, int& stop) {
        if (pos_ >= n_)
            return false;
        start = pos_;
        letters_ = false;
        const char c = s_[pos_];
        if (c == '\r') {
            pos_ += pos_ + 1 < n_ && s_[pos_ + 1] == '\n' ? 2 : 1;
        } else if (c == ' ') {
            while (pos_ < n_ && s_[pos_] == ' ')
                ++pos_;
        } else if (isWordChar(c)) {
            char last = c;
            letters_ = isLetter(c);
            ++pos_;
            while (pos_ < n_) {
                const char d = s_[pos_];
                if (isWordChar(d)) {
                    letters_ = letters_ || isLetter(d);
                    last = d;
                    ++pos_;
                    continue;
                }
                if (pos_ + 1 >= n_)
                    break;
                const char after = s_[pos_ + 1];
                const bool midLetter = d == '.' || d == '\'';
                const bool midNum = d == ',' || d == ';' || d == '.' || d == '\'';
                if (midLetter && isLetter(last) && isLetter(after)) {
                    letters_ = true;
                } else if (!(midNum && isDigit(last) && isDigit(after))) {
                    break;
                }
                last = after;
                pos_ += 2;
            }
        } else {
            ++pos_;
        }
        stop = pos_;
        return true;
    }
    bool letters() const { return letters_; }

private:
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

    const char* s_;
    int n_;
    int pos_ = 0;
    bool letters_ = false;
};

// The characters whose boundaries AsciiSegments gives exactly as ICU does (the
// tests compare both); a text with any other ("@", "#", "/", ...) goes to ICU.
bool fastPathApplies(const char* text, int size) {
    static const auto safe = [] {
        std::array<bool, 128> table{};
        for (int c = 'a'; c <= 'z'; ++c)
            table[c] = table[c - 'a' + 'A'] = true;
        for (int c = '0'; c <= '9'; ++c)
            table[c] = true;
        for (char c : std::string_view(" \t\r\n.,;:'\"_-()[]!?$`/%=+^&~*{}<>|\\#"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    for (int i = 0; i < size; ++i)
        if (!safe[static_cast<unsigned char>(text[i]) & 0x7F])
            return false;
    return true;
}

// Snippets and highlights read only where tokens lie, never their text. For an
// ASCII word the token is empty only for a stop word (lower-casing and lemmas
// keep a word non-empty), so the word as written stands in for it there.
int emitPositions(AsciiSegments& segments, const char* text, const LvFTSTokenizer::Emit& sink) {
    int start = 0, stop = 0;
    while (segments.next(start, stop)) {
        const std::string_view written(text + start, stop - start);
        if (written == " " || written == "\t" || written == ",")
            continue;
        if (LvFTSTokenizer::isStopWord(written))
            continue;
        if (const int rc = sink(written, start, stop)) {
            logWarn(QStringLiteral("[FTS] Tokenize error ") + QString::number(rc));
            return rc;
        }
    }
    return 0;
}

template <class Segments>
int emitTokens(Segments& segments, const char* text, ThreadTools& t, const LvFTSTokenizer::Emit& sink) {
    const Lemmatizer& lemmatizer = Lemmatizer::shared();
    int start = 0, stop = 0;
    while (segments.next(start, stop)) {
        const std::string_view written(text + start, stop - start);
        if (written == " " || written == "\t" || written == ",")
            continue;
        // Texts repeat their words: a small cache per thread keeps the last
        // written form of each slot with its token, and a larger one every form.
        ThreadTools::Slot& slot = t.tokens[slotOf(written)];
        if (!slot.used || slot.written != written) {
            slot.written.assign(written);
            auto known = t.known.find(written);
            if (known == t.known.end()) {
                if (t.known.size() >= ThreadTools::kMaxKnown)
                    t.known.clear();
                known =
                    t.known.emplace(slot.written, tokenFor(written, segments.letters(), t, lemmatizer)).first;
            }
            slot.token = known->second;
            slot.used = true;
        }
        const std::string& token = slot.token;
        if (token.empty())
            continue;
        if (const int rc = sink(token, start, stop)) {
            logWarn(QStringLiteral("[FTS] Tokenize error ") + QString::number(rc));
            return rc;
        }
    }
    return 0;
}

} // namespace

int LvFTSTokenizer::tokenizeText(int reason, const char* text, int size, const Emit& sink,
                                 bool asciiFastPath) {
    if (!text || size < 0)
        return 0;
    bool ascii = true;
    if (size == 0 || !isValidUtf8(reinterpret_cast<const unsigned char*>(text), size, ascii))
        return 0;
    const ToolsLease lease;
    ThreadTools& t = *lease;
    const int end = reason == FTS5_TOKENIZE_AUX ? auxRangeEnd(text, size, t) : size;
    if (ascii && asciiFastPath && fastPathApplies(text, end)) {
        AsciiSegments segments(text, end);
        return reason == FTS5_TOKENIZE_AUX ? emitPositions(segments, text, sink)
                                           : emitTokens(segments, text, t, sink);
    }
    IcuSegments segments(*t.words, text, end);
    return emitTokens(segments, text, t, sink);
}

int LvFTSTokenizer::tokenize(void* context, int reason, const char* text, int size, TokenCallback callback) {
    if (reason == FTS5_TOKENIZE_DOCUMENT)
        if (const auto prepared = Prepared::find(text, size))
            return prepared->replay(context, callback);
    return tokenizeText(reason, text, size, [&](std::string_view token, int start, int end) {
        return callback(context, 0, token.data(), static_cast<int>(token.size()), start, end);
    });
}

namespace {

// The prepared texts alive, by size in bytes.
struct PreparedRegistry {
    std::mutex mutex;
    std::unordered_multimap<int, std::weak_ptr<const LvFTSTokenizer::Prepared>> bySize;
    std::atomic<int> count{0};
};

PreparedRegistry& preparedRegistry() {
    static PreparedRegistry* made = new PreparedRegistry;
    return *made;
}

} // namespace

std::shared_ptr<const LvFTSTokenizer::Prepared> LvFTSTokenizer::Prepared::make(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty() || utf8.size() > kMaxBytes)
        return nullptr;
    std::shared_ptr<Prepared> made(new Prepared);
    made->utf8_ = std::move(utf8);
    tokenizeText(FTS5_TOKENIZE_DOCUMENT, made->utf8_.constData(), int(made->utf8_.size()),
                 [&](std::string_view token, int start, int end) {
                     made->tokens_.push_back(
                         {std::uint32_t(made->bytes_.size()), std::uint32_t(token.size()), start, end});
                     made->bytes_.append(token);
                     return 0;
                 });
    PreparedRegistry& r = preparedRegistry();
    std::lock_guard lock(r.mutex);
    r.bySize.emplace(int(made->utf8_.size()), made);
    ++r.count;
    return made;
}

LvFTSTokenizer::Prepared::~Prepared() {
    PreparedRegistry& r = preparedRegistry();
    std::lock_guard lock(r.mutex);
    auto [from, to] = r.bySize.equal_range(int(utf8_.size()));
    for (auto it = from; it != to; ++it) {
        // This one's pointer is gone already; any other expired entry is its own.
        if (it->second.expired()) {
            r.bySize.erase(it);
            --r.count;
            return;
        }
    }
}

std::shared_ptr<const LvFTSTokenizer::Prepared> LvFTSTokenizer::Prepared::find(const char* text, int size) {
    PreparedRegistry& r = preparedRegistry();
    if (r.count.load(std::memory_order_relaxed) == 0 || !text || size <= 0)
        return nullptr;
    std::lock_guard lock(r.mutex);
    auto [from, to] = r.bySize.equal_range(size);
    for (auto it = from; it != to; ++it)
        if (auto prepared = it->second.lock())
            if (std::memcmp(prepared->utf8_.constData(), text, size_t(size)) == 0)
                return prepared;
    return nullptr;
}

int LvFTSTokenizer::Prepared::replay(void* context, TokenCallback callback) const {
    for (const Token& t : tokens_)
        if (const int rc = callback(context, 0, bytes_.data() + t.offset, int(t.size), t.start, t.end)) {
            logWarn(QStringLiteral("[FTS] Tokenize error ") + QString::number(rc));
            return rc;
        }
    return 0;
}

bool LvFTSTokenizer::isAllStopWords(const QString& text) {
    if (text.isEmpty())
        return true;
    const QByteArray utf8 = text.toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, utf8.constData(), utf8.size(), &status);
    const ToolsLease lease;
    icu::BreakIterator& words = *(*lease).words;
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

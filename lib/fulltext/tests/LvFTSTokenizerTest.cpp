#include "lib/fulltext/LvFTSTokenizer.h"
#include "lib/fulltext/Lemmatizer.h"
#include "lib/records/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace lv {
namespace {

struct Token {
    std::string text;
    int start;
    int end;
    bool operator==(const Token&) const = default;
};

void PrintTo(const Token& t, std::ostream* os) {
    *os << '"' << t.text << "\" " << t.start << '-' << t.end;
}

std::vector<Token> tokens(const QByteArray& text, int reason = FTS5_TOKENIZE_DOCUMENT,
                          bool asciiFastPath = true) {
    std::vector<Token> out;
    LvFTSTokenizer::tokenizeText(
        reason, text.constData(), int(text.size()),
        [&](std::string_view t, int s, int e) {
            out.push_back({std::string(t), s, e});
            return 0;
        },
        asciiFastPath);
    return out;
}

TEST(LvFTSTokenizer, TokensAndByteOffsetsOfTheWordAsWritten) {
    // "the" is a stop word of the shipped list, "The" is not (case counts).
    struct Case {
        const char* text;
        std::vector<Token> expected;
    };
    const Case cases[] = {
        {"The mice ran", {{"the", 0, 3}, {"mouse", 4, 8}, {"run", 9, 12}}},
        {"the mice ran", {{"mouse", 4, 8}, {"run", 9, 12}}},
        {"Café crème", {{"cafe", 0, 5}, {"creme", 6, 12}}},
        // Only " ", "\t" and "," are dropped as separators.
        {"end.\nNext", {{"end", 0, 3}, {".", 3, 4}, {"\n", 4, 5}, {"next", 5, 9}}},
        {"a,b\tc", {{"b", 2, 3}, {"c", 4, 5}}},
        {"two  spaces", {{"two", 0, 3}, {"  ", 3, 5}, {"space", 5, 11}}},
        {"STUDIES Children", {{"study", 0, 7}, {"child", 8, 16}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens(QByteArray(c.text)), c.expected) << c.text;
}

TEST(LvFTSTokenizer, AsciiTextsGiveTheSameTokensWithoutIcu) {
    const char* cases[] = {"can't stop 3.14 e.g. U.S.A. a:b 1,000;2 x_1 _a__ 'quoted' \"q\" a.1 1.a",
                           "end.\r\nNext\r\rx\n\ny \t\t z  --  (a) [b] {c} a-b 12:30 $5 #tag @me",
                           "a'b' 'a'b 1'2'3 1.2.3 a..b 1,,2 a::b x.y.z. ...", ""};
    for (const char* text : cases) {
        const auto fast = tokens(text, FTS5_TOKENIZE_DOCUMENT, true);
        const auto icu = tokens(text, FTS5_TOKENIZE_DOCUMENT, false);
        for (size_t i = 0; i < std::min(fast.size(), icu.size()); ++i)
            ASSERT_EQ(fast[i], icu[i]) << text << " at token " << i;
        EXPECT_EQ(fast.size(), icu.size()) << text;
    }
    // Random texts over the characters the rules treat apart.
    const char alphabet[] = "aZm9 0._':,;\n\r\t-\"$_()[]!?@#/`%=+^&~*{}<>|\\";
    std::uint32_t seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        QByteArray text;
        const int length = 1 + int((seed = seed * 1103515245u + 12345u) >> 16) % 24;
        for (int i = 0; i < length; ++i)
            text += alphabet[((seed = seed * 1103515245u + 12345u) >> 16) % (sizeof alphabet - 1)];
        ASSERT_EQ(tokens(text, FTS5_TOKENIZE_DOCUMENT, true), tokens(text, FTS5_TOKENIZE_DOCUMENT, false))
            << text.toStdString();
    }
    // WordNet's glosses, as the benchmark indexes them.
    for (const char* name : {"/data.verb", "/data.noun", "/data.adj", "/data.adv"}) {
        QFile data(Lemmatizer::defaultFolder() + QLatin1String(name));
        if (data.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : data.readAll().split('\n')) {
                const QByteArray gloss = line.mid(line.indexOf("| ") + 2);
                if (line.indexOf("| ") < 0 || line.startsWith(' '))
                    continue;
                ASSERT_EQ(tokens(gloss, FTS5_TOKENIZE_DOCUMENT, true),
                          tokens(gloss, FTS5_TOKENIZE_DOCUMENT, false))
                    << gloss.toStdString();
            }
        }
    }
}

// Snippets place their marks by token positions: tokenizing for them must give
// the tokens of the indexed text at the same places, whatever text they carry.
TEST(LvFTSTokenizer, SnippetTokenizingFindsTheIndexedTokensPlaces) {
    const auto places = [](const QByteArray& text, int reason) {
        std::vector<std::pair<int, int>> out;
        for (const Token& t : tokens(text, reason))
            out.emplace_back(t.start, t.end);
        return out;
    };
    std::vector<QByteArray> texts = {"The mice ran; the cats didn't. STUDIES of 3.14 and e.g. U.S.A.",
                                     "a an the of The `quoted' 50% x/y a=b {c} <d> ~e* #f | g\\h", ""};
    QFile data(Lemmatizer::defaultFolder() + QStringLiteral("/data.noun"));
    if (data.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = data.readAll().split('\n');
        for (qsizetype i = 0; i < lines.size(); i += 7)
            if (lines[i].indexOf("| ") > 0)
                texts.push_back(lines[i].mid(lines[i].indexOf("| ") + 2));
    }
    for (const QByteArray& text : texts)
        ASSERT_EQ(places(text, FTS5_TOKENIZE_AUX), places(text, FTS5_TOKENIZE_DOCUMENT))
            << text.toStdString();
}

TEST(LvFTSTokenizer, NullAndInvalidUtf8GiveNoTokensAndOk) {
    int calls = 0;
    const auto count = [&](std::string_view, int, int) {
        ++calls;
        return 0;
    };
    EXPECT_EQ(LvFTSTokenizer::tokenizeText(FTS5_TOKENIZE_DOCUMENT, nullptr, 5, count), 0);
    const char bad[] = "ok \xC3\x28 bad";
    EXPECT_EQ(LvFTSTokenizer::tokenizeText(FTS5_TOKENIZE_DOCUMENT, bad, int(sizeof bad - 1), count), 0);
    const char truncated[] = "ok \xE2\x82";
    EXPECT_EQ(
        LvFTSTokenizer::tokenizeText(FTS5_TOKENIZE_DOCUMENT, truncated, int(sizeof truncated - 1), count), 0);
    EXPECT_EQ(calls, 0);
}

// Bytes that end where a page no one may read begins: a read one past the end faults.
class GuardedBytes {
public:
    explicit GuardedBytes(const QByteArray& bytes) {
        page_ = size_t(::sysconf(_SC_PAGESIZE));
        base_ = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED)
            return;
        ::mprotect(static_cast<char*>(base_) + page_, page_, PROT_NONE);
        data_ = static_cast<char*>(base_) + page_ - size_t(bytes.size());
        std::memcpy(data_, bytes.constData(), size_t(bytes.size()));
    }
    ~GuardedBytes() {
        if (base_ != MAP_FAILED)
            ::munmap(base_, 2 * page_);
    }
    const char* data() const { return data_; }

private:
    size_t page_ = 0;
    void* base_ = MAP_FAILED;
    char* data_ = nullptr;
};

TEST(LvFTSTokenizer, TextsEndingInAMultiByteSequenceAreReadNoFurther) {
    const std::pair<QByteArray, int> cases[] = {
        {"ok \xE2\x82", 0},     // cut short: no tokens
        {"ok \xC3", 0},         // cut after the lead byte
        {"ok \xF0\x9F\x98", 0}, // four-byte sequence missing its last byte
        {"caf\xC3\xA9", 1},     // whole: read to its last byte
    };
    for (const auto& [text, expected] : cases) {
        const GuardedBytes guarded(text);
        ASSERT_TRUE(guarded.data());
        int calls = 0;
        EXPECT_EQ(LvFTSTokenizer::tokenizeText(FTS5_TOKENIZE_DOCUMENT, guarded.data(), int(text.size()),
                                               [&](std::string_view, int, int) {
                                                   ++calls;
                                                   return 0;
                                               }),
                  0);
        EXPECT_EQ(calls, expected) << text.toHex().constData();
    }
}

// An ASCII text ending in a word and a mark that may join words: the mark ends
// the text, whatever lies after it in memory (here the rest of a longer buffer,
// then a page no one may read).
TEST(LvFTSTokenizer, AnAsciiTextEndingInAJoiningMarkIsReadNoFurther) {
    const struct {
        QByteArray buffer;
        int size;
        std::vector<Token> expected;
    } cases[] = {
        {"end.ok", 4, {{"end", 0, 3}, {".", 3, 4}}},
        {"dogs'ears", 5, {{"dog", 0, 4}, {"'", 4, 5}}},
        {"3,5", 2, {{"3", 0, 1}}},
        {"7;9", 2, {{"7", 0, 1}, {";", 1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer.constData());
        EXPECT_EQ(tokens(QByteArray::fromRawData(c.buffer.constData(), c.size)), c.expected);
        const QByteArray text = c.buffer.left(c.size);
        const GuardedBytes guarded(text);
        ASSERT_TRUE(guarded.data());
        std::vector<Token> got;
        LvFTSTokenizer::tokenizeText(FTS5_TOKENIZE_DOCUMENT, guarded.data(), int(text.size()),
                                     [&](std::string_view t, int s, int e) {
                                         got.push_back({std::string(t), s, e});
                                         return 0;
                                     });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(LvFTSTokenizer, AuxiliaryTokenizationOfLongTextsStopsAfterThreeThousandCharacters) {
    // "é" is two bytes, one character: the cut counts characters, not bytes.
    const auto text = [](int characters) {
        QByteArray t;
        for (int i = 0; i < characters / 2; ++i)
            t += "\xC3\xA9 ";
        if (characters % 2)
            t += "x";
        return t;
    };
    struct Case {
        int characters;
        int reason;
        bool whole;
    };
    const Case cases[] = {
        {25001, FTS5_TOKENIZE_AUX, false},
        {25001, FTS5_TOKENIZE_DOCUMENT, true},
        {25001, FTS5_TOKENIZE_QUERY, true},
        {25000, FTS5_TOKENIZE_AUX, true},
        {25001, FTS5_TOKENIZE_AUX | FTS5_TOKENIZE_QUERY, true},
    };
    for (const Case& c : cases) {
        const QByteArray t = text(c.characters);
        const auto got = tokens(t, c.reason);
        ASSERT_FALSE(got.empty());
        if (c.whole) {
            // Up to the last word (a trailing space is no token).
            EXPECT_GE(got.back().end, t.size() - 1) << c.characters << ' ' << c.reason;
        } else {
            // 1,500 words "é" of 2 characters each: the last ends at character 2,999.
            EXPECT_EQ(got.size(), 1500u);
            EXPECT_EQ(got.back().end, 1499 * 3 + 2);
        }
    }
}

TEST(LvFTSTokenizer, ACallbackErrorEndsTokenizationAndIsReturnedAndLogged) {
    testing::LogCapture log;
    int calls = 0;
    const QByteArray text("one two three");
    const int rc =
        LvFTSTokenizer::tokenizeText(FTS5_TOKENIZE_DOCUMENT, text.constData(), int(text.size()),
                                     [&](std::string_view, int, int) { return ++calls == 2 ? 7 : 0; });
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Tokenize error 7")));
}

// Calls on several threads at once each get tokens of their own text: the
// tokenizer's per-call tools and word caches are never shared by two calls.
TEST(LvFTSTokenizer, ConcurrentCallsGiveEachTheirOwnTokens) {
    const QList<QByteArray> texts = {
        "Running herons were flying over the rivers", "Cafés naïve Übung Straße",
        "Proteins fold into structures; studies of folding",
        "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\xa9\xe6\xb0\x97 and weather"};
    std::vector<std::vector<Token>> expected;
    for (const QByteArray& text : texts)
        expected.push_back(tokens(text));
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const int i = (t + round) % int(texts.size());
                if (tokens(texts[i]) != expected[size_t(i)])
                    ++mismatches;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// What FTS5 receives from the tokenizer for a document text.
std::vector<Token> documentTokens(const QByteArray& text) {
    std::vector<Token> out;
    LvFTSTokenizer tokenizer;
    tokenizer.tokenize(&out, FTS5_TOKENIZE_DOCUMENT, text.constData(), int(text.size()),
                       [](void* context, int, const char* token, int size, int start, int end) {
                           static_cast<std::vector<Token>*>(context)->push_back(
                               {std::string(token, size_t(size)), start, end});
                           return 0;
                       });
    return out;
}

// Texts tokenized ahead are handed over only for the very same bytes: texts of
// the same size, prepared or not, each get their own tokens, whichever of them
// is alive.
TEST(LvFTSTokenizer, PreparedTokensServeOnlyTheirOwnText) {
    const QString texts[] = {QStringLiteral("The mice ran"), QStringLiteral("The mice sat"),
                             QStringLiteral("Café crèmes"), QStringLiteral("hello world!")};
    std::vector<std::vector<Token>> expected;
    for (const QString& t : texts)
        expected.push_back(tokens(t.toUtf8()));
    const auto checkAll = [&](const char* when) {
        for (size_t i = 0; i < std::size(texts); ++i)
            EXPECT_EQ(documentTokens(texts[i].toUtf8()), expected[i])
                << when << ": " << texts[i].toStdString();
    };
    checkAll("nothing prepared");
    auto first = LvFTSTokenizer::Prepared::make(texts[0]);
    auto third = LvFTSTokenizer::Prepared::make(texts[2]);
    auto again = LvFTSTokenizer::Prepared::make(texts[0]);
    ASSERT_TRUE(first && third && again);
    checkAll("three prepared");
    first.reset();
    checkAll("the first released");
    third.reset();
    again.reset();
    checkAll("all released");
    EXPECT_FALSE(LvFTSTokenizer::Prepared::make(QString()));
    EXPECT_FALSE(LvFTSTokenizer::Prepared::make(QString(LvFTSTokenizer::Prepared::kMaxBytes + 1, u'a')));
}

TEST(LvFTSTokenizer, IsAllStopWords) {
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"of", true}, {"Of", false}, {"of of", false}, {"the mice", false}, {"mice", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LvFTSTokenizer::isAllStopWords(QString::fromUtf8(text)), expected) << text;
}

TEST(Lemmatizer, LemmasFromWordNetElseSnowballStems) {
    const Lemmatizer& l = Lemmatizer::shared();
    ASSERT_GT(l.wordCount(), 100000u) << "WordNet's data (wordnet-base) is not installed";
    const std::pair<const char*, const char*> cases[] = {
        {"mice", "mouse"},
        {"ran", "run"},
        {"running", "run"},
        {"studies", "study"},
        {"children", "child"},
        {"boxes", "box"},
        {"bos", "bos"},
        {"boss", "boss"},
        {"cafe", "cafe"},
        {"women", "woman"},
        {"better", "good"},
        {"walked", "walk"},
        // Each suffix rule cuts exactly its own letters: "ies" to "ie" or "y", "ses" to "se" or "s".
        {"ties", "tie"},
        {"puppies", "puppy"}, // a noun only: no verb rule reaches it
        {"houses", "house"},
        {"pluses", "plus"}, // Snowball would give "pluse"
        {"yeses", "yes"},
        // Not in WordNet: Snowball stems.
        {"blogging", "blog"},
        {"lorvanes", "lorvan"},
        {"zxqwv", "zxqwv"},
    };
    for (const auto& [word, lemma] : cases)
        EXPECT_EQ(l.lemma(word), lemma) << word;
}

TEST(Lemmatizer, AFolderWithoutDataGivesStemsAndAnotherVersion) {
    QTemporaryDir empty;
    const Lemmatizer stems(empty.path());
    EXPECT_EQ(stems.lemma("mice"), "mice");
    EXPECT_EQ(stems.lemma("walking"), "walk");
    EXPECT_NE(stems.dataVersion(), Lemmatizer::shared().dataVersion());
}

// The version decides whether a library's index is rebuilt, so it stays what
// it was for the same data however the lists are read; the lists, read on the
// first lemma, give the same lemmas.
TEST(Lemmatizer, VersionAndLemmasOfASmallFolder) {
    QTemporaryDir dir;
    const std::pair<const char*, const char*> files[] = {{"verb.exc", "ran run\n"},
                                                         {"noun.exc", "mice mouse\n"},
                                                         {"index.noun", "  1 licence\nbox n 1\nmouse n 1\n"},
                                                         {"index.verb", "run v 1\n"}};
    for (const auto& [name, text] : files) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const Lemmatizer l(dir.path());
    EXPECT_EQ(l.dataVersion(), 1675692182u);
    const std::pair<const char*, const char*> cases[] = {
        {"mice", "mouse"}, {"ran", "run"}, {"boxes", "box"}, {"running", "run"}, {"walking", "walk"}};
    for (const auto& [word, lemma] : cases)
        EXPECT_EQ(l.lemma(word), lemma) << word;
    EXPECT_EQ(l.wordCount(), 5u);
    EXPECT_EQ(l.dataVersion(), 1675692182u);
}

} // namespace
} // namespace lv

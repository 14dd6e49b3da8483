/*
 * Finds the dictionary form of an English word from WordNet's lists and falls back on a Snowball
 * stem when they give nothing. The constructor reads the files only to hash them into a version;
 * lemma() and wordCount() go through Data::lists(), which parses them into two maps on first use.
 * After that the maps are only read, so threads share them without a lock, while each thread has
 * its own stemmer. lemma() tries its sources in a fixed order, and the first hit is the answer.
 */
#include "lib/fulltext/Lemmatizer.h"

#include "lib/util/LvLibLogger.h"

#include <libstemmer.h>

#include <QFile>

#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lv {

namespace {

// Raised whenever the rules below change what a word becomes.
constexpr char kRulesVersion[] = "lemma-rules-1";

// One bit each, so a word listed both as noun and as verb holds 1 | 2 = 3 and passes a test for
// either.
enum Pos : std::uint8_t { Noun = 1, Verb = 2, Adj = 4, Adv = 8 };

struct Rule {
    const char* suffix;
    const char* ending;
};
// WordNet's detachment rules, by part of speech.
constexpr std::array<Rule, 8> kNounRules{{{"s", ""},
                                          {"ses", "s"},
                                          {"xes", "x"},
                                          {"zes", "z"},
                                          {"ches", "ch"},
                                          {"shes", "sh"},
                                          {"men", "man"},
                                          {"ies", "y"}}};
// Order matters where a suffix stands twice, as the first listed base wins: "hoped" is tried as
// "hope" before "hop".
constexpr std::array<Rule, 8> kVerbRules{
    {{"s", ""}, {"ies", "y"}, {"es", "e"}, {"es", ""}, {"ed", "e"}, {"ed", ""}, {"ing", "e"}, {"ing", ""}}};
constexpr std::array<Rule, 4> kAdjRules{{{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}}};

// Bytes fed in pieces give the same value as in one go, so the size of the read buffer does not
// affect the version.
struct Hash {
    std::uint32_t value = 2166136261u; // FNV-1a
    void add(std::string_view bytes) {
        for (unsigned char c : bytes) {
            value ^= c;
            value *= 16777619u;
        }
    }
};

// Together with std::equal_to<>, is_transparent lets find() take a string_view without building a
// std::string for each look-up.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One Snowball stemmer per thread: a stemmer keeps state between calls.
struct Stemmer {
    sb_stemmer* stemmer = sb_stemmer_new("english", "UTF_8");
    ~Stemmer() {
        if (stemmer)
            sb_stemmer_delete(stemmer);
    }
    std::string stem(std::string_view word) {
        if (!stemmer)
            return std::string(word);
        const sb_symbol* out = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()),
                                               static_cast<int>(word.size()));
        if (!out)
            return std::string(word);
        // The result lies in the stemmer's own buffer, which the next call overwrites, hence the
        // copy.
        return std::string(reinterpret_cast<const char*>(out), sb_stemmer_length(stemmer));
    }
};

bool endsWith(std::string_view word, std::string_view suffix) {
    // The word must be longer than the suffix, so "s" alone does not match "s" and something is
    // left to build a base from.
    return word.size() > suffix.size() && word.substr(word.size() - suffix.size()) == suffix;
}

// Irregular forms in this order: the first list that has a form decides.
struct WordFile {
    const char* name;
    std::uint8_t pos;
    bool exceptions;
};
constexpr WordFile kWordFiles[] = {{"verb.exc", Verb, true},    {"noun.exc", Noun, true},
                                   {"adj.exc", Adj, true},      {"adv.exc", Adv, true},
                                   {"index.noun", Noun, false}, {"index.verb", Verb, false},
                                   {"index.adj", Adj, false},   {"index.adv", Adv, false}};

// A list that is there but cannot be read is said, not taken for a missing one.
bool openWordFile(QFile& file) {
    if (file.open(QIODevice::ReadOnly))
        return true;
    if (file.exists())
        logWarn(QStringLiteral("[FTS] Cannot read ") + file.fileName() + QStringLiteral(": ") + file.errorString());
    return false;
}

} // namespace

// The word lists are read on the first lemma: opening a library asks only for
// the version, and most sessions index nothing, so the lists (megabytes)
// would be held for nothing.
struct Lemmatizer::Data {
    QString folder;
    Hash version;
    std::once_flag loaded;
    std::unordered_map<std::string, std::uint8_t, StringHash, std::equal_to<>> words;
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> irregular;

    // 0 for an unknown word, so the result works both as a yes/no answer and as a mask.
    std::uint8_t posOf(std::string_view w) const {
        auto it = words.find(w);
        return it == words.end() ? 0 : it->second;
    }

    // Tries the rules in order and returns the first base listed under pos. "churches" gives
    // "churche" by the first noun rule, which is not listed, then "church" by "ches" to "ch".
    template <std::size_t N>
    std::optional<std::string> detach(std::string_view word, const std::array<Rule, N>& rules,
                                      Pos pos) const {
        for (const Rule& rule : rules) {
            const std::string_view suffix(rule.suffix);
            if (!endsWith(word, suffix))
                continue;
            std::string base(word.substr(0, word.size() - suffix.size()));
            base += rule.ending;
            if (posOf(base) & pos)
                return base;
        }
        return std::nullopt;
    }

    // Callers that arrive during the first load wait for it to end. The const methods of
    // Lemmatizer can call this because a const unique_ptr still points to a mutable Data.
    const Data& lists() {
        std::call_once(loaded, [this] { load(); });
        return *this;
    }

    void load() {
        for (const WordFile& f : kWordFiles) {
            QFile file(folder + u'/' + QLatin1String(f.name));
            if (!openWordFile(file))
                continue;
            const QByteArray bytes = file.readAll();
            // The views below point into bytes, which lasts for one file only, so the maps store
            // copies.
            std::string_view rest(bytes.constData(), bytes.size());
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                std::string_view line = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                if (line.empty() || line.front() == ' ') // the licence at the head of the index files
                    continue;
                const std::size_t space = line.find(' ');
                if (space == std::string_view::npos)
                    continue;
                const std::string_view word = line.substr(0, space);
                if (f.exceptions) {
                    std::string_view base = line.substr(space + 1);
                    // Only the first base on a line counts: "axes ax axis" would keep "ax".
                    base = base.substr(0, base.find(' '));
                    if (!base.empty())
                        irregular.try_emplace(std::string(word), std::string(base));
                } else {
                    // A new word starts at 0, and each further index file that lists it adds its
                    // bit.
                    words[std::string(word)] |= f.pos;
                }
            }
        }
    }
};

Lemmatizer::Lemmatizer(const QString& folder) : data_(std::make_unique<Data>()) {
    data_->folder = folder;
    data_->version.add(kRulesVersion);
    bool any = false;
    std::vector<char> chunk(1 << 16);
    for (const WordFile& f : kWordFiles) {
        QFile file(folder + u'/' + QLatin1String(f.name));
        if (!openWordFile(file))
            continue;
        any = true;
        // The name is hashed too, so a list that is present but empty still changes the version.
        data_->version.add(f.name);
        for (qint64 n; (n = file.read(chunk.data(), qint64(chunk.size()))) > 0;)
            data_->version.add(std::string_view(chunk.data(), size_t(n)));
    }
    if (!any)
        logWarn(QStringLiteral("[FTS] No WordNet data in ") + folder + QStringLiteral(": stems only"));
}

// Defined here because unique_ptr needs the complete Data to delete it.
Lemmatizer::~Lemmatizer() = default;

const Lemmatizer& Lemmatizer::shared() {
    // Never destroyed: a search worker may still be reading the lists (or reading them in for the
    // first time) while the process exits.
    static const Lemmatizer* lemmatizer = new Lemmatizer(defaultFolder());
    return *lemmatizer;
}

std::string Lemmatizer::lemma(std::string_view word) const {
    const Data& d = data_->lists();
    if (auto it = d.irregular.find(word); it != d.irregular.end())
        return it->second;
    // Comes before the rules so that a listed word stays whole: "species" is not cut to "specie".
    if (d.posOf(word))
        return std::string(word);
    // Nouns go before verbs and adjectives, so a form that fits several gets its noun base.
    if (auto base = d.detach(word, kNounRules, Noun))
        return *base;
    if (auto base = d.detach(word, kVerbRules, Verb))
        return *base;
    if (auto base = d.detach(word, kAdjRules, Adj))
        return *base;
    // Built when a thread first gets this far, so words found in the lists need no stemmer.
    thread_local Stemmer stemmer;
    return stemmer.stem(word);
}

// Fixed at construction; does not load the lists.
std::uint32_t Lemmatizer::dataVersion() const {
    return data_->version.value;
}

// Loads the lists if need be. A string present in both maps counts twice.
std::size_t Lemmatizer::wordCount() const {
    const Data& d = data_->lists();
    return d.words.size() + d.irregular.size();
}

} // namespace lv

#pragma once

#include "platform/sqlite/Fts5.h"

#include <QString>

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

// The index's FTS5 tokenizer: ICU's words, whitespace runs and punctuation; each
// token but the stop words and the separators " ", "\t" and "," becomes its
// lemma, folded to ASCII ("Latin-ASCII") and lower-cased, with the byte offsets
// of the word as written. The same for texts, queries and snippets.
class LvFTSTokenizer final : public sqlite::Fts5CustomTokenizer {
public:
    static inline const QString name = QStringLiteral("LvFTSTokenizer");
    static inline const QString strTransform = QStringLiteral("Latin-ASCII");
    // Auxiliary tokenization of a text longer than this many characters takes
    // only the first kAuxPrefixCharacters.
    static constexpr int kAuxLimitCharacters = 25000;
    static constexpr int kAuxPrefixCharacters = 3000;

    int tokenize(void* context, int reason, const char* text, int size, TokenCallback callback) override;

    // The tokens of a text as tokenize() hands them to FTS5: token, start and end
    // byte. A non-zero return of sink ends it and is returned.
    using Emit = std::function<int(std::string_view token, int start, int end)>;
    // asciiFastPath: an ASCII text is segmented without ICU, with the same
    // boundaries (tests compare both).
    static int tokenizeText(int reason, const char* text, int size, const Emit& sink,
                            bool asciiFastPath = true);

    // True when every token of the text, as written, is a stop word.
    static bool isAllStopWords(const QString& text);
    static bool isStopWord(std::string_view token);

    // The version of what the tokenizer makes of a text: its rules, the lemma
    // data and the stop words. Positive; kept in the index's user_version.
    static std::uint32_t version();

    // On each connection of the index, before its FTS5 tables are used.
    static void registerWith(sqlite::Database& db);

    // The tokens of a document's text worked out ahead, on the caller's thread.
    // While one lives, tokenize() hands FTS5 its tokens for a document text of
    // the very same bytes instead of reading the text again, so the database's
    // single thread does not spend its time on it.
    class Prepared {
    public:
        // Null for a text too large to keep its tokens for.
        static std::shared_ptr<const Prepared> make(const QString& text);
        ~Prepared();
        Prepared(const Prepared&) = delete;
        Prepared& operator=(const Prepared&) = delete;

        static constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;

    private:
        friend class LvFTSTokenizer;
        Prepared() = default;
        // The prepared tokens for exactly these bytes, if any.
        static std::shared_ptr<const Prepared> find(const char* text, int size);
        int replay(void* context, TokenCallback callback) const;

        struct Token {
            std::uint32_t offset; // in bytes_
            std::uint32_t size;
            int start;
            int end;
        };
        QByteArray utf8_;
        std::string bytes_;
        std::vector<Token> tokens_;
    };
};

} // namespace lv

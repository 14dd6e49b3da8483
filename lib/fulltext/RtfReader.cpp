/*
 * Turns RTF bytes into plain text in a single pass. Parser::run walks the input with a stack of
 * group states, gathers raw bytes until they have to be decoded, and hands control words to
 * control(), which changes the group's state, the code page or the output. Decoded bytes and
 * ready-made characters share one output string, so pending bytes are flushed before such a
 * character is added. plainText checks the signature before it starts a parser.
 */
#include "lib/fulltext/RtfReader.h"

#include "lib/fulltext/TextEncoding.h"

#include <QSet>

#include <algorithm>
#include <cctype>

#include <vector>

namespace lv::RtfReader {

namespace {

// Destinations whose content is not document text.
const QSet<QByteArray>& skippedDestinations() {
    static const QSet<QByteArray> names{
        "fonttbl",
        "colortbl",
        "stylesheet",
        "info",
        "pict",
        "object",
        "header",
        "headerl",
        "headerr",
        "headerf",
        "footer",
        "footerl",
        "footerr",
        "footerf",
        "footnote",
        "field",
        "fldinst",
        "themedata",
        "colorschememapping",
        "latentstyles",
        "datastore",
        "xmlnstbl",
        "listtable",
        "listoverridetable",
        "rsidtbl",
        "generator",
        "filetbl",
        "revtbl",
        "pgdsctbl",
        "bkmkstart",
        "bkmkend",
        "shppict",
        "nonshppict",
        "blipuid",
        "mmathPr",
        "wgrffmtfilter",
        "pnseclvl",
        "xe",
        "tc",
        "ftnsep",
        "ftnsepc",
        "ftncn",
        "aftnsep",
        "aftnsepc",
        "aftncn",
        "private",
        "userprops",
        "docvar",
        "listtext",
        "pntext",
    };
    return names;
}

struct State {
    bool skip = false;
    int unicodeSkip = 1;
};

class Parser {
public:
    explicit Parser(const QByteArray& rtf) : in_(rtf) {}

    QString run() {
        std::vector<State> stack{State{}};
        qsizetype pendingSkip = 0; // fallback characters left to drop after \uN
        const qsizetype n = in_.size();
        qsizetype i = 0;
        while (i < n) {
            const char c = in_.at(i);
            State& state = stack.back();
            if (c == '{') {
                flush();
                // The new group inherits the outer state. The push may move the vector's storage,
                // so from here the state is reached through stack.back(), not through the
                // reference taken above.
                stack.push_back(state);
                pendingSkip = 0;
                ++i;
                // "{\*\name" marks a destination a reader may ignore.
                if (in_.mid(i, 2) == "\\*")
                    stack.back().skip = true;
                continue;
            }
            if (c == '}') {
                flush();
                // The outermost state stays even when there are more closing than opening braces,
                // so stack.back() remains valid.
                if (stack.size() > 1)
                    stack.pop_back();
                // Fallback characters do not reach across a group boundary.
                pendingSkip = 0;
                ++i;
                continue;
            }
            if (c == '\\') {
                ++i;
                if (i >= n)
                    break;
                const char d = in_.at(i);
                if (d == '\\' || d == '{' || d == '}') {
                    if (!consumeSkip(pendingSkip))
                        emitChar(state, QChar::fromLatin1(d));
                    ++i;
                    continue;
                }
                if (d == '\'') {
                    // \'e9 gives 233, kept as a raw byte: neighbouring bytes are decoded together,
                    // which a code page with two-byte characters needs. Near the end of the input
                    // mid() returns fewer digits and the loop then ends.
                    const int value = in_.mid(i + 1, 2).toInt(nullptr, 16);
                    i += 3;
                    // A hex escape counts as one fallback character, so all four of its input
                    // characters go at once.
                    if (consumeSkip(pendingSkip))
                        continue;
                    if (!state.skip)
                        bytes_.append(char(value));
                    continue;
                }
                if (d == '~') {
                    emitChar(state, QChar(0x00A0));
                    ++i;
                    continue;
                }
                if (d == '_') {
                    emitChar(state, QChar(0x2011));
                    ++i;
                    continue;
                }
                // These marks add nothing to the text: "co\-operate" reads "cooperate".
                if (d == '-' || d == ':' || d == '|') {
                    ++i;
                    continue;
                }
                // A backslash before a line break acts like \par. With CR LF, the CR gives the
                // newline and the LF is dropped below as a raw line break.
                if (d == '\n' || d == '\r') {
                    emitChar(state, u'\n');
                    ++i;
                    continue;
                }
                if (d == '*') {
                    ++i;
                    continue;
                }
                // A control word: letters, then an optional signed number, then
                // one space that belongs to it.
                qsizetype j = i;
                // The cast matters: isalpha and isdigit are undefined for negative char values,
                // which bytes above 127 can be.
                while (j < n && std::isalpha(static_cast<unsigned char>(in_.at(j))))
                    ++j;
                const QByteArray word = in_.mid(i, j - i);
                qsizetype k = j;
                if (k < n && (in_.at(k) == '-' || std::isdigit(static_cast<unsigned char>(in_.at(k))))) {
                    ++k;
                    while (k < n && std::isdigit(static_cast<unsigned char>(in_.at(k))))
                        ++k;
                }
                const bool hasParam = k > j;
                const long param = hasParam ? in_.mid(j, k - j).toLong() : 0;
                if (k < n && in_.at(k) == ' ')
                    ++k;
                i = k;
                // An unknown symbol is not a word. The backslash is already passed, so the loop
                // still moves on.
                if (word.isEmpty())
                    continue;
                control(stack, word, hasParam, param, pendingSkip);
                continue;
            }
            // Raw line breaks only wrap the source; they are neither text nor fallback characters.
            if (c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            // The fallback count is tested first so that it also runs down inside skipped groups.
            if (!consumeSkip(pendingSkip) && !state.skip)
                bytes_.append(c);
            ++i;
        }
        flush();
        return out_;
    }

private:
    bool consumeSkip(qsizetype& pending) {
        if (pending <= 0)
            return false;
        --pending;
        return true;
    }

    void emitChar(const State& state, QChar ch) {
        if (state.skip)
            return;
        flush();
        out_ += ch;
    }

    void flush() {
        if (bytes_.isEmpty())
            return;
        // Latin-1 maps every byte to some character, so a failed decode still yields text.
        if (auto text = TextEncoding::decode(bytes_, codePage_))
            out_ += *text;
        else
            out_ += QString::fromLatin1(bytes_);
        bytes_.clear();
    }

    void control(std::vector<State>& stack, const QByteArray& word, bool hasParam, long param,
                 qsizetype& pendingSkip) {
        State& state = stack.back();
        if (skippedDestinations().contains(word)) {
            // Marks the rest of the current group; the closing brace brings back the outer state.
            state.skip = true;
            return;
        }
        if (word == "ansicpg" && hasParam) {
            codePage_ = param == 65001 ? QStringLiteral("UTF-8") : QStringLiteral("windows-%1").arg(param);
            // Replaces the "windows-10000" built just above. Other numbers keep the pattern: 1251
            // becomes "windows-1251".
            if (param == 10000)
                codePage_ = QStringLiteral("macintosh");
            return;
        }
        if (word == "mac") {
            codePage_ = QStringLiteral("macintosh");
            return;
        }
        if (word == "uc" && hasParam) {
            state.unicodeSkip = int(std::max(0L, param));
            return;
        }
        if (word == "u" && hasParam) {
            long value = param < 0 ? param + 65536 : param;
            emitChar(state, QChar(char16_t(value & 0xFFFF)));
            pendingSkip = state.unicodeSkip;
            return;
        }
        if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
            emitChar(state, u'\n');
            return;
        }
        if (word == "tab" || word == "cell")
            emitChar(state, u'\t');
        else if (word == "emdash")
            emitChar(state, QChar(0x2014));
        else if (word == "endash")
            emitChar(state, QChar(0x2013));
        else if (word == "bullet")
            emitChar(state, QChar(0x2022));
        else if (word == "lquote")
            emitChar(state, QChar(0x2018));
        else if (word == "rquote")
            emitChar(state, QChar(0x2019));
        else if (word == "ldblquote")
            emitChar(state, QChar(0x201C));
        else if (word == "rdblquote")
            emitChar(state, QChar(0x201D));
    }

    // A reference, not a copy: the input must outlive the parser, as it does in plainText.
    const QByteArray& in_;
    QByteArray bytes_;
    QString codePage_ = QStringLiteral("windows-1252");
    QString out_;
};

} // namespace

std::optional<QString> plainText(const QByteArray& rtf) {
    qsizetype start = 0;
    while (start < rtf.size() && std::isspace(static_cast<unsigned char>(rtf.at(start))))
        ++start;
    // Input shorter than the five signature bytes, empty input included, fails this test as well.
    if (!rtf.mid(start, 5).startsWith("{\\rtf"))
        return std::nullopt;
    return Parser(rtf).run();
}

} // namespace lv::RtfReader

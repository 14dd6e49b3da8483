/*
 * Text primitives on which the cite-key markers and modifiers build. Folding runs the text through
 * two ICU transforms held per thread, and cutting counts grapheme clusters, so that a letter is
 * never separated from its combining marks. The expressions and the stop-word set are
 * function-local statics, built on first use and then only read.
 */
#include "lib/text/citekey/CiteKeyText.h"

#include "lib/util/Graphemes.h"
#include "lib/util/IcuText.h"
#include "lib/util/StringHelpers.h"

#include <unicode/translit.h>

#include <memory>

namespace lv::citekey {

namespace {

bool isAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// ICU transliterators are not safe to share between threads: one pair per thread.
struct Transforms {
    std::unique_ptr<icu::Transliterator> toLatin;
    std::unique_ptr<icu::Transliterator> stripDiacritics;
    // A transform that cannot be created stays null, and foldToLatin then reports that folding is
    // not available.
    Transforms() {
        UErrorCode status = U_ZERO_ERROR;
        toLatin.reset(icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            toLatin.reset();
        // ICU functions do nothing when they are handed a failed status, so the first failure must
        // not carry over.
        status = U_ZERO_ERROR;
        // NFD splits "é" into "e" and a combining mark, the rule removes the mark, and NFC
        // recomposes what is left.
        stripDiacritics.reset(icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; NFC",
                                                                  UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            stripDiacritics.reset();
    }
};

Transforms& transforms() {
    thread_local Transforms instance;
    return instance;
}

} // namespace

std::optional<QString> foldToLatin(const QString& text) {
    if (isAscii(text))
        return text;
    Transforms& t = transforms();
    if (!t.toLatin || !t.stripDiacritics)
        return std::nullopt;
    icu::UnicodeString value(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    // The order matters: romanizing can itself add diacritics, such as the tone marks of Pinyin,
    // and the second transform takes them off again.
    t.toLatin->transliterate(value);
    t.stripDiacritics->transliterate(value);
    return icutext::fromIcu(value);
}

QString firstCharacters(const QString& text, qint64 n) {
    return characterRange(text, 0, n);
}

// Positions are UTF-16 offsets, while start and count are in characters. A negative result of move
// means the text ended first: for the start that gives an empty text, for the end it gives the
// rest. Start 1 and count 3 turn "newton" into "ewt".
QString characterRange(const QString& text, qint64 start, std::optional<qint64> count) {
    if (start < 0 || (count && *count <= 0))
        return {};
    Graphemes graphemes(text);
    const qsizetype from = start == 0 ? 0 : graphemes.move(0, start);
    if (from < 0)
        return {};
    qsizetype to = text.size();
    if (count) {
        const qsizetype end = graphemes.move(from, *count);
        if (end >= 0)
            to = end;
    }
    return text.mid(from, to - from);
}

QStringList splitWords(const QString& text) {
    return split(text, whitespaceExpression());
}

QString joinWords(const QString& text) {
    return trim(splitWords(text).join(QLatin1Char(' ')));
}

const Regex& whitespaceExpression() {
    static const Regex expression("\\s+");
    return expression;
}

// The hyphen directly after "^" stands for itself and is kept. White space is not kept, so
// cleaning also joins words. CiteKeyMarkers.cpp repeats the ASCII part of this set in
// isCleanAscii, and the two must change together.
const Regex& cleanExpression() {
    static const Regex expression("[^-\\p{L}0-9_!$*+.\\/;\\[\\]]+");
    return expression;
}

// Matches whatever lies outside the range from space to "~", so tabs and line breaks are removed
// as well.
const Regex& nonAsciiExpression() {
    static const Regex expression("[^ -~]");
    return expression;
}

// The entries are all lower case and the lookup is exact, so a caller that wants to ignore case
// must lower the word first.
const QSet<QString>& titleStopWords() {
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* word :
             {"a",       "ab",     "aboard",  "about",   "above",  "across",  "after",  "against",
              "al",      "along",  "amid",    "among",   "an",     "and",     "anti",   "around",
              "as",      "at",     "before",  "behind",  "below",  "beneath", "beside", "besides",
              "between", "beyond", "but",     "by",      "d",      "da",      "das",    "de",
              "del",     "dell",   "dello",   "dei",     "degli",  "della",   "delle",  "dem",
              "den",     "der",    "des",     "despite", "die",    "do",      "down",   "du",
              "during",  "ein",    "eine",    "einem",   "einen",  "einer",   "eines",  "el",
              "en",      "et",     "except",  "for",     "from",   "gli",     "i",      "il",
              "in",      "inside", "into",    "is",      "l",      "la",      "las",    "le",
              "les",     "like",   "lo",      "los",     "near",   "nor",     "of",     "off",
              "on",      "onto",   "or",      "over",    "past",   "per",     "plus",   "round",
              "save",    "since",  "so",      "some",    "sur",    "than",    "the",    "through",
              "to",      "toward", "towards", "un",      "una",    "unas",    "under",  "underneath",
              "une",     "unlike", "uno",     "unos",    "until",  "up",      "upon",   "versus",
              "via",     "von",    "while",   "with",    "within", "without", "yet",    "zu",
              "zum"})
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

} // namespace lv::citekey

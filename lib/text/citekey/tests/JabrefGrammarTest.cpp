// The pattern language's lexer and parser over the edge cases of the grammar:
// tokens, tree and the reports of error recovery.
#include "lib/text/citekey/AntlrRuntime.h"
#include "lib/text/citekey/JabrefLexer.h"
#include "lib/text/citekey/JabrefPattern.h"

#include "lib/text/citekey/AntlrRuntime.h"
#include <gtest/gtest.h>

namespace lv {
namespace {

// One pattern with all that parsing it must yield. The tokens are what the lexer made, so a token
// that recovery invents, such as <missing ']'>, shows up in the tree but not among them. The
// reports must match in number, order and wording.
struct GrammarCase {
    const char* pattern;
    const char* tokens; // symbolic names, space-separated, EOF left out
    const char* tree;
    std::vector<const char*> errors;
};

QString tokenNames(const JabrefPattern& pattern) {
    QStringList names;
    const antlr4::dfa::Vocabulary& vocabulary = pattern.parser().getVocabulary();
    for (antlr4::Token* token : pattern.tokens()) {
        // End of input is in the pattern's token list but is left out of the table's strings.
        if (token->getType() != antlr4::Token::EOF)
            names.append(QString::fromStdString(vocabulary.getSymbolicName(token->getType())));
    }
    return names.join(QLatin1Char(' '));
}

// Cases worth comparing: a 0 before "]" is METHOD_ZERO, but before a comma, as in
// "[auth:prefix=0,3]", it is FILTER_PARAM_CONTENT, and "10" is a PARAM. In "[auth:x=a\,b]" the
// parser gives up at the escaped comma, index 9, so the tree has no <EOF>, yet the tokens run on
// to CLOSE because parse reads the stream to its end. An empty pattern leaves a root without
// children, which prints as the bare rule name.
const std::vector<GrammarCase> grammarCases = {
    {"[auth][year]",
     "OPEN WORD CLOSE OPEN WORD CLOSE",
     "(format [ (method auth) ] [ (method year) ] <EOF>)",
     {}},
    {"[auth:upper]",
     "OPEN WORD FILTER_OP WORD CLOSE",
     "(format [ (method auth (filter : upper)) ] <EOF>)",
     {}},
    {"[auth2_3]", "OPEN WORD PARAM PARAM_SEP PARAM CLOSE", "(format [ (method auth 2 _ 3) ] <EOF>)", {}},
    {"[0]", "OPEN METHOD_ZERO CLOSE", "(format [ (method 0) ] <EOF>)", {}},
    {"[auth0]",
     "OPEN WORD METHOD_ZERO CLOSE",
     "(format [ (method auth) 0 ] <EOF>)",
     {"1:5 extraneous input '0' expecting ']'"}},
    {"[auth10]", "OPEN WORD PARAM CLOSE", "(format [ (method auth 10) ] <EOF>)", {}},
    {"[auth:prefix=0]",
     "OPEN WORD FILTER_OP WORD FILTER_PARAM_OP METHOD_ZERO CLOSE",
     "(format [ (method auth (filter : prefix = 0)) ] <EOF>)",
     {"1:13 mismatched input '0' expecting FILTER_PARAM_CONTENT"}},
    {"[auth:prefix=0,3]",
     "OPEN WORD FILTER_OP WORD FILTER_PARAM_OP FILTER_PARAM_CONTENT FILTER_PARAM_NEXT "
     "FILTER_PARAM_CONTENT CLOSE",
     "(format [ (method auth (filter : prefix = 0 , 3)) ] <EOF>)",
     {}},
    {"[Journal:(a\\)b)]",
     "OPEN WORD DEFAULT_FILTER CLOSE",
     "(format [ (method Journal (filter :(a\\)b))) ] <EOF>)",
     {}},
    {"[auth:x=a\\,b]",
     "OPEN WORD FILTER_OP WORD FILTER_PARAM_OP FILTER_PARAM_CONTENT FILTER_PARAM_CONTENT "
     "FILTER_PARAM_CONTENT CLOSE",
     "(format [ (method auth (filter : x = a)) \\, b ])",
     {"1:9 mismatched input '\\,' expecting ']'"}},
    {"[auth:x=\\,]",
     "OPEN WORD FILTER_OP WORD FILTER_PARAM_OP FILTER_PARAM_CONTENT CLOSE",
     "(format [ (method auth (filter : x = \\,)) ] <EOF>)",
     {}},
    {"[auth:(ab]",
     "OPEN WORD FILTER_OP DEFAULT_FILTER_CONTENT",
     "(format [ (method auth (filter : ab])) <missing ']'> <EOF>)",
     {"1:6 token recognition error at: '('", "1:7 mismatched input 'ab]' expecting WORD"}},
    {"x\\[y",
     "TEXT OPEN WORD",
     "(format (text x\\) [ (method y) <missing ']'> <EOF>)",
     {"1:4 missing ']' at '<EOF>'"}},
    {"[auth]\\[y", "OPEN WORD CLOSE TEXT TEXT", "(format [ (method auth) ] (text \\[) (text y) <EOF>)", {}},
    {"a>b|c]d",
     "TEXT TEXT TEXT TEXT",
     "(format (text a) (text b) (text c) (text d) <EOF>)",
     {"1:1 token recognition error at: '>'", "1:3 token recognition error at: '|'",
      "1:5 token recognition error at: ']'"}},
    {"[auth x]",
     "OPEN WORD WORD CLOSE",
     "(format [ (method auth) x ] <EOF>)",
     {"1:5 token recognition error at: ' '", "1:6 extraneous input 'x' expecting ']'"}},
    {"", "", "format", {"1:0 mismatched input '<EOF>' expecting {'[', TEXT}"}},
    {"[auth", "OPEN WORD", "(format [ (method auth) <missing ']'> <EOF>)", {"1:5 missing ']' at '<EOF>'"}},
    {"a b\t[auth+initials]",
     "TEXT OPEN WORD FLAG_OP WORD CLOSE",
     "(format (text a b\\t) [ (method auth (flag + initials)) ] <EOF>)",
     {}},
};

TEST(JabrefGrammar, EdgeCasesGiveTheirTokensTreeAndReports) {
    for (const GrammarCase& c : grammarCases) {
        // Names the pattern in every failure below, as the table's entries have no other label.
        SCOPED_TRACE(c.pattern);
        const auto pattern = JabrefPattern::parse(QString::fromUtf8(c.pattern));
        EXPECT_EQ(tokenNames(*pattern), QString::fromUtf8(c.tokens));
        EXPECT_EQ(pattern->toStringTree(), QString::fromUtf8(c.tree));
        // Built as a full list for one comparison, so a case with no errors listed also demands
        // that nothing was reported.
        QStringList errors;
        for (const char* e : c.errors)
            errors.append(QString::fromUtf8(e));
        EXPECT_EQ(pattern->syntaxErrors(), errors);
    }
}

TEST(JabrefGrammar, VocabularyAndModesAreThoseOfTheLanguage) {
    const auto pattern = JabrefPattern::parse(QStringLiteral("[auth]"));
    const antlr4::dfa::Vocabulary& vocabulary = pattern->parser().getVocabulary();
    // Listed in the order of their token numbers. The generated lexer and parser share these
    // numbers, so a reordered grammar shows up here.
    const std::vector<std::string> symbolic = {"OPEN",
                                               "TEXT",
                                               "WS",
                                               "CLOSE",
                                               "FLAG_OP",
                                               "FILTER_OP",
                                               "FILTER_PARAM_OP",
                                               "FILTER_PARAM_NEXT",
                                               "METHOD_ZERO",
                                               "DEFAULT_FILTER",
                                               "DEFAULT_FILTER_CONTENT",
                                               "FILTER_PARAM_CONTENT",
                                               "WORD",
                                               "PARAM_SEP",
                                               "PARAM"};
    // Token types start at 1, so index 0, "OPEN", is type 1 and index 14, "PARAM", is type 15.
    for (size_t i = 0; i < symbolic.size(); ++i)
        EXPECT_EQ(vocabulary.getSymbolicName(i + 1), symbolic[i]);
    EXPECT_EQ(vocabulary.getLiteralName(JabrefLexer::OPEN), "'['");
    EXPECT_EQ(vocabulary.getLiteralName(JabrefLexer::PARAM_SEP), "'_'");
    // Only a token with one fixed spelling has a literal name; a WORD can be many texts, so its
    // name is empty.
    EXPECT_EQ(vocabulary.getLiteralName(JabrefLexer::WORD), "");
    // Only rules are listed. The zero and other forms of method and the default and other forms of
    // filter are alternatives within a rule, so they have no name here.
    EXPECT_EQ(pattern->parser().getRuleNames(),
              (std::vector<std::string>{"format", "text", "method", "flag", "filter"}));
    // A pattern does not hand out its lexer, so the mode names come from one made here. No token
    // is read from it; the input is there because the constructor wants a stream.
    antlr4::ANTLRInputStream input("x");
    JabrefLexer lexer(&input);
    EXPECT_EQ(lexer.getModeNames(), (std::vector<std::string>{"DEFAULT_MODE", "MMETHOD"}));
}

TEST(JabrefGrammar, NonAsciiPatternsLexByCodePoint) {
    // The predicates compare code points: a character outside the BMP before "0" is no "[".
    const auto pattern = JabrefPattern::parse(QStringLiteral("\U0001F600[0]é[auth:prefix=\U0001F600]"));
    // The emoji takes two UTF-16 units and four UTF-8 bytes but is one character to the lexer: it
    // forms a single TEXT at the start and a single parameter at the end.
    EXPECT_EQ(tokenNames(*pattern),
              "TEXT OPEN METHOD_ZERO CLOSE TEXT OPEN WORD FILTER_OP WORD FILTER_PARAM_OP "
              "FILTER_PARAM_CONTENT CLOSE");
    EXPECT_TRUE(pattern->syntaxErrors().isEmpty());
    // The zero group counts although text stands before it: its place among the top-level groups
    // does not matter.
    EXPECT_TRUE(pattern->numericPrefix());
}

} // namespace
} // namespace lv

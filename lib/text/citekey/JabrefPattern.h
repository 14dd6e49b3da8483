#pragma once

#include "lib/text/citekey/AntlrRuntime.h"
#include "lib/text/citekey/JabrefParser.h"
#include "lib/text/citekey/LvJabrefListener.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace antlr4 {
class ANTLRInputStream;
class CommonTokenStream;
} // namespace antlr4

namespace lv {

class JabrefLexer;

// One parsed cite-key pattern. The tree's nodes belong to the parser and its
// tokens to the token stream, so all of them live and die together here; once
// made, the object is never changed and any number of threads may walk its tree.
class JabrefPattern {
public:
    // Lexes and parses the rule. Syntax errors do not throw: they are logged at
    // debug level and the tree that recovery leaves is kept. Throws only what
    // the parser runtime throws.
    static std::shared_ptr<const JabrefPattern> parse(const QString& rule);

    ~JabrefPattern();
    JabrefPattern(const JabrefPattern&) = delete;
    JabrefPattern& operator=(const JabrefPattern&) = delete;

    const QString& rule() const { return rule_; }
    JabrefParser::FormatContext* tree() const { return tree_; }
    const JabrefParser& parser() const { return *parser_; }
    // True when a top-level bracket group is the zero method [0].
    bool numericPrefix() const { return numericPrefix_; }
    // The lexer's and the parser's reports, in order ("line:column message").
    const QStringList& syntaxErrors() const { return syntaxErrors_; }
    // The tokens of the default channel, end of input included.
    std::vector<antlr4::Token*> tokens() const;
    // The key of one item: the tree walked with a fresh LvJabrefListener.
    QString format(const QVariantMap& fields) const;
    // The tree in the runtime's LISP-like form.
    QString toStringTree() const;

private:
    JabrefPattern() = default;

    // The walk of the tree as the listener sees it, read once: what each
    // handler takes from its node, in walk order. Formatting replays it.
    struct EnterFormat {};
    struct Text {
        QString text;
    };
    struct EnterMethod {};
    struct Filter {
        QStringList entry;
    };
    struct DefaultFilter {
        std::optional<QString> text;
    };
    struct ExitMethod {
        LvJabrefListener::MethodCall call;
    };
    using Step = std::variant<EnterFormat, Text, EnterMethod, Filter, DefaultFilter, ExitMethod>;
    class Recorder;
    std::vector<Step> steps_;

    QString rule_;
    std::unique_ptr<antlr4::ANTLRInputStream> input_;
    std::unique_ptr<JabrefLexer> lexer_;
    std::unique_ptr<antlr4::CommonTokenStream> tokenStream_;
    std::unique_ptr<JabrefParser> parser_;
    JabrefParser::FormatContext* tree_ = nullptr;
    bool numericPrefix_ = false;
    QStringList syntaxErrors_;
};

} // namespace lv

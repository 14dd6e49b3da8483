/*
 * Turns the rule text into a parse tree once, then flattens that tree into a list of plain steps
 * that format replays for each item without touching the parser runtime. parse builds input,
 * lexer, token stream and parser in that order under one process-wide lock, and Recorder stores
 * what the static readers of LvJabrefListener take from each node. The destructor takes the same
 * lock to tear the chain down. Because the steps hold copies of the text, formatting only reads
 * the pattern and keeps its changing state in a listener of its own.
 */
#include "lib/text/citekey/JabrefPattern.h"

#include "lib/text/citekey/JabrefLexer.h"
#include "lib/text/citekey/LvJabrefListener.h"
#include "lib/util/LvLibLogger.h"

#include "lib/text/citekey/AntlrRuntime.h"

#include <mutex>

namespace lv {

namespace {

// The 4.9 runtime shares its decision and prediction-context caches between all
// lexers and parsers of a grammar without enough locking of its own: every lex,
// parse and teardown holds this lock. Walking a finished tree needs none.
std::mutex& runtimeMutex() {
    // Initialised by the first call, and C++ runs that initialisation once even when two threads
    // arrive together.
    static std::mutex mutex;
    return mutex;
}

// The runtime's reports go to the framework log at debug level, not to standard
// error on every keystroke of the pattern editor, and are kept for the caller.
class ReportingErrorListener : public antlr4::BaseErrorListener {
public:
    // Keeps a reference, so the list must outlive the listener; parse declares the pattern first
    // for that reason.
    explicit ReportingErrorListener(QStringList& reports) : reports_(reports) {}

    void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t line, size_t column,
                     const std::string& message, std::exception_ptr) override {
        // Lines count from 1 and columns from 0, so the 0 in "[auth0]" is at 1:5. The message is
        // filled in last, so a "%1" inside it is not taken for a placeholder.
        const QString report =
            QStringLiteral("%1:%2 %3").arg(line).arg(column).arg(QString::fromStdString(message));
        reports_.append(report);
        logDebug(QStringLiteral("[Jabref] ") + report);
    }

private:
    QStringList& reports_;
};

} // namespace

// Writes one step per handler that matters to the key. "[auth:upper]" becomes EnterFormat,
// EnterMethod, Filter with "upper", ExitMethod with "auth". The zero method has no handler here,
// so [0] leaves no step and adds nothing to the key.
class JabrefPattern::Recorder : public JabrefParserBaseListener {
public:
    explicit Recorder(std::vector<Step>& steps) : steps_(steps) {}
    void enterFormat(JabrefParser::FormatContext*) override { steps_.emplace_back(EnterFormat{}); }
    void enterText(JabrefParser::TextContext* ctx) override {
        steps_.emplace_back(Text{LvJabrefListener::literalText(ctx)});
    }
    void enterOtherMethod(JabrefParser::OtherMethodContext*) override { steps_.emplace_back(EnterMethod{}); }
    // Recorded on exit because the filters are children of the method node: their steps must come
    // before the one that applies them.
    void exitOtherMethod(JabrefParser::OtherMethodContext* ctx) override {
        steps_.emplace_back(ExitMethod{LvJabrefListener::methodCall(ctx)});
    }
    void enterDefaultFilter(JabrefParser::DefaultFilterContext* ctx) override {
        steps_.emplace_back(DefaultFilter{LvJabrefListener::defaultFilterText(ctx)});
    }
    void enterOtherFilter(JabrefParser::OtherFilterContext* ctx) override {
        steps_.emplace_back(Filter{LvJabrefListener::filterEntry(ctx)});
    }

private:
    std::vector<Step>& steps_;
};

std::shared_ptr<const JabrefPattern> JabrefPattern::parse(const QString& rule) {
    // The constructor is private, hence new instead of make_shared. If the runtime throws below,
    // unwinding releases the lock before the pattern is destroyed, so the destructor can take the
    // non-recursive mutex again.
    std::shared_ptr<JabrefPattern> pattern(new JabrefPattern);
    pattern->rule_ = rule;
    ReportingErrorListener errors(pattern->syntaxErrors_);
    {
        std::lock_guard lock(runtimeMutex());
        // Each stage keeps a raw pointer to the one before it, which fixes the order of
        // construction.
        pattern->input_ = std::make_unique<antlr4::ANTLRInputStream>(rule.toStdString());
        pattern->lexer_ = std::make_unique<JabrefLexer>(pattern->input_.get());
        pattern->lexer_->removeErrorListeners();
        pattern->lexer_->addErrorListener(&errors);
        pattern->tokenStream_ = std::make_unique<antlr4::CommonTokenStream>(pattern->lexer_.get());
        pattern->parser_ = std::make_unique<JabrefParser>(pattern->tokenStream_.get());
        pattern->parser_->removeErrorListeners();
        pattern->parser_->addErrorListener(&errors);
        pattern->tree_ = pattern->parser_->format();
        // The parser may stop before the end of input. Filling the stream here lexes the rest
        // under the lock, while the lexer's reports are still collected.
        pattern->tokenStream_->fill();
        // Each token keeps its text: otherwise every read converts it from the
        // input's UTF-32 again, once per item formatted.
        for (antlr4::Token* token : pattern->tokenStream_->getTokens()) {
            if (auto* common = dynamic_cast<antlr4::CommonToken*>(token))
                common->setText(common->getText());
        }
        // The listener lives on this stack only.
        pattern->lexer_->removeErrorListeners();
        pattern->parser_->removeErrorListeners();
    }
    Recorder recorder(pattern->steps_);
    antlr4::tree::ParseTreeWalker::DEFAULT.walk(&recorder, pattern->tree_);
    // Looks only at direct children of the root. In "[auth0]" the 0 is a stray token, not a zero
    // method node, so the flag stays false.
    for (auto* method : pattern->tree_->method()) {
        if (dynamic_cast<JabrefParser::ZeroMethodContext*>(method)) {
            pattern->numericPrefix_ = true;
            break;
        }
    }
    return pattern;
}

JabrefPattern::~JabrefPattern() {
    // Members would otherwise be destroyed after this body, when the lock is already released.
    // Users go before what they point to, and resetting a pointer that a failed parse left null
    // does nothing.
    std::lock_guard lock(runtimeMutex());
    parser_.reset();
    tokenStream_.reset();
    lexer_.reset();
    input_.reset();
}

// The pointers belong to the token stream and are valid only as long as this pattern.
std::vector<antlr4::Token*> JabrefPattern::tokens() const {
    std::vector<antlr4::Token*> result;
    for (auto* token : tokenStream_->getTokens()) {
        if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL)
            result.push_back(token);
    }
    return result;
}

QString JabrefPattern::format(const QVariantMap& fields) const {
    LvJabrefListener listener(fields);
    for (const Step& step : steps_) {
        // The last branch takes ExitMethod, the one type left over. A new step type needs its own
        // branch, or it lands there and fails to compile for want of a call member.
        std::visit(
            [&listener](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, EnterFormat>)
                    listener.result.clear();
                else if constexpr (std::is_same_v<S, Text>)
                    listener.appendText(s.text);
                else if constexpr (std::is_same_v<S, EnterMethod>)
                    listener.beginMethod();
                else if constexpr (std::is_same_v<S, Filter>)
                    listener.addFilter(s.entry);
                else if constexpr (std::is_same_v<S, DefaultFilter>)
                    listener.setDefaultFilter(s.text);
                else
                    listener.finishMethod(s.call);
            },
            step);
    }
    return listener.result;
}

// The parser is passed along to supply the rule names that the nodes print.
QString JabrefPattern::toStringTree() const {
    return QString::fromStdString(tree_->toStringTree(parser_.get()));
}

} // namespace lv

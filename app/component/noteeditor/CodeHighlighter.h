#pragma once

#include "app/component/noteeditor/CodeHighlighterTables.h"

#include <QCache>
#include <QColor>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

class NoteJSBridge;

// How one highlight.js scope is drawn.
struct CodeStyle {
    std::optional<QColor> color;
    std::optional<QColor> background;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    bool operator==(const CodeStyle&) const = default;
    // What the other sets wins.
    void merge(const CodeStyle& other);
};

// A highlight.js theme read from its style sheet: the ".hljs" rule and one
// rule per scope class (".hljs-title.class_" is the scope "title.class").
// Rules that need more than the one element (".hljs-class .hljs-title") are
// left out.
struct CodeTheme {
    CodeStyle base;
    QHash<QString, CodeStyle> scopes; // by class key: "title", "title.class_"

    static CodeTheme fromCSS(const QString& css);
    // "title.function": the "title" rule under the "title.function_" one.
    CodeStyle styleFor(const QString& scope) const;
};

struct CodeHighlight {
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        CodeStyle style;
        bool operator==(const Run&) const = default;
    };
    CodeStyle base;
    std::vector<Run> runs; // outer scopes first: later runs draw over earlier ones
};

// Colours code by language with highlight.js in the note script bundle and a
// theme from the code style sheets. Answers come from a cache by theme,
// language and text; what is not cached yet is asked for, and `ready` runs on
// the main queue once it is, so that the caller restyles: typing never waits
// on the script. Main thread only.
class CodeHighlighter {
public:
    enum class State {
        pending,     // asked for; ready() comes
        none,        // no theme, or a language highlight.js does not know
        highlighted, // in highlight
    };
    struct Lookup {
        State state = State::none;
        CodeHighlight highlight;
    };

    using SupportedLanguage = lv::SupportedLanguage;
    using SupportedTheme = lv::SupportedTheme;

    static CodeHighlighter& shared();
    // bridge: none takes the shared one on first use. cssFolder holds
    // "<theme>.min.css" or "<theme>.css".
    CodeHighlighter(NoteJSBridge* bridge, QString cssFolder);
    ~CodeHighlighter();

    static inline const QString initialTheme = QStringLiteral("pojoaque");
    QString theme() const { return theme_; }
    // Empty: no highlighting.
    void setTheme(const QString& theme);
    void setTheme(SupportedTheme theme) { setTheme(rawValue(theme)); }
    // The theme a note shows code in: on a dark background, the dark twin of a
    // light theme ("tomorrow-night" for "tomorrow", "-dark" for "-light"), whose
    // colours are meant for it; any other theme as chosen.
    static QString themeFor(const QString& chosen, bool dark);
    std::optional<CodeTheme> currentTheme() const { return themeStyles_; }

    Lookup highlight(const QString& code, const QString& language, std::function<void()> ready);
    // None: no language, so nothing is highlighted.
    Lookup highlight(const QString& code, std::optional<SupportedLanguage> language,
                     std::function<void()> ready) {
        return language ? highlight(code, rawValue(*language), std::move(ready)) : Lookup{};
    }

    // The scope spans highlightCode answers, as runs in the theme.
    static std::optional<std::vector<CodeHighlight::Run>> runsFromJSON(const QString& json,
                                                                       const CodeTheme& theme);

private:
    struct Answer {
        bool known = false;
        std::vector<CodeHighlight::Run> runs;
    };
    QString keyOf(const QString& code, const QString& language) const;

    NoteJSBridge* bridge_;
    QString cssFolder_;
    QString theme_;
    std::optional<CodeTheme> themeStyles_;
    QCache<QString, Answer> answers_;
    QHash<QString, std::vector<std::function<void()>>> asked_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace lv

/*
 * Exercises code highlighting from style sheet to finished colour runs. Theme sheets are parsed
 * into a base style plus styles by scope, and code goes to a highlighter that works through a
 * JavaScript bridge. A first request answers pending and calls back later; the result is then
 * fetched by asking again with the same code and language. The tests also pin the tables of
 * language and theme names, the swap to dark themes, and the plain result when the script bundle
 * cannot be loaded.
 */
#include "app/component/noteeditor/CodeHighlighter.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/NoteJSBridge.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace lv {
namespace {

// A sheet that cannot be opened is recorded as a failure without stopping the test, so the caller
// goes on with an empty string and its colour checks fail too.
QString shippedTheme(const QString& name) {
    QFile file(NoteExportResources::shared().shippedCodeCSS + u'/' + name + QStringLiteral(".min.css"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return QString::fromUtf8(file.readAll());
}

TEST(CodeHighlighter, ThemesAreReadFromTheirStyleSheets) {
    const CodeTheme pojoaque = CodeTheme::fromCSS(shippedTheme("pojoaque"));
    EXPECT_EQ(pojoaque.base.color, QColor("#dccf8f"));
    EXPECT_EQ(pojoaque.base.background, QColor("#181914")); // behind an url(…) and its place
    // The fields are text colour, background, bold, italic and underline, in that order, so this
    // expects a comment to be coloured and italic with no background of its own.
    EXPECT_EQ(pojoaque.styleFor("comment"), (CodeStyle{QColor("#586e75"), std::nullopt, false, true, false}));
    EXPECT_EQ(pojoaque.styleFor("title").color, QColor("#ffb03b"));
    EXPECT_EQ(pojoaque.styleFor("title.class").color, QColor("#b58900"));
    EXPECT_EQ(pojoaque.styleFor("title.function").color, QColor("#ffb03b"));
    EXPECT_TRUE(pojoaque.styleFor("strong").bold);
    EXPECT_FALSE(pojoaque.scopes.contains("class")); // ".hljs-class .hljs-title" needs two elements
    // A scope the theme gives no style compares equal to a default-made CodeStyle, so callers need
    // no separate test for a missing scope.
    EXPECT_EQ(pojoaque.styleFor("language:xml"), CodeStyle{});
    EXPECT_EQ(CodeTheme::fromCSS(shippedTheme("tomorrow")).styleFor("keyword").color.has_value(), true);

    // Each piece is a parsing trap: the brace inside the comment must not end a rule, rgb() has
    // blanks after its commas, the string rule needs an enclosing pre and must be left out, and a
    // numeric weight of 700 must count as bold.
    const CodeTheme written = CodeTheme::fromCSS(
        "/* a } comment */ .hljs { color: rgb(10, 20, 30) } pre .hljs-string { color: red }"
        ".hljs-keyword{color:navy;font-weight:700;text-decoration:underline}");
    EXPECT_EQ(written.base.color, QColor(10, 20, 30));
    EXPECT_FALSE(written.scopes.contains("string"));
    EXPECT_EQ(written.styleFor("keyword"), (CodeStyle{QColor("navy"), std::nullopt, true, false, true}));
}

TEST(CodeHighlighter, AnswersComeLaterAndAreCachedByThemeLanguageAndText) {
    // The highlighter is handed a pointer to the bridge, so the bridge is declared first: locals
    // are destroyed in reverse order and it outlives its user.
    NoteJSBridge bridge(NoteJSBridge::bundlePath());
    CodeHighlighter highlighter(&bridge, NoteExportResources::shared().shippedCodeCSS);
    EXPECT_EQ(highlighter.theme(), "pojoaque");
    const QString code = QStringLiteral("def f(x):\n    return \"é\"  # done");
    int ready = 0;
    EXPECT_EQ(highlighter.highlight(code, "python", [&] { ++ready; }).state, CodeHighlighter::State::pending);
    // Asking again before the answer is in stays pending, yet this second callback must run as
    // well, which is why the wait below expects ready to reach 2.
    EXPECT_EQ(highlighter.highlight(code, "python", [&] { ++ready; }).state, CodeHighlighter::State::pending);
    ASSERT_TRUE(test::waitUntil([&] { return ready == 2; }, 60000));

    const CodeHighlighter::Lookup found = highlighter.highlight(code, "python", nullptr);
    ASSERT_EQ(found.state, CodeHighlighter::State::highlighted);
    EXPECT_EQ(found.highlight.base.color, QColor("#dccf8f"));
    // Finds a run by exact start and length, so a run that is shifted or split does not match.
    // Positions are UTF-16 units: "# done" starts at 26, while counting UTF-8 bytes would give 27
    // because of the é before it.
    const auto runAt = [&](const QString& text) -> std::optional<CodeHighlight::Run> {
        for (const auto& run : found.highlight.runs)
            if (run.start == code.indexOf(text) && run.length == text.size())
                return run;
        return std::nullopt;
    };
    // The ASSERT leaves the test when no run matches, since the next line dereferences the
    // optional.
    ASSERT_TRUE(runAt("def"));
    EXPECT_EQ(runAt("def")->style.color, QColor("#b64926"));
    ASSERT_TRUE(runAt("\"é\""));
    EXPECT_EQ(runAt("\"é\"")->style.color, QColor("#468966"));
    ASSERT_TRUE(runAt("# done"));
    EXPECT_TRUE(runAt("# done")->style.italic);

    // A language highlight.js does not know stays plain once answered.
    bool answered = false;
    EXPECT_EQ(highlighter.highlight(code, "no-such-language", [&] { answered = true; }).state,
              CodeHighlighter::State::pending);
    ASSERT_TRUE(test::waitUntil([&] { return answered; }, 60000));
    // The state has moved from pending to none, so an unknown language counts as answered and a
    // caller does not wait for it forever.
    EXPECT_EQ(highlighter.highlight(code, "no-such-language", nullptr).state, CodeHighlighter::State::none);

    // Another theme is another question; no theme, none at all.
    highlighter.setTheme("tomorrow");
    EXPECT_EQ(highlighter.highlight(code, "python", nullptr).state, CodeHighlighter::State::pending);
    highlighter.setTheme("");
    EXPECT_EQ(highlighter.highlight(code, "python", nullptr).state, CodeHighlighter::State::none);
}

TEST(CodeHighlighter, LanguagesAndThemesByTheirCasesAndRawValues) {
    using L = CodeHighlighter::SupportedLanguage;
    using T = CodeHighlighter::SupportedTheme;
    // The counts are exact, so adding or dropping a language or theme means changing these numbers
    // as well.
    EXPECT_EQ(allSupportedLanguages().size(), 185u);
    EXPECT_EQ(allSupportedThemes().size(), 89u);
    // The samples are names whose raw value cannot be a C++ identifier, such as a leading digit or
    // a hyphen, along with plain ones. The themes below add a dot, an underscore and the keyword
    // default.
    const struct {
        L language;
        const char* raw;
    } languages[] = {{L::lang1c, "1c"},
                     {L::abnf, "abnf"},
                     {L::clojureRepl, "clojure-repl"},
                     {L::vbscriptHtml, "vbscript-html"},
                     {L::x86asm, "x86asm"},
                     {L::zephir, "zephir"}};
    for (const auto& c : languages) {
        EXPECT_EQ(rawValue(c.language), c.raw);
        EXPECT_EQ(supportedLanguage(c.raw), c.language) << c.raw;
    }
    const struct {
        T theme;
        const char* raw;
    } themes[] = {
        {T::a11yDark, "a11y-dark"}, {T::kimbieDark, "kimbie.dark"}, {T::qtcreatorDark, "qtcreator_dark"},
        {T::default_, "default"},   {T::tomorrow, "tomorrow"},      {T::zenburn, "zenburn"}};
    for (const auto& c : themes) {
        EXPECT_EQ(rawValue(c.theme), c.raw);
        EXPECT_EQ(supportedTheme(c.raw), c.theme) << c.raw;
    }
    // Fixes the order of both lists at one end, so sorting them differently would show up here.
    EXPECT_EQ(allSupportedLanguages().front(), L::lang1c);
    EXPECT_EQ(allSupportedThemes().back(), T::zenburn);
    // Only the exact raw value.
    for (const char* raw : {"Python", "python ", "lang1c", "clojureRepl", ""})
        EXPECT_FALSE(supportedLanguage(raw)) << raw;
    EXPECT_FALSE(supportedTheme("Tomorrow"));

    // The typed operations pass the raw value on: one cache for both.
    NoteJSBridge bridge(NoteJSBridge::bundlePath());
    CodeHighlighter highlighter(&bridge, NoteExportResources::shared().shippedCodeCSS);
    highlighter.setTheme(T::tomorrow);
    EXPECT_EQ(highlighter.theme(), "tomorrow");
    const QString code = QStringLiteral("let x = 1");
    bool ready = false;
    EXPECT_EQ(highlighter.highlight(code, L::javascript, [&] { ready = true; }).state,
              CodeHighlighter::State::pending);
    ASSERT_TRUE(test::waitUntil([&] { return ready; }, 60000));
    // The request was made with the enum value and is looked up here by string; finding it
    // highlighted shows that both forms share one key.
    EXPECT_EQ(highlighter.highlight(code, "javascript", nullptr).state, CodeHighlighter::State::highlighted);
    // With no language given the answer is none at once, not pending, although the same code is
    // already cached as javascript.
    EXPECT_EQ(highlighter.highlight(code, std::nullopt, nullptr).state, CodeHighlighter::State::none);
}

// On a dark note a light theme's dark twin is taken: "tomorrow" (the default)
// drew grey punctuation on near black.
TEST(CodeHighlighter, ADarkNoteTakesTheDarkTwinOfALightTheme) {
    struct Case {
        const char* chosen;
        bool dark;
        const char* shown;
    };
    // The first row shows that a light note keeps the chosen theme. The twins keep their own
    // separators, hyphen, underscore or dot, and a theme that is already dark or an empty choice
    // passes through unchanged.
    const Case cases[] = {
        {"tomorrow", false, "tomorrow"},
        {"tomorrow", true, "tomorrow-night"},
        {"atom-one-light", true, "atom-one-dark"},
        {"qtcreator_light", true, "qtcreator_dark"},
        {"kimbie.light", true, "kimbie.dark"},
        {"arduino-light", true, "arduino-light"}, // no twin
        {"monokai", true, "monokai"},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeHighlighter::themeFor(QString::fromLatin1(c.chosen), c.dark),
                  QString::fromLatin1(c.shown))
            << c.chosen << (c.dark ? " dark" : " light");
}

TEST(CodeHighlighter, ABundleThatCannotLoadLeavesCodePlain) {
    NoteJSBridge broken(QStringLiteral("/nonexistent/bundle.js"));
    CodeHighlighter highlighter(&broken, NoteExportResources::shared().shippedCodeCSS);
    bool answered = false;
    // The callback must run even though the bundle path does not exist; otherwise a caller waiting
    // for it would hang. The code then settles on none instead of staying pending.
    highlighter.highlight("let a = 1", "javascript", [&] { answered = true; });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }, 20000));
    EXPECT_EQ(highlighter.highlight("let a = 1", "javascript", nullptr).state, CodeHighlighter::State::none);
}

} // namespace
} // namespace lv

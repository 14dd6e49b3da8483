/*
 * Turns code text into coloured runs by joining two sources: a theme's style sheet, parsed here
 * into styles by scope, and the scope spans that the script bridge reports for the text. setTheme
 * must have loaded a theme before highlight does any work. From there highlight answers from the
 * cache, or puts the question to the bridge and reports pending. The bridge's answer is turned
 * into runs and cached, and then the waiting callbacks run, so a caller can ask again from its
 * callback.
 */
#include "app/component/noteeditor/CodeHighlighter.h"

#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/NoteJSBridge.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace lv {

// A colour is replaced only when the other has one, while the flags can only be switched on: a
// later "font-weight: normal" does not undo an earlier bold.
void CodeStyle::merge(const CodeStyle& other) {
    if (other.color)
        color = other.color;
    if (other.background)
        background = other.background;
    bold = bold || other.bold;
    italic = italic || other.italic;
    underline = underline || other.underline;
}

namespace {

// The first colour among a value's words: "#181914", "rgb(…)", a colour name.
std::optional<QColor> colorIn(const QString& value) {
    // The alternatives are tried in order at a position, so "rgb(1, 2, 3)" is taken whole before
    // the letters-only branch could match just "rgb".
    static const QRegularExpression words(QStringLiteral(R"(#[0-9a-fA-F]{3,8}|rgba?\([^)]*\)|[a-zA-Z]+)"));
    for (auto it = words.globalMatch(value); it.hasNext();) {
        const QString word = it.next().captured();
        if (word.startsWith(QLatin1String("rgb"))) {
            static const QRegularExpression numbers(QStringLiteral(R"([\d.]+)"));
            QList<double> parts;
            for (auto n = numbers.globalMatch(word); n.hasNext();)
                parts << n.next().captured().toDouble();
            // The fourth number is a fraction of full opacity: "rgba(0,0,0,.5)" gives alpha
            // int(127.5) = 127. With fewer than three numbers the search moves on to the next
            // word.
            if (parts.size() >= 3)
                return QColor(int(parts[0]), int(parts[1]), int(parts[2]),
                              parts.size() > 3 ? int(parts[3] * 255) : 255);
            continue;
        }
        if (word == QLatin1String("url") || word == QLatin1String("left") || word == QLatin1String("top"))
            continue;
        if (QColor::isValidColorName(word))
            return QColor::fromString(word);
    }
    return std::nullopt;
}

// Reads one rule's declarations in order, so the last one for a property wins. A colour value with
// no readable colour resets that colour to none, even if an earlier declaration had set it.
CodeStyle styleOf(const QString& declarations) {
    CodeStyle style;
    for (const QString& declaration : declarations.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed().toLower();
        if (name == QLatin1String("color"))
            style.color = colorIn(value);
        else if (name == QLatin1String("background") || name == QLatin1String("background-color"))
            style.background = colorIn(value);
        else if (name == QLatin1String("font-style"))
            style.italic = value == QLatin1String("italic");
        else if (name == QLatin1String("font-weight"))
            style.bold =
                value == QLatin1String("bold") || value == QLatin1String("bolder") || value.toInt() >= 600;
        else if (name == QLatin1String("text-decoration"))
            style.underline = value.contains(QLatin1String("underline"));
    }
    return style;
}

// ".hljs-title.class_" → "title.class_"; ".hljs" → ""; anything else → none.
std::optional<QString> classKey(const QString& selector) {
    // Anchored at both ends, so a descendant selector fails on its space. In ".hljs-title.class_"
    // the first group is "title" and the second ".class_", joined again below into the key that
    // styleFor builds.
    static const QRegularExpression simple(QStringLiteral(R"(^\.hljs(?:-([\w-]+))?((?:\.\w+)*)$)"));
    const QRegularExpressionMatch match = simple.match(selector);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1) + match.captured(2);
}

} // namespace

CodeTheme CodeTheme::fromCSS(const QString& css) {
    // Comments go first, since a brace, comma or semicolon inside one would upset the splitting
    // below. The lazy match stops at the nearest end mark, and the dot has to match newlines for
    // comments of several lines.
    static const QRegularExpression comments(QStringLiteral(R"(/\*.*?\*/)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    QString text = css;
    text.remove(comments);
    CodeTheme theme;
    for (const QString& rule : text.split(u'}', Qt::SkipEmptyParts)) {
        const qsizetype brace = rule.indexOf(u'{');
        if (brace < 0)
            continue;
        const CodeStyle style = styleOf(rule.mid(brace + 1));
        // A selector list shares one block, so its style is merged under each simple selector.
        // Merging rather than assigning lets several rules for one class add up in sheet order.
        for (const QString& selector : rule.left(brace).split(u',', Qt::SkipEmptyParts)) {
            const std::optional<QString> key = classKey(selector.trimmed());
            if (!key)
                continue;
            if (key->isEmpty())
                theme.base.merge(style);
            else
                theme.scopes[*key].merge(style);
        }
    }
    return theme;
}

CodeStyle CodeTheme::styleFor(const QString& scope) const {
    // highlight.js writes "title.function" as the classes "hljs-title function_".
    const QStringList parts = scope.split(u'.');
    CodeStyle style;
    QString key;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Each deeper part gets as many underscores as its depth: "title.class.inherited" tries
        // "title", "title.class_" and "title.class_.inherited__". Going from broad to specific
        // lets the narrower rule's colours win, and a key without a rule is passed over while the
        // key keeps growing.
        key += i == 0 ? parts[i] : u'.' + parts[i] + QString(i, u'_');
        if (const auto found = scopes.constFind(key); found != scopes.constEnd())
            style.merge(*found);
    }
    return style;
}

QString CodeHighlighter::themeFor(const QString& chosen, bool dark) {
    if (!dark || chosen.isEmpty())
        return chosen;
    QString twin;
    // "tomorrow" needs its own case because its name has no "light" ending to swap;
    // "atom-one-light" loses five characters and becomes "atom-one-dark". A twin that
    // supportedTheme does not accept leaves the choice as it was.
    if (chosen == QStringLiteral("tomorrow"))
        twin = QStringLiteral("tomorrow-night");
    else if (chosen.endsWith(QStringLiteral("light")))
        twin = chosen.chopped(5) + QStringLiteral("dark");
    return !twin.isEmpty() && supportedTheme(twin) ? twin : chosen;
}

CodeHighlighter& CodeHighlighter::shared() {
    // Left alive at exit: answers may still be on their way.
    static auto* highlighter = new CodeHighlighter(nullptr, NoteExportResources::shared().codeCSS());
    return *highlighter;
}

CodeHighlighter::CodeHighlighter(NoteJSBridge* bridge, QString cssFolder)
    : bridge_(bridge), cssFolder_(std::move(cssFolder)) {
    // The cost of an entry is the length of its code, so this bounds the cached text to about four
    // million UTF-16 units; the runs themselves are not counted.
    answers_.setMaxCost(4 * 1024 * 1024);
    setTheme(initialTheme);
}

// The bridge callbacks hold their own reference to this flag, so an answer that comes after
// destruction sees false and returns before touching any member.
CodeHighlighter::~CodeHighlighter() {
    *alive_ = false;
}

// Cached answers and open questions survive a change of theme, because their keys carry the theme
// they were asked under; switching back can find them again. Setting the current theme again does
// not reread its file.
void CodeHighlighter::setTheme(const QString& theme) {
    if (theme == theme_ && (themeStyles_ || theme.isEmpty()))
        return;
    theme_ = theme;
    themeStyles_.reset();
    if (theme.isEmpty())
        return;
    for (const QString& name : {theme + QStringLiteral(".min.css"), theme + QStringLiteral(".css")}) {
        QFile file(cssFolder_ + u'/' + name);
        if (file.open(QIODevice::ReadOnly)) {
            themeStyles_ = CodeTheme::fromCSS(QString::fromUtf8(file.readAll()));
            return;
        }
    }
    // A theme without its style sheet colours nothing but keeps the text plain.
    themeStyles_ = CodeTheme{};
}

// The code comes last, so its own newlines cannot be taken for the separators before it.
QString CodeHighlighter::keyOf(const QString& code, const QString& language) const {
    return theme_ + u'\n' + language + u'\n' + code;
}

// Expects an array of [start, length, scope] triples. Only text that is not a JSON array gives
// none; an empty array is a valid answer without runs. Malformed triples, empty spans and scopes
// the theme leaves unstyled are dropped, and the order is kept because later runs draw over
// earlier ones.
std::optional<std::vector<CodeHighlight::Run>> CodeHighlighter::runsFromJSON(const QString& json,
                                                                             const CodeTheme& theme) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isArray())
        return std::nullopt;
    std::vector<CodeHighlight::Run> runs;
    for (const QJsonValue& value : document.array()) {
        const QJsonArray span = value.toArray();
        if (span.size() != 3)
            continue;
        CodeHighlight::Run run{span[0].toInteger(), span[1].toInteger(), theme.styleFor(span[2].toString())};
        if (run.start >= 0 && run.length > 0 && run.style != CodeStyle{})
            runs.push_back(run);
    }
    return runs;
}

CodeHighlighter::Lookup CodeHighlighter::highlight(const QString& code, const QString& language,
                                                   std::function<void()> ready) {
    if (theme_.isEmpty() || !themeStyles_)
        return {};
    const QString key = keyOf(code, language);
    // An answer that is not known is cached too, so a failed question is reported as none instead
    // of being asked again while it stays in the cache.
    if (const Answer* answer = answers_.object(key))
        return answer->known ? Lookup{State::highlighted, {themeStyles_->base, answer->runs}} : Lookup{};
    // One question per text, however many restyles wait for it.
    const bool alreadyAsked = asked_.contains(key);
    auto& waiting = asked_[key];
    if (ready)
        waiting.push_back(std::move(ready));
    if (alreadyAsked)
        return {State::pending, {}};
    NoteJSBridge& bridge = bridge_ ? *bridge_ : NoteJSBridge::shared();
    // Copied, because setTheme may run before the answer comes, and the runs have to be built with
    // the theme named in the key.
    const CodeTheme theme = *themeStyles_;
    const qsizetype cost = std::max<qsizetype>(1, code.size());
    bridge.highlightCode(
        code, language, [this, alive = alive_, key, theme, cost](const NoteJSBridge::Result& result) {
            if (!*alive)
                return;
            auto* answer = new Answer;
            if (const QString* json = std::get_if<QString>(&result); json && !json->isEmpty()) {
                if (auto runs = runsFromJSON(*json, theme)) {
                    answer->known = true;
                    answer->runs = std::move(*runs);
                }
            }
            // The cache owns the answer from here and may delete it at once if its cost exceeds
            // the limit, so the pointer must not be used afterwards.
            answers_.insert(key, answer, cost);
            // Taken out of the table before the calls, since a callback may call highlight again
            // and change asked_ during the loop.
            const std::vector<std::function<void()>> callbacks = asked_.take(key);
            for (const auto& callback : callbacks)
                callback();
        });
    return {State::pending, {}};
}

} // namespace lv

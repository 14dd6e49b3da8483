/*
 * Builds a cite key from pattern nodes and one item's fields. Static readers turn nodes into
 * strings and numbers, and a second group of calls applies those to the item; the enter and exit
 * handlers simply chain the two for a direct walk. For each bracket group beginMethod must come
 * first, then its filters and default text, then finishMethod, which appends the value to result.
 * The field readers treat a value of the wrong type like a missing field.
 */
#include "lib/text/citekey/LvJabrefListener.h"

#include "lib/util/Regex.h"

namespace lv {

namespace {

// Error recovery can leave a node without the expected token; that reads as empty text.
QString textOf(antlr4::tree::TerminalNode* node) {
    return node ? QString::fromStdString(node->getText()) : QString();
}

} // namespace

LvJabrefListener::LvJabrefListener(QVariantMap target) : target(std::move(target)) {}

void LvJabrefListener::enterFormat(JabrefParser::FormatContext*) {
    result.clear();
}

QString LvJabrefListener::literalText(JabrefParser::TextContext* ctx) {
    // A backslash escapes the character after it; one at the very end stays.
    static const Regex escape("\\\\(.)");
    // "\[" becomes "[" and a doubled backslash becomes one. Text without a backslash skips the
    // regular expression.
    const QString text = textOf(ctx->TEXT());
    return text.contains(QLatin1Char('\\')) ? replacingOccurrences(text, escape, QStringLiteral("$1")) : text;
}

void LvJabrefListener::enterText(JabrefParser::TextContext* ctx) {
    appendText(literalText(ctx));
}

// Without this reset, the filter of the first group in "[auth:upper][title]" would also apply to
// the second.
void LvJabrefListener::beginMethod() {
    methodFilters.clear();
    defaultFilter.reset();
}

void LvJabrefListener::enterOtherMethod(JabrefParser::OtherMethodContext*) {
    beginMethod();
}

QStringList LvJabrefListener::filterEntry(JabrefParser::OtherFilterContext* ctx) {
    // The name comes first, then the parameters: ":substring=2,5" gives "substring", "2", "5".
    QStringList entry{textOf(ctx->WORD())};
    for (auto* param : ctx->FILTER_PARAM_CONTENT()) {
        // The length is counted in code points, so a backslash before a character outside the BMP
        // is also recognised. A longer text keeps its backslash.
        QString text = textOf(param);
        // "\," "\ " "\=": an escaped character stands alone as a whole parameter.
        if (text.startsWith(QLatin1Char('\\')) && text.toUcs4().size() == 2)
            text.remove(0, 1);
        entry.append(text);
    }
    return entry;
}

void LvJabrefListener::enterOtherFilter(JabrefParser::OtherFilterContext* ctx) {
    addFilter(filterEntry(ctx));
}

std::optional<QString> LvJabrefListener::defaultFilterText(JabrefParser::DefaultFilterContext* ctx) {
    const QString text = textOf(ctx->DEFAULT_FILTER());
    // ":(" text ")"; a placeholder from error recovery is shorter or shaped otherwise.
    if (text.size() < 3 || !text.startsWith(QStringLiteral(":(")) || !text.endsWith(QLatin1Char(')')))
        return std::nullopt;
    // For ":(anon)", 7 characters long, this takes 4 from index 2: "anon". The shortest form,
    // ":()", gives an empty default.
    return text.mid(2, text.size() - 3).replace(QStringLiteral("\\)"), QStringLiteral(")"));
}

void LvJabrefListener::enterDefaultFilter(JabrefParser::DefaultFilterContext* ctx) {
    setDefaultFilter(defaultFilterText(ctx));
}

LvJabrefListener::MethodCall LvJabrefListener::methodCall(JabrefParser::OtherMethodContext* ctx) {
    MethodCall call;
    call.name = textOf(ctx->WORD());
    for (auto* param : ctx->PARAM()) {
        bool ok = false;
        // A parameter that is no number or does not fit 64 bits is dropped, and later ones move up
        // a place.
        const qint64 value = textOf(param).toLongLong(&ok, 10);
        if (ok)
            call.params.push_back(value);
    }
    call.initials = ctx->flag() && textOf(ctx->flag()->WORD()) == QStringLiteral("initials");
    return call;
}

void LvJabrefListener::exitOtherMethod(JabrefParser::OtherMethodContext* ctx) {
    finishMethod(methodCall(ctx));
}

void LvJabrefListener::finishMethod(const MethodCall& call) {
    std::optional<QString> separator;
    // Searched from the end, so the last separator filter that has a parameter wins; one without a
    // parameter is passed over.
    for (auto it = methodFilters.rbegin(); it != methodFilters.rend(); ++it) {
        if (it->first() == QStringLiteral("separator") && it->size() > 1) {
            separator = it->at(1);
            break;
        }
    }
    // A marker without a value still runs through the modifiers, as an empty string.
    QString value = evaluateMarker(call.name, call.initials, call.params, separator).value_or(QString());
    for (const QStringList& modifier : methodFilters)
        value = applyModifier(value, modifier);
    // Tested after the modifiers, so a value they emptied also gets the default, and the default
    // itself is not modified.
    if (value.isEmpty() && defaultFilter)
        value = *defaultFilter;
    result += value;
}

std::optional<QString> LvJabrefListener::textField(const QString& key) const {
    const auto it = target.constFind(key);
    if (it == target.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

QStringList LvJabrefListener::listField(const QString& key) const {
    const auto it = target.constFind(key);
    if (it == target.constEnd())
        return {};
    if (it->typeId() == QMetaType::QStringList)
        return it->toStringList();
    if (it->typeId() != QMetaType::QVariantList)
        return {};
    QStringList list;
    for (const QVariant& entry : it->toList()) {
        // One entry that is not a string rejects the whole list, not just that entry.
        if (entry.typeId() != QMetaType::QString)
            return {};
        list.append(entry.toString());
    }
    return list;
}

} // namespace lv

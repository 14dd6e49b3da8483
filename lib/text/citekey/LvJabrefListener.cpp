#include "lib/text/citekey/LvJabrefListener.h"

#include "lib/util/Regex.h"

namespace lv {

namespace {

QString textOf(antlr4::tree::TerminalNode* node) {
    return node ? QString::fromStdString(node->getText()) : QString();
}

} // namespace

LvJabrefListener::LvJabrefListener(QVariantMap target) : target(std::move(target)) {}

void LvJabrefListener::enterFormat(JabrefParser::FormatContext*) {
    result.clear();
}

void LvJabrefListener::enterText(JabrefParser::TextContext* ctx) {
    // A backslash escapes the character after it; one at the very end stays.
    static const Regex escape("\\\\(.)");
    const QString text = textOf(ctx->TEXT());
    result +=
        text.contains(QLatin1Char('\\')) ? replacingOccurrences(text, escape, QStringLiteral("$1")) : text;
}

void LvJabrefListener::enterOtherMethod(JabrefParser::OtherMethodContext*) {
    methodFilters.clear();
    defaultFilter.reset();
}

void LvJabrefListener::enterOtherFilter(JabrefParser::OtherFilterContext* ctx) {
    QStringList entry{textOf(ctx->WORD())};
    for (auto* param : ctx->FILTER_PARAM_CONTENT()) {
        QString text = textOf(param);
        // "\," "\ " "\=": an escaped character stands alone as a whole parameter.
        if (text.startsWith(QLatin1Char('\\')) && text.toUcs4().size() == 2)
            text.remove(0, 1);
        entry.append(text);
    }
    methodFilters.push_back(std::move(entry));
}

void LvJabrefListener::enterDefaultFilter(JabrefParser::DefaultFilterContext* ctx) {
    const QString text = textOf(ctx->DEFAULT_FILTER());
    // ":(" text ")"; a placeholder from error recovery is shorter or shaped otherwise.
    if (text.size() < 3 || !text.startsWith(QStringLiteral(":(")) || !text.endsWith(QLatin1Char(')')))
        return;
    defaultFilter = text.mid(2, text.size() - 3).replace(QStringLiteral("\\)"), QStringLiteral(")"));
}

void LvJabrefListener::exitOtherMethod(JabrefParser::OtherMethodContext* ctx) {
    const QString name = textOf(ctx->WORD());
    std::vector<qint64> params;
    for (auto* param : ctx->PARAM()) {
        bool ok = false;
        const qint64 value = textOf(param).toLongLong(&ok, 10);
        if (ok)
            params.push_back(value);
    }
    const bool initials = ctx->flag() && textOf(ctx->flag()->WORD()) == QStringLiteral("initials");
    std::optional<QString> separator;
    for (auto it = methodFilters.rbegin(); it != methodFilters.rend(); ++it) {
        if (it->first() == QStringLiteral("separator") && it->size() > 1) {
            separator = it->at(1);
            break;
        }
    }
    QString value = evaluateMarker(name, initials, params, separator).value_or(QString());
    for (const QStringList& modifier : methodFilters)
        value = applyModifier(value, modifier);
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
        if (entry.typeId() != QMetaType::QString)
            return {};
        list.append(entry.toString());
    }
    return list;
}

} // namespace lv

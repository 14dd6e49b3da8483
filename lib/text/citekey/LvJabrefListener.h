#pragma once

#include "lib/text/citekey/AntlrRuntime.h"
#include "lib/text/citekey/JabrefParserBaseListener.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace lv {

struct PersonNameComponents;

// Builds one cite key while the default tree walker walks a pattern's tree:
// literal text is copied, each bracket group adds its marker's value after its
// modifiers, or its default text when that value is empty. One per walk.
class LvJabrefListener : public JabrefParserBaseListener {
public:
    explicit LvJabrefListener(QVariantMap target);

    void enterFormat(JabrefParser::FormatContext* ctx) override;
    void enterText(JabrefParser::TextContext* ctx) override;
    void enterOtherMethod(JabrefParser::OtherMethodContext* ctx) override;
    void exitOtherMethod(JabrefParser::OtherMethodContext* ctx) override;
    void enterDefaultFilter(JabrefParser::DefaultFilterContext* ctx) override;
    void enterOtherFilter(JabrefParser::OtherFilterContext* ctx) override;

    // Each handler in two halves: what it reads from the tree, which depends on
    // the pattern alone, and what it does with that for the item. A pattern
    // reads its tree once and replays the second halves for every item.
    struct MethodCall {
        QString name;
        std::vector<qint64> params;
        bool initials = false;
    };
    static QString literalText(JabrefParser::TextContext* ctx);
    static QStringList filterEntry(JabrefParser::OtherFilterContext* ctx);
    // None for a placeholder that error recovery left.
    static std::optional<QString> defaultFilterText(JabrefParser::DefaultFilterContext* ctx);
    static MethodCall methodCall(JabrefParser::OtherMethodContext* ctx);
    void appendText(const QString& text) { result += text; }
    void beginMethod();
    void addFilter(QStringList entry) { methodFilters.push_back(std::move(entry)); }
    void setDefaultFilter(const std::optional<QString>& text) {
        if (text)
            defaultFilter = *text;
    }
    void finishMethod(const MethodCall& call);

    // The value of a field marker, none when it has none.
    std::optional<QString> evaluateMarker(const QString& name, bool initials,
                                          const std::vector<qint64>& params,
                                          const std::optional<QString>& separator) const;
    // The formatted names of the first author (or editor) field that yields any;
    // at most limit of them when limit is not negative.
    QStringList personNames(bool editors, bool withInitial, bool withFamily, qsizetype limit = -1) const;
    static QString formatPersonName(const QString& name, bool withInitial, bool withFamily);
    static QString stripQuotes(const QString& text);
    // The title's words in key form; at most limit of them when limit is not negative.
    static QStringList titleWords(const QString& title, bool removeStopWords, bool asciiOnly,
                                  qsizetype limit = -1);
    // One modifier ("name", then its parameters) applied to a value.
    static QString applyModifier(const QString& value, const QStringList& modifier);

    QString result;
    std::vector<QStringList> methodFilters;
    std::optional<QString> defaultFilter;
    QVariantMap target;

private:
    std::optional<QString> textField(const QString& key) const;
    QStringList listField(const QString& key) const;
};

} // namespace lv

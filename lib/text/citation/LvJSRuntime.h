#pragma once

#include "lib/text/citation/CitationStyleRuleExport.h"
#include "lib/text/citation/LvJSRuntimeError.h"
#include "lib/util/EnhancedFuture.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace lv {

class CitationStyleRule;

template <class T> using LvJSResult = std::variant<T, LvJSRuntimeError>;
template <class T> using LvJSFuture = EnhancedFuture<T, LvJSRuntimeError>;
using LvJSPagesResult = QList<std::optional<QString>>;

// The one JavaScript context in which the citation script bundle runs. It
// lives on a thread of its own with its own timer loop: callers hand over a
// call and get the result through a future (or a completion), which
// completes on the runtime's thread. Every call completes, with a value or an error, within its time
// limit.
class LvJSRuntime {
public:
    enum class LogLevel { verbose, info, warn, error };

    // Makes the Markdown citation prefix of one item: the prefix rule (a cite-key
    // pattern) over the item's fields, "citation" holding its formatted citation.
    // Cite keys live beside this library, so their owner installs it at start-up.
    using CitationPrefixFormatter = std::function<QString(const QString& rule, const QVariantMap& fields)>;
    // Runtimes made afterwards offer it to scripts; without one, scripts read the
    // prefix rule themselves.
    static void setCitationPrefixFormatter(CitationPrefixFormatter formatter);

    struct Options {
        QString bundlePath; // empty: the framework's bundle
        QString localesDir; // folder of the "locales-<lang>.xml" files; empty: the framework's
        std::function<QString(const QString& styleID)> readStyle; // empty: the style catalogue
        std::optional<QString> locale;                            // empty: the user's locale
        std::chrono::milliseconds callTimeLimit{std::chrono::minutes(2)};
        std::function<void(LogLevel, const QString&)> log; // empty: the framework log
        CitationPrefixFormatter formatPrefix;              // empty: the one installed at start-up
    };

    using TextCompletion = std::function<void(LvJSResult<QString>)>;
    using PagesCompletion = std::function<void(LvJSResult<LvJSPagesResult>)>;
    using ImportCompletion = std::function<void(LvJSResult<QVariantList>)>;

    LvJSRuntime();
    explicit LvJSRuntime(Options options);
    ~LvJSRuntime();
    LvJSRuntime(const LvJSRuntime&) = delete;
    LvJSRuntime& operator=(const LvJSRuntime&) = delete;

    // The process-wide runtime, made on first use.
    static LvJSRuntime& shared();

    // The locale text given to scripts as citeSupport.locale.
    QString locale() const;
    static QString systemLocale();
    // The locale text for a current locale and the user's preferred
    // languages: language and region, else the first preferred language,
    // else the empty text.
    static QString localeText(const QLocale& current, const QStringList& preferred);

    // Calls a global script function with the arguments and converts what
    // its promise resolves to: its string form, an array of optional strings,
    // or the array's records (objects; other elements are dropped). The
    // futures complete on the runtime's thread.
    LvJSFuture<QString> callFunctionForText(const QString& name, const QVariantList& args);
    LvJSFuture<LvJSPagesResult> callFunctionForPages(const QString& name, const QVariantList& args);
    LvJSFuture<QVariantList> callFunctionForImport(const QString& name, const QVariantList& args);
    void callFunctionForText(const QString& name, const QVariantList& args, TextCompletion completion);
    void callFunctionForPages(const QString& name, const QVariantList& args, PagesCompletion completion);
    void callFunctionForImport(const QString& name, const QVariantList& args, ImportCompletion completion);

    // Citations and bibliographies by citation style rule.
    LvJSFuture<QString> citeItems(const QVariantList& items, const CitationStyleRule& rule,
                                  const QString& markdownPrefixRule);
    LvJSFuture<QString> citeItems(const QVariantList& items, const CitationStyleRuleExport& rule,
                                  const QString& markdownPrefixRule);
    // Citations and the bibliography for the Pages integration.
    LvJSFuture<LvJSPagesResult> citeItems(const QVariantList& items, const QVariantList& pagesCitations,
                                          const QString& styleID, int startingNumber);

    // Evaluates a script in the runtime's context; the result is the string
    // form of its value (a promise is waited for).
    LvJSFuture<QString> evaluate(const QString& script);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lv

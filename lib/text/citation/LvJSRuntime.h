#pragma once

#include "lib/text/citation/CitationStyleRuleExport.h"
#include "lib/text/citation/LvJSRuntimeError.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace lv {

template <class T> using LvJSResult = std::variant<T, LvJSRuntimeError>;

// The one JavaScript context in which the citation script bundle runs. It
// lives on a thread of its own with its own timer loop: callers hand over a
// call and get the result through a completion, which runs on the runtime's
// thread. Every call completes, with a value or an error, within its time
// limit.
class LvJSRuntime {
public:
    enum class LogLevel { verbose, info, warn, error };

    struct Options {
        QString bundlePath; // empty: the framework's bundle
        QString localesDir; // folder of the "locales-<lang>.xml" files; empty: the framework's
        std::function<QString(const QString& styleID)> readStyle; // empty: the style catalogue
        std::optional<QString> locale;                            // empty: the user's locale
        std::chrono::milliseconds callTimeLimit{std::chrono::minutes(2)};
        std::function<void(LogLevel, const QString&)> log; // empty: the framework log
    };

    using TextCompletion = std::function<void(LvJSResult<QString>)>;
    using PagesCompletion = std::function<void(LvJSResult<QList<std::optional<QString>>>)>;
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

    // Calls a global script function with the arguments and converts what
    // its promise resolves to.
    void callFunctionForText(const QString& name, const QVariantList& args, TextCompletion completion);
    void callFunctionForPages(const QString& name, const QVariantList& args, PagesCompletion completion);
    void callFunctionForImport(const QString& name, const QVariantList& args, ImportCompletion completion);

    void citeItems(const QVariantList& items, const CitationStyleRuleExport& rule,
                   const QString& markdownPrefixRule, TextCompletion completion);
    void citeItems(const QVariantList& items, const QVariantList& pagesCitations, const QString& styleID,
                   int startingNumber, PagesCompletion completion);

    // Evaluates a script in the runtime's context; its completion gets the
    // string form of the value (a promise is waited for).
    void evaluate(const QString& script, TextCompletion completion);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace lv

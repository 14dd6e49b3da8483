/*
 * Runs the citation script bundle in a JavaScriptCore context owned by one dedicated thread and
 * hands the results back as Qt values. A public call posts a task to Impl's queue; the thread
 * converts the arguments, calls the script function and, if it gets a promise, waits for that to
 * settle. The completion then gets the converted value, the script's error or a timeout. Script
 * timers and call deadlines are served by the same loop, between batches of tasks. Impl's mutex
 * guards the queue and its two flags; the context, timers and open calls belong to the thread,
 * which sets up before the first task.
 */
#include "lib/text/citation/LvJSRuntime.h"

#include "lib/prefs/CitationStyleRule.h"
#include "lib/text/citation/CSLManager.h"
#include "lib/text/citation/CitationResources.h"
#include "lib/text/citation/JSCValues.h"
#include "lib/util/LvLibLogger.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Exported by JavaScriptCore but declared only in its private headers: the
// watchdog that ends a script running past its limit.
extern "C" {
// Written out by hand with C linkage, so neither compiler nor linker checks the parameters against
// the engine's own; a mismatch would show only at run time.
typedef bool (*LvJSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   LvJSShouldTerminateCallback callback, void* context);
}
// The engine's allocator, exported by it without a public header.
namespace WTF {
// These have C++ linkage: namespace, name and parameter types make up the exported symbol, so a
// changed parameter type here fails at link time.
void* fastMalloc(size_t size);
void fastFree(void* pointer);
} // namespace WTF

namespace lv {

using Clock = std::chrono::steady_clock;
using namespace lv::jsc;

namespace {

// setTimeout and friends, and console, over the host objects.
const char* const kTimerScript = R"JS(
globalThis.setTimeout = function (callback, ms) { return timerJS.addTimer(callback, ms, false); };
globalThis.setInterval = function (callback, ms) { return timerJS.addTimer(callback, ms, true); };
globalThis.clearTimeout = function (id) { return timerJS.clearTimer(id); };
globalThis.clearInterval = function (id) { return timerJS.clearTimer(id); };
)JS";

// Joins the arguments on the script side, so the host functions get one finished string:
// console.log("a", 1, null) arrives as "a 1 null".
const char* const kConsoleScript = R"JS(
(function () {
  function join(args) { return Array.prototype.map.call(args, function (a) { return String(a); }).join(' '); }
  globalThis.console = {
    assert: function () {},
    debug: function () { consoleJS.debug(join(arguments)); },
    log: function () { consoleJS.log(join(arguments)); },
    info: function () { consoleJS.info(join(arguments)); },
    warn: function () { consoleJS.warn(join(arguments)); },
    error: function () { consoleJS.error(join(arguments)); }
  };
})();
)JS";

// A script-callable host function.
using HostFunction = std::function<JSValueRef(JSContextRef, size_t, const JSValueRef[], JSValueRef*)>;

// The one C entry point behind the host functions: the HostFunction to run is the private data of
// the object being called. A null result becomes undefined, because the engine expects a value
// when no exception is set.
JSValueRef callHostFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                            const JSValueRef argv[], JSValueRef* exception) {
    auto* fn = static_cast<HostFunction*>(JSObjectGetPrivate(function));
    if (!fn)
        return JSValueMakeUndefined(ctx);
    JSValueRef result = (*fn)(ctx, argc, argv, exception);
    return result ? result : JSValueMakeUndefined(ctx);
}

// The script object owns its HostFunction, which makeFunction allocates; this is the matching
// delete. It runs as part of garbage collection, so it must not call back into the context.
void finalizeHostFunction(JSObjectRef object) {
    delete static_cast<HostFunction*>(JSObjectGetPrivate(object));
}

std::mutex& prefixFormatterMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read and written only with prefixFormatterMutex() held: any thread may install a formatter while
// another builds a runtime. Being a function-local static, it also exists for callers that run
// before main.
LvJSRuntime::CitationPrefixFormatter& installedPrefixFormatter() {
    static LvJSRuntime::CitationPrefixFormatter formatter;
    return formatter;
}

// The engine's own allocator spins (sched_yield) on a lock that its
// page-returning thread takes again and again: a citation call made
// thousands of yields, and on a busy machine took several times as long.
// "Malloc" in the environment puts the engine on the C library's allocator;
// the engine reads it once, at its first allocation. That allocation is made
// here, before main while one thread runs, and the variable taken out again
// at once, so that no program we start inherits it. One the user set stays.
[[maybe_unused]] const bool engineAllocatorChosen = [] {
    static const char* const variable = "Malloc";
    if (std::getenv(variable))
        return false;
    if (setenv(variable, "1", 0) != 0)
        return false;
    WTF::fastFree(WTF::fastMalloc(1));
    unsetenv(variable);
    return true;
}();

// Called by the engine when a script uses up its time limit; returning true ends the script. The
// flag is Impl::terminated, which lets scriptError tell a timeout from an exception the script
// threw itself.
bool terminateScript(JSContextRef, void* flag) {
    *static_cast<bool*>(flag) = true;
    return true;
}

// A missing argument reads as an empty string, and so does one whose conversion to a string
// throws, so callers need no check of argc.
QString argString(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
    return i < argc ? stringForm(ctx, argv[i]) : QString();
}

// Missing, NaN and infinite arguments all read as 0. So setTimeout(f) has no delay, and
// clearTimeout(undefined) asks for timer 0, an id that is not given out.
double argNumber(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
    if (i >= argc)
        return 0;
    const double n = JSValueToNumber(ctx, argv[i], nullptr);
    return std::isfinite(n) ? n : 0;
}

// A language tag names a file; anything else must not reach the path.
bool isLanguageTag(const QString& lang) {
    // Passes "en", "pt-BR" and "zh-Hant-TW"; refuses "en_US", "C", "POSIX" and text with a slash
    // or a dot. localeText relies on the same test to skip entries that name no language.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8})*$"));
    return tag.match(lang).hasMatch();
}

// The framework logger's entries; console.debug never gets here.
void defaultLog(LvJSRuntime::LogLevel level, const QString& message) {
    switch (level) {
    case LvJSRuntime::LogLevel::verbose:
        logVerbose(message);
        break;
    case LvJSRuntime::LogLevel::info:
        logInfo(message);
        break;
    case LvJSRuntime::LogLevel::warn:
        logWarn(message);
        break;
    case LvJSRuntime::LogLevel::error:
        logError(message);
        break;
    }
}

} // namespace

// The state and work behind LvJSRuntime. The public methods run on the caller's thread and only
// post tasks here; run() and what it calls form the thread's side. The object must outlive the
// thread, which the destructor ensures by joining it.
struct LvJSRuntime::Impl {
    using Converter = std::function<void(JSContextRef, JSValueRef)>;

    // The callback is protected from the collector for as long as its timer is in the table, so
    // each removal has to be paired with JSValueUnprotect. The interval matters only when repeats
    // is set.
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds interval{0};
        bool repeats = false;
        JSObjectRef callback = nullptr;
    };

    // A call begun but not yet answered. Its entry is taken out of the table before resolve or
    // fail is run, so a call is answered once, whichever of promise, exception and deadline comes
    // first.
    struct Pending {
        Clock::time_point deadline;
        Converter resolve;
        std::function<void(LvJSRuntimeError)> fail;
    };

    // Options and locale are settled in the constructor, before the thread starts, and only read
    // afterwards. That is why both threads may read them without the mutex.
    Options options;
    QString locale;

    // Guards tasks, stopping and closed. It is not held while a task, a timer callback or a
    // completion runs, as these may post again.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool closed = false; // torn down: tasks run at once and fail
    std::thread thread;

    // Touched only on the runtime's thread.
    JSContextGroupRef group = nullptr;
    JSGlobalContextRef ctx = nullptr;
    JSClassRef hostFunctionClass = nullptr;
    std::optional<LvJSRuntimeError> setupError;
    std::map<int, Timer> timers;
    // Incremented before use, so the first timer gets id 2 and 0 stays free to mean no timer.
    int timerID = 1;
    std::map<quint64, Pending> pending;
    // Ids are not reused: a promise that settles after its call has timed out finds no entry,
    // instead of answering a newer call.
    quint64 nextCall = 1;
    // Has to be cleared just before each run of script whose exception goes to scriptError; left
    // over from an earlier run, it would report an ordinary exception as a timeout.
    bool terminated = false;

    // Fills in what the caller left blank, on the constructing thread. Options that were given are
    // kept, so a test can replace one resource and leave the others at their defaults.
    explicit Impl(Options o) : options(std::move(o)) {
        if (options.bundlePath.isEmpty())
            options.bundlePath = citation::bundlePath();
        if (options.localesDir.isEmpty())
            options.localesDir = citation::cslLocalesDir();
        if (!options.readStyle)
            options.readStyle = [](const QString& id) {
                // An unknown style reads as an empty string. The manager is looked up at the time
                // of the call, which happens on the runtime's thread.
                return CSLManager::shared().styleContent(id).value_or(QString());
            };
        if (!options.log)
            options.log = defaultLog;
        if (!options.formatPrefix) {
            std::lock_guard lock(prefixFormatterMutex());
            // Takes a copy, so a formatter installed later does not reach this runtime.
            options.formatPrefix = installedPrefixFormatter();
        }
        locale = options.locale.value_or(systemLocale());
    }

    void log(LogLevel level, const QString& message) { options.log(level, message); }

    // May be called from any thread. While the runtime lives, the task is queued for its thread;
    // after tear-down it runs right here, on the caller's thread. Tasks must therefore check
    // setupError before they touch the context, as call() and evaluate() do.
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            if (!closed) {
                tasks.push_back(std::move(task));
                wake.notify_one();
                return;
            }
        }
        // Run with the lock given up: the task calls a completion, which may post again, and a
        // std::mutex cannot be locked twice by the same thread.
        task(); // fails at once: setupError says the runtime has stopped
    }

    // --- the thread ------------------------------------------------------

    void run() {
        // Tasks posted during set-up wait in the queue. Their time limit is not running yet, since
        // begin() sets the deadline when the call starts.
        setUp();
        std::unique_lock lock(mutex);
        while (!stopping) {
            const auto next = nextWake();
            // Tested under the lock before sleeping and after each wake-up, so neither a
            // notification sent before the wait nor a spurious wake-up does harm. When the wait
            // ends by time, the batch is empty and the pass only serves timers and deadlines.
            const auto ready = [this] { return stopping || !tasks.empty(); };
            if (next)
                wake.wait_until(lock, *next, ready);
            else
                wake.wait(lock, ready);
            // Tasks still queued are not run as normal calls; tearDown() fails them.
            if (stopping)
                break;
            // The whole queue is taken at once so that the lock can be released. Tasks posted by
            // this batch wait for the next pass, after the timers and deadlines have had their
            // turn.
            auto batch = std::move(tasks);
            tasks.clear();
            lock.unlock();
            for (auto& task : batch)
                task();
            fireDueTimers();
            expireCalls();
            lock.lock();
        }
        lock.unlock();
        tearDown();
    }

    // The earliest moment at which a timer or a call's deadline needs the thread: with a timer due
    // in 40 ms and a deadline in 30 s, it is the timer's. Nothing to wait for gives nullopt, and
    // run() then sleeps until a task or the stop. A moment already past makes the wait return at
    // once.
    std::optional<Clock::time_point> nextWake() const {
        std::optional<Clock::time_point> next;
        for (const auto& [id, timer] : timers)
            if (!next || timer.due < *next)
                next = timer.due;
        for (const auto& [id, call] : pending)
            if (!next || call.deadline < *next)
                next = call.deadline;
        return next;
    }

    // --- set-up ----------------------------------------------------------

    JSObjectRef makeFunction(HostFunction fn) {
        // Ownership of the new HostFunction passes to the script object, whose finalizer deletes
        // it. hostFunctionClass must exist by now, so setUp() creates it before any install step.
        // The caller should attach the result to a reachable object without delay.
        return JSObjectMake(ctx, hostFunctionClass, new HostFunction(std::move(fn)));
    }

    void setProperty(JSObjectRef object, const char* name, JSValueRef value) {
        JSStringRef key = JSStringCreateWithUTF8CString(name);
        JSObjectSetProperty(ctx, object, key, value, kJSPropertyAttributeNone, nullptr);
        JSStringRelease(key);
    }

    // An exception from a getter is dropped, so a caller must check the type of what it gets, as
    // attach() does with "then".
    JSValueRef getProperty(JSObjectRef object, const char* name) {
        JSStringRef key = JSStringCreateWithUTF8CString(name);
        JSValueRef value = JSObjectGetProperty(ctx, object, key, nullptr);
        JSStringRelease(key);
        return value;
    }

    // Runs a script; an exception is logged and returned as its text.
    std::optional<QString> evaluateScript(const QString& source, const QString& url,
                                          JSValueRef* result = nullptr) {
        JSStringRef script = makeString(source);
        JSStringRef sourceUrl = url.isEmpty() ? nullptr : makeString(url);
        JSValueRef exception = nullptr;
        terminated = false;
        JSValueRef value = JSEvaluateScript(ctx, script, nullptr, sourceUrl, 1, &exception);
        JSStringRelease(script);
        if (sourceUrl)
            JSStringRelease(sourceUrl);
        if (exception) {
            const QString text = stringForm(ctx, exception);
            log(LogLevel::error, text);
            return text;
        }
        if (result)
            *result = value;
        return std::nullopt;
    }

    void setUp() {
        // The engine's options hold for the whole process and must be set
        // before its first context.
        static std::once_flag engineOptions;
        std::call_once(engineOptions, [] {
            // The scripts' calls last a second or so: the optimizing tier
            // above DFG spends more time compiling (on threads that share the
            // machine with the call) than it saves in them. Without it a
            // 5,000-entry import took half the time.
            jsc_options_set_boolean("useFTLJIT", FALSE);
            // The optimizing tier left (DFG) compiles on the calling thread, not
            // on helper threads: on a busy machine an import then took less time
            // and less processor (measured on 5,000 entries and on TUGboat's file).
            jsc_options_set_boolean("useConcurrentJIT", FALSE);
#if defined(__SANITIZE_THREAD__)
            // ThreadSanitizer holds signals back from threads running code it
            // does not instrument, so the engine's signals would never land: its
            // traps (the time limit among them) and a collector on a thread of
            // its own, which stops the script thread with a signal.
            jsc_options_set_boolean("usePollingTraps", TRUE);
            jsc_options_set_boolean("useConcurrentGC", FALSE);
#endif
        });
        // Each runtime has a group, and so an engine heap, of its own; scripts of two runtimes do
        // not hold each other up.
        group = JSContextGroupCreate();
        // The engine counts in seconds: 1500 ms becomes 1.5. The limit is set before any script
        // runs, so it covers the bundle's loading and the timer callbacks as well as calls.
        const double limit = std::chrono::duration<double>(options.callTimeLimit).count();
        JSContextGroupSetExecutionTimeLimit(group, limit, terminateScript, &terminated);
        ctx = JSGlobalContextCreateInGroup(group, nullptr);
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "LvHostFunction";
        definition.callAsFunction = callHostFunction;
        definition.finalize = finalizeHostFunction;
        hostFunctionClass = JSClassCreate(&definition);

        // The bundle comes last, so that its top-level code already finds the timers, the console
        // and citeSupport.
        installTimers();
        installConsole();
        installCiteSupport();
        loadBundle();
    }

    void installTimers() {
        JSObjectRef timerJS = JSObjectMake(ctx, nullptr, nullptr);
        setProperty(
            timerJS, "addTimer",
            makeFunction([this](JSContextRef c, size_t argc, const JSValueRef argv[], JSValueRef*) {
                // A callback that is not an object, such as a string of code, makes no timer, and
                // the script gets undefined for an id.
                if (argc < 1 || !JSValueIsObject(c, argv[0]))
                    return JSValueMakeUndefined(c);
                // Negative delays count as 0 and fractions are cut off: 2.7 becomes 2 ms.
                const auto ms = std::chrono::milliseconds(qint64(std::max(0.0, argNumber(c, argc, argv, 1))));
                const bool repeats = argc > 2 && JSValueToBoolean(c, argv[2]);
                return JSValueMakeNumber(c, addTimer(JSValueToObject(c, argv[0], nullptr), ms, repeats));
            }));
        setProperty(timerJS, "clearTimer",
                    makeFunction([this](JSContextRef c, size_t argc, const JSValueRef argv[], JSValueRef*) {
                        clearTimer(int(argNumber(c, argc, argv, 0)));
                        return JSValueMakeUndefined(c);
                    }));
        // The script's functions look timerJS up by name each time they are called, so this global
        // has to stay in place.
        setProperty(JSContextGetGlobalObject(ctx), "timerJS", timerJS);
        evaluateScript(QString::fromUtf8(kTimerScript), {});
    }

    void installConsole() {
        JSObjectRef consoleJS = JSObjectMake(ctx, nullptr, nullptr);
        // Makes one console function for a level. Without a level the function accepts the message
        // and drops it, so console.debug is harmless to call.
        const auto level = [this](std::optional<LogLevel> lvl) {
            return makeFunction(
                [this, lvl](JSContextRef c, size_t argc, const JSValueRef argv[], JSValueRef*) {
                    if (lvl)
                        log(*lvl, argString(c, argc, argv, 0));
                    return JSValueMakeUndefined(c);
                });
        };
        setProperty(consoleJS, "debug", level(std::nullopt));
        setProperty(consoleJS, "log", level(LogLevel::verbose));
        setProperty(consoleJS, "info", level(LogLevel::info));
        setProperty(consoleJS, "warn", level(LogLevel::warn));
        setProperty(consoleJS, "error", level(LogLevel::error));
        setProperty(JSContextGetGlobalObject(ctx), "consoleJS", consoleJS);
        evaluateScript(QString::fromUtf8(kConsoleScript), {});
    }

    void installCiteSupport() {
        JSObjectRef support = JSObjectMake(ctx, nullptr, nullptr);
        JSStringRef localeText = makeString(locale);
        setProperty(support, "locale", JSValueMakeString(ctx, localeText));
        JSStringRelease(localeText);
        const auto stringResult = [](JSContextRef c, const QString& text) {
            JSStringRef s = makeString(text);
            JSValueRef v = JSValueMakeString(c, s);
            JSStringRelease(s);
            return v;
        };
        // Yields an empty string, not an exception, when the locale cannot be read.
        setProperty(support, "citeProcLocaleLoader",
                    makeFunction([this, stringResult](JSContextRef c, size_t argc, const JSValueRef argv[],
                                                      JSValueRef*) {
                        return stringResult(c, readLocale(argString(c, argc, argv, 0)));
                    }));
        setProperty(support, "readCsl",
                    makeFunction([this, stringResult](JSContextRef c, size_t argc, const JSValueRef argv[],
                                                      JSValueRef*) {
                        return stringResult(c, options.readStyle(argString(c, argc, argv, 0)));
                    }));
        // Without a formatter the property is left out altogether, so the script sees
        // citeSupport.formatPrefix as undefined.
        if (options.formatPrefix) {
            setProperty(
                support, "formatPrefix",
                makeFunction([this, stringResult](JSContextRef c, size_t argc, const JSValueRef argv[],
                                                  JSValueRef*) -> JSValueRef {
                    const QVariant fields = argc > 1 ? toVariant(c, argv[1]) : QVariant();
                    // A C++ exception must not unwind through the engine's frames, so it is
                    // stopped here and turned into undefined.
                    try {
                        return stringResult(
                            c, options.formatPrefix(argString(c, argc, argv, 0), fields.toMap()));
                    } catch (const std::exception& e) {
                        // The script falls back to its own reading of the rule.
                        log(LogLevel::error,
                            QStringLiteral("Citation prefix failed: %1").arg(QString::fromUtf8(e.what())));
                        return JSValueMakeUndefined(c);
                    }
                }));
        }
        setProperty(JSContextGetGlobalObject(ctx), "citeSupport", support);
    }

    // "en-US" reads locales-en-US.xml in the locales directory. A bad tag, a missing file and an
    // unreadable one all give an empty string. Nothing is cached; each request reads the file
    // again.
    QString readLocale(const QString& lang) const {
        if (!isLanguageTag(lang))
            return {};
        QFile file(QDir(options.localesDir).filePath(QStringLiteral("locales-%1.xml").arg(lang)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    // Each failure here ends in fail(): the thread carries on with its loop, and each later call
    // gets the reason as its error.
    void loadBundle() {
        QFile file(options.bundlePath);
        if (options.bundlePath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("The citation script bundle is missing: %1").arg(options.bundlePath));
            return;
        }
        // The decoder keeps note of malformed bytes, which QString::fromUtf8 would quietly
        // replace. Decoding takes place when the result is stored as a QString, so hasError() can
        // be asked only after that.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString source = decoder.decode(file.readAll());
        if (decoder.hasError()) {
            fail(QStringLiteral("The citation script bundle is not UTF-8 text: %1").arg(options.bundlePath));
            return;
        }
        if (auto error = evaluateScript(source, QUrl::fromLocalFile(options.bundlePath).toString()))
            fail(QStringLiteral("The citation script bundle failed to load: %1").arg(*error));
    }

    // Makes the runtime unavailable for good: call() and evaluate() return this error before they
    // look at the context.
    void fail(const QString& message) {
        log(LogLevel::error, message);
        setupError = LvJSRuntimeError::unavailable(message);
    }

    void tearDown() {
        // Calls still queued, and any posted from now on, fail as calls to a
        // runtime without its bundle do, without touching the context.
        setupError = LvJSRuntimeError::unavailable(QStringLiteral("The JavaScript runtime has stopped"));
        // The queue is emptied and closed is set under one lock, so no task falls between: a post
        // either got into this queue or sees closed and runs its task itself. setupError is
        // written before that, so such a poster sees it too.
        std::deque<std::function<void()>> queued;
        {
            std::lock_guard lock(mutex);
            queued = std::move(tasks);
            tasks.clear();
            closed = true;
        }
        for (auto& task : queued)
            task();
        // Calls that had started but whose promise is still open. They fail here because no timer
        // or promise will run any more.
        auto calls = std::move(pending);
        pending.clear();
        for (auto& [id, call] : calls)
            call.fail(*setupError);
        // The protections are given back while the context still exists.
        for (auto& [id, timer] : timers)
            JSValueUnprotect(ctx, timer.callback);
        timers.clear();
        // The context is gone after this. Tasks posted from now on stop at setupError and do not
        // reach it.
        JSGlobalContextRelease(ctx);
        JSClassRelease(hostFunctionClass);
        JSContextGroupRelease(group);
    }

    // --- timers ----------------------------------------------------------

    int addTimer(JSObjectRef callback, std::chrono::milliseconds ms, bool repeats) {
        // Runs when the script calls setTimeout or setInterval. setInterval(f, 0) is first due at
        // once and from then on after 1 ms, as only the interval is raised, not the first delay.
        const int id = ++timerID;
        // The engine cannot see references held in the timers map; without this the callback could
        // be collected before it is due.
        JSValueProtect(ctx, callback);
        // A repeating timer of 0 ms would never let anything else run.
        const auto interval = repeats ? std::max(ms, std::chrono::milliseconds(1)) : ms;
        timers[id] = Timer{Clock::now() + ms, interval, repeats, callback};
        return id;
    }

    // An unknown id is ignored, so a script may clear a timer that has already fired, or a
    // one-shot timer from within its own callback.
    void clearTimer(int id) {
        auto it = timers.find(id);
        if (it == timers.end())
            return;
        JSValueUnprotect(ctx, it->second.callback);
        timers.erase(it);
    }

    void fireDueTimers() {
        const auto now = Clock::now();
        // The ids are collected first, because callbacks add and remove timers while the loop
        // runs. A timer added by a callback waits for the next pass, even with no delay.
        std::vector<int> due;
        for (const auto& [id, timer] : timers)
            if (timer.due <= now)
                due.push_back(id);
        for (int id : due) {
            auto it = timers.find(id);
            if (it == timers.end())
                continue; // cleared by an earlier callback
            JSObjectRef callback = it->second.callback;
            // A second protection for the length of the call: a one-shot timer gives up its own
            // just below, and a repeating one may be cleared by its callback.
            JSValueProtect(ctx, callback);
            // Counted from the start of this pass, not from when the timer was due. A 10 ms timer
            // reached 25 ms late fires once and is next due 10 ms after this pass; the missed
            // turns are not made up.
            if (it->second.repeats)
                it->second.due = now + it->second.interval;
            else
                clearTimer(id);
            JSValueRef exception = nullptr;
            JSObjectCallAsFunction(ctx, callback, nullptr, 0, nullptr, &exception);
            if (exception)
                log(LogLevel::error, stringForm(ctx, exception));
            JSValueUnprotect(ctx, callback);
        }
    }

    // --- promise calls ---------------------------------------------------

    void expireCalls() {
        const auto now = Clock::now();
        std::vector<quint64> late;
        for (const auto& [id, call] : pending)
            if (call.deadline <= now)
                late.push_back(id);
        for (quint64 id : late)
            settleError(id,
                        LvJSRuntimeError::timedOut(QStringLiteral("The script did not answer within %1 ms")
                                                       .arg(options.callTimeLimit.count())));
    }

    // Must come before the script is called: a thenable may answer straight away, and the answer
    // is dropped if the entry is not there yet.
    quint64 begin(Converter resolve, std::function<void(LvJSRuntimeError)> failWith) {
        const quint64 id = nextCall++;
        pending[id] = Pending{Clock::now() + options.callTimeLimit, std::move(resolve), std::move(failWith)};
        return id;
    }

    void settleValue(quint64 id, JSValueRef value) {
        auto it = pending.find(id);
        if (it == pending.end())
            return; // already timed out
        // Moved out and erased before it runs, so the entry is gone by the time the completion is
        // called.
        auto resolve = std::move(it->second.resolve);
        pending.erase(it);
        resolve(ctx, value);
    }

    void settleError(quint64 id, LvJSRuntimeError error) {
        auto it = pending.find(id);
        if (it == pending.end())
            return;
        auto failWith = std::move(it->second.fail);
        pending.erase(it);
        failWith(std::move(error));
    }

    // Turns an exception into the error a caller gets. The engine ends an overlong script with an
    // exception too, so the terminated flag decides between a timeout and the script's own error.
    LvJSRuntimeError scriptError(JSValueRef exception) {
        const QString text = stringForm(ctx, exception);
        log(LogLevel::error, text);
        if (terminated)
            return LvJSRuntimeError::timedOut(QStringLiteral("The script ran past its time limit"));
        return LvJSRuntimeError::exception(text);
    }

    // Waits for a promise; any other value is the result itself.
    void attach(quint64 id, JSValueRef value) {
        // Anything with a callable "then" counts as a promise, not just the engine's own kind.
        if (value && JSValueIsObject(ctx, value)) {
            JSObjectRef object = JSValueToObject(ctx, value, nullptr);
            JSValueRef then = getProperty(object, "then");
            if (then && JSValueIsObject(ctx, then) &&
                JSObjectIsFunction(ctx, JSValueToObject(ctx, then, nullptr))) {
                // The handlers hold only the call's id, not the Pending entry, so they may run
                // long after the call has expired. The array is on the stack, where the collector
                // sees both functions.
                JSValueRef handlers[2] = {
                    makeFunction(
                        [this, id](JSContextRef c, size_t argc, const JSValueRef argv[], JSValueRef*) {
                            settleValue(id, argc ? argv[0] : JSValueMakeUndefined(c));
                            return JSValueMakeUndefined(c);
                        }),
                    makeFunction(
                        [this, id](JSContextRef c, size_t argc, const JSValueRef argv[], JSValueRef*) {
                            // The reason is passed on as text: rejecting with new Error("x") gives
                            // "Error: x".
                            settleError(id, LvJSRuntimeError::exception(argString(c, argc, argv, 0)));
                            return JSValueMakeUndefined(c);
                        }),
                };
                JSValueRef exception = nullptr;
                terminated = false;
                JSObjectCallAsFunction(ctx, JSValueToObject(ctx, then, nullptr), object, 2, handlers,
                                       &exception);
                // If a handler ran before "then" threw, the call is already answered and this
                // changes nothing.
                if (exception)
                    settleError(id, scriptError(exception));
                return;
            }
        }
        // A plain value settles the call at once. undefined is a value too, and toText turns it
        // into the text "undefined".
        settleValue(id, value);
    }

    void call(const QString& name, const QVariantList& args, Converter resolve,
              std::function<void(LvJSRuntimeError)> failWith) {
        // Comes before any use of ctx, which no longer exists when a task runs after tear-down.
        if (setupError) {
            failWith(*setupError);
            return;
        }
        JSStringRef key = makeString(name);
        // Looks only at properties of the global object. A function declared at the top level with
        // let or const is not one of them and is reported as undefined.
        JSValueRef fn = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), key, nullptr);
        JSStringRelease(key);
        if (!fn || !JSValueIsObject(ctx, fn) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, fn, nullptr))) {
            failWith(LvJSRuntimeError::methodUndefined());
            return;
        }
        std::vector<JSValueRef> argv;
        argv.reserve(size_t(args.size()));
        // The collector scans the stack, not this vector: protect each
        // argument until the call has them.
        for (const QVariant& arg : args) {
            argv.push_back(fromVariant(ctx, arg));
            JSValueProtect(ctx, argv.back());
        }
        const quint64 id = begin(std::move(resolve), std::move(failWith));
        JSValueRef exception = nullptr;
        terminated = false;
        JSValueRef result = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, fn, nullptr), nullptr,
                                                   argv.size(), argv.data(), &exception);
        // Done before the exception is looked at, so that both ways out give the protections back.
        for (JSValueRef arg : argv)
            JSValueUnprotect(ctx, arg);
        if (exception) {
            settleError(id, scriptError(exception));
            return;
        }
        attach(id, result);
    }

    // The counterpart of call() for source text; its result is the value of the last expression,
    // so "1 + 1" answers "2" as text. It does not use evaluateScript(), because the outcome has to
    // go through the table of open calls and may be a promise.
    void evaluate(const QString& source, Converter resolve, std::function<void(LvJSRuntimeError)> failWith) {
        if (setupError) {
            failWith(*setupError);
            return;
        }
        const quint64 id = begin(std::move(resolve), std::move(failWith));
        JSValueRef result = nullptr;
        terminated = false;
        JSStringRef script = makeString(source);
        JSValueRef exception = nullptr;
        result = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
        JSStringRelease(script);
        if (exception) {
            settleError(id, scriptError(exception));
            return;
        }
        attach(id, result);
    }
};

namespace {
// Joins a result converter and a completion into the resolve step of a call. A failed conversion
// reaches the same completion as a script error would, so the caller has one place to handle both.
// T has to be named by the caller; Completion is deduced.
template <class T, class Completion>
std::function<void(JSContextRef, JSValueRef)>
converting(jsc::Converted<T> (*convert)(JSContextRef, JSValueRef), Completion completion) {
    return [convert, completion](JSContextRef ctx, JSValueRef value) {
        auto converted = convert(ctx, value);
        if (auto* error = std::get_if<LvJSRuntimeError>(&converted))
            completion(*error);
        else
            completion(std::get<T>(std::move(converted)));
    };
}
} // namespace

// Affects runtimes built afterwards. For the shared runtime it must be called before the first use
// of shared(), which copies the formatter.
void LvJSRuntime::setCitationPrefixFormatter(CitationPrefixFormatter formatter) {
    std::lock_guard lock(prefixFormatterMutex());
    installedPrefixFormatter() = std::move(formatter);
}

LvJSRuntime::LvJSRuntime() : LvJSRuntime(Options{}) {}

// The thread starts only after Impl is complete. The constructor does not wait for the bundle to
// load; a failure there shows up in the log and as the error of each call.
LvJSRuntime::LvJSRuntime(Options options) : d(std::make_unique<Impl>(std::move(options))) {
    d->thread = std::thread([impl = d.get()] { impl->run(); });
}

// Waits for the script now running, which the time limit bounds, and open and queued calls are
// failed before the join returns. It must not run on the runtime's own thread, where completions
// are called, because a thread cannot join itself.
LvJSRuntime::~LvJSRuntime() {
    {
        // Set under the mutex so that the thread cannot miss it between testing its wait condition
        // and going to sleep.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_one();
    d->thread.join();
}

LvJSRuntime& LvJSRuntime::shared() {
    // Lives as long as the process; never torn down.
    static LvJSRuntime* runtime = new LvJSRuntime();
    return *runtime;
}

QString LvJSRuntime::locale() const {
    return d->locale;
}

QString LvJSRuntime::systemLocale() {
    const QLocale system = QLocale::system();
    return localeText(system, system.uiLanguages());
}

// Picks the tag handed to the script as its locale. fr_FR with "fr" preferred gives "fr"; en_US
// with "en-US" gives "en-US"; de_AT with "en" gives "de-AT", since "en" is not its language. The C
// locale with no usable preference gives an empty string.
QString LvJSRuntime::localeText(const QLocale& current, const QStringList& preferred) {
    QString first; // "C" and "POSIX" name no language
    for (const QString& tag : preferred)
        if (isLanguageTag(tag)) {
            first = tag;
            break;
        }
    if (current.language() == QLocale::C)
        return first;
    // Qt fills in a likely region ("fr" becomes fr_FR); a preferred language
    // that is the bare language says that the user named none.
    QString name = current.name(); // "en_US"
    // Compares the part before the underscore, "fr" of "fr_FR", with the first preferred tag.
    if (!name.contains(QLatin1Char('_')) || first == name.section(QLatin1Char('_'), 0, 0))
        return first;
    return name.replace(QLatin1Char('_'), QLatin1Char('-'));
}

// The task keeps copies of the name, arguments and completion, so the caller's may go away. The
// completion is passed twice, as receiver of the converted value and of errors, and normally runs
// on the runtime's thread.
void LvJSRuntime::callFunctionForText(const QString& name, const QVariantList& args,
                                      TextCompletion completion) {
    d->post([impl = d.get(), name, args, completion] {
        impl->call(name, args, converting<QString>(jsc::toText, completion), completion);
    });
}

// Expects an array from the script; an element that is not a string becomes nullopt, so positions
// still match the script's array.
void LvJSRuntime::callFunctionForPages(const QString& name, const QVariantList& args,
                                       PagesCompletion completion) {
    d->post([impl = d.get(), name, args, completion] {
        impl->call(name, args, converting<QList<std::optional<QString>>>(jsc::toOptionalStrings, completion),
                   completion);
    });
}

// Expects an array from the script and keeps only its objects, so the list may be shorter than the
// array.
void LvJSRuntime::callFunctionForImport(const QString& name, const QVariantList& args,
                                        ImportCompletion completion) {
    d->post([impl = d.get(), name, args, completion] {
        impl->call(name, args, converting<QVariantList>(jsc::toRecords, completion), completion);
    });
}

namespace {
// Turns a completion-style call into a future. The executor refers to start, and through it to the
// caller's arguments, by reference, so it has to run before this function returns. The inner
// completion outlives it and therefore holds its own copy of the promise.
template <class T>
LvJSFuture<T> futureOf(const std::function<void(std::function<void(LvJSResult<T>)>)>& start) {
    return LvJSFuture<T>([&](const typename LvJSFuture<T>::Promise& promise) {
        start([promise](LvJSResult<T> result) {
            using Outcome = typename LvJSFuture<T>::Outcome;
            if (auto* error = std::get_if<LvJSRuntimeError>(&result))
                promise(Outcome::failure(*error));
            else
                promise(Outcome::success(std::get<T>(std::move(result))));
        });
    });
}
} // namespace

LvJSFuture<QString> LvJSRuntime::callFunctionForText(const QString& name, const QVariantList& args) {
    return futureOf<QString>([&](TextCompletion done) { callFunctionForText(name, args, std::move(done)); });
}

LvJSFuture<LvJSPagesResult> LvJSRuntime::callFunctionForPages(const QString& name, const QVariantList& args) {
    return futureOf<LvJSPagesResult>(
        [&](PagesCompletion done) { callFunctionForPages(name, args, std::move(done)); });
}

LvJSFuture<QVariantList> LvJSRuntime::callFunctionForImport(const QString& name, const QVariantList& args) {
    return futureOf<QVariantList>(
        [&](ImportCompletion done) { callFunctionForImport(name, args, std::move(done)); });
}

LvJSFuture<QString> LvJSRuntime::citeItems(const QVariantList& items, const CitationStyleRule& rule,
                                           const QString& markdownPrefixRule) {
    // The rule is read here, on the caller's thread; only plain copies go to the runtime's thread.
    return citeItems(items, CitationStyleRuleExport::from(rule), markdownPrefixRule);
}

LvJSFuture<QString> LvJSRuntime::citeItems(const QVariantList& items, const CitationStyleRuleExport& rule,
                                           const QString& markdownPrefixRule) {
    // "dt" and "sid" are the names under which the script reads a style, so they must stay as they
    // are.
    QVariantList styles;
    for (const auto& style : rule.styles)
        styles.append(
            QVariantMap{{QStringLiteral("dt"), style.docType}, {QStringLiteral("sid"), style.styleID}});
    const QVariantMap ruleObject{{QStringLiteral("format"), rule.format},
                                 {QStringLiteral("lang"), rule.lang},
                                 {QStringLiteral("styles"), styles}};
    return callFunctionForText(QStringLiteral("citeItems"), {items, ruleObject, markdownPrefixRule});
}

LvJSFuture<LvJSPagesResult> LvJSRuntime::citeItems(const QVariantList& items,
                                                   const QVariantList& pagesCitations, const QString& styleID,
                                                   int startingNumber) {
    // The script takes the style and starting number first, unlike this method's own parameters.
    return callFunctionForPages(QStringLiteral("citeForPages"),
                                {styleID, startingNumber, items, pagesCitations});
}

// The result comes back as text, whatever its type; a promise is waited for first, under the same
// time limit as a function call.
LvJSFuture<QString> LvJSRuntime::evaluate(const QString& script) {
    return futureOf<QString>([&](TextCompletion completion) {
        d->post([impl = d.get(), script, completion] {
            impl->evaluate(script, converting<QString>(jsc::toText, completion), completion);
        });
    });
}

} // namespace lv

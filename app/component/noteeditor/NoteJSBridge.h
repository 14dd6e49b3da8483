#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace lv {

class LvJSRuntime;

// Typesets formulas to SVG text, and finds code's highlighting scopes, with the note script bundle, in a JavaScript
// runtime of its own. Every request is answered, on the main queue: with the
// SVG, or with an error when the bundle could not be loaded, the script
// failed, or no answer came within the time limit (a late answer is dropped).
class NoteJSBridge {
public:
    enum class ErrorKind {
        asyncCallError,  // the script failed or did not answer in time
        webViewNotReady, // the bundle could not be loaded
        inputError,      // the arguments are no JSON (a size that is not a finite number)
    };
    struct JSError {
        ErrorKind kind;
        QString message;
        bool operator==(const JSError&) const = default;
    };
    using Result = std::variant<QString, JSError>;
    using Completion = std::function<void(const Result&)>;

    static inline constexpr std::chrono::milliseconds callTimeLimit{std::chrono::seconds(10)};

    // The bundle the program ships ("noteeditor_js/note.bundle.js").
    static QString bundlePath();
    static NoteJSBridge& shared();

    explicit NoteJSBridge(const QString& bundlePath, std::chrono::milliseconds timeLimit = callTimeLimit);
    ~NoteJSBridge();
    NoteJSBridge(const NoteJSBridge&) = delete;
    NoteJSBridge& operator=(const NoteJSBridge&) = delete;

    // The SVG leaves the colour to whoever shows it.
    void renderMath(const QString& tex, float size, bool isInline, Completion completion);
    void renderMathFixed(const QString& tex, const QString& color, float size, bool isInline,
                         Completion completion);
    // highlight.js's scopes as JSON [[start, length, scope], …]; the empty text
    // for a language it does not know.
    void highlightCode(const QString& code, const QString& language, Completion completion);

private:
    void send(const QString& name, const QVariantList& args, Completion completion);

    std::unique_ptr<LvJSRuntime> runtime_;
};

} // namespace lv

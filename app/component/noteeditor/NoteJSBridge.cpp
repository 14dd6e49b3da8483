/*
 * Passes formula and code requests to the script runtime and turns its replies into a QString or a
 * JSError. The public calls only name the script function and pack its arguments; send checks
 * those, starts the call and posts the outcome to the main queue.
 */
#include "app/component/noteeditor/NoteJSBridge.h"

#include "lib/text/citation/LvJSRuntime.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/Bundle.h"

#include <QFileInfo>
#include <QVariantList>

#include <cmath>

#ifndef LV_NOTE_SCRIPTS_DEFAULT
#define LV_NOTE_SCRIPTS_DEFAULT ""
#endif

namespace lv {

QString NoteJSBridge::bundlePath() {
    const QString name = QStringLiteral("/noteeditor_js/note.bundle.js");
    if (const auto& bundle = launch::Bundle::main()) {
        const QString shipped = bundle->path() + QStringLiteral("/Contents/Resources") + name;
        // The program's own bundle wins only if the file is there; otherwise the path under the
        // build-time directory is returned without looking for the file.
        if (QFileInfo::exists(shipped))
            return shipped;
    }
    return QString::fromUtf8(LV_NOTE_SCRIPTS_DEFAULT) + name;
}

NoteJSBridge& NoteJSBridge::shared() {
    // Built at the first call, so the script path is settled then and kept for the rest of the
    // run.
    static NoteJSBridge bridge(bundlePath());
    return bridge;
}

NoteJSBridge::NoteJSBridge(const QString& path, std::chrono::milliseconds timeLimit) {
    LvJSRuntime::Options options;
    options.bundlePath = path;
    options.callTimeLimit = timeLimit;
    runtime_ = std::make_unique<LvJSRuntime>(std::move(options));
}

// Defined here, where LvJSRuntime is a complete type, as unique_ptr needs to delete it.
NoteJSBridge::~NoteJSBridge() = default;

void NoteJSBridge::renderMath(const QString& tex, float size, bool isInline, Completion completion) {
    // The size is widened to double because send's finiteness check looks only at
    // QMetaType::Double; a float would slip past it.
    send(QStringLiteral("renderMath"), {tex, double(size), isInline}, std::move(completion));
}

void NoteJSBridge::renderMathFixed(const QString& tex, const QString& color, float size, bool isInline,
                                   Completion completion) {
    send(QStringLiteral("renderMathFixed"), {tex, color, double(size), isInline}, std::move(completion));
}

void NoteJSBridge::highlightCode(const QString& code, const QString& language, Completion completion) {
    send(QStringLiteral("highlightCode"), {code, language}, std::move(completion));
}

void NoteJSBridge::send(const QString& name, const QVariantList& args, Completion completion) {
    // Queued even for rejected input, so the completion does not run before the request returns to
    // a caller on the main queue. It holds the completion by value and nothing of the bridge.
    const auto answer = [completion](Result result) {
        dispatch::DispatchQueue::main().async([completion, result] {
            if (completion)
                completion(result);
        });
    };
    // What JSON cannot carry: a size that is not a finite number, text that is not valid UTF-16.
    for (const QVariant& arg : args) {
        const bool bad = (arg.typeId() == QMetaType::Double && !std::isfinite(arg.toDouble())) ||
                         (arg.typeId() == QMetaType::QString && !arg.toString().isValidUtf16());
        if (bad)
            return answer(JSError{ErrorKind::inputError, QString()});
    }
    runtime_->callFunctionForText(name, args, [answer](LvJSResult<QString> result) {
        if (const QString* svg = std::get_if<QString>(&result))
            return answer(*svg);
        const LvJSRuntimeError& error = std::get<LvJSRuntimeError>(result);
        // Every kind but unavailable becomes asyncCallError; the runtime's message is passed on
        // either way.
        answer(JSError{error.kind() == LvJSRuntimeError::Kind::unavailable ? ErrorKind::webViewNotReady
                                                                           : ErrorKind::asyncCallError,
                       error.message()});
    });
}

} // namespace lv

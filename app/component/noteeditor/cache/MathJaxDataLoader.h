#pragma once

#include "app/component/noteeditor/cache/NoteImagePipeline.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace lv {

class NoteJSBridge;

// What a "math" address asks to be typeset ("math://tex/?input=…&color=…&em=…&inline=true").
struct MathImageRequest {
    QString tex;
    QString color = QStringLiteral("#000");
    float size = 12;
    bool isInline = false;

    bool operator==(const MathImageRequest&) const = default;
    // None unless the scheme is "math" and the address has a query (a bare "?" will do).
    static std::optional<MathImageRequest> fromUrl(const QUrl& url);
    // "math://tex/?input=…&inline=true|false", then "em" (two decimals) and
    // "color" when given: how the note text asks for a formula's picture.
    static QUrl url(const QString& tex, bool isInline, std::optional<double> em = std::nullopt,
                    const std::optional<QString>& color = std::nullopt);
};

// Typesets math addresses to SVG through the script bridge and hands every
// other address to the loader it wraps. Keeps nothing: the pipeline caches.
class MathJaxDataLoader : public NoteDataLoader {
public:
    // The bridge defaults to the shared one, made on first math request.
    MathJaxDataLoader(std::shared_ptr<NoteDataLoader> defaulerLoader, NoteJSBridge* bridge = nullptr);
    std::shared_ptr<NoteLoadTask> load(const QUrl& url, Completion completion) override;

    const std::shared_ptr<NoteDataLoader>& defaulerLoader() const { return defaulerLoader_; }

private:
    std::shared_ptr<NoteDataLoader> defaulerLoader_;
    NoteJSBridge* bridge_;
};

} // namespace lv

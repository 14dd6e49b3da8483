/*
 * Turns formula addresses into SVG bytes and passes other addresses to the wrapped loader. A
 * request is written as a URL by url(), read back by fromUrl(), and rendered by load() through the
 * script bridge, whose answer becomes either bytes or an error text for the completion. The two
 * URL functions must agree on item names and escaping, or a formula changes on its way through.
 */
#include "app/component/noteeditor/cache/MathJaxDataLoader.h"

#include "app/component/noteeditor/NoteJSBridge.h"
#include "app/component/noteeditor/SVGDecoder.h"

#include <atomic>

namespace lv {

std::optional<MathImageRequest> MathImageRequest::fromUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("math") || !url.hasQuery())
        return std::nullopt;
    MathImageRequest request;
    // Split while still encoded and decoded item by item, so an escaped "&" stays inside its
    // value: "input=a%26b" gives the TeX "a&b". A repeated name keeps its last value, a missing
    // one its default.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(u'&')) {
        // An item without "=" has no value and is skipped; "input=" has an empty one.
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
        const QString value = QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
        if (name == QLatin1String("color"))
            request.color = value;
        else if (name == QLatin1String("input"))
            request.tex = value;
        else if (name == QLatin1String("em"))
            // The same whole-text number rule as SVG sizes; anything else is 12 again.
            request.size = float(svgNumberAttribute(value).value_or(12));
        else if (name == QLatin1String("inline"))
            request.isInline = value == QLatin1String("true");
    }
    return request;
}

QUrl MathImageRequest::url(const QString& tex, bool isInline, std::optional<double> em,
                           const std::optional<QString>& color) {
    // Encoded by hand: QUrlQuery would leave "+" and "&" ambiguous.
    const auto encoded = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    QString query = QStringLiteral("input=") + encoded(tex) + QStringLiteral("&inline=") +
                    (isInline ? QStringLiteral("true") : QStringLiteral("false"));
    // Two decimals also limit what fromUrl() gets back: 12.346 is written as "12.35".
    if (em)
        query += QStringLiteral("&em=") + QString::asprintf("%.2f", *em);
    if (color)
        query += QStringLiteral("&color=") + encoded(*color);
    QUrl url(QStringLiteral("math://tex/"));
    // The query is already percent-encoded, so it is set as it stands.
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

namespace {

class MathJaxTask : public NoteLoadTask {
public:
    // Only raises a flag: the bridge goes on rendering, and its answer is dropped when it arrives.
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

} // namespace

MathJaxDataLoader::MathJaxDataLoader(std::shared_ptr<NoteDataLoader> defaulerLoader, NoteJSBridge* bridge)
    : defaulerLoader_(std::move(defaulerLoader)), bridge_(bridge) {}

std::shared_ptr<NoteLoadTask> MathJaxDataLoader::load(const QUrl& url, Completion completion) {
    const std::optional<MathImageRequest> math = MathImageRequest::fromUrl(url);
    if (!math)
        return defaulerLoader_->load(url, std::move(completion));
    auto task = std::make_shared<MathJaxTask>();
    // The bridge is not owned, so one passed to the constructor must outlive this loader.
    NoteJSBridge& bridge = bridge_ ? *bridge_ : NoteJSBridge::shared();
    bridge.renderMathFixed(math->tex, math->color, math->size, math->isInline,
                           [task, completion = std::move(completion)](const NoteJSBridge::Result& result) {
                               if (task->cancelled.load())
                                   return;
                               // The argument's type tells the caller the outcome: a byte array is
                               // the picture, a string the reason it failed.
                               if (const auto* svg = std::get_if<QString>(&result))
                                   completion(svg->toUtf8());
                               else
                                   completion(std::get<NoteJSBridge::JSError>(result).message);
                           });
    return task;
}

} // namespace lv

/*
 * Sends formulas through the bridge and checks both outcomes, SVG text on success and a typed
 * error on failure. await() turns the callback into a blocking call, so each test reads from top
 * to bottom. The first test loads the bundle at bundlePath() and hands its SVG on to the decoder;
 * the second uses a missing file and a small stub script to provoke failures.
 */
#include "app/component/noteeditor/NoteJSBridge.h"
#include "app/component/noteeditor/SVGDecoder.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Result = NoteJSBridge::Result;

// Waits (bounded) for the answer, which comes on the main queue.
Result await(const std::function<void(NoteJSBridge::Completion)>& request) {
    std::optional<Result> answer;
    request([&](const Result& r) { answer = r; });
    EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 60000));
    // EXPECT_TRUE does not leave the function, so a value is still needed after a timeout; the
    // test has already failed by then.
    return answer.value_or(
        Result(NoteJSBridge::JSError{NoteJSBridge::ErrorKind::asyncCallError, "no answer"}));
}

// The name is fixed, so a second call with the same directory overwrites the first script. QFile
// closes on return, which puts the script on disk before a bridge is given the path.
QString bundleWith(const QTemporaryDir& dir, const QByteArray& script) {
    const QString path = dir.filePath("bundle.js");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(script);
    return path;
}

TEST(NoteJSBridge, FormulasBecomeSvgThatTheDecoderReads) {
    NoteJSBridge bridge(NoteJSBridge::bundlePath());
    const Result fixed =
        await([&](auto done) { bridge.renderMathFixed("\\frac{a+b}{\\sqrt{x}}", "#333", 16, false, done); });
    ASSERT_TRUE(std::holds_alternative<QString>(fixed));
    const QString svg = std::get<QString>(fixed);
    EXPECT_TRUE(svg.startsWith("<svg")) << svg.left(200).toStdString();
    EXPECT_TRUE(svg.contains("fill=\"#333\""));
    // The colour asked for is written into the SVG itself, while renderMath below takes no colour
    // and leaves currentColor in place.
    EXPECT_FALSE(svg.contains("currentColor"));
    const auto image = SVGDecoder::shared().decode(svg.toUtf8());
    ASSERT_TRUE(image);
    EXPECT_GT(image->image.width(), 20);
    // The fraction reaches below the baseline, which shows as a negative offset.
    EXPECT_LT(image->userInfo.value("verticalAlign").toDouble(), 0.0);

    const Result free = await([&](auto done) { bridge.renderMath("x^2", 12, true, done); });
    ASSERT_TRUE(std::holds_alternative<QString>(free));
    EXPECT_TRUE(std::get<QString>(free).contains("currentColor"));
}

TEST(NoteJSBridge, EveryRequestIsAnsweredEvenWhenTheScriptCannot) {
    // Declared before the bridges, so it is destroyed after them and the script file exists as
    // long as they do.
    QTemporaryDir dir;
    using Kind = NoteJSBridge::ErrorKind;
    // Gives nullopt for a successful answer, so an unexpected success fails the comparison instead
    // of throwing from std::get.
    const auto kindOf = [](const Result& r) {
        return std::holds_alternative<NoteJSBridge::JSError>(r)
                   ? std::optional(std::get<NoteJSBridge::JSError>(r).kind)
                   : std::nullopt;
    };
    // No bundle: every request fails as not ready, none waits for ever.
    NoteJSBridge missing(dir.filePath("missing.js"));
    EXPECT_EQ(kindOf(await([&](auto done) { missing.renderMathFixed("x", "#000", 12, true, done); })),
              Kind::webViewNotReady);
    EXPECT_EQ(kindOf(await([&](auto done) { missing.renderMath("y", 12, true, done); })),
              Kind::webViewNotReady);

    // A script that never answers: the request fails after the time limit.
    NoteJSBridge silent(bundleWith(dir, "function renderMathFixed() { return new Promise(() => {}); }\n"
                                        "function renderMath() { throw new Error('no TeX here'); }\n"),
                        std::chrono::milliseconds(300));
    // The promise never settles, so the bridge's own 300 ms limit ends the request, long before
    // the 60 seconds await() allows.
    EXPECT_EQ(kindOf(await([&](auto done) { silent.renderMathFixed("x", "#000", 12, true, done); })),
              Kind::asyncCallError);
    // A thrown error has the same kind as a timeout, so only the message tells them apart.
    const Result thrown = await([&](auto done) { silent.renderMath("x", 12, true, done); });
    ASSERT_EQ(kindOf(thrown), Kind::asyncCallError);
    EXPECT_TRUE(std::get<NoteJSBridge::JSError>(thrown).message.contains("no TeX here"));

    // A size JSON cannot carry is refused before anything is sent.
    EXPECT_EQ(kindOf(await([&](auto done) { silent.renderMath("x", std::nanf(""), true, done); })),
              Kind::inputError);
    EXPECT_EQ(kindOf(await([&](auto done) { silent.renderMath("x", INFINITY, true, done); })),
              Kind::inputError);
}

} // namespace
} // namespace lv

// LaTeX in imported BibTeX read through LvJSRuntime: the bundle's table of
// snippets, with the titles a reader of the typeset page sees.
#include "lib/text/citation/LvJSRuntime.h"
#include "lib/text/citation/tests/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

using namespace lv;
using namespace lv::test;

namespace {

// "% Title" on the line before each entry, where \uXXXX stands for that
// character.
QString decoded(QString text) {
    // The group holds the four hex digits, so one match covers six characters: the backslash, the
    // u and the digits.
    static const QRegularExpression escape(QStringLiteral("\\\\u([0-9a-fA-F]{4})"));
    for (auto match = escape.match(text); match.hasMatch(); match = escape.match(text))
        text.replace(match.capturedStart(), match.capturedLength(),
                     QChar(char16_t(match.captured(1).toUShort(nullptr, 16))));
    return text;
}

TEST(BibtexImport, LatexSnippetsBecomeTheTitleAReaderSees) {
    QFile file(QStringLiteral(LV_TEST_JS_DIR "/test/fixtures/latex-titles.bib"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());

    LvJSRuntime runtime{LvJSRuntime::Options{}};
    const auto result = await(runtime.callFunctionForImport("importItems", {text, ""}));
    ASSERT_TRUE(std::holds_alternative<QVariantList>(result));
    // Records are looked up by cite key, so the order the script returns them in does not matter.
    // Of two records with one id, the later replaces the earlier.
    QHash<QString, QVariantMap> byKey;
    for (const auto& record : std::get<QVariantList>(result))
        byKey.insert(record.toMap().value("id").toString(), record.toMap());

    // Multiline mode lets ^ match at each line start. The title line must stand directly above its
    // entry: "% A" followed by "@book{k1," gives title "A" and key "k1".
    static const QRegularExpression expectation(QStringLiteral("^% (.*)\\n@\\w+\\{([^,]+),"),
                                                QRegularExpression::MultilineOption);
    int cases = 0;
    for (auto it = expectation.globalMatch(text); it.hasNext(); ++cases) {
        const auto match = it.next();
        const QString key = match.captured(2);
        ASSERT_TRUE(byKey.contains(key)) << key.toStdString();
        EXPECT_EQ(byKey.value(key).value("title").toString(), decoded(match.captured(1)))
            << key.toStdString();
    }
    // Without this floor, a pattern that matched nothing would skip the loop and the test would
    // pass unchecked.
    EXPECT_GE(cases, 30);
}

} // namespace

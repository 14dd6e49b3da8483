/*
 * Checks the two text helpers: a key is answered from the table or handed back as it is, and a
 * format takes its arguments in a single pass.
 */
#include "app/util/LocalizedString.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(LocalizedString, TextsComeFromTheTableOrAreTheKey) {
    EXPECT_EQ(localizedString(QStringLiteral("action.ok")), QStringLiteral("OK"));
    EXPECT_EQ(localizedString(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
}

TEST(LocalizedString, FormatFillsInOnePass) {
    struct Case {
        const char* name;
        QString format;
        QList<QVariant> arguments;
        QString expected;
    };
    // The third row shows what one pass means: the title "50%d off" goes in for %@ and its own %d
    // is not looked at again, so the 2 lands in "(2)". Filling in two passes could give "502 off"
    // instead.
    const Case cases[] = {
        {"title", QStringLiteral("Confirm to delete the item \"%@\" ?"), {QStringLiteral("Notes")},
         QStringLiteral("Confirm to delete the item \"Notes\" ?")},
        {"count", QStringLiteral("Delete the selected %d items?"), {3}, QStringLiteral("Delete the selected 3 items?")},
        {"a %d inside a title stays", QStringLiteral("Rename \"%@\" (%d)"), {QStringLiteral("50%d off"), 2},
         QStringLiteral("Rename \"50%d off\" (2)")},
        {"percent sign", QStringLiteral("100%% of %d"), {7}, QStringLiteral("100% of 7")},
        {"missing argument stays", QStringLiteral("%@ and %@"), {QStringLiteral("one")}, QStringLiteral("one and %@")},
        {"trailing percent", QStringLiteral("50%"), {}, QStringLiteral("50%")},
        {"other directives stay", QStringLiteral("%s %@"), {QStringLiteral("x")}, QStringLiteral("%s x")},
    };
    // The rows share one assertion, so the name in the message tells which of them failed.
    for (const auto& c : cases)
        EXPECT_EQ(localizedFormat(c.format, c.arguments), c.expected) << c.name;
}

} // namespace
} // namespace lv

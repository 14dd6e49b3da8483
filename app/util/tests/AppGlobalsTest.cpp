/*
 * Checks the home directory lookup, the interface text table and the rule of one window per type.
 * The home test changes HOME for the whole process and puts it back at its end. The window test
 * has to run the event loop, because showing a window is queued on the main queue.
 */
#include "app/util/AppGlobals.h"
#include "app/util/SingletonWindowController.h"
#include "app/util/tests/AppTestSupport.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(AppGlobals, RealHomeIsHome) {
    const QByteArray saved = qgetenv("HOME");
    struct Case {
        const char* home;
        std::optional<QString> expected;
    };
    // Doubled and trailing slashes are cleaned away, and an empty HOME gives no directory rather
    // than an empty path.
    const Case cases[] = {
        {"/home/user", QStringLiteral("/home/user")},
        {"/home//user/", QStringLiteral("/home/user")},
        {"/root", QStringLiteral("/root")},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        qputenv("HOME", c.home);
        EXPECT_EQ(realHomeDirectory(), c.expected) << c.home;
    }
    qputenv("HOME", saved);
}

TEST(AppGlobals, InterfaceTextsComeFromTheTable) {
    EXPECT_EQ(localized(QStringLiteral("launch.openLib")), QStringLiteral("Open Library…"));
    EXPECT_EQ(localized(QStringLiteral("Hide Sidebar")), QStringLiteral("Hide Sidebar"));
    // A key the table lacks comes back unchanged.
    EXPECT_EQ(localized(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
}

class Palette final : public SingletonWindow {};
class Help final : public SingletonWindow {};

TEST(SingletonWindowController, OneLiveInstancePerKindUntilItsWindowCloses) {
    test::app();
    auto* first = singleton<Palette>(false);
    EXPECT_EQ(singleton<Palette>(false), first);
    auto* help = singleton<Help>(true);
    EXPECT_NE(static_cast<QWidget*>(help), static_cast<QWidget*>(first));
    // Shown only on the next turn of the main queue.
    EXPECT_FALSE(help->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return help->isVisible(); }));
    // Closing another kind's window leaves this one stored.
    help->close();
    EXPECT_EQ(singleton<Palette>(false), first);
    QPointer<Palette> old(first);
    first->close();
    auto* next = singleton<Palette>(false);
    // If the closed window is already deleted, the new one may get its address; equal pointers are
    // a failure only while the old window is alive.
    EXPECT_TRUE(next != first || old.isNull());
    EXPECT_EQ(singleton<Palette>(false), next);
    next->close();
}

} // namespace
} // namespace lv

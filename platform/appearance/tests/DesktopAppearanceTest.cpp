/*
 * Checks how DesktopAppearance turns the portal's answer, its announcements and its failures into
 * light or dark. The fixture gives each test a bus daemon of its own; a test starts the fake
 * portal on it when it needs one and then builds the object, whose blocking read is over when the
 * constructor returns. Announcements arrive later through the event loop, so the test for them
 * waits on a signal spy.
 */
#include "platform/appearance/DesktopAppearance.h"
#include "platform/appearance/tests/PrivateBus.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace lv {
namespace {

using test::PrivateBus;
using test::waitUntil;

class DesktopAppearanceTest : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test goes on with an empty
    // bus address.
    void SetUp() override { ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start"; }
    PrivateBus bus;
};

struct SchemeCase {
    uint scheme;
    bool dark;
};

void PrintTo(const SchemeCase& c, std::ostream* os) {
    *os << "scheme " << c.scheme;
}

class ColorSchemeTest : public DesktopAppearanceTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(ColorSchemeTest, ReadsTheValueInsideTwoVariants) {
    // The portal must own its name before the object is built, because the initial value is read
    // just once.
    ASSERT_TRUE(bus.startPortal(GetParam().scheme));
    DesktopAppearance appearance(bus.connection(), DesktopAppearance::defaultReadTimeoutMs);
    EXPECT_EQ(appearance.isDark(), GetParam().dark);
}

// 1 is dark; "no preference" (0), light (2) and values the portal does not define are light.
INSTANTIATE_TEST_SUITE_P(Schemes, ColorSchemeTest,
                         ::testing::Values(SchemeCase{1, true}, SchemeCase{0, false}, SchemeCase{2, false},
                                           SchemeCase{7, false}),
                         [](const auto& info) { return "scheme" + std::to_string(info.param.scheme); });

TEST_F(DesktopAppearanceTest, FollowsSettingChangedOnEveryAnnouncement) {
    ASSERT_TRUE(bus.startPortal(1));
    DesktopAppearance appearance(bus.connection(), DesktopAppearance::defaultReadTimeoutMs);
    // The initial read emits nothing, so the spy starts at zero and counts announcements alone.
    QSignalSpy changes(&appearance, &DesktopAppearance::colorSchemeChanged);
    ASSERT_TRUE(appearance.isDark());

    ASSERT_TRUE(bus.setColorScheme(2));
    // The slot needs the event loop that waitUntil runs. It stores the value before it emits, so
    // isDark() is up to date once the count has moved.
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 1; }));
    EXPECT_FALSE(appearance.isDark());

    // The same value again is still announced.
    ASSERT_TRUE(bus.setColorScheme(2));
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 2; }));
    EXPECT_FALSE(appearance.isDark());

    ASSERT_TRUE(bus.setColorScheme(1));
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 3; }));
    EXPECT_TRUE(appearance.isDark());
}

TEST_F(DesktopAppearanceTest, NoPortalOnTheBusIsLight) {
    DesktopAppearance appearance(bus.connection(), DesktopAppearance::defaultReadTimeoutMs);
    EXPECT_FALSE(appearance.isDark());
}

TEST_F(DesktopAppearanceTest, APortalThatNeverAnswersIsLightAfterTheTimeLimit) {
    // The silent portal holds the dark scheme, so a light result shows that no answer was used.
    ASSERT_TRUE(bus.startPortal(1, /*silent=*/true));
    // The timer starts before construction because the waiting happens inside the constructor.
    QElapsedTimer timer;
    timer.start();
    DesktopAppearance appearance(bus.connection(), DesktopAppearance::defaultReadTimeoutMs);
    EXPECT_FALSE(appearance.isDark());
    // One second of waiting, not D-Bus's 25; the upper bound leaves room for a loaded machine.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST(DesktopAppearanceNoBusTest, NoBusIsLight) {
    const QString name = QStringLiteral("lv-test-no-bus");
    {
        // The inner scope destroys the object, and the connection it holds, before the name is
        // disconnected below.
        DesktopAppearance appearance(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/lorvane-test-bus"), name),
            DesktopAppearance::defaultReadTimeoutMs);
        EXPECT_FALSE(appearance.isDark());
    }
    QDBusConnection::disconnectFromBus(name);
}

} // namespace
} // namespace lv

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

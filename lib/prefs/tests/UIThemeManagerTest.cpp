/*
 * Drives the process-wide theme manager and checks which theme becomes current, what is stored and
 * what is announced. The fixture supplies the desktop's setting and the application hook from its
 * own members, and logs hook calls and signals in one list so that their order can be compared.
 * Because the manager outlives each test, it is reset before and after. Stored values are read
 * through storedTheme(), which first waits for pending writes. The later tests cover handlers tied
 * to a QObject, which run at registration and after changes while the current theme has their
 * type.
 */
#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UIThemeUser.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace lv {
namespace {

// The settings file goes to a folder of this run, before anything opens it.
const QTemporaryDir& configHome() {
    // Being local to the function, the folder is created on first use, which is the initializer
    // just below. It is removed when the program ends.
    static const QTemporaryDir dir;
    return dir;
}
// The lambda runs for its side effect during static initialisation, ahead of the tests. On Linux,
// QSettings derives the user's settings folder from this variable.
const bool configHomeSet = [] {
    qputenv("XDG_CONFIG_HOME", configHome().path().toUtf8());
    return true;
}();

class TestTheme final : public UITheme {
public:
    explicit TestTheme(bool dark) : dark_(dark) {}
    bool isDarkTheme() const override { return dark_; }

private:
    bool dark_;
};

// Tests compare themes by address. Static lifetime keeps those addresses valid for as long as the
// shared manager may hold them.
const TestTheme lightTheme(false);
const TestTheme darkTheme(true);

// QSettings cannot be copied, so the returned object is built directly in the caller. Objects
// opened with the same names in one process see each other's changes at once.
QSettings appSettings() {
    return QSettings(QStringLiteral("Lorvane"), QStringLiteral("Lorvane"));
}

// The wait must come before the read, or an older value could be returned. An absent key gives
// nullopt, which keeps it distinct from a stored empty string.
std::optional<QString> storedTheme() {
    UIThemeManager::shared().waitForSettingsWrites();
    const QVariant value = appSettings().value(UIThemeManager::themeDefaultsKey);
    return value.isValid() ? std::optional(value.toString()) : std::nullopt;
}

class UIThemeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its own settings folder.
        ASSERT_TRUE(configHomeSet && configHome().isValid());
        manager.resetForTesting();
        // Without this, the appearance stored by the previous test would be restored by the next
        // set-up.
        appSettings().remove(UIThemeManager::themeDefaultsKey);
        // The reader looks at the member on each call, so a test changes the desktop by assigning
        // systemDark. The manager acts on it only at set-up, on a notice or when an appearance is
        // chosen.
        manager.setSystemAppearanceReader([this] { return systemDark; });
        manager.setApplicationAppearanceHook(
            [this](bool dark) { events.push_back(dark ? "hook dark" : "hook light"); });
        connection = QObject::connect(&manager, &UIThemeManager::UIThemeDidChange, &manager,
                                      [this] { events.push_back("signal"); });
    }
    void TearDown() override {
        // The manager is sender and context of this connection and outlives the fixture, so
        // nothing would cut it automatically and the lambda would later write to a destroyed
        // vector.
        QObject::disconnect(connection);
        manager.resetForTesting();
    }

    int signalCount() const { return int(std::count(events.begin(), events.end(), "signal")); }
    void clearEvents() { events.clear(); }
    const UITheme* current() const { return &manager.currentTheme(); }

    UIThemeManager& manager = UIThemeManager::shared();
    bool systemDark = false;
    // Holds hook calls and signals in order of arrival, so comparing the whole vector checks
    // number and order together.
    std::vector<std::string> events;
    QMetaObject::Connection connection;
};

using Appearance = UIThemeManager::Appearance;

// Set-up from the stored "theme" and the desktop's setting.
struct SetupCase {
    const char* name;
    // When empty, the key is left absent, as on a first launch.
    std::optional<QString> stored;
    bool systemDark;
    Appearance appearance;
    const UITheme* theme;
    // Set-up writes its result back, so an unknown name such as "sepia" is expected to end up as
    // "auto".
    QString storedAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const SetupCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only GetParam(). TestWithParam would bring in a second ::testing::Test
// base next to the fixture's.
class SetupTest : public UIThemeManagerTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupTest, RestoresAppliesStoresAndPostsOnce) {
    const SetupCase& c = GetParam();
    if (c.stored) {
        appSettings().setValue(UIThemeManager::themeDefaultsKey, *c.stored);
    }
    // The stored name and the desktop's setting must both be in place before set-up, which reads
    // them.
    systemDark = c.systemDark;
    manager.setup(&lightTheme, &darkTheme);
    EXPECT_EQ(manager.appearance(), c.appearance);
    EXPECT_EQ(current(), c.theme);
    const std::vector<std::string> expected{c.theme->isDarkTheme() ? "hook dark" : "hook light", "signal"};
    EXPECT_EQ(events, expected); // the look is set before the signal goes out
    EXPECT_EQ(storedTheme(), c.storedAfter);
}

// Stored names count only in exact lower case. "Dark" on a light desktop therefore gives
// automatic, the light theme and a rewritten "auto"; taken as dark it would have given the other
// theme. The closing lambda names the tests, and GoogleTest allows only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupTest,
    ::testing::Values(
        SetupCase{"FirstLaunchDarkDesktop", std::nullopt, true, Appearance::automatic, &darkTheme, "auto"},
        SetupCase{"FirstLaunchLightDesktop", std::nullopt, false, Appearance::automatic, &lightTheme, "auto"},
        SetupCase{"StoredLight", "light", true, Appearance::light, &lightTheme, "light"},
        SetupCase{"StoredDark", "dark", false, Appearance::dark, &darkTheme, "dark"},
        SetupCase{"StoredAuto", "auto", true, Appearance::automatic, &darkTheme, "auto"},
        SetupCase{"UpperCaseLightIsAuto", "Light", false, Appearance::automatic, &lightTheme, "auto"},
        SetupCase{"UpperCaseDarkIsAuto", "Dark", false, Appearance::automatic, &lightTheme, "auto"},
        SetupCase{"UnknownIsAuto", "sepia", true, Appearance::automatic, &darkTheme, "auto"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UIThemeManagerTest, SignalIsSentSynchronouslyByTheManager) {
    // sender() is protected and works only while a slot of that object is being run, so this type
    // exposes it for the lambda to call.
    struct Receiver : QObject {
        QObject* currentSender() const { return sender(); }
        QObject* seen = nullptr;
    } receiver;
    QObject::connect(&manager, &UIThemeManager::UIThemeDidChange, &receiver,
                     [&receiver] { receiver.seen = receiver.currentSender(); });
    manager.setup(&lightTheme, &darkTheme);
    // No event loop runs between set-up and this check, so a queued signal would leave the pointer
    // null.
    EXPECT_EQ(receiver.seen, &manager);
}

TEST_F(UIThemeManagerTest, DesktopChangeUnderDarkPostsNothing) {
    appSettings().setValue(UIThemeManager::themeDefaultsKey, "dark");
    systemDark = true;
    manager.setup(&lightTheme, &darkTheme);
    // Drops the hook call and signal of set-up itself, leaving only what the desktop change
    // causes.
    clearEvents();
    systemDark = false;
    manager.systemAppearanceDidChange();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(current(), &darkTheme);
}

// Under automatic, each notice reapplies the theme without comparing it with the current one.
// Listeners must therefore accept a signal that brings no new theme.
TEST_F(UIThemeManagerTest, DesktopChangeUnderAutoPostsOnceEvenWhenTheThemeStays) {
    systemDark = true;
    manager.setup(&lightTheme, &darkTheme);
    clearEvents();

    systemDark = false;
    manager.systemAppearanceDidChange();
    EXPECT_EQ(current(), &lightTheme);
    EXPECT_EQ(events, (std::vector<std::string>{"hook light", "signal"}));

    clearEvents();
    manager.systemAppearanceDidChange(); // still light
    EXPECT_EQ(current(), &lightTheme);
    EXPECT_EQ(events, (std::vector<std::string>{"hook light", "signal"}));
}

TEST_F(UIThemeManagerTest, SettingTheSameAppearanceReappliesRewritesAndPosts) {
    appSettings().setValue(UIThemeManager::themeDefaultsKey, "dark");
    manager.setup(&lightTheme, &darkTheme);
    // The first round repeats what set-up restored, the second is a real change and the third
    // repeats the second. All three must behave alike.
    for (Appearance appearance : {Appearance::dark, Appearance::automatic, Appearance::automatic}) {
        clearEvents();
        // With the key gone, the check below can pass only if this call writes it again, even for
        // an unchanged appearance.
        appSettings().remove(UIThemeManager::themeDefaultsKey);
        manager.setAppearance(appearance);
        EXPECT_EQ(signalCount(), 1);
        EXPECT_EQ(storedTheme(), UIThemeManager::storedName(appearance));
    }
    EXPECT_EQ(current(), &lightTheme);
}

TEST_F(UIThemeManagerTest, ABurstOfChangesStoresTheLastOne) {
    manager.setup(&lightTheme, &darkTheme);
    const Appearance cycle[] = {Appearance::dark, Appearance::light, Appearance::automatic};
    // The last round has i = 199, and 199 % 3 = 1 selects light, so the dark set afterwards
    // differs from the value before it.
    for (int i = 0; i < 200; ++i) {
        manager.setAppearance(cycle[i % 3]);
    }
    manager.setAppearance(Appearance::dark);
    EXPECT_EQ(storedTheme(), QStringLiteral("dark"));
    // One signal from set-up, 200 from the loop and one from the last change: none is merged,
    // however the writes are handled.
    EXPECT_EQ(signalCount(), 202);
}

struct FontSizeCase {
    ContentSizeCategory category;
    double size;
};

void PrintTo(const FontSizeCase& c, std::ostream* os) {
    *os << c.size;
}

class RootFontSizeTest : public UIThemeManagerTest, public ::testing::WithParamInterface<FontSizeCase> {};

TEST_P(RootFontSizeTest, SetsTheSizeKeepsTheThemeAndPostsOnce) {
    manager.setup(&lightTheme, &darkTheme);
    int userCalls = 0;
    QObject user;
    useUITheme<TestTheme>(&user, [&](QObject*, const TestTheme&) { ++userCalls; });
    clearEvents();
    // Registration has already called the handler once, because the current theme is a TestTheme.
    // Clearing the count leaves only the call made by the size change.
    userCalls = 0;

    manager.setRootFontSize(GetParam().category);
    EXPECT_EQ(manager.rootFontSize(), GetParam().size);
    EXPECT_EQ(current(), &lightTheme);
    // There is no hook entry, since a new size does not reapply the application's look.
    EXPECT_EQ(events, std::vector<std::string>{"signal"});
    EXPECT_EQ(userCalls, 1);
}

// The steps are uneven: 4 up to 28, then 2 up to 32, then 1. Test names come from the size cut to
// an integer, so two cases with the same whole size would clash.
INSTANTIATE_TEST_SUITE_P(
    Categories, RootFontSizeTest,
    ::testing::Values(FontSizeCase{ContentSizeCategory::extraSmall, 12},
                      FontSizeCase{ContentSizeCategory::small, 16},
                      FontSizeCase{ContentSizeCategory::medium, 20},
                      FontSizeCase{ContentSizeCategory::large, 24},
                      FontSizeCase{ContentSizeCategory::extraLarge, 28},
                      FontSizeCase{ContentSizeCategory::extraExtraLarge, 30},
                      FontSizeCase{ContentSizeCategory::extraExtraExtraLarge, 32},
                      FontSizeCase{ContentSizeCategory::accessibilityMedium, 33},
                      FontSizeCase{ContentSizeCategory::accessibilityLarge, 34},
                      FontSizeCase{ContentSizeCategory::accessibilityExtraLarge, 35},
                      FontSizeCase{ContentSizeCategory::accessibilityExtraExtraLarge, 36},
                      FontSizeCase{ContentSizeCategory::accessibilityExtraExtraExtraLarge, 37}),
    [](const auto& info) { return "size" + std::to_string(int(info.param.size)); });

TEST_F(UIThemeManagerTest, PlainRootFontSizePosts) {
    // This overload takes a size outside the category table, and it posts although set-up has not
    // been called.
    manager.setRootFontSize(17.5);
    EXPECT_EQ(manager.rootFontSize(), 17.5);
    EXPECT_EQ(signalCount(), 1);
}

// Outside the contract: no crash, and no missing theme ever becomes current.
TEST_F(UIThemeManagerTest, AppearanceChosenBeforeSetupIsStoredAndAppliedBySetup) {
    // With no themes given yet, the choice is remembered and stored but cannot be applied, so
    // neither hook nor signal runs.
    manager.setAppearance(Appearance::dark);
    EXPECT_EQ(manager.appearance(), Appearance::dark);
    EXPECT_FALSE(current()->isDarkTheme());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(storedTheme(), QStringLiteral("dark"));

    systemDark = true;
    manager.setAppearance(Appearance::automatic);
    manager.systemAppearanceDidChange();
    EXPECT_TRUE(events.empty());
    EXPECT_NE(current(), &darkTheme);

    manager.setAppearance(Appearance::dark);
    manager.setup(&lightTheme, &darkTheme);
    EXPECT_EQ(current(), &darkTheme);
    // Only set-up has announced anything; the appearance changes made before it stayed silent.
    EXPECT_EQ(signalCount(), 1);
}

TEST_F(UIThemeManagerTest, ThemeTakenAwayAfterSetupNeverBecomesCurrent) {
    appSettings().setValue(UIThemeManager::themeDefaultsKey, "dark");
    manager.setup(&lightTheme, &darkTheme);
    manager.setLightTheme(nullptr);
    clearEvents();

    // The choice is stored although its theme is missing, so the stored appearance and the current
    // theme may disagree from here on.
    manager.setAppearance(Appearance::light);
    EXPECT_EQ(current(), &darkTheme);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(storedTheme(), QStringLiteral("light"));

    manager.setAppearance(Appearance::automatic); // desktop light, light theme missing
    manager.systemAppearanceDidChange();
    EXPECT_EQ(current(), &darkTheme);
    EXPECT_TRUE(events.empty());
}

class ThemeUserTest : public UIThemeManagerTest {};

TEST_F(ThemeUserTest, UserRegisteredBeforeSetupIsFirstCalledBySetup) {
    QObject user;
    std::vector<const TestTheme*> calls;
    useUITheme<TestTheme>(&user, [&](QObject* self, const TestTheme& theme) {
        EXPECT_EQ(self, &user);
        calls.push_back(&theme);
    });
    EXPECT_TRUE(calls.empty()); // the default theme is no TestTheme
    systemDark = true;
    manager.setup(&lightTheme, &darkTheme);
    // One entry means that registration made no call and set-up made exactly one.
    EXPECT_EQ(calls, std::vector<const TestTheme*>{&darkTheme});
}

TEST_F(ThemeUserTest, AppliesAtOnceThenAfterEveryChange) {
    manager.setup(&lightTheme, &darkTheme);
    QObject user;
    std::vector<bool> seen;
    useUITheme<TestTheme>(&user,
                          [&](QObject*, const TestTheme& theme) { seen.push_back(theme.isDarkTheme()); });
    manager.setAppearance(Appearance::dark);
    manager.setAppearance(Appearance::light);
    // The first false comes from registering under the light theme, the other two entries from the
    // two changes.
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST_F(ThemeUserTest, DeletedUserIsNeverCalled) {
    manager.setup(&lightTheme, &darkTheme);
    int calls = 0;
    auto user = std::make_unique<QObject>();
    useUITheme<TestTheme>(user.get(), [&](QObject*, const TestTheme&) { ++calls; });
    user.reset();
    manager.setAppearance(Appearance::dark);
    // The one call is from registration. Deleting the user ends its handlers, so no explicit
    // unregistering is needed.
    EXPECT_EQ(calls, 1);
}

TEST_F(ThemeUserTest, TwoRegistrationsShareOneNotifierAndRunInCallOrder) {
    manager.setup(&lightTheme, &darkTheme);
    QObject user;
    std::vector<int> order;
    useUITheme<TestTheme>(&user, [&](QObject*, const TestTheme&) { order.push_back(1); });
    useUITheme<TestTheme>(&user, [&](QObject*, const TestTheme&) { order.push_back(2); });
    // Discards the two calls made at registration, so that only the order within one change is
    // compared.
    order.clear();
    manager.setAppearance(Appearance::dark);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The handlers of a user hang on a single child object. A second registration joins it instead
    // of adding another child, which is what keeps them in call order.
    const auto notifiers = user.findChildren<UIThemeNotifier*>();
    ASSERT_EQ(notifiers.size(), 1);
    EXPECT_EQ(notifiers.first()->objectName(), QStringLiteral("UIThemeNotifier"));
}

TEST_F(ThemeUserTest, HandlersMayRegisterOrDeleteTheirUserWhileCalled) {
    manager.setup(&lightTheme, &darkTheme);
    auto* user = new QObject;
    int late = 0;
    bool registered = false;
    useUITheme<TestTheme>(user, [&](QObject* self, const TestTheme&) {
        // The call made at registration comes before the notifier child exists. This condition
        // therefore puts off the inner registration until the first change, when the handlers are
        // already being run.
        if (!registered && self->findChild<UIThemeNotifier*>()) {
            registered = true;
            useUITheme<TestTheme>(self, [&](QObject*, const TestTheme&) { ++late; });
        }
    });
    manager.setAppearance(Appearance::dark); // registers the second handler, which runs at once
    // A handler added during a round gets its immediate call but is not reached again by that same
    // round, or this would be 2.
    EXPECT_EQ(late, 1);
    manager.setAppearance(Appearance::light);
    EXPECT_EQ(late, 2);

    // The light theme is current here, so the immediate call leaves the user alive. The switch to
    // dark below then deletes it in the middle of a round.
    useUITheme<TestTheme>(user, [](QObject* self, const TestTheme& theme) {
        if (theme.isDarkTheme()) {
            delete self;
        }
    });
    int afterDelete = 0;
    useUITheme<TestTheme>(user, [&](QObject*, const TestTheme&) { ++afterDelete; });
    manager.setAppearance(Appearance::dark);
    // The handler registered after the deleting one must be skipped in the same round, because its
    // user is gone.
    EXPECT_EQ(afterDelete, 1); // only its immediate call
}

TEST_F(ThemeUserTest, OtherThemeTypesAreSkippedButStayRegistered) {
    class OtherTheme final : public UITheme {
    public:
        bool isDarkTheme() const override { return true; }
    };
    // Static, because the manager still has this address when TearDown runs, after the test body
    // has ended.
    static const OtherTheme other;
    manager.setup(&lightTheme, &other);
    QObject user;
    std::vector<bool> seen;
    useUITheme<TestTheme>(&user,
                          [&](QObject*, const TestTheme& theme) { seen.push_back(theme.isDarkTheme()); });
    manager.setAppearance(Appearance::dark);
    manager.setAppearance(Appearance::light);
    // The dark step has a theme of another type and adds no entry, yet the return to light is
    // still delivered.
    EXPECT_EQ(seen, (std::vector<bool>{false, false}));
}

} // namespace
} // namespace lv

/*
 * Checks the light and dark interface themes field by field, the palettes behind them, and how a
 * change of appearance reaches widgets, tool tips and theme(). The table tests read a field
 * through the function stored in its row and compare it as a length, a system colour or hex text.
 * The switching tests call setupInterfaceThemes first and then change the appearance on the shared
 * manager, which ThemeTestBase resets before and after each test. The last tests put a private
 * D-Bus behind DesktopAppearance and check which theme comes out when the portal answers, is
 * absent or stays silent.
 */
#include "app/component/cocoa/Palette.h"
#include "app/themes/DarkTheme.h"
#include "app/themes/InterfaceThemes.h"
#include "app/themes/LightTheme.h"
#include "app/themes/SystemColors.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/themes/ThemePalette.h"
#include "app/themes/tests/ThemeTestSupport.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/util/gui/ColorHelpers.h"
#include "platform/appearance/DesktopAppearance.h"
#include "platform/appearance/tests/PrivateBus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <variant>

namespace lv {
namespace {

using FieldValue = std::variant<QColor, double>;

// One field with its expected text in each theme. The path serves only to name the field in a
// failure.
struct FieldCase {
    const char* path;
    // Calls the group function again on each read, so a colour taken from the palette is the one
    // in force at that moment.
    std::function<FieldValue(const LvTheme&)> read;
    // "#rrggbb[aa]", "@systemColor" or a length.
    const char* light;
    const char* dark;
};

// Builds the path and the reader from the same words, so they cannot drift apart: util and fg give
// "util.fg" and theme.util().fg. A nested field such as titlebar.gap works too, since it has no
// comma and counts as one argument.
#define FIELD(group, field, light, dark)                                                                     \
    FieldCase {                                                                                              \
#group "." #field, [](const LvTheme& theme) { return FieldValue(theme.group().field); }, light, dark \
    }

// Every field of both themes, in declared order, as the design lists them.
const FieldCase fieldCases[] = {
    FIELD(util, fg, "#777777", "#e2d1d1"),
    FIELD(util, bg, "#f5f5f5", "#1c1c1c"),
    FIELD(util, inputFg, "#4b4b4b", "#ffffff"),
    FIELD(util, inputBg, "#b0b0b0", "#303030"),
    FIELD(util, inputFgAlt, "#dddddd", "#b1b1b1"),
    FIELD(util, selectionFg, "#ffffff", "#ffffff"),
    FIELD(util, selectionBg, "#3399ff", "#3399ff"),
    FIELD(util, hoverBorderWidth, "1", "1"),
    FIELD(util, hoverBorderColor, "#3399ffcc", "#3399ffcc"),
    FIELD(util, hoverBg, "#3399ff33", "#3399ff33"),
    FIELD(library, titlebar.background, "#e4e4e4", "#262829"),
    FIELD(library, titlebar.backgroundBigSur, "#ffffff", "#262829"),
    FIELD(library, titlebar.buttonFg, "#636363", "#c6cbcf"),
    FIELD(library, titlebar.buttonFgHover, "#333333", "#e2e4e6"),
    FIELD(library, titlebar.buttonFgOn, "#4983e7", "#3399ff"),
    FIELD(library, titlebar.separator, "#777777", "#1b1c1c"),
    FIELD(library, titlebar.docButtonFg, "#636363", "#e4e4e4"),
    FIELD(library, titlebar.docButtonBg, "#00000000", "#00000000"),
    FIELD(library, titlebar.gap, "#e4e4e4", "#1b1c1c"),
    FIELD(library, titlebar.gapSize, "0", "1"),
    FIELD(library, titlebar.gapSizeBigSur, "1", "1"),
    FIELD(library, splitDivider.color, "#e4e4e4", "#1b1c1c"),
    FIELD(library, splitDivider.thickness, "1", "1"),
    FIELD(library, sidebar.background, "#f7f7f7", "#333333"),
    FIELD(library, sidebar.itemFg, "#656565", "#c6cbcf"),
    FIELD(library, sidebar.itemFgSelected, "#ffffff", "#c6cbcf"),
    FIELD(library, sidebar.itemFgSub, "#888888b2", "#c6cbcfb3"),
    FIELD(library, sidebar.itemFgSubSelected, "#ffffffb2", "#c6cbcfb3"),
    FIELD(library, sidebar.itemBgHovered, "#e4e4e4", "#343536"),
    FIELD(library, sidebar.itemBgSelected, "#56b3ff", "#4c4f50"),
    FIELD(library, sidebar.headerFg, "#656565b3", "#c6cbcfb3"),
    FIELD(library, filterList.background, "#ffffff", "#262829"),
    FIELD(library, filterList.itemFg, "#808080", "#c6cbcf"),
    FIELD(library, filterList.itemFgSelected, "#ffffff", "#ffffff"),
    FIELD(library, filterList.itemBgSelected, "#b7b7b7", "#4c4f50"),
    FIELD(library, filterList.itemBgSelectedFocus, "#56b3ff", "#4983e7"),
    FIELD(library, filterList.headerFg, "#555555", "#c6cbcf"),
    FIELD(library, table.bg, "#ffffff", "#262829"),
    FIELD(library, table.bgAlt, "#f5f5f5", "#212324"),
    FIELD(library, table.fg, "#333333", "#c6cbcf"),
    FIELD(library, table.bgSelected, "@controlAccent", "#4983e7"),
    FIELD(library, table.bgSelectedInactive, "@secondarySelectedControl", "@secondarySelectedControl"),
    FIELD(library, table.headerFg, "#888888", "#c6cbcf"),
    FIELD(library, table.headerBg, "#ffffff", "#262829"),
    FIELD(library, table.borderColor, "#dddddd", "#1b1c1c"),
    FIELD(library, table.filterBg, "#f3f3f3", "#333333"),
    FIELD(library, table.filterBgHighlight, "#ffffff", "@controlBackground"),
    FIELD(library, table.filterPlaceholder, "#a5a5a5", "#777777"),
    FIELD(library, table.filterBorder, "#a5a5a5", "#777777"),
    FIELD(library, table.queryEditorBg, "#ededed", "#2b2c30"),
    FIELD(library, panel.foreground, "#505050", "#c6cbcf"),
    FIELD(library, panel.background, "#f7f7f7", "#333333"),
    FIELD(library, panel.separator, "#e4e4e4", "#414243"),
    FIELD(library, panel.hint, "#a5a5a5", "#777777"),
    FIELD(library, panel.tab, "#777777", "#cccccc"),
    FIELD(library, panel.assetFg, "#777777", "#b7b7b7"),
    FIELD(library, panel.assetBg, "#ffffff", "#414243"),
    FIELD(library, panel.assetBgHover, "#ffffff", "#505050"),
    FIELD(library, panel.assetBorder, "#e4e4e4", "#414243"),
    FIELD(library, panel.assetBorderHover, "#999999", "#505050"),
    FIELD(library, panel.inputFg, "#555555", "#9f9f9f"),
    FIELD(library, panel.inputFgFocus, "#333333", "#ffffff"),
    FIELD(library, panel.inputBg, "#ffffff", "#414243"),
    FIELD(library, panel.inputBorderColor, "#dddddd", "#414243"),
    FIELD(library, panel.inputResizerColor, "#dddddd", "#656565"),
    FIELD(library, panel.label, "#888888", "#979ea2"),
    FIELD(library, panel.h1Color, "#333333", "#ffffff"),
    FIELD(library, panel.button, "#777777", "#cccccc"),
    FIELD(library, panel.buttonAlt, "#333333", "#f3f3f3"),
    FIELD(library, panel.buttonSelected, "#3399ff", "#3399ff"),
    FIELD(library, panel.buttonSelectedAlt, "#3399ff", "#3399ff"),
    FIELD(library, fileDisplay.toolbarBg, "#f7f7f7", "#303030"),
    FIELD(library, fileDisplay.toolbarFg, "#333333", "#c6cbcf"),
    FIELD(library, fileDisplay.separator, "#e4e4e4", "#212324"),
    FIELD(library, fileDisplay.background, "#efefee", "#212324"),
    FIELD(library, fileDisplay.pageIndexFg, "#000000", "#000000"),
    FIELD(library, fileDisplay.pageIndexBg, "#ffffff", "#ffffff"),
    FIELD(library, noteView.listBg, "#ffffff", "#262829"),
    FIELD(library, noteView.listBgSelected, "#f3f3f3", "#4c4f50"),
    FIELD(library, noteView.listHeaderFg, "#777777", "#c6cbcf"),
    FIELD(library, noteView.listHeaderBg, "#eeeeee", "#414243"),
    FIELD(library, noteView.listSeparator, "#dddddd", "#1b1c1c"),
    FIELD(library, noteView.editorBg, "#ffffff", "#262829"),
    FIELD(library, importPanel.upperBg, "#ffffff", "#404040"),
    FIELD(library, importPanel.lowerBg, "@windowBackground", "@windowBackground"),
    FIELD(library, background, "#dddddd", "#1b1c1c"),
    FIELD(library, backgroundBigSur, "#eeeeee", "#1b1c1c"),
    FIELD(library, highlight, "@controlAccent", "#4983e7"),
    FIELD(pref, bg, "#f8f8f8", "#37393a"),
    FIELD(pref, navBg, "#ebebeb", "#2c2e2e"),
    FIELD(pref, navSelectedBg, "#f8f8f8", "#37393a"),
    FIELD(editor, toolbarSeparator, "#dddddd", "#414243"),
    FIELD(editor, toolbarButton, "#555555", "@secondaryLabel"),
    FIELD(editor, toolbarButtonHighlight, "@controlAccent", "@controlAccent"),
    FIELD(editor, toolbarButtonBackground, "#dddddd", "@tertiaryLabel"),
};

#undef FIELD

// Turns the text after the @ into the enumerator. It also drives the test that compares the two
// palettes, so a system colour missing here is not covered there.
const std::map<std::string, SystemColor> systemColorNames{
    {"controlAccent", SystemColor::controlAccent},
    {"secondarySelectedControl", SystemColor::secondarySelectedControl},
    {"windowBackground", SystemColor::windowBackground},
    {"controlBackground", SystemColor::controlBackground},
    {"secondaryLabel", SystemColor::secondaryLabel},
    {"tertiaryLabel", SystemColor::tertiaryLabel},
};

// Compares one field of one theme. What the field holds decides first, then the form of the
// expected text.
void expectField(const FieldCase& c, const LvTheme& theme, const std::string& expected) {
    SCOPED_TRACE(std::string(c.path) + (theme.isDarkTheme() ? " (dark)" : " (light)"));
    const FieldValue value = c.read(theme);
    // A length is known by the type in the variant and not by its text, so "1" is read as the
    // number 1.0.
    if (const double* length = std::get_if<double>(&value)) {
        EXPECT_EQ(*length, std::stod(expected));
    } else if (expected.front() == '@') {
        // Drops the @ and looks the colour up in the application palette, so the caller has to set
        // that palette first. A misspelt name makes at() throw and fails the test.
        EXPECT_EQ(std::get<QColor>(value), systemColor(systemColorNames.at(expected.substr(1))));
    } else {
        // The alpha digits are part of the text when the colour is not opaque, as in "#3399ffcc".
        EXPECT_EQ(hexString(std::get<QColor>(value)).toStdString(), expected);
    }
}

class ThemesTest : public ThemeTestBase {};

TEST_F(ThemesTest, EveryFieldOfBothThemes) {
    // Catches a row that was dropped by accident; the number has to change together with the
    // table.
    EXPECT_EQ(std::size(fieldCases), 95u);
    // Both themes are read under both palettes, even the dark theme under the light palette. Fixed
    // colours must stay as they are in either, and the ones marked with @ must follow the palette
    // that is set.
    for (const QPalette* palette : {&lightPalette(), &darkPalette()}) {
        QApplication::setPalette(*palette);
        for (const FieldCase& c : fieldCases) {
            expectField(c, LightTheme::shared(), c.light);
            expectField(c, DarkTheme::shared(), c.dark);
        }
    }
}

// Underline light, underline dark, background light, background dark, foreground light, foreground dark.
const char* const annotationRows[15][6] = {
    {"#ff0000", "#ff5d57", "#ffcbcb", "#ff5d57", "#744748", "#360000"},
    {"#db8000", "#ff9300", "#ffe1cc", "#ffb42b", "#706646", "#230f00"},
    {"#b4b700", "#ebd800", "#fff6b1", "#ffef23", "#706646", "#0c0b00"},
    {"#5eb600", "#cbdd37", "#cbf7a2", "#d3f100", "#4d561d", "#232d02"},
    {"#4db052", "#00ff96", "#abe3ba", "#00ff73", "#2b5f3d", "#003013"},
    {"#008300", "#9cfb42", "#a7f3b5", "#9cfb42", "#656f45", "#0e2c00"},
    {"#00ffff", "#5be1ec", "#c3fefb", "#5be1ec", "#436170", "#00233d"},
    {"#0aa4ff", "#3aaeff", "#b9deea", "#3dadff", "#2b4f5d", "#022c37"},
    {"#0064fe", "#0097ff", "#c3e1ff", "#0098ff", "#436170", "#00112d"},
    {"#3f50b3", "#7489ff", "#a8b5fc", "#99a9ff", "#3a3f5c", "#161c44"},
    {"#6200ff", "#b976ff", "#d4b0f3", "#cf85ff", "#654871", "#27002d"},
    {"#c21de3", "#d921ff", "#f7cbff", "#f8aefc", "#654871", "#27002d"},
    {"#333333", "#00a4ff", "#424242", "#505050", "#dddddd", "#dedede"},
    {"#00a4ff", "#d4d4d4", "#d4d4d4", "#d4d4d4", "#404040", "#202020"},
    {"#00a4ff", "#00a4ff", "#d4d4d4", "#505050", "#505050", "#dedede"},
};

TEST_F(ThemesTest, AnnotationColoursOfBothThemes) {
    // Kept in locals because the array below holds pointers to the lists inside them.
    const LvThemes::LibraryWindow light = LightTheme::shared().library();
    const LvThemes::LibraryWindow dark = DarkTheme::shared().library();
    // Same order as the columns of annotationRows: underline, background and foreground, each
    // light first and then dark.
    const QList<QColor>* lists[6] = {&light.annoUnderline, &dark.annoUnderline,   &light.annoBackground,
                                     &dark.annoBackground, &light.annoForeground, &dark.annoForeground};
    for (int column = 0; column < 6; ++column) {
        // Has to stop the test, since at() in the loop below must not be called beyond the end of
        // a list.
        ASSERT_EQ(lists[column]->size(), 15) << column;
        for (int row = 0; row < 15; ++row) {
            EXPECT_EQ(hexString(lists[column]->at(row)), annotationRows[row][column]) << row << "," << column;
        }
    }
    // The table shows the same hex text for both; this asks for the same colour beyond 8 bits as
    // well.
    EXPECT_EQ(light.annoUnderline[13], light.annoUnderline[14]);
}

TEST_F(ThemesTest, ThemesAreSharedAndKnowTheirDarkness) {
    // Compares addresses. Other tests rely on this when they tell the current theme by its
    // address.
    EXPECT_EQ(&LightTheme::shared(), &LightTheme::shared());
    EXPECT_EQ(&DarkTheme::shared(), &DarkTheme::shared());
    EXPECT_FALSE(LightTheme::shared().isDarkTheme());
    EXPECT_TRUE(DarkTheme::shared().isDarkTheme());
}

// If a colour were equal in both palettes, a check made against the wrong palette would pass
// unnoticed.
TEST_F(ThemesTest, EverySystemColourDiffersBetweenTheLightAndTheDarkPalette) {
    for (const auto& [name, color] : systemColorNames) {
        EXPECT_NE(systemColor(color, lightPalette()), systemColor(color, darkPalette())) << name;
    }
}

// A selected row of a plain list or tree keeps its text readable when its
// window is not the active one: at least 3:1 against the selection, in both
// palettes, active or not (white on the light theme's grey was 1.4:1).
TEST_F(ThemesTest, SelectedTextStaysReadableInAnInactiveWindow) {
    // Brightness as the eye weighs it: each channel is first made linear, then green counts most
    // and blue least. White gives 1 and black 0.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The brighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21, and two equal colours give 1.
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    // Disabled text is left out on purpose of the limit. White on the dark accent is the closest
    // of the four pairs, at about 3.6.
    for (const auto& [name, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}})
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const double ratio = contrast(palette.color(group, QPalette::HighlightedText),
                                          palette.color(group, QPalette::Highlight));
            EXPECT_GE(ratio, 3.0) << name << (group == QPalette::Active ? " active" : " inactive");
        }
}

TEST_F(ThemesTest, LightSelectionFollowsTheAccentAndDarkStaysFixed) {
    QPalette palette = lightPalette();
    // Without a group setColor changes all three, and so also the Active slot that controlAccent
    // reads.
    palette.setColor(QPalette::Highlight, QColor(0xAA, 0x22, 0x88));
    QApplication::setPalette(palette);
    EXPECT_EQ(LightTheme::shared().library().table.bgSelected, QColor(0xAA, 0x22, 0x88));
    EXPECT_EQ(LightTheme::shared().library().highlight, QColor(0xAA, 0x22, 0x88));
    // The dark theme has a fixed colour for the selected row, so the new accent must not show
    // here.
    EXPECT_EQ(DarkTheme::shared().library().table.bgSelected, color4983E7());
    // A group read earlier keeps the colours it was given.
    const LvThemes::LibraryWindow before = LightTheme::shared().library();
    QApplication::setPalette(lightPalette());
    EXPECT_EQ(before.table.bgSelected, QColor(0xAA, 0x22, 0x88));
    // A fresh read follows the palette again, unlike the copy taken before the change.
    EXPECT_EQ(LightTheme::shared().library().table.bgSelected, systemColor(SystemColor::controlAccent));
}

TEST_F(ThemesTest, EnvironmentThemeIsTheLightThemeBeforeSetupThenTheCurrentOne) {
    EXPECT_EQ(&theme(), &LightTheme::shared());
    // No DesktopAppearance is passed, so the test chooses the appearance itself. The themes have
    // to be set up before the first setAppearance.
    setupInterfaceThemes(nullptr);
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::dark);
    EXPECT_EQ(&theme(), &DarkTheme::shared());
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
    EXPECT_EQ(&theme(), &LightTheme::shared());
}

TEST_F(ThemesTest, WidgetApplyRunsOncePerSwitchWithThePaletteAlreadySet) {
    setupInterfaceThemes(nullptr);
    UIThemeManager& manager = UIThemeManager::shared();
    // Fixes the appearance before the widget registers, so that the first recorded call is known
    // to be the light one.
    manager.setAppearance(UIThemeManager::Appearance::light);

    QWidget widget;
    std::vector<bool> calls;
    // The function runs once on registering and then once for each switch, which is why two
    // switches give three entries.
    useUITheme<LvTheme>(&widget, [&](QWidget* self, const LvTheme& theme) {
        calls.push_back(theme.isDarkTheme());
        // The application's palette is switched before the widgets hear of it.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                  (theme.isDarkTheme() ? darkPalette() : lightPalette()).color(QPalette::Window));
        // Changes only the Window role of the widget's own palette, with a colour that differs
        // between the themes, so the widget shows which theme it was given last.
        QPalette palette = self->palette();
        palette.setColor(QPalette::Window, theme.library().table.bg);
        self->setPalette(palette);
        self->update();
    });
    manager.setAppearance(UIThemeManager::Appearance::dark);
    manager.setAppearance(UIThemeManager::Appearance::light);
    EXPECT_EQ(calls, (std::vector<bool>{false, true, false}));
    // Back in the light theme the table background is white again, so the last call reached the
    // widget and not just the list.
    EXPECT_EQ(widget.palette().color(QPalette::Window), QColor(Qt::white));
}

// Tool tips keep a palette of their own, the platform's, unless told: they
// take the theme's with the windows, both ways.
TEST_F(ThemesTest, ToolTipsTakeTheThemesColours) {
    setupInterfaceThemes(nullptr);
    UIThemeManager& manager = UIThemeManager::shared();
    // Goes through both switches twice, so tool tips that took the colours only the first time
    // would be noticed.
    for (const bool dark : {true, false, true, false}) {
        manager.setAppearance(dark ? UIThemeManager::Appearance::dark : UIThemeManager::Appearance::light);
        const QPalette& expected = dark ? darkPalette() : lightPalette();
        for (QPalette::ColorRole role : {QPalette::ToolTipBase, QPalette::ToolTipText})
            EXPECT_EQ(QToolTip::palette().color(role), expected.color(role)) << dark;
    }
}

// With the portal at 1 the manager starts dark without a call to setAppearance, and a change to 0
// turns it light while it runs.
TEST_F(ThemesTest, PortalOnAPrivateBusDrivesTheAutomaticAppearance) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    ASSERT_TRUE(bus.startPortal(1));
    // Declared after the bus, so it is destroyed before the bus whose connection it uses.
    DesktopAppearance desktop(bus.connection(), DesktopAppearance::defaultReadTimeoutMs);
    setupInterfaceThemes(&desktop);
    UIThemeManager& manager = UIThemeManager::shared();
    // Holds because the reset before the test removed the stored "theme".
    EXPECT_EQ(manager.appearance(), UIThemeManager::Appearance::automatic);
    EXPECT_EQ(&manager.currentTheme(), &DarkTheme::shared());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), darkPalette().color(QPalette::Window));

    int changes = 0;
    const auto connection =
        QObject::connect(&manager, &UIThemeManager::UIThemeDidChange, [&changes] { ++changes; });
    ASSERT_TRUE(bus.setColorScheme(0));
    // The change travels over the bus and arrives some time after setColorScheme returns, so the
    // theme may be checked only once the signal has been counted.
    ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));
    EXPECT_EQ(&manager.currentTheme(), &LightTheme::shared());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightPalette().color(QPalette::Window));
    // The manager outlives this test while the counter does not, so the connection must go before
    // the counter leaves scope.
    QObject::disconnect(connection);
}

// Describes what DesktopAppearance finds at the start. The silent flag has a meaning only together
// with the portal.
struct StartCase {
    const char* name;
    bool bus;
    bool portal;
    bool silent;
};

// GoogleTest finds this by the type's namespace and prints the case name in place of the raw bytes
// of the struct.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class PortalStartTest : public ThemeTestBase, public ::testing::WithParamInterface<StartCase> {};

// In the three cases no colour scheme can be read, so the start has to settle on the light theme,
// and without hanging.
TEST_P(PortalStartTest, StartsLightWithinTheTimeLimit) {
    const StartCase& c = GetParam();
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    if (c.portal) {
        // A silent portal is there but does not answer, which makes it the case that tests the
        // read timeout.
        ASSERT_TRUE(bus.startPortal(1, c.silent));
    }
    const QString noBusName = QStringLiteral("lv-themes-no-bus");
    QElapsedTimer timer;
    // Started before DesktopAppearance is built, so any waiting in its constructor counts towards
    // the limit.
    timer.start();
    {
        // Without a bus the connection goes to a socket path that does not exist, so the object
        // gets a connection that never opened. The private bus still runs in that case but is not
        // used.
        DesktopAppearance desktop(c.bus
                                      ? bus.connection()
                                      : QDBusConnection::connectToBus(
                                            QStringLiteral("unix:path=/nonexistent/lorvane-bus"), noBusName),
                                  DesktopAppearance::defaultReadTimeoutMs);
        setupInterfaceThemes(&desktop);
        EXPECT_EQ(&UIThemeManager::shared().currentTheme(), &LightTheme::shared());
        EXPECT_LT(timer.elapsed(), 10000); // one second of waiting at most, with room for a loaded machine
        // Resets the manager while the desktop object, whose address was passed to the setup,
        // still exists.
        UIThemeManager::shared().resetForTesting();
    }
    // Comes after the inner block, so the desktop object is gone before its named connection is
    // dropped.
    QDBusConnection::disconnectFromBus(noBusName);
}

// The last argument makes the case name the end of the test's name, as in "/NoBus". GoogleTest
// needs these names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Sources, PortalStartTest,
                         ::testing::Values(StartCase{"NoBus", false, false, false},
                                           StartCase{"NoPortal", true, false, false},
                                           StartCase{"SilentPortal", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lv

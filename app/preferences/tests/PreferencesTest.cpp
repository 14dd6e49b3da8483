/*
 * Checks the preferences window and the stores behind it. A catalogue describes the check box
 * rows, and each row's binding leads to one of three places: the device settings shared by all
 * libraries, the UserPreference of one library, or a suite of shared defaults in a file. The first
 * tests drive these bindings and some small rule functions directly; the later ones click through
 * a LibraryPreferenceView and read the same stores. Device settings, the suite opener and the
 * theme outlive a test, so the fixtures and tests set them back, and a view must be destroyed
 * before its store.
 */
#include "app/app/PreferenceWindow.h"
#include "app/component/cocoa/ColorPopover.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/preferences/LibraryPreferenceView.h"
#include "app/preferences/PrefCitationStyle.h"
#include "app/preferences/PrefIntegration.h"
#include "app/preferences/PrefNote.h"
#include "app/preferences/PrefPanes.h"
#include "app/preferences/PreferenceRows.h"
#include "app/preferences/tests/PrefsTestSupport.h"
#include "app/util/SystemFonts.h"
#include "app/window/library/LibraryWindowController.h"
#include "ipc/SharedDefaults.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UserPreference.h"
#include "lib/text/citation/CSLManager.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

using testing::ItemOpsTest;

using prefstest::settle;

// Returns how many device changes were announced while the body ran. The count starts at -1
// because subscribing already delivers one signal, so 0 means that nothing was announced. The
// subscription is held in a local variable until the body is done.
int countDeviceSignals(const std::function<void()>& body) {
    int count = -1; // the current value arrives on subscribing
    auto sub = DevicePreference::shared().didChange().sink([&](const Void&) { ++count; });
    body();
    return count;
}

// Gives each test a library, a shared-defaults file of its own and device settings at their
// defaults.
class PreferencesTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        suiteDir = std::make_unique<QTemporaryDir>();
        suitePath = suiteDir->filePath(QStringLiteral("group.ini"));
        // The opener reads the path at each call and points the catalogue to a file in a temporary
        // folder, so the tests do not touch the shared settings of the person running them.
        PreferenceRowCatalogue::suiteOpener() = [this] { return SharedDefaults::openFile(suitePath); };
        resetDevice();
    }
    void TearDown() override {
        // The opener from SetUp captures this fixture and would point to a destroyed object, so it
        // is replaced before the fixture goes.
        PreferenceRowCatalogue::suiteOpener() = [] { return SharedDefaults::open(); };
        ItemOpsTest::TearDown();
    }
    // The device settings are one object for the whole process. Assigning through mutablePayload
    // announces nothing by itself, so the change is sent by hand for views and bindings that
    // listen.
    static void resetDevice() {
        auto& device = DevicePreference::shared();
        device.mutablePayload() = DevicePreference::Payload();
        device.sendDidChange();
    }
    std::shared_ptr<UserPreference> prefs() const { return *store->userPreference().snapshot(); }
    // Opens the file by its path and not through the opener, so a value can be read independently
    // of the way it was written.
    std::shared_ptr<SharedDefaults> suite() const { return SharedDefaults::openFile(suitePath); }

    // The folder and the file in it are removed when this is destroyed, so it has to live as long
    // as the path is used.
    std::unique_ptr<QTemporaryDir> suiteDir;
    QString suitePath;
};

TEST_F(PreferencesTest, CatalogueKeysAndStoresAreAsPublished) {
    // The spellings are part of the keys, which also name the check boxes and texts. The corrected
    // spelling "postfix" must find no row.
    EXPECT_TRUE(PreferenceRowCatalogue::row(QStringLiteral("pref.intergration.pagesWakeMainApp")));
    EXPECT_TRUE(PreferenceRowCatalogue::row(QStringLiteral("pref.citekey.posftfix")));
    EXPECT_FALSE(PreferenceRowCatalogue::row(QStringLiteral("pref.citekey.postfix")));
    const auto* preview = PreferenceRowCatalogue::row(QStringLiteral("pref.spotlight.previewAssetAsFile"));
    ASSERT_TRUE(preview);
    // For an inverted row the box shows the opposite of the stored value: the box says "as file",
    // the setting says "as item".
    EXPECT_TRUE(preview->inverted);
    EXPECT_EQ(preview->setting, QStringLiteral("spotlightPreviewAssetAsItem"));
    int inverted = 0;
    QSet<QString> keys;
    for (const auto& row : PreferenceRowCatalogue::rows()) {
        inverted += row.inverted;
        keys.insert(row.key);
        switch (row.store) {
        case PreferenceStore::device:
            // A device row points either to a plain Bool or to an optional one. The comparison of
            // the two as Bools fails when both are set and also when neither is.
            EXPECT_TRUE(bool(row.deviceField) != bool(row.optionalDeviceField)) << row.key.toStdString();
            break;
        case PreferenceStore::library:
            // A library row needs both halves, since its binding reads through the getter and
            // writes through the setter.
            EXPECT_TRUE(row.libraryGet && row.librarySet) << row.key.toStdString();
            break;
        case PreferenceStore::sharedDefault:
            EXPECT_TRUE(row.sharedKey) << row.key.toStdString();
            break;
        }
    }
    // The one inverted row is the Spotlight preview row looked up above. Another row marked so by
    // mistake would turn its box around without any other sign.
    EXPECT_EQ(inverted, 1);
    EXPECT_EQ(keys.size(), PreferenceRowCatalogue::rows().size()); // no key twice
}

// Every device and library row reads its default, and writing the default back
// signals nothing, stores no optional key and leaves the library unchanged;
// writing the other value stores it.
TEST_F(PreferencesTest, EveryRowReadsAndWritesItsDefault) {
    for (const auto& row : PreferenceRowCatalogue::rows()) {
        SCOPED_TRACE(row.key.toStdString());
        // These rows live in the suite file and have rules of their own, checked in the next test.
        if (row.store == PreferenceStore::sharedDefault)
            continue;
        const auto binding = PreferenceRowCatalogue::binding(row, store);
        EXPECT_EQ(binding.get(), row.defaultValue);
        int libraryChanges = 0;
        // Two different signs of a library change are watched: the signal of the preference object
        // and, below, the identity of the store's snapshot. The snapshot pointer stays the same
        // only when no new state was published.
        auto heard = prefs()->objectDidChange().sink([&](const Void&) { ++libraryChanges; });
        const auto snapshot = store->userPreference().snapshot();
        EXPECT_EQ(countDeviceSignals([&] { binding.set(row.defaultValue); }), 0);
        EXPECT_EQ(libraryChanges, 0);
        EXPECT_EQ(store->userPreference().snapshot(), snapshot); // nothing stored
        // The opposite of the default is the one other value a Bool can take, so this write has to
        // reach the store.
        binding.set(!row.defaultValue);
        EXPECT_EQ(binding.get(), !row.defaultValue);
        if (row.store == PreferenceStore::library) {
            // The value is read past the binding, with the row's member pointer, so an error
            // shared by the binding's get and set would still be seen. A shared pointer has no
            // operator for member pointers, hence the raw one.
            EXPECT_EQ((prefs().get()->*row.libraryGet)(), !row.defaultValue);
            EXPECT_TRUE(prefs()->serializedChanges());
        } else if (row.optionalDeviceField) {
            // The optional field must now hold an explicit value, not just answer with the right
            // one.
            EXPECT_EQ(DevicePreference::shared().payload().*row.optionalDeviceField,
                      std::optional<bool>(!row.defaultValue));
        } else {
            EXPECT_EQ(DevicePreference::shared().payload().*row.deviceField, !row.defaultValue);
        }
        // The default is written back for the library's sake, because resetDevice restores only
        // the device settings. Each row thus starts from an untouched state.
        binding.set(row.defaultValue);
        EXPECT_EQ(binding.get(), row.defaultValue);
        resetDevice();
    }
    // Written with their defaults only, the optional Bools stay out of the file.
    for (const auto& row : PreferenceRowCatalogue::rows())
        if (row.optionalDeviceField)
            PreferenceRowCatalogue::binding(row, store).set(row.defaultValue);
    // The check is made on the file's JSON. Reading through the settings object would not do,
    // since an absent key and a stored default give the same answer there.
    DevicePreference::shared().persist();
    QFile file(DevicePreference::shared().configURL());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    for (const char* key :
         {"_showPreviewWhenQuickAccess", "_skipItemWithIdenticalTitle", "_autoCloseAfterImport",
          "_citationForPages", "_autoOpenOnlyLib", "_citationForWord"})
        EXPECT_FALSE(stored.contains(QLatin1String(key))) << key;
}

TEST_F(PreferencesTest, SharedDefaultRowsWriteTheSuiteOrOnlyThePaneState) {
    const auto& preview = *PreferenceRowCatalogue::row(QStringLiteral("pref.spotlight.previewAssetAsFile"));
    const auto& wake = *PreferenceRowCatalogue::row(QStringLiteral("pref.intergration.pagesWakeMainApp"));
    // An absent key reads false: the inverted box is on.
    auto state = PreferenceRowCatalogue::makeSharedState(preview);
    // The state is read from the suite when it is made. The absent key counts as false, and the
    // inversion turns that into a ticked box.
    EXPECT_TRUE(state->value);
    auto box = PreferenceRowCatalogue::binding(preview, store, state);
    box.set(false);
    // Writing goes through the same inversion: unticking stores true, ticking stores false.
    EXPECT_EQ(suite()->value(UserDefaultsSharedConfig::spotlightPreviewAssetAsItem), QVariant(true));
    box.set(true);
    EXPECT_EQ(suite()->value(UserDefaultsSharedConfig::spotlightPreviewAssetAsItem), QVariant(false));
    // A binding made without a state still writes the suite, and a state made afterwards reads the
    // new value from it.
    PreferenceRowCatalogue::binding(wake, store).set(false);
    EXPECT_EQ(suite()->value(UserDefaultsSharedConfig::pagesWakeMainApp), QVariant(false));
    EXPECT_FALSE(PreferenceRowCatalogue::makeSharedState(wake)->value);

    // No suite: on, and only the pane's state changes.
    PreferenceRowCatalogue::suiteOpener() = [] { return std::shared_ptr<SharedDefaults>(); };
    auto noSuite = PreferenceRowCatalogue::makeSharedState(wake);
    // The file still holds false from the write above, but it cannot be reached now, so the row
    // falls back to on.
    EXPECT_TRUE(noSuite->value);
    PreferenceRowCatalogue::binding(wake, store, noSuite).set(false);
    EXPECT_FALSE(noSuite->value);
    EXPECT_EQ(SharedDefaults::openFile(suitePath)->value(UserDefaultsSharedConfig::pagesWakeMainApp),
              QVariant(false));
}

TEST_F(PreferencesTest, DeviceBindingsSignalOnlyRealChanges) {
    const auto height = devicePreferenceBinding(&DevicePayload::tableRowHeight);
    // 18 is the default height, so writing it is no change and is not announced; 20 is a change
    // and is announced once.
    EXPECT_EQ(countDeviceSignals([&] { height.set(18); }), 0);
    EXPECT_EQ(countDeviceSignals([&] { height.set(20); }), 1);
    const auto colour = devicePreferenceBinding(&DevicePayload::tableBorderColor);
    // An unset colour and an empty text are two different values of the optional. Setting the
    // first again changes nothing, while going from unset to empty does.
    EXPECT_EQ(countDeviceSignals([&] { colour.set(std::nullopt); }), 0);
    EXPECT_EQ(countDeviceSignals([&] { colour.set(QString()); }), 1); // the empty text is a value
    EXPECT_EQ(DevicePreference::shared().payload().tableBorderColor, std::optional<QString>(QString()));
    const auto font = devicePreferenceBinding(&DevicePayload::editorCodeFontFamily);
    // The default code font is the system's monospace family, found at run time, so the test asks
    // for it instead of naming one.
    EXPECT_EQ(countDeviceSignals([&] { font.set(SystemFonts::monospaceFamily()); }), 0);
    // The observer hears every write, also one the binding ignores.
    QList<bool> heard;
    const auto observed =
        observedBinding(devicePreferenceBinding(&DevicePayload::tableRowBorder), [&](bool v) { heard << v; });
    observed.set(false);
    observed.set(true);
    EXPECT_EQ(heard, (QList<bool>{false, true}));
    EXPECT_TRUE(DevicePreference::shared().payload().tableRowBorder);
}

TEST_F(PreferencesTest, TabsAndTheLibraryHeader) {
    EXPECT_EQ(appTabs(), (QList<PrefTab>{PrefTab::appInterface, PrefTab::citationStyle, PrefTab::note,
                                         PrefTab::appSpotlight, PrefTab::integration}));
    EXPECT_EQ(libTabs(), (QList<PrefTab>{PrefTab::libInterface, PrefTab::importation, PrefTab::exportation,
                                         PrefTab::citationKey, PrefTab::spotlight}));
    // The two interface tabs show the same label and are told apart by the group they stand in.
    // Code that needs to know the tab must therefore use the enum, not the label.
    EXPECT_EQ(prefTabLabelKey(PrefTab::appInterface), prefTabLabelKey(PrefTab::libInterface));
    EXPECT_EQ(prefTabLabelKey(PrefTab::appSpotlight), QStringLiteral("pref.nav.spotlight"));
    const QString header = libraryGroupHeader(QStringLiteral("/home/u/Thesis.lvlib"));
    // The header takes the last part of the path without its extension. A trailing slash is
    // ignored and only the last extension is cut, so "My.Thesis.lvlib/" becomes "My.Thesis".
    EXPECT_TRUE(header.endsWith(QStringLiteral(" - Thesis"))) << header.toStdString();
    EXPECT_TRUE(libraryGroupHeader(QStringLiteral("/home/u/My.Thesis.lvlib/"))
                    .endsWith(QStringLiteral(" - My.Thesis")));
}

TEST_F(PreferencesTest, ColourWellRules) {
    struct Case {
        std::optional<QString> stored;
        bool isDefault;
    };
    for (const Case& c : {Case{std::nullopt, true}, Case{QStringLiteral("not a colour"), true},
                          Case{QStringLiteral("#ff0000"), false}, Case{QStringLiteral("#00ff0080"), false}}) {
        // An absent or unreadable value gives a colour with alpha 0, which is the sign for
        // "default". In the eight-digit form the alpha comes last: "#00ff0080" is green with alpha
        // 128. Qt's own parser takes the first pair as alpha and would read this text as fully
        // transparent, that is, as default.
        const QColor colour = colorwell::color(c.stored);
        EXPECT_EQ(colour.alpha() == 0, c.isDefault)
            << c.stored.value_or(QStringLiteral("none")).toStdString();
    }
    // An opaque colour is written with six digits and a translucent one with eight. A fully
    // transparent one gives no text at all, which makes the way back match: default in, default
    // out.
    EXPECT_EQ(colorwell::hex(QColor(Qt::red)), std::optional<QString>(QStringLiteral("#ff0000")));
    EXPECT_EQ(colorwell::hex(QColor(0, 255, 0, 128)), std::optional<QString>(QStringLiteral("#00ff0080")));
    EXPECT_EQ(colorwell::hex(QColor(Qt::transparent)), std::nullopt);
    EXPECT_EQ(colorwell::hex(colorwell::color(QStringLiteral("#123456"))), std::optional<QString>("#123456"));
}

TEST_F(PreferencesTest, NumberRowRules) {
    // The result of a step is held between 8 and 50. A value typed into the field may lie above
    // that range: from 60, one step down gives 59, which is then brought to 50.
    EXPECT_EQ(numberrow::stepped(49, 1), 50);
    EXPECT_EQ(numberrow::stepped(50, 1), 50);
    EXPECT_EQ(numberrow::stepped(8, -1), 8);
    EXPECT_EQ(numberrow::stepped(60, -1), 50);
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Only whole numbers above zero are taken, with blanks around them allowed. All else gives no
    // value, so the caller can keep the old number.
    for (const Case& c :
         {Case{"60", 60.0}, Case{" 12 ", 12.0}, Case{"12.5", std::nullopt}, Case{"0", std::nullopt},
          Case{"-3", std::nullopt}, Case{"", std::nullopt}, Case{"abc", std::nullopt}})
        EXPECT_EQ(numberrow::parse(QString::fromLatin1(c.text)), c.value) << c.text;
}

// The window's content, driven with the mouse and keys.
class PreferenceViewTest : public PreferencesTest {
protected:
    // The base class comes first, because the view reads the store and the reset device settings
    // when it is built.
    void SetUp() override {
        PreferencesTest::SetUp();
        view = std::make_unique<LibraryPreferenceView>(store);
        view->resize(640, 580);
        view->show();
    }
    // The view is destroyed while the store it listens to is still open.
    void TearDown() override {
        view.reset();
        PreferencesTest::TearDown();
    }
    void click(PrefTab tab) {
        QTest::mouseClick(view->row(tab), Qt::LeftButton);
        settle([] { return false; }, 30); // the new pane laid out
    }
    // On the box itself: a check box answers clicks on its indicator and text only.
    static void toggle(QCheckBox* box) {
        ASSERT_TRUE(box);
        // Without a position the click would go to the centre, which can lie beyond the text when
        // the box is wider than its label.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    // Searches only the pane shown now and gives null for a box of another pane. The tests use
    // this both ways: to reach a box and to show that a pane was exchanged.
    QCheckBox* box(const char* key) const {
        return view->currentPane()->findChild<QCheckBox*>(QString::fromLatin1(key));
    }
    std::unique_ptr<LibraryPreferenceView> view;
};

TEST_F(PreferenceViewTest, OpensOnTheAppInterfaceAndSwitchesByClicks) {
    EXPECT_EQ(view->currentTab(), PrefTab::appInterface);
    EXPECT_EQ(view->sidebar()->width(), 180);
    // The selected row is recognised by its background, so the colour is compared with that of a
    // row that is not selected. Two fixed colours would tie the test to one theme.
    const auto selected = view->row(PrefTab::appInterface)->palette().color(QPalette::Window);
    EXPECT_NE(selected, view->row(PrefTab::libInterface)->palette().color(QPalette::Window));
    EXPECT_TRUE(view->libraryHeader()->text().endsWith(QStringLiteral("Test")));
    EXPECT_TRUE(box("pref.interface.table.alternateRow"));

    click(PrefTab::libInterface);
    EXPECT_EQ(view->currentTab(), PrefTab::libInterface);
    EXPECT_TRUE(box("pref.interface.counter.tag"));
    // A box of the earlier pane can no longer be found, so the click replaced the pane and did not
    // just change the marked row.
    EXPECT_FALSE(box("pref.interface.table.alternateRow"));
    click(PrefTab::spotlight);
    EXPECT_TRUE(box("pref.spotlight.enabled"));
    click(PrefTab::appSpotlight);
    EXPECT_TRUE(box("pref.spotlight.previewAssetAsFile"));
    click(PrefTab::exportation);
    EXPECT_EQ(view->currentTab(), PrefTab::exportation);
    EXPECT_TRUE(box("pref.export.jourAbbr"));
}

TEST_F(PreferencesTest, LongLibraryNamesAreCutOnOneLine) {
    // This test uses the plainer fixture and builds its own view, since the library with the long
    // name has to be opened first.
    QTemporaryDir dir;
    const QString package = dir.filePath(QString(80, QLatin1Char('x')) + QStringLiteral(".lvlib"));
    LvDbLibrary::createLibrary(package);
    // The fixture's library is closed and its members are set to the new one, so that its other
    // helpers and the teardown work on the library now open.
    close();
    lib = LvDbLibrary::open(package);
    ASSERT_TRUE(lib);
    store = lib->store();
    LibraryPreferenceView view(store);
    const QString text = view.libraryHeader()->text();
    EXPECT_TRUE(text.endsWith(QChar(0x2026))) << text.toStdString();
    // The cut text is measured with the label's own font. Ending with an ellipsis alone would not
    // show that it fits into the sidebar.
    EXPECT_LE(view.libraryHeader()->fontMetrics().horizontalAdvance(text),
              LibraryPreferenceView::sidebarWidth);
    EXPECT_FALSE(view.libraryHeader()->wordWrap());
}

TEST_F(PreferenceViewTest, TogglesWriteTheirStoreAndFollowIt) {
    toggle(box("pref.interface.table.alternateRow"));
    EXPECT_FALSE(DevicePreference::shared().payload().tableAlternateRow);
    // This change comes from outside the view, as it would from another window. The box follows
    // through the change signal, not at once, hence the wait.
    DevicePreference::shared().setBool(true, &DevicePayload::tableAlternateRow);
    EXPECT_TRUE(settle([&] { return box("pref.interface.table.alternateRow")->isChecked(); }));
    // The year row sets what the item table reads: the library's own setting.
    toggle(box("pref.interface.table.yearOnly"));
    EXPECT_TRUE(prefs()->tableShowYearOnly());
    // The device settings have a field of the same name. It must keep its value, or the setting
    // would spill over into other libraries.
    EXPECT_FALSE(DevicePreference::shared().payload().tableShowYearOnly);
    store->userPreference().update(
        [](std::shared_ptr<UserPreference>& p) { p->setTableShowYearOnly(false); });
    EXPECT_TRUE(settle([&] { return !box("pref.interface.table.yearOnly")->isChecked(); }));

    click(PrefTab::libInterface);
    toggle(box("pref.interface.counter.tag"));
    EXPECT_FALSE(prefs()->sidebarCounterTag());
    store->userPreference().update([](std::shared_ptr<UserPreference>& p) { p->setSidebarCounterTag(true); });
    EXPECT_TRUE(settle([&] { return box("pref.interface.counter.tag")->isChecked(); }));

    click(PrefTab::spotlight);
    // The detail rows are shown only while the feature is on. Both directions are checked without
    // a wait, as the click itself changes the visibility.
    auto* details = view->currentPane()->findChild<QWidget*>(QStringLiteral("spotlightDetails"));
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->isVisible());
    toggle(box("pref.spotlight.enabled"));
    EXPECT_FALSE(prefs()->spotlightEnabled());
    EXPECT_FALSE(details->isVisible());
    toggle(box("pref.spotlight.enabled"));
    EXPECT_TRUE(details->isVisible());

    click(PrefTab::appSpotlight);
    toggle(box("pref.spotlight.previewAssetAsFile"));
    // The box starts ticked, and as the row is inverted, unticking it stores true.
    EXPECT_EQ(suite()->value(UserDefaultsSharedConfig::spotlightPreviewAssetAsItem), QVariant(true));
}

TEST_F(PreferenceViewTest, NumberButtonsStopAtTheirEndsAndTheFieldTakesWholeNumbers) {
    auto* row = view->currentPane()->findChild<NumberRow*>(QStringLiteral("pref.interface.table.fontSize"));
    ASSERT_TRUE(row);
    const auto size = [] { return DevicePreference::shared().payload().tableRowFontSize; };
    // From 8 to 50 there are 42 steps, so 45 clicks reach either end from any start in the range
    // and still press a few times against the limit.
    for (int i = 0; i < 45; ++i)
        QTest::mouseClick(row->upButton(), Qt::LeftButton);
    EXPECT_EQ(size(), 50);
    for (int i = 0; i < 45; ++i)
        QTest::mouseClick(row->downButton(), Qt::LeftButton);
    EXPECT_EQ(size(), 8);

    // Selecting all first makes the typed text replace the old number, and Return commits it.
    auto type = [&](const QString& text) {
        row->field()->setFocus();
        row->field()->selectAll();
        QTest::keyClicks(row->field(), text);
        QTest::keyClick(row->field(), Qt::Key_Return);
    };
    type(QStringLiteral("60"));
    // The limit of 50 holds for the buttons only; the field takes a larger whole number.
    EXPECT_EQ(size(), 60);
    type(QStringLiteral("12.5"));
    EXPECT_EQ(size(), 60);
    // A refused text does not stay in the field: the stored number is put back.
    EXPECT_EQ(row->field()->text(), QStringLiteral("60"));
    type(QStringLiteral("0"));
    EXPECT_EQ(size(), 60);
}

TEST_F(PreferenceViewTest, ColourPickAndReset) {
    auto* row = view->currentPane()->findChild<QWidget*>(QStringLiteral("pref.interface.table.rowColor"));
    ASSERT_TRUE(row);
    auto* well = row->findChild<ColorWell*>();
    ASSERT_TRUE(well);
    // Resetting makes sense only for a colour that was chosen, so the label stays hidden while
    // none is stored.
    EXPECT_FALSE(well->resetLabel()->isVisible());
    EXPECT_FALSE(well->swatch()->text().isEmpty()); // "ui.default"
    QTest::mouseClick(well->swatch(), Qt::LeftButton);
    // There is one colour popover for the whole program. The click on the swatch ties it to this
    // well's binding, and a colour set through that binding stands for a pick by the user.
    auto& popover = ColorPopover::shared();
    EXPECT_FALSE(popover.showAlpha());
    ASSERT_TRUE(popover.colorBinding());
    popover.colorBinding()->set(QColor(Qt::red));
    EXPECT_EQ(DevicePreference::shared().payload().tableAlternateRowColor,
              std::optional<QString>(QStringLiteral("#ff0000")));
    EXPECT_TRUE(settle([&] { return well->resetLabel()->isVisible(); }));
    popover.hide();
    QTest::mouseClick(well->resetLabel(), Qt::LeftButton);
    // Resetting removes the value and does not store a default colour or an empty text, so the row
    // follows the theme's default again.
    EXPECT_EQ(DevicePreference::shared().payload().tableAlternateRowColor, std::nullopt);
    EXPECT_TRUE(settle([&] { return !well->resetLabel()->isVisible(); }));
}

TEST_F(PreferenceViewTest, CiteKeyAndImportPanesShowThePatternPlace) {
    click(PrefTab::citationKey);
    EXPECT_TRUE(box("pref.citekey.posftfix"));
    auto* pattern = view->currentPane()->findChild<QWidget*>(QStringLiteral("patternRow"));
    ASSERT_TRUE(pattern);
    // This depends on the pattern row factory being empty, which is why a test that installs one
    // has to clear it again.
    EXPECT_FALSE(pattern->isEnabled()); // until the pattern field is installed
    click(PrefTab::importation);
    EXPECT_TRUE(view->currentPane()->findChild<QWidget*>(QStringLiteral("patternRow")));
    toggle(box("pref.import.autorename"));
    EXPECT_TRUE(prefs()->assetAutoRename());
}

TEST_F(PreferencesTest, ShowPreferenceAnswersOnceThePanesAreInstalled) {
    PreferenceWindow::installContentFactory({});
    // Without content for the window there is no window factory either, and the library window can
    // see from this that it has no preferences to open.
    EXPECT_FALSE(LibraryWindowController::preferenceWindowFactory());
    PreferenceWindow::installContentFactory(
        [](const std::shared_ptr<LvDbStore>& s) -> QWidget* { return new LibraryPreferenceView(s); });
    ASSERT_TRUE(LibraryWindowController::preferenceWindowFactory());
    auto library = std::make_unique<QWidget>();
    // Goes the way of the library window: it calls the factory with its store and itself. The weak
    // pointer is used because the window may be deleted with the library widget.
    QPointer<QWidget> window = LibraryWindowController::preferenceWindowFactory()(store, library.get());
    auto* prefsWindow = qobject_cast<PreferenceWindow*>(window.data());
    ASSERT_TRUE(prefsWindow);
    auto* content = qobject_cast<LibraryPreferenceView*>(prefsWindow->content());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->currentTab(), PrefTab::appInterface);
    library.reset();
    // The factory is shared by the process, so it is emptied for the tests that follow.
    PreferenceWindow::installContentFactory({});
}

} // namespace
} // namespace lv

namespace lv {
namespace {

TEST(PrefNoteRules, StyleSheetFolders) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("code"));
    QDir(dir.path()).mkpath(QStringLiteral("note"));
    for (const char* name :
         {"code/tomorrow.min.css", "code/Default.min.css", "code/atom-one-dark.min.css", "code/plain.css",
          "code/readme.txt", "note/han.css", "note/x.min.css", "note/default.css", "note/notes.txt"}) {
        // Only the names matter here, so the files stay empty.
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto ids = [](const prefnote::Items& items) {
        QStringList out;
        // A "?" marks an item without any id. The entry "None" has an id, the empty text, and
        // therefore shows as "None=".
        for (const auto& item : items)
            out << item.title + QLatin1Char('=') + item.id.value_or(QStringLiteral("?"));
        return out;
    };
    // Code themes lose the whole ending ".min.css", while a plain ".css" file keeps its full name
    // as title and id. The default sheet and other kinds of file are left out, and "None" comes
    // first. Note themes lose only ".css", so "x.min.css" becomes "x.min".
    EXPECT_EQ(
        ids(prefnote::codeThemeItems(dir.filePath(QStringLiteral("code")))),
        (QStringList{"None=", "atom-one-dark=atom-one-dark", "plain.css=plain.css", "tomorrow=tomorrow"}));
    EXPECT_EQ(ids(prefnote::noteThemeItems(dir.filePath(QStringLiteral("note")))),
              (QStringList{"han=han", "x.min=x.min"}));
    // A missing folder: empty popups, without "None" either.
    EXPECT_TRUE(prefnote::codeThemeItems(dir.filePath(QStringLiteral("missing"))).empty());
    EXPECT_TRUE(prefnote::noteThemeItems(dir.filePath(QStringLiteral("missing"))).empty());
}

TEST_F(PreferenceViewTest, NotePaneFontsGoToTheirOwnSettings) {
    click(PrefTab::note);
    auto* pane = qobject_cast<PrefNote*>(view->currentPane());
    ASSERT_TRUE(pane);
    // A copy of all device settings, used below to show that the pick changed one field and no
    // other.
    const auto before = DevicePreference::shared().payload();
    QFont picked(QStringLiteral("DejaVu Serif"));
    picked.setPointSizeF(22);
    pane->openFontPanel(prefnote::FontTarget::code);
    ASSERT_TRUE(pane->fontPanel());
    // The panel's signal is sent directly, which stands for a choice in the font dialog and needs
    // no clicks in it.
    emit pane->fontPanel()->fontSelected(picked);
    ASSERT_TRUE(
        settle([&] { return DevicePreference::shared().payload().editorCodeFontFamily == picked.family(); }));
    auto after = DevicePreference::shared().payload();
    EXPECT_EQ(after.editorCodeFontFamily, picked.family());
    // With the one expected change taken back, the whole payload must equal the earlier copy. This
    // also catches a stray write to a field not named here, such as the size of 22 points.
    after.editorCodeFontFamily = before.editorCodeFontFamily;
    EXPECT_EQ(after, before); // nothing else, not the size

    pane->openFontPanel(prefnote::FontTarget::main);
    emit pane->fontPanel()->fontSelected(picked);
    // For the main font the same signal writes both the size and the family, so the target given
    // to openFontPanel decides what a pick means.
    ASSERT_TRUE(settle([] { return DevicePreference::shared().payload().editorFontSize == 22; }));
    EXPECT_EQ(DevicePreference::shared().payload().editorFontName, picked.family());
    EXPECT_TRUE(box("pref.note.autopair"));
    toggle(box("pref.note.exportMathNumber"));
    EXPECT_FALSE(prefs()->noteExportMathNumber());
}

// The defaults are fontconfig's sans-serif and monospace families, and the pane
// shows only installed families: one stored on another system ("Menlo",
// ".AppleSystemUIFont") shows as the default that stands in for it.
TEST_F(PreferenceViewTest, NotePaneShowsOnlyInstalledFamiliesAndTheSystemsDefaults) {
    // Fontconfig's own tools are asked for the expected values, so the test holds on systems with
    // different fonts. A line of fc-list can name several families, separated by commas, and they
    // are split up here.
    QProcess fcList;
    fcList.start(QStringLiteral("fc-list"), {QStringLiteral(":"), QStringLiteral("family")});
    ASSERT_TRUE(fcList.waitForFinished(60000));
    QStringList installed;
    for (const QString& line :
         QString::fromUtf8(fcList.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        installed += line.split(u',');
    // The list is compared in order, so it is sorted without regard to case and then freed of
    // duplicates, as the popup's list is.
    installed.sort(Qt::CaseInsensitive);
    installed.removeDuplicates();
    ASSERT_FALSE(installed.isEmpty());
    EXPECT_EQ(SystemFonts::installedFamilies(), installed);
    // Asks fontconfig which family it puts in place of a generic name. The format prints only the
    // first family, with no line break after it.
    const auto fcMatch = [](const char* generic) {
        QProcess p;
        p.start(QStringLiteral("fc-match"),
                {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), QString::fromLatin1(generic)});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    EXPECT_EQ(SystemFonts::monospaceFamily(), fcMatch("monospace"));
    EXPECT_EQ(SystemFonts::sansFamily(), fcMatch("sans-serif"));
    const DevicePreference::Payload fresh;
    EXPECT_EQ(fresh.editorCodeFontFamily, SystemFonts::monospaceFamily());
    EXPECT_EQ(fresh.editorOtherFontFamily, SystemFonts::sansFamily());

    // The names are put straight into the payload and announced by hand, before the pane is
    // opened, as if they had been read from settings made on another system.
    auto& payload = DevicePreference::shared().mutablePayload();
    payload.editorFontName = QStringLiteral("Helvetica Neue");
    payload.editorCodeFontFamily = QStringLiteral("Menlo");
    payload.editorOtherFontFamily = QStringLiteral(".AppleSystemUIFont");
    DevicePreference::shared().sendDidChange();
    click(PrefTab::note);
    auto* pane = qobject_cast<PrefNote*>(view->currentPane());
    ASSERT_TRUE(pane);
    // FontNameLabel has no meta-object of its own: told apart by its C++ type.
    std::vector<FontNameLabel*> labels;
    for (QLabel* label : pane->findChildren<QLabel*>())
        if (auto* named = dynamic_cast<FontNameLabel*>(label))
            labels.push_back(named);
    ASSERT_EQ(labels.size(), 3u);
    for (FontNameLabel* label : labels) {
        // A font name may be followed by " - " and further text; only the part before it is the
        // family.
        const QString family = label->fontName().section(QStringLiteral(" - "), 0, 0);
        EXPECT_TRUE(installed.contains(family)) << family.toStdString();
    }
    EXPECT_EQ(pane->codeFontLabel()->fontName(), SystemFonts::monospaceFamily());
}

// A font name is cut to the width its label has now, and shown whole again
// when the window grows.
TEST_F(PreferenceViewTest, NotePaneFontNamesFollowTheWidth) {
    click(PrefTab::note);
    auto* pane = qobject_cast<PrefNote*>(view->currentPane());
    ASSERT_TRUE(pane);
    // No installed family has a name this long: the label is given it itself.
    const QString name = QStringLiteral("A Very Long Font Family Name That Will Not Fit Anywhere Small");
    auto* label = pane->codeFontLabel();
    label->setFontName(name, label->font());
    // fontName gives the full name and text gives what is drawn, so the two can differ. The waits
    // below look at text, since it changes only after the layout has given the label its new
    // width.
    ASSERT_TRUE(settle([&] { return label->fontName() == name; }));
    view->resize(1400, 580);
    ASSERT_TRUE(settle([&] { return label->text() == name; }));
    view->resize(500, 580);
    ASSERT_TRUE(settle([&] { return label->text() != name; }));
    EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    // The cut text has to fit the area inside the label's margins, and the tooltip keeps the full
    // name.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_EQ(label->toolTip(), name);
}

} // namespace
} // namespace lv

namespace lv {
namespace {

// Pictures of every built pane, light and dark, into $LV_PREF_SHOTS.
TEST_F(PreferenceViewTest, ScreenshotsWhenAsked) {
    const QString folder = qEnvironmentVariable("LV_PREF_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "LV_PREF_SHOTS not set";
    for (const bool dark : {false, true}) {
        UIThemeManager::shared().setAppearance(dark ? UIThemeManager::Appearance::dark
                                                    : UIThemeManager::Appearance::light);
        // Gives the view time to take over the new appearance before the first picture.
        settle([] { return false; }, 100);
        for (const PrefTab tab : appTabs() + libTabs()) {
            click(tab);
            // The file name holds the tab's number in the enum, so the names change if the enum is
            // reordered.
            view->grab().save(QStringLiteral("%1/pane%2-%3.png")
                                  .arg(folder)
                                  .arg(int(tab))
                                  .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
    // The appearance is shared by the whole process and is put back for later tests.
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
}

} // namespace
} // namespace lv

namespace lv {
namespace {

TEST_F(PreferenceViewTest, IntegrationSwitchesAndTheirParts) {
    click(PrefTab::integration);
    auto* pane = qobject_cast<PrefIntegration*>(view->currentPane());
    ASSERT_TRUE(pane);
    // A reference to the shared settings, so each call of payload below sees the current state and
    // not the one from the start.
    const auto& device = DevicePreference::shared();
    EXPECT_FALSE(pane->pagesPart()->isVisible());
    EXPECT_FALSE(pane->wordPart()->isVisible());
    // While a switch is off, its repeated check must not run.
    EXPECT_FALSE(pane->pagesRecheckRunning());
    EXPECT_FALSE(pane->caRecheckRunning());

    toggle(pane->pagesBox()); // on at once
    EXPECT_TRUE(device.payload().citationForPages());
    EXPECT_TRUE(settle([&] { return pane->pagesPart()->isVisible(); }));
    // The check starts with the switch and keeps looking for the plug-in as long as the part is
    // shown.
    EXPECT_TRUE(pane->pagesRecheckRunning());
    EXPECT_TRUE(pane->pluginHint()->isVisible()); // no Pages here: the plug-in stays missing
    // Nothing to download here: a line says so, and no button opens an empty address.
    for (const char* key : {"pref.integration.getPagesPlugin", "pref.integration.getWordAddIn"})
        EXPECT_FALSE(pane->findChild<QPushButton*>(QString::fromLatin1(key))) << key;
    auto* noPlugin = pane->findChild<QLabel*>(QStringLiteral("pref.integration.pagesPluginUnavailable"));
    ASSERT_TRUE(noPlugin);
    EXPECT_TRUE(noPlugin->isVisible());
    EXPECT_FALSE(pane->findChild<QLabel*>(QStringLiteral("pref.integration.pagesNeedPlugin")));

    // Off asks first: Cancel keeps it, OK turns it off.
    for (const bool confirm : {false, true}) {
        toggle(pane->pagesBox());
        QMessageBox* alert = nullptr;
        // The question is a window of its own and appears without blocking the click. The
        // condition stores the alert it finds, so it can be answered right after the wait.
        ASSERT_TRUE(settle([&] { return (alert = confirmAlertOf(view->window())) != nullptr; }));
        // While the question is open the box must still be ticked, as nothing has been decided.
        EXPECT_TRUE(pane->pagesBox()->isChecked());
        QAbstractButton* answer =
            confirm ? alert->button(QMessageBox::Ok) : alert->button(QMessageBox::Cancel);
        if (!answer) // the alert's own buttons, OK first
            answer = alert->buttons().value(confirm ? 0 : 1);
        ASSERT_TRUE(answer);
        answer->click();
        // Waiting until the alert is gone keeps the second round from finding the first one again.
        // Cancel is tried first because it leaves the switch on, which the second round needs.
        EXPECT_TRUE(settle([&] { return !confirmAlertOf(view->window()); }));
        EXPECT_EQ(device.payload().citationForPages(), !confirm);
    }
    EXPECT_TRUE(settle([&] { return !pane->pagesPart()->isVisible(); }));
    EXPECT_FALSE(pane->pagesRecheckRunning());

    // Word differs from Pages here: switching it off asks nothing either, so the stored value is
    // checked right after each click.
    toggle(pane->wordBox()); // no question asked
    EXPECT_TRUE(device.payload().citationForWord());
    EXPECT_TRUE(settle([&] { return pane->wordPart()->isVisible(); }));
    auto* noAddIn = pane->findChild<QLabel*>(QStringLiteral("pref.integration.wordAddInUnavailable"));
    ASSERT_TRUE(noAddIn);
    EXPECT_TRUE(noAddIn->isVisible());
    EXPECT_TRUE(pane->caRecheckRunning());
    toggle(pane->wordBox());
    EXPECT_FALSE(device.payload().citationForWord());
    EXPECT_TRUE(settle([&] { return !pane->caRecheckRunning(); }));
}

} // namespace
} // namespace lv

namespace lv {
namespace {

TEST(PrefCitationStyleRules, UpdatedIsTheCalendarDate) {
    // The week-based year of 30 December 2024 is 2025; the calendar year is shown.
    const QDateTime mtime(QDate(2024, 12, 30), QTime(12, 0));
    // The day lies in the first ISO week of 2025, so a format with the week-based year would give
    // 2025-12-30. The leading space is part of the cell's text.
    EXPECT_EQ(StyleTableModel::updatedText(mtime), QStringLiteral(" 2024-12-30"));
}

TEST(PrefCitationStyleRules, DropsAddCslFilesAndReportTheOthers) {
    QTemporaryDir dir;
    const QString custom = dir.filePath(QStringLiteral("custom"));
    // A manager with a folder of its own is used, so the shared catalogue that other tests read
    // does not change.
    CSLManager manager(custom, {});
    // Writes a small style file and returns its URL, as a drop would deliver it. The content is
    // the same for each name, so different outcomes come from the name or from what is already
    // installed.
    auto write = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<style "
                "xmlns=\"http://purl.org/net/xbiblio/csl\"><info><title>T</title><id>x</id></info></style>");
        return QUrl::fromLocalFile(dir.filePath(name));
    };
    // addStyles decides which files to take and collects the outcome, while the function passed to
    // it does the installing.
    auto add = [&](const QString& path) { return manager.addStyle(path); };
    // A ".csl" beside a text file: one added, the text file skipped.
    auto outcome = StyleDropTarget::addStyles({write("one.csl"), write("notes.txt")}, add);
    EXPECT_EQ(outcome.added, 1);
    EXPECT_TRUE(outcome.failures.isEmpty());
    // "CSL" is not "csl".
    outcome = StyleDropTarget::addStyles({write("upper.CSL")}, add);
    EXPECT_EQ(outcome.added, 0);
    // A file with another ending is skipped in silence: it is neither added nor listed as a
    // failure. The ending is compared with regard to case.
    EXPECT_TRUE(outcome.failures.isEmpty());
    // A name already installed is reported, and the drop adds nothing.
    outcome = StyleDropTarget::addStyles({write("one.csl")}, add);
    EXPECT_EQ(outcome.added, 0);
    ASSERT_EQ(outcome.failures.size(), 1);
    // Each failure begins with the file's name, so the user can tell which of several dropped
    // files it is about.
    EXPECT_TRUE(outcome.failures.first().startsWith(QStringLiteral("one.csl: ")));
    EXPECT_TRUE(QFileInfo::exists(custom + QStringLiteral("/one.csl")));
    EXPECT_FALSE(QFileInfo::exists(custom + QStringLiteral("/upper.CSL")));
}

TEST_F(PreferenceViewTest, CitationStyleTableShowsTheCatalogue) {
    click(PrefTab::citationStyle);
    auto* pane = qobject_cast<PrefCitationStyle*>(view->currentPane());
    ASSERT_TRUE(pane);
    auto* model = pane->table()->model();
    EXPECT_EQ(model->columnCount(), 2);
    // The number of installed styles depends on the system, so the table is compared with the
    // catalogue and not with a fixed count.
    EXPECT_EQ(model->rowCount(), CSLManager::shared().styles().size());
}

} // namespace
} // namespace lv

namespace lv {
namespace {

// Two libraries open side by side: a library row changes its own library only,
// a device row both; both survive closing and opening again.
TEST_F(PreferencesTest, LibraryRowsStayInTheirLibraryDeviceRowsAreShared) {
    QTemporaryDir dir;
    const QString otherPackage = dir.filePath(QStringLiteral("Other.lvlib"));
    LvDbLibrary::createLibrary(otherPackage);
    auto other = LvDbLibrary::open(otherPackage);
    ASSERT_TRUE(other);
    auto otherStore = other->store();
    // The views are held by pointers because they must be destroyed before the stores are let go,
    // well before the end of the test.
    auto mineView = std::make_unique<LibraryPreferenceView>(store);
    auto theirsView = std::make_unique<LibraryPreferenceView>(otherStore);
    auto& mine = *mineView;
    auto& theirs = *theirsView;
    mine.setCurrentTab(PrefTab::libInterface);
    theirs.setCurrentTab(PrefTab::libInterface);
    // Looks the box up anew at each call, since the pane changes with the tab.
    auto tagBox = [](LibraryPreferenceView& v) {
        return v.currentPane()->findChild<QCheckBox*>(QStringLiteral("pref.interface.counter.tag"));
    };
    tagBox(mine)->click();
    EXPECT_FALSE(prefs()->sidebarCounterTag());
    // The other library is checked in its store and in its view: the value must be unchanged, and
    // the view must not have reacted.
    EXPECT_TRUE((*otherStore->userPreference().snapshot())->sidebarCounterTag());
    EXPECT_TRUE(tagBox(theirs)->isChecked());

    mine.setCurrentTab(PrefTab::appInterface);
    theirs.setCurrentTab(PrefTab::appInterface);
    auto stripes = [](LibraryPreferenceView& v) {
        return v.currentPane()->findChild<QCheckBox*>(QStringLiteral("pref.interface.table.alternateRow"));
    };
    stripes(mine)->click();
    // The second view learns of the change through the device signal, so its box follows after a
    // short wait.
    EXPECT_TRUE(settle([&] { return !stripes(theirs)->isChecked(); }));

    // Kept: the device file read again, the library closed and opened again.
    DevicePreference::shared().persist();
    // A second settings object reads the file afresh. The shared one would answer from memory and
    // could not show that the value was written.
    DevicePreference reread(DevicePreference::shared().configURL());
    EXPECT_FALSE(reread.payload().tableAlternateRow);
    mineView.reset();
    theirsView.reset();
    otherStore.reset();
    // The flag is atomic and shared by the callback, so it can be set from another thread and
    // stays valid for as long as the subscription holds it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The subscription is made before close is called, so the signal cannot pass unheard. Views
    // and the store have been let go by then.
    auto sub = other->closeSubject().sink([done](const auto&) { *done = true; }, [](auto) {});
    other->close();
    // Closing finishes later, so the main loop is run until the flag is set, for at most 60
    // seconds.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return done->load(); }, std::chrono::seconds(60)));
    other.reset();
    const QString package = temp.package;
    // Closing and opening again makes sure that the value comes from the file and not from a store
    // in memory. The fixture's members are set anew because the teardown uses them.
    close();
    lib = LvDbLibrary::open(package);
    ASSERT_TRUE(lib);
    store = lib->store();
    EXPECT_FALSE(prefs()->sidebarCounterTag());
}

} // namespace
} // namespace lv

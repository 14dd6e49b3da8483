/*
 * Checks the export preferences from the list functions up to the live pane. The plain tests call
 * functions of prefexport and citerule, which take a rule or a list and return a result, so they
 * need no widget and no store. The fixture tests put a PrefExportation over the library store, act
 * on its buttons and fields, and read the stored UserPreference to see what was written. Data also
 * flows back: a changed rule makes the pane renew its blocks a little later, so these tests wait
 * with settle and then ask the pane for its blocks again.
 */
#include "app/preferences/CiteRuleBlock.h"
#include "app/preferences/JabrefRule.h"
#include "app/preferences/PrefExportation.h"
#include "app/preferences/PrefPanes.h"
#include "app/preferences/tests/PrefsTestSupport.h"
#include "app/util/LocalizedString.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UserPreference.h"
#include "lib/text/citation/CSLManager.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Format = CitationStyleRule::Format;
using Style = CitationStyleRule::Style;

// The default style list holds one entry without a document type, the form that applies to all
// types. The id is given without its mark: "7" comes back from id().id() as "#7", which is what
// the expectations below compare with.
CitationStyleRule rule(const QString& id, const QString& name,
                       QList<Style> styles = {Style(std::nullopt, "apa")}) {
    return CitationStyleRule(ExportationID::fromCiteStyleRuleID(id), name, Format::text, QString(),
                             std::move(styles));
}

// The name is the id in capitals, so code that mixed up the two would be noticed: "apa" gets the
// name "APA".
CSLStyle style(const QString& id) {
    CSLStyle s;
    s.id = id;
    s.name = id.toUpper();
    return s;
}

// Flattens the popup's items to "id=title" text, so that a whole list is compared at once and a
// failure prints readably. An item without an id is the separator and becomes "-".
QStringList ids(const std::vector<prefexport::FastCopyButton::Item>& items) {
    QStringList out;
    for (const auto& item : items)
        out << (item.id ? item.id->id() + u'=' + item.title : QStringLiteral("-"));
    return out;
}

TEST(ExportPaneRules, FastCopyListsTheFormatsThenEveryRule) {
    // The separator is there even with no rules behind it, so five items come before the first
    // rule. Index-based choices further down depend on this: the first rule sits at index 5.
    const QStringList formats{"@biblatex=BibLatex", "@bibtex=Bibtex", "@csl=CSL JSON", "@ris=RIS", "-"};
    EXPECT_EQ(ids(prefexport::fastCopyItems({})), formats);
    EXPECT_EQ(ids(prefexport::fastCopyItems({rule("default", "Default Style Rule"), rule("7", "Mine")})),
              (formats + QStringList{"#default=Default Style Rule", "#7=Mine"}));
}

// Two rules added within one second get two ids.
TEST(ExportPaneRules, NewRulesTakeAFreeIdAndTheFirstStyle) {
    const QList<CSLStyle> styles{style("apa"), style("nature")};
    struct Case {
        QStringList existing;
        const char* expected;
    };
    // The search starts at the given number and takes the first one not in use. With 100, 101 and
    // 103 taken it stops in the gap at 102 and does not continue after the highest. An id that is
    // no number, such as "default", blocks nothing.
    for (const Case& c :
         {Case{{"default"}, "#100"}, Case{{"default", "100"}, "#101"}, Case{{"100", "101", "103"}, "#102"}}) {
        QList<CitationStyleRule> rules;
        for (const QString& id : c.existing)
            rules << rule(id, id);
        EXPECT_EQ(prefexport::newRuleID(rules, 100).id(), QString::fromLatin1(c.expected));
    }
    // Both calls pass the same time, 100, and the second sees the rule added by the first, so it
    // moves on to 101. The result must be passed on from call to call, as the list given in is not
    // changed.
    auto rules = prefexport::withRuleAdded({rule("default", "Default")}, styles, 100);
    rules = prefexport::withRuleAdded(rules, styles, 100);
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[1].id().id(), QStringLiteral("#100"));
    EXPECT_EQ(rules[2].id().id(), QStringLiteral("#101"));
    EXPECT_EQ(rules[2].name(), QStringLiteral("New Rule"));
    EXPECT_EQ(rules[2].format(), Format::text);
    EXPECT_TRUE(rules[2].language().isEmpty());
    EXPECT_EQ(rules[2].styles(), (QList<Style>{Style(std::nullopt, "apa")}));
    // No style installed: nothing added.
    EXPECT_EQ(prefexport::withRuleAdded(rules, {}, 100), rules);
    // The question is put to the whole list, not to one rule: a list of one may not shrink, a list
    // of three may.
    EXPECT_FALSE(prefexport::ruleRemovable({rules[0]}));
    EXPECT_TRUE(prefexport::ruleRemovable(rules));
}

TEST(ExportPaneRules, PrefixPresets) {
    EXPECT_EQ(UserPreference::defaultCiteMdPrefixRule.size(), 17);
    // The outer brackets carry backslashes and stay as text in the output, while [auth] and [year]
    // are tokens to be replaced. The trailing space belongs to the rule and counts towards its 20
    // characters.
    EXPECT_EQ(prefexport::multiMarkdownPrefixRule(), QStringLiteral("\\[#[auth]:[year]\\]: "));
    EXPECT_EQ(prefexport::multiMarkdownPrefixRule().size(), 20);
    // The citation key pattern is put unchanged between the opening "\[#" and the closing "\]: ",
    // so its own tokens keep working inside the prefix.
    EXPECT_EQ(prefexport::citeKeyPrefixRule(QStringLiteral("[auth]_[year]")),
              QStringLiteral("\\[#[auth]_[year]\\]: "));
}

TEST(CiteRuleBlockRules, EntriesAreInsertedAndRemovedInTheirPlaces) {
    // A style entry without a type is the fallback for all types; "book" and "jour" entries apply
    // to one type each. The book entry uses another style than the fallback, which shows from
    // which row a new entry takes its style.
    const auto all = Style(std::nullopt, "apa");
    const auto book = Style(QStringLiteral("book"), "nature");
    const auto jour = [](const char* s) { return Style(QStringLiteral("jour"), QString::fromLatin1(s)); };
    struct Case {
        QList<Style> styles;
        int row;
        QList<Style> expected;
    };
    // The all-types row adds before itself, another row just below itself.
    for (const Case& c : {Case{{all}, 0, {jour("apa"), all}}, Case{{book, all}, 1, {book, jour("apa"), all}},
                          Case{{book, all}, 0, {book, jour("nature"), all}}}) {
        // The new entry copies the style of the row it was added from. From row 0 of {book, all}
        // it becomes jour with "nature" at index 1; from row 1 it becomes jour with "apa", also at
        // index 1, because it goes in front of the all-types entry. That entry thus stays last.
        EXPECT_EQ(citerule::withEntryInserted(rule("1", "R", c.styles), c.row).styles(), c.expected);
    }
    const auto two = rule("1", "R", {book, all});
    // Two rules meet here: the all-types entry cannot be removed even when others exist, and a
    // rule cannot lose its only entry even when that one has a type.
    EXPECT_TRUE(citerule::entryRemovable(two, 0));
    EXPECT_FALSE(citerule::entryRemovable(two, 1));
    EXPECT_FALSE(citerule::entryRemovable(rule("1", "R", {book}), 0)); // the only entry
    EXPECT_EQ(citerule::withEntryRemoved(two, 0).styles(), (QList<Style>{all}));
    // An empty name field keeps the name.
    EXPECT_EQ(citerule::committedName(two, QString()).name(), QStringLiteral("R"));
    EXPECT_EQ(citerule::committedName(two, QStringLiteral("S")).name(), QStringLiteral("S"));
}

TEST(CiteRuleBlockRules, ChoiceLists) {
    const auto& languages = citerule::languageItems()->items();
    ASSERT_EQ(languages.size(), 54u);
    // A rule without a language stores an empty string, but the popup needs an id to select. The
    // item "_" takes that part, and shownLanguage maps the empty string to it; other codes pass
    // through unchanged.
    EXPECT_EQ(*languages.front().id, QStringLiteral("_"));
    EXPECT_EQ(languages.front().title, localizedString(QStringLiteral("ui.default")));
    EXPECT_EQ(*languages[2].id, QStringLiteral("ar"));
    EXPECT_EQ(languages[2].title, QString::fromUtf8("العربية"));
    EXPECT_EQ(*languages.back().id, QStringLiteral("zh-TW"));
    EXPECT_EQ(languages.back().title, QString::fromUtf8("中文 (台灣)"));
    EXPECT_EQ(citerule::shownLanguage(QString()), QStringLiteral("_"));
    EXPECT_EQ(citerule::shownLanguage(QStringLiteral("de-DE")), QStringLiteral("de-DE"));
    const auto& formats = citerule::formatItems()->items();
    ASSERT_EQ(formats.size(), 6u);
    // The positions matter as well as the ids, since the pane tests choose by index.
    EXPECT_EQ(*formats[0].id, Format::text);
    EXPECT_EQ(formats[1].title, QStringLiteral("Html"));
    EXPECT_EQ(*formats[5].id, Format::markdownInline);
    EXPECT_EQ(citerule::docTypeItems()->items().size(), 23u);
    const auto styles = citerule::makeStyleItems({style("apa"), style("nature")});
    // An id that is not in the catalogue gives -1, the index at which a popup shows no choice. A
    // rule may name such a style, so callers must expect it.
    EXPECT_EQ(styles->indexOf(QStringLiteral("nature")), 1);
    EXPECT_EQ(styles->indexOf(QStringLiteral("gone")), -1);
}

using prefstest::settle;

// Builds the export pane over the fixture's store for each test. The pattern row comes from a
// factory shared by the whole process, so it is installed before the pane is made and cleared
// afterwards.
class ExportPaneTest : public testing::ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        // The pattern row as the program makes it.
        PrefPanes::patternRowFactory() = [](Binding<QString> rule, std::optional<QString> suffix,
                                            QWidget* parent) {
            // Without a suffix the function stays empty and the row gets none. With one, the
            // lambda keeps its own copy of the text, because the row calls it long after this
            // argument is gone.
            std::function<QString()> example;
            if (suffix)
                example = [text = *suffix] { return text; };
            return static_cast<QWidget*>(new JabrefRule(std::move(rule), std::move(example), parent));
        };
        pane = std::make_unique<PrefExportation>(store);
        pane->resize(600, 900);
        pane->show();
    }
    // The pane goes first, while the store it watches still exists. Clearing the factory matters
    // to tests that run later in the same process and expect a pane without a pattern field.
    void TearDown() override {
        pane.reset();
        PrefPanes::patternRowFactory() = {};
        ItemOpsTest::TearDown();
    }
    // Takes the current snapshot at each call. Call it again after a write instead of keeping an
    // earlier result for comparison.
    std::shared_ptr<UserPreference> prefs() const { return *store->userPreference().snapshot(); }
    // Stores the rules and waits for the pane to follow. The block count alone is not enough, as
    // it already matches when the number of rules stays the same, so a second wait with a
    // condition that never holds lets its full time pass. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void setRules(const QList<CitationStyleRule>& rules) {
        store->userPreference().updateIf([&](std::shared_ptr<UserPreference>& p) {
            p->setCiteStyleRules(rules);
            return true;
        });
        ASSERT_TRUE(settle([&] { return pane->ruleBlocks().size() == rules.size(); }));
        settle([] { return false; }, 30);
    }
    std::unique_ptr<PrefExportation> pane;
};

TEST_F(ExportPaneTest, FastCopyShowsAndWritesItsChoice) {
    auto* button = pane->fastCopyButton();
    ASSERT_TRUE(button);
    // Four formats, the separator and the one default rule make six. Index 3 is therefore RIS.
    EXPECT_EQ(button->count(), 6);
    EXPECT_EQ(button->shownID(), ExportationID(QStringLiteral("#default")));
    button->choose(3);
    EXPECT_EQ(prefs()->fastCopy(), ExportationID::ris());
    // The rule it named is gone: no entry shows, the value stays.
    setRules({rule("1", "One"), rule("2", "Two")});
    // With two rules the list is four formats, the separator, "#1" at index 5 and "#2" at index 6.
    // This makes "#2" the stored choice before that rule is taken away.
    pane->fastCopyButton()->choose(6);
    setRules({rule("1", "One")});
    EXPECT_TRUE(settle([&] { return pane->fastCopyButton()->count() == 6; }));
    EXPECT_EQ(pane->fastCopyButton()->currentIndex(), -1);
    EXPECT_EQ(prefs()->fastCopy(), ExportationID(QStringLiteral("#2")));
}

TEST_F(ExportPaneTest, RulesAreAddedAndRemovedButNeverTheLast) {
    // A new rule needs an installed style to point to; with an empty catalogue the add button
    // would add nothing and the counts below could not be reached.
    ASSERT_FALSE(CSLManager::shared().styles().isEmpty());
    ASSERT_EQ(pane->ruleBlocks().size(), 1);
    EXPECT_TRUE(pane->addButton()->isVisible());
    EXPECT_FALSE(pane->ruleBlocks()[0]->deleteButton()); // the only rule
    // Two clicks follow each other without a wait, so both ids are usually made within one second.
    // The ids come from the real clock here, so the test only asks that they differ.
    QTest::mouseClick(pane->addButton(), Qt::LeftButton);
    QTest::mouseClick(pane->addButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return pane->ruleBlocks().size() == 3; }));
    // This list is kept as the reference: after the first block is deleted, the stored rules must
    // equal its tail, in the same order and with the same content.
    const auto rules = prefs()->citeStyleRules();
    EXPECT_NE(rules[1].id(), rules[2].id());
    EXPECT_EQ(rules[2].styles().first().styleID, CSLManager::shared().styles().first().id);
    for (auto* block : pane->ruleBlocks())
        EXPECT_TRUE(block->deleteButton());
    QTest::mouseClick(pane->ruleBlocks()[0]->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return pane->ruleBlocks().size() == 2; }));
    EXPECT_EQ(prefs()->citeStyleRules(), rules.mid(1));
    QTest::mouseClick(pane->ruleBlocks()[1]->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return pane->ruleBlocks().size() == 1; }));
    // Going down to one rule must also renew the block that was not touched, since its delete
    // button has to disappear.
    EXPECT_FALSE(pane->ruleBlocks()[0]->deleteButton());
    // An empty list shows no block.
    setRules({});
    EXPECT_TRUE(pane->ruleBlocks().isEmpty());
}

TEST_F(ExportPaneTest, TheCiteKeyPresetTakesThePatternOfTheMoment) {
    store->userPreference().updateIf([](std::shared_ptr<UserPreference>& p) {
        p->setCiteKeyFormat(QStringLiteral("[auth]_[year]"));
        return true;
    });
    // The preset builds its text from the key pattern stored at the moment of the click and writes
    // it at once, so no wait is needed before the check.
    pane->findChild<QPushButton*>(QStringLiteral("pref.export.mdRule.rule.citekey"))->click();
    EXPECT_EQ(prefs()->citeMarkdownPrefixRule(), QStringLiteral("\\[#[auth]_[year]\\]: "));
    auto* field = pane->prefixRow()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), prefs()->citeMarkdownPrefixRule());
    store->userPreference().updateIf([](std::shared_ptr<UserPreference>& p) {
        p->setCiteKeyFormat(QStringLiteral("[year]"));
        return true;
    });
    // The wait gives a late reaction to the new key pattern the time to show itself. The prefix
    // must stay as written: the preset copies the pattern and keeps no link to it.
    settle([] { return false; }, 30);
    EXPECT_EQ(prefs()->citeMarkdownPrefixRule(), QStringLiteral("\\[#[auth]_[year]\\]: "));
    pane->findChild<QPushButton*>(QStringLiteral("pref.export.mdRule.rule.multimd"))->click();
    EXPECT_EQ(prefs()->citeMarkdownPrefixRule(), prefexport::multiMarkdownPrefixRule());
    pane->findChild<QPushButton*>(QStringLiteral("pref.export.mdRule.rule.default"))->click();
    EXPECT_EQ(prefs()->citeMarkdownPrefixRule(), UserPreference::defaultCiteMdPrefixRule);
    EXPECT_EQ(field->text(), UserPreference::defaultCiteMdPrefixRule);
}

TEST_F(ExportPaneTest, BlockEditsWriteTheWholeRule) {
    const auto all = Style(std::nullopt, "apa");
    // The second rule starts with a typed entry whose style is not installed, followed by its
    // fallback. It is used to see that edits elsewhere do not drop or replace the unknown id.
    setRules(
        {rule("1", "One", {all}), rule("2", "Two", {Style(QStringLiteral("book"), "no-such-style"), all})});
    auto* first = pane->ruleBlocks()[0];
    ASSERT_EQ(first->entries().size(), 1);
    EXPECT_TRUE(first->entries()[0].allTypes);
    EXPECT_FALSE(first->entries()[0].remove); // the only entry
    EXPECT_EQ(first->languageButton()->shownID(), QStringLiteral("_"));
    // A style the catalogue does not have: nothing shown, the id kept.
    auto* second = pane->ruleBlocks()[1];
    EXPECT_EQ(second->entries()[0].style->currentIndex(), -1);
    EXPECT_TRUE(second->entries()[0].remove);
    EXPECT_FALSE(second->entries()[1].remove);

    // An uncommitted name survives a change of another rule.
    second->nameField()->setText(QStringLiteral("typing"));
    QTest::mouseClick(first->entries()[0].add, Qt::LeftButton);
    // A block whose rule changed is replaced by a new one, so a different pointer is the sign that
    // the pane has caught up. From here on the old pointer must not be used; the block of the
    // unchanged rule keeps its identity and with it the typed text.
    ASSERT_TRUE(settle([&] { return pane->ruleBlocks()[0] != first; }));
    EXPECT_EQ(prefs()->citeStyleRules()[0].styles(),
              (QList<Style>{Style(QStringLiteral("jour"), "apa"), all}));
    EXPECT_EQ(pane->ruleBlocks()[1], second);
    EXPECT_EQ(second->nameField()->text(), QStringLiteral("typing"));
    EXPECT_EQ(prefs()->citeStyleRules()[1].styles()[0].styleID, QStringLiteral("no-such-style"));

    // Return commits; an empty name keeps the old one.
    QTest::keyClick(second->nameField(), Qt::Key_Return);
    // Two waits, in this order: first the store takes the name, then the pane replaces the block.
    // Continuing after the first would hand the next steps a block about to go.
    ASSERT_TRUE(settle([&] { return prefs()->citeStyleRules()[1].name() == QStringLiteral("typing"); }));
    ASSERT_TRUE(settle([&] { return pane->ruleBlocks()[1] != second; }));
    auto* renamed = pane->ruleBlocks()[1];
    renamed->nameField()->clear();
    // The empty text is refused in both places: the stored name stays, and the field is filled
    // with it again.
    renamed->commitRuleName();
    EXPECT_EQ(prefs()->citeStyleRules()[1].name(), QStringLiteral("typing"));
    EXPECT_EQ(renamed->nameField()->text(), QStringLiteral("typing"));

    renamed->formatButton()->choose(4);
    EXPECT_EQ(prefs()->citeStyleRules()[1].format(), Format::markdown);
    // The format change replaces the block once more, so the language is chosen on the new one. A
    // choice made through the old block would act on a widget that is going away.
    ASSERT_TRUE(settle([&] { return pane->ruleBlocks()[1] != renamed; }));
    pane->ruleBlocks()[1]->languageButton()->choose(13);
    EXPECT_EQ(prefs()->citeStyleRules()[1].language(), QStringLiteral("en-US"));
    // Name, format and language have all changed by now, yet the id has not. The fast-copy
    // preference refers to a rule by this id.
    EXPECT_EQ(prefs()->citeStyleRules()[1].id().id(), QStringLiteral("#2"));
}

// The whole pane, as wide as the window gives it, light and dark, into $LV_PREF_SHOTS.
TEST_F(ExportPaneTest, ScreenshotsWhenAsked) {
    const QString folder = qEnvironmentVariable("LV_PREF_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "LV_PREF_SHOTS not set";
    // An installed style is used so that the style popups have an entry to show in the pictures.
    const auto all = Style(std::nullopt, CSLManager::shared().styles().first().id);
    setRules({rule("default", "Default Style Rule", {all}),
              rule("2", "Thesis (Chicago)", {Style(QStringLiteral("bk"), all.styleID), all})});
    for (const bool dark : {false, true}) {
        UIThemeManager::shared().setAppearance(dark ? UIThemeManager::Appearance::dark
                                                    : UIThemeManager::Appearance::light);
        // A new pane is made for each appearance, and the height follows its own size hint. The
        // minimum width is checked afterwards because a pane that needs more than 420 could not be
        // shown whole at that width.
        pane = std::make_unique<PrefExportation>(store);
        pane->resize(420, pane->sizeHint().height());
        pane->show();
        settle([] { return false; }, 100);
        EXPECT_LE(pane->minimumSizeHint().width(), 420);
        pane->grab().save(QStringLiteral("%1/export-%2.png").arg(folder, dark ? "dark" : "light"));
    }
    // The theme manager is shared by all tests in the process, so the light appearance is put
    // back.
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
}

} // namespace
} // namespace lv

/*
 * Checks two decisions without putting a window on screen: which entries an open-with menu gets,
 * and whether the mouse wheel scrolls a view. The plan tests build application records with a
 * helper, pass a default and a list to the planner, and compare ids, keys and titles in menu
 * order. The wheel test hands a mode, a document size and the bounds straight to a static
 * function.
 */
#include "app/component/cocoa/LvScrollView.h"
#include "app/component/cocoa/OpenWithMenu.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

// An empty path becomes the system applications folder plus the id, so a case gives a path only
// when the path matters, as for two copies under one id.
LaunchApplication app(const QString& id, const QString& name = {}, const QString& path = {}) {
    return {id, name, path.isEmpty() ? QStringLiteral("/usr/share/applications/") + id : path, {}};
}

// Flattens the plan in menu order, so one comparison covers order, number and content. An entry
// without a key adds an empty string and keeps its place.
QStringList keys(const OpenWithMenu::Plan& plan) {
    QStringList out;
    for (const auto& e : plan.entries)
        out << e.key;
    return out;
}

QStringList ids(const OpenWithMenu::Plan& plan) {
    QStringList out;
    for (const auto& e : plan.entries)
        out << e.applicationID;
    return out;
}

TEST(OpenWithPlan, NoDefaultApplicationGivesAnEmptyMenu) {
    // Two applications are on offer, yet without a default neither is listed.
    const auto plan = OpenWithMenu::plan(std::nullopt, {app("a.desktop"), app("b.desktop")});
    EXPECT_TRUE(plan.entries.isEmpty());
    EXPECT_FALSE(plan.separatorAfterFirst);
}

TEST(OpenWithPlan, TheDefaultComesFirstAndTakesTheBacktick) {
    // Keys go by place in the finished menu, not in the input: a skipped entry uses none up, so
    // y.desktop gets 2 although it is third in its list. The separator is expected just where
    // something follows the default.
    const struct {
        const char* name;
        QList<LaunchApplication> all;
        QStringList ids;
        QStringList keys;
        bool separator;
    } cases[] = {
        {"only the default", {app("d.desktop")}, {"d.desktop"}, {"`"}, false},
        {"default and two others",
         {app("x.desktop"), app("d.desktop"), app("y.desktop")},
         {"d.desktop", "x.desktop", "y.desktop"},
         {"`", "1", "2"},
         true},
        // One entry per id: a second copy of an application is not listed twice.
        {"a duplicate id",
         {app("x.desktop"), app("x.desktop", {}, "/opt/x.desktop")},
         {"d.desktop", "x.desktop"},
         {"`", "1"},
         true},
        // An application that cannot be read (no id) is left out and takes no key.
        {"an unreadable one",
         {app("x.desktop"), app(QString(), QStringLiteral("Broken")), app("y.desktop")},
         {"d.desktop", "x.desktop", "y.desktop"},
         {"`", "1", "2"},
         true},
    };
    for (const auto& c : cases) {
        // The default is d.desktop whether or not the list holds it: if listed it is not repeated,
        // and if absent it still leads.
        const auto plan = OpenWithMenu::plan(app("d.desktop"), c.all);
        EXPECT_EQ(ids(plan), c.ids) << c.name;
        EXPECT_EQ(keys(plan), c.keys) << c.name;
        EXPECT_EQ(plan.separatorAfterFirst, c.separator) << c.name;
    }
}

TEST(OpenWithPlan, ThirteenApplicationsLeaveTheLastTwoWithoutKeys) {
    QList<LaunchApplication> all;
    for (int i = 0; i < 12; ++i)
        all << app(QStringLiteral("app%1.desktop").arg(i));
    const auto plan = OpenWithMenu::plan(app("d.desktop"), all);
    ASSERT_EQ(plan.entries.size(), 13);
    // Twelve others and the default make 13 entries. Equal lists have equal lengths, so this also
    // fixes the number of keys at 11.
    EXPECT_EQ(keys(plan).mid(0, 11), OpenWithMenu::shortcutKeys);
    EXPECT_EQ(plan.entries[11].key, QString());
    EXPECT_EQ(plan.entries[12].key, QString());
}

TEST(OpenWithPlan, AnApplicationWithoutANameIsTitledByItsFileName) {
    const auto plan =
        OpenWithMenu::plan(app("org.example.Viewer.desktop", QString(),
                               QStringLiteral("/usr/share/applications/org.example.Viewer.desktop")),
                           {});
    ASSERT_EQ(plan.entries.size(), 1);
    // Just the last suffix goes; the dots inside the name stay.
    EXPECT_EQ(plan.entries[0].title, QStringLiteral("org.example.Viewer"));
}

TEST(ScrollMode, TheWheelScrollsByMode) {
    using Mode = LvScrollView::ScrollMode;
    const QSizeF bounds(200, 100);
    // In automatic mode one dimension is enough, after rounding: height 100.6 becomes 101 and
    // exceeds 100, and width 201 scrolls although height 50 fits.
    const struct {
        Mode mode;
        // Without a value the document's size is not known: automatic mode then does not scroll,
        // while enabled does.
        std::optional<QSizeF> document;
        bool scrolls;
    } cases[] = {
        {Mode::disabled, QSizeF(200, 900), false},    {Mode::enabled, QSizeF(10, 10), true},
        {Mode::enabled, std::nullopt, true},          {Mode::automatic, std::nullopt, false},
        {Mode::automatic, QSizeF(200, 100.4), false}, // equal once rounded
        {Mode::automatic, QSizeF(200.4, 100), false}, {Mode::automatic, QSizeF(200, 100.6), true},
        {Mode::automatic, QSizeF(201, 50), true},     {Mode::automatic, QSizeF(150, 50), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LvScrollView::scrollsByWheel(c.mode, c.document, bounds), c.scrolls)
            << int(c.mode) << " " << (c.document ? c.document->height() : -1);
}

} // namespace
} // namespace lv

/*
 * Pins the results of small value helpers with literal inputs: layered styles, selector sets,
 * rectangle and point arithmetic, index ranges, timestamps and map lookups. A Style goes in as
 * several partly filled layers and comes out of pick() merged field by field; the other helpers
 * get numbers small enough to check by hand. The tests share no objects, so their order does not
 * matter.
 */
#include "lib/util/DateHelpers.h"
#include "lib/util/Geometry.h"
#include "lib/util/ThemeRuleSets.h"

#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace lv {
namespace {

// An empty optional means that the layer leaves this field to the layers beneath it.
struct Style {
    using DataType = int;
    std::optional<int> color;
    std::optional<int> border;
    std::optional<int> weight;
    // std::array deduces its element type from these member pointers, so the fields listed here
    // must share one type, std::optional<int>.
    static constexpr std::array styleKeyPaths{&Style::color, &Style::border, &Style::weight};
    bool operator==(const Style&) const = default;
};

TEST(ThemeRuleSets, PrecedenceAndCache) {
    ThemeRuleSets<Style> rules(Style{1, 1, 1}, Style{2, {}, {}}, std::nullopt, Style{8, {}, 8});
    EXPECT_EQ(rules.pick(false, false, false), (Style{1, 1, 1}));
    EXPECT_EQ(rules.pick(true, false, false), (Style{2, 1, 1}));
    // The last block lies over the second: color 8 replaces 2, weight 8 replaces 1, and the
    // border, empty in both, stays 1 from the base.
    EXPECT_EQ(rules.pick(true, false, true), (Style{8, 1, 8}));
    // No active block: the same result as not asking for it, cached under its own key.
    EXPECT_EQ(rules.pick(true, true, false), rules.pick(true, false, false));
    // pick() returns a reference; equal addresses show that the second call finds the stored
    // result instead of merging again.
    const Style* first = &rules.pick(false, true, true);
    EXPECT_EQ(first, &rules.pick(false, true, true));

    ThemeRuleSets<Style> fromMap(std::map<ThemeSelector, Style>{{ThemeSelector::normal(), Style{1, 2, 3}},
                                                                {ThemeSelector::active(), Style{{}, 5, {}}}});
    EXPECT_EQ(fromMap.pick(false, true, false), (Style{1, 5, 3}));
}

TEST(ThemeSelector, SetOperations) {
    const ThemeSelector both = ThemeSelector::normal() | ThemeSelector::hovered();
    EXPECT_EQ(both.rawValue, 3);
    EXPECT_TRUE(both.contains(ThemeSelector::hovered()));
    EXPECT_TRUE(ThemeSelector::normal().isSubset(both));
    EXPECT_EQ(both.subtracting(ThemeSelector::normal()), ThemeSelector::hovered());
    EXPECT_EQ((both ^ ThemeSelector::hovered()), ThemeSelector::normal());
    EXPECT_TRUE((both & ThemeSelector::active()).isEmpty());
}

TEST(Geometry, RectanglesAndPoints) {
    const QRectF r(10, 20, 100, 50);
    EXPECT_EQ(centerLeft(r), QPointF(10, 45));
    EXPECT_EQ(centerRight(r), QPointF(110, 45));
    EXPECT_EQ(centerTop(r), QPointF(60, 20));
    EXPECT_EQ(centerBottom(r), QPointF(60, 70));
    EXPECT_EQ(r.topRight(), QPointF(110, 20));
    EXPECT_EQ(rectWithCenter({0, 0}, {4, 2}), QRectF(-2, -1, 4, 2));
    EXPECT_EQ(rectDiagonal({5, 1}, {1, 5}), QRectF(1, 1, 4, 4));
    EXPECT_EQ(insetBy(r, QMarginsF(1, 2, 3, 4)), QRectF(11, 22, 96, 44));
    // The edges are rounded, not the size: top -0.5 goes to -1 and bottom 0.5 to 1, so height 1.0
    // becomes 2. Left 0.5 and right 1.7 give 1 and 2, hence width 1.
    EXPECT_EQ(roundToInteger(QRectF(0.5, -0.5, 1.2, 1.0)), QRectF(1, -1, 1, 2));

    // A zero vector has no direction, and dividing by its length would give NaN; it has to come
    // back as zero.
    EXPECT_EQ(normalized(QPointF(0, 0)), QPointF(0, 0));
    EXPECT_EQ(normalized(QPointF(3, 4)), QPointF(0.6, 0.8));
    EXPECT_DOUBLE_EQ(distanceTo({1, 1}, {4, 5}), 5);
    EXPECT_EQ(QPointF(2, 3) * QPointF(4, 5), QPointF(8, 15));
    EXPECT_EQ(lerp({0, 0}, {10, 20}, 0.5), QPointF(5, 10));
    EXPECT_EQ(multiple(QSizeF(2, 3), 2), QSizeF(4, 6));
}

TEST(Ranges, Operations) {
    // Three off each end would leave length 0, so the range stays as it is; two off each end gives
    // start 12 and length 2.
    EXPECT_EQ((NSRange{10, 6}.trimming(3)), (NSRange{10, 6}));
    EXPECT_EQ((NSRange{10, 6}.trimming(2)), (NSRange{12, 2}));
    EXPECT_TRUE((NSRange{0, 5}.isDisjoint({5, 3})));
    // {0, 5} covers 0 to 4, so a range starting at 5 merely touches it while one starting at 4
    // overlaps.
    EXPECT_FALSE((NSRange{0, 5}.isDisjoint({4, 3})));
    EXPECT_TRUE((NSRange{0, 5}.contains({1, 4})));
    EXPECT_FALSE((NSRange{0, 5}.contains({1, 5})));
    EXPECT_EQ(NSRange::fromBounds(3, 7), (NSRange{3, 4}));
}

TEST(DateHelpers, TimestampsTruncateTowardZero) {
    const QDateTime after(QDate(1970, 1, 1), QTime(0, 0, 1, 900), Qt::UTC);
    // Half a second before the epoch: truncation gives 0 seconds where rounding down would give
    // -1.
    const QDateTime before(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC);
    EXPECT_EQ(utcTimestamp(after), 1);
    EXPECT_EQ(utcTimestampMS(after), 1900);
    EXPECT_EQ(utcTimestamp(before), 0);
    EXPECT_EQ(utcTimestampMS(before), -500);
    const QDateTime midnight = utcMidnight(QDateTime(QDate(2021, 6, 7), QTime(15, 4), Qt::LocalTime));
    EXPECT_EQ(midnight, QDateTime(QDate(2021, 6, 7), QTime(0, 0), Qt::LocalTime));
}

TEST(DateHelpers, IndexSetAndMaps) {
    std::set<qsizetype> indexes;
    insert(indexes, {5, 3});
    // A range of length 0 adds no index, not even its start 9.
    insert(indexes, {9, 0});
    EXPECT_EQ(indexes, (std::set<qsizetype>{5, 6, 7}));

    struct Named {
        int id;
        QString name;
    };
    // Id 1 occurs twice, and the later element wins.
    const auto byId = fromIdentifiables(std::vector<Named>{{1, "a"}, {2, "b"}, {1, "c"}});
    EXPECT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId.at(1).name, "c");

    const QVariantMap map{{"text", "7"}, {"number", 7}, {"ratio", 0.5}};
    int defaults = 0;
    auto fallback = [&] {
        ++defaults;
        return -1;
    };
    EXPECT_EQ(typedValue<int>(map, "number", fallback), 7);
    // A string is not parsed into a number, although the int 7 is accepted as a double below. The
    // counter shows that the fallback runs just for the two lookups that fail.
    EXPECT_EQ(typedValue<int>(map, "text", fallback), -1);
    EXPECT_EQ(typedValue<int>(map, "missing", fallback), -1);
    EXPECT_EQ(defaults, 2);
    EXPECT_DOUBLE_EQ(typedValue<double>(map, "number", [] { return 0.0; }), 7.0);
    EXPECT_EQ(typedValue<QString>(map, "text", [] { return QString(); }), "7");

    const std::unordered_map<QString, int> forward{{"one", 1}, {"two", 2}};
    const auto reversed = reversedDictionary(forward);
    EXPECT_EQ(reversed.at(2), "two");
}

} // namespace
} // namespace lv

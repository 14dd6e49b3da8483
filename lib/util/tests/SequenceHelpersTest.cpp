/*
 * Checks the user-facing text order and the generic grouping, counting and lookup helpers on
 * sequences. The ordering tests tie several routes together: direct comparison, sorted lists,
 * index orders and binary sort keys must all agree, with localizedStandardCompare as the
 * reference. Those using the Localized fixture rely on its locale, because the expected orders
 * depend on the language. Call counters in the key functions check how often a helper runs the
 * caller's code.
 */
#include "lib/util/SequenceHelpers.h"

#include "lib/util/tests/EnglishLocale.h"
#include "lib/util/tests/QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace lv {
namespace {

// The id tells elements with equal titles apart, so that a comparison of whole results reveals
// whether a sort was stable.
struct Titled {
    QString title;
    int id;
    bool operator==(const Titled&) const = default;
};

using Localized = test::EnglishLocale;

TEST_F(Localized, CompareIsNumericAndCaseAware) {
    struct Case {
        QString a, b;
        int expected;
    };
    // Digits compare as numbers, so 9 comes before 10. A composed é equals e with a combining
    // accent, and accent or case decides only between otherwise equal letters: "a" before "A",
    // "resume" before "résumé".
    const Case cases[] = {
        {"Item 9", "Item 10", -1},
        {"Item 10", "Item 9", 1},
        {"file2.pdf", "file10.pdf", -1},
        {"apple", "Banana", -1},
        {"same", "same", 0},
        {QString::fromUtf8("\u00e9"), QString::fromUtf8("e\u0301"), 0},
        {"a", "A", -1},
        {"résumé", "resume", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localizedStandardCompare(c.a, c.b), c.expected)
            << c.a.toStdString() << " " << c.b.toStdString();
    }
}

// A process started under LANG=C gets ICU's en_US_POSIX default, whose own
// collation puts "Z" before "a"; the order must stay the user's one there.
TEST(LocalizedUnderPosix, CaseDoesNotOutrankLetters) {
    // ICU's default locale belongs to the whole process, so it must be put back or later tests
    // would run under POSIX rules. The checks in between are EXPECTs, which do not leave the
    // function on failure, so the restore is still reached.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US_POSIX"), status);
    EXPECT_EQ(localizedStandardCompare("apple", "Banana"), -1);
    EXPECT_EQ(localizedStandardCompare("style 1", "Style 9"), -1);
    EXPECT_EQ(localizedStandardCompare("Item 9", "Item 10"), -1);
    icu::Locale::setDefault(saved, status);
}

TEST_F(Localized, SortedTexts) {
    const QStringList titles{"Item 10", "item 2", "Item 9", "Äpfel", "apfel", "Zebra", "Item 1"};
    const QStringList ascending{"apfel", "Äpfel", "Item 1", "item 2", "Item 9", "Item 10", "Zebra"};
    EXPECT_EQ(localizedStandardSorted(titles, true), ascending);
    // A plain reversal is right here because no two titles compare equal. With ties the descending
    // order differs, as the next test shows.
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(localizedStandardSorted(titles, false), descending);
    QStringList inPlace = titles;
    localizedStandardSort(inPlace, true);
    EXPECT_EQ(inPlace, ascending);
    EXPECT_TRUE(localizedStandardSorted(QStringList{}, true).isEmpty());
}

TEST_F(Localized, SortByKeyIsStableBothWaysAndCallsTheKeyOncePerElement) {
    const std::vector<Titled> items{{"B", 1}, {"a", 2}, {"B", 3}, {"c", 4}, {"B", 5}};
    int calls = 0;
    auto key = [&](const Titled& t) {
        ++calls;
        return t.title;
    };
    const auto ascending = localizedStandardSorted(items, true, key);
    // One call for each of the five elements: the keys are computed up front and not once per
    // comparison.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(ascending, (std::vector<Titled>{{"a", 2}, {"B", 1}, {"B", 3}, {"B", 5}, {"c", 4}}));
    const auto descending = localizedStandardSorted(items, false, key);
    // Descending is not the ascending list reversed: the three "B" entries keep their input order
    // 1, 3, 5 in both directions.
    EXPECT_EQ(descending, (std::vector<Titled>{{"c", 4}, {"B", 1}, {"B", 3}, {"B", 5}, {"a", 2}}));
}

TEST_F(Localized, LongListsSortLikeTheComparison) {
    // Long enough for the sort keys to be made on several threads.
    QStringList titles;
    for (int i = 0; i < 60000; ++i) {
        // 7919 shares no factor with 1000, so the numbers run through 0 to 999 in scattered order.
        // Over 60000 rows this gives 2000 distinct titles, each repeated 20 or 40 times, which
        // supplies plenty of ties for the stability check.
        titles.append(QStringLiteral("Item %1 %2").arg((i * 7919) % 1000).arg(i % 3 ? "b" : "A"));
    }
    // The result holds positions in titles, not texts; the size check below guards the indexing in
    // the loop.
    const QList<qsizetype> order = localizedStandardOrder(titles, true);
    ASSERT_EQ(order.size(), titles.size());
    for (qsizetype i = 1; i < order.size(); ++i) {
        const int compared = localizedStandardCompare(titles[order[i - 1]], titles[order[i]]);
        ASSERT_LE(compared, 0) << i;
        // Equal titles must keep rising positions. The strict comparison also fails if a position
        // occurs twice.
        if (compared == 0) {
            ASSERT_LT(order[i - 1], order[i]) << i; // stable
        }
    }
}

TEST_F(Localized, SortKeysCompareLikeTheTexts) {
    const QStringList texts{"", "a", "A", "ab", "Item 9", "Item 10", "item 10", "é", "e", "z", "東京"};
    // The keys are made in three ways, as a list, packed and one by one, and must be identical
    // byte for byte.
    const std::vector<QByteArray> keys = localizedStandardSortKeys(texts);
    // The views point into texts, which therefore has to outlive this call.
    const PackedSortKeys packed = localizedStandardSortKeysPacked(QList<QStringView>(texts.cbegin(), texts.cend()));
    ASSERT_EQ(packed.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(keys[size_t(i)], localizedStandardSortKey(texts[i]));
        EXPECT_EQ(packed.keyAt(i), QByteArrayView(keys[size_t(i)]));
        // Goes through all 121 ordered pairs, so both directions and each text against itself are
        // covered.
        for (qsizetype j = 0; j < texts.size(); ++j)
            EXPECT_EQ(compareSortKeys(keys[size_t(i)], keys[size_t(j)]),
                      localizedStandardCompare(texts[i], texts[j]))
                << texts[i].toStdString() << " / " << texts[j].toStdString();
    }
}

// Long lists are packed on several threads; the blocks join in order.
TEST_F(Localized, PackedKeysOfLongListsAreEachTextsKey) {
    QStringList texts;
    // Short and long texts alternate, so the keys differ in length and a wrong offset in the
    // packed data would show up as a wrong key.
    for (int i = 0; i < 50000; ++i)
        texts.append(QStringLiteral("Item %1 %2").arg(i).arg(i % 2 ? "" : "long tail of words"));
    const PackedSortKeys packed = localizedStandardSortKeysPacked(QList<QStringView>(texts.cbegin(), texts.cend()));
    ASSERT_EQ(packed.size(), texts.size());
    // The step is odd, so the sample takes in both short and long texts. It ends at 49850, which
    // is why the last key is checked separately.
    for (qsizetype i = 0; i < texts.size(); i += 997)
        EXPECT_EQ(packed.keyAt(i), QByteArrayView(localizedStandardSortKey(texts[i]))) << i;
    EXPECT_EQ(packed.keyAt(texts.size() - 1), QByteArrayView(localizedStandardSortKey(texts.last())));
}

TEST(Grouping, KeyPairAndGrouped) {
    const QStringList fruit{"apple", "avocado", "banana"};
    const auto byLetter = groupBy(fruit, [](const QString& s) { return s.front(); });
    EXPECT_EQ(byLetter.size(), 2u);
    EXPECT_EQ(byLetter.at(QChar('a')), (std::vector<QString>{"apple", "avocado"}));
    EXPECT_EQ(byLetter.at(QChar('b')), (std::vector<QString>{"banana"}));

    // The function returns key and value together: "banana" yields (6, 'b'), so the group under 6
    // holds just that letter.
    const auto lengths = groupByPair(fruit, [](const QString& s) { return std::pair(s.size(), s.front()); });
    EXPECT_EQ(lengths.at(6), (std::vector<QChar>{'b'}));
    const std::vector<std::pair<int, std::string>> pairs{{1, "x"}, {2, "y"}, {1, "z"}};
    EXPECT_EQ(grouped(pairs).at(1), (std::vector<std::string>{"x", "z"}));
    EXPECT_TRUE(groupBy(std::vector<int>{}, [](int i) { return i; }).empty());
    EXPECT_TRUE(grouped(std::vector<std::pair<int, int>>{}).empty());
}

TEST(Grouping, FailingKeyFunctionStopsAtOnce) {
    int calls = 0;
    const std::vector<int> numbers{1, 2, 3, 4};
    EXPECT_THROW(groupBy(numbers,
                         [&](int n) {
                             ++calls;
                             // Keys 1 and 2 succeed and the third call throws, so a count of 3
                             // shows that element 4 was not visited and the exception was passed
                             // on.
                             if (n == 3) {
                                 throw std::runtime_error("bad key");
                             }
                             return n % 2;
                         }),
                 std::runtime_error);
    EXPECT_EQ(calls, 3);
}

TEST(Counting, FrequenciesAndOrders) {
    const std::vector<std::string> letters{"a", "b", "a"};
    const auto counts = frequencies(letters);
    EXPECT_EQ(counts.at("a"), 2);
    EXPECT_EQ(counts.at("b"), 1);
    // Each distinct value appears once, ordered by its count: "b" occurs once and "a" twice.
    EXPECT_EQ(ascendingSortByFrequency(letters), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(descendingSortByFrequency(letters), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(frequencies(std::vector<int>{}).empty());
    EXPECT_TRUE(descendingSortByFrequency(std::vector<int>{}).empty());
}

TEST(Dedup, RemoveDuplicatesUniqueMapAndConversions) {
    // The first occurrence stays in place and later repeats are dropped.
    EXPECT_EQ(removeDuplicates(std::vector<std::string>{"b", "a", "b", "c", "a"}),
              (std::vector<std::string>{"b", "a", "c"}));
    int calls = 0;
    auto parity = [&](int n) {
        ++calls;
        return n % 2;
    };
    // The results are 1, 0, 1, 0, and duplicates are removed from these rather than from the
    // inputs, so the function still runs four times.
    EXPECT_EQ(uniqueMap(std::vector<int>{1, 2, 3, 4}, parity), (std::vector<int>{1, 0}));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(uniqueMap(std::vector<int>{7}, parity), (std::vector<int>{1}));
    // The counter carries on from the 4 above.
    EXPECT_EQ(calls, 5);
    EXPECT_TRUE(uniqueMap(std::vector<int>{}, parity).empty());
    EXPECT_EQ(toSet(std::vector<int>{1, 1, 2}).size(), 2u);
    EXPECT_EQ(toArray(QStringList{"x", "y"}), (std::vector<QString>{"x", "y"}));
    EXPECT_TRUE(toSet(std::vector<int>{}).empty());
}

TEST(SafeAccess, ByIndexAndByRange) {
    const std::vector<int> three{10, 20, 30};
    EXPECT_EQ(safe(three, -1), std::nullopt);
    EXPECT_EQ(safe(three, 3), std::nullopt);
    EXPECT_EQ(safe(three, 2), 30);
    EXPECT_EQ(safe(std::vector<int>{}, 0), std::nullopt);

    const QList<int> five{0, 1, 2, 3, 4};
    struct Case {
        qint64 lower, upper;
        std::optional<std::vector<int>> expected;
    };
    // The upper bound is exclusive and may equal the size, but the lower one must be the index of
    // an element. So 2..2 gives an empty view, whereas 5..5 gives nothing.
    const Case cases[] = {
        {1, 3, std::vector<int>{1, 2}}, {2, 2, std::vector<int>{}}, {5, 5, std::nullopt},
        {3, 6, std::nullopt},           {-1, 2, std::nullopt},      {0, 5, std::vector<int>{0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const auto view = safe(five, c.lower, c.upper);
        // Stops the test on a mismatch, so c.expected is known to hold a value when it is
        // dereferenced below.
        ASSERT_EQ(view.has_value(), c.expected.has_value()) << c.lower << ".." << c.upper;
        if (view) {
            EXPECT_EQ(std::vector<int>(view->begin(), view->end()), *c.expected);
        }
    }
    // Even 0..0 is refused here, since an empty sequence has no element for the lower bound.
    EXPECT_EQ(safe(std::vector<int>{}, 0, 0), std::nullopt);
}

} // namespace
} // namespace lv

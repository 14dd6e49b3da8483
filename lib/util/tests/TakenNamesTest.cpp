#include "lib/util/TakenNames.h"

#include "lib/util/LvUtil.h"
#include "lib/util/tests/QtPrinters.h"

#include <gtest/gtest.h>

using namespace lv;

namespace {

// Taking names one after another, with names taken by other means between,
// hands out what the plain rule over every name taken so far gives: the
// skipped runs of numbers never skip a free one.
TEST(TakenNames, TakesWhatTheRuleOverAllNamesGives) {
    QStringList sequence;
    for (int i = 0; i < 40; ++i)
        sequence << "a/paper.pdf";
    for (int i = 1; i < 30; ++i)
        sequence << QStringLiteral("a/paper%1.pdf").arg(i) << "a/paper.pdf";
    sequence << "a/scan007.png"
             << "a/scan007.png"
             << "a/scan8.png"
             << "a/scan.png"
             << "README"
             << "README" << QString::fromUtf8("Caf\u00e9") << QString::fromUtf8("Cafe\u0301")
             << QString::fromUtf8("Caf\u00e9");
    const QStringList insertedBetween{"a/paper75.pdf", "a/paper76.pdf", "a/scan10.png", "README2"};

    QStringList all{"a/paper3.pdf", "a/paper50.pdf"};
    TakenNames taken(all);
    for (int i = 0; i < sequence.size(); ++i) {
        if (i % 25 == 24) {
            const QString other = insertedBetween.value(i / 25);
            all << other;
            taken.insert(other);
        }
        const QString expected = LvUtil::getNextAvailableName(sequence[i], all);
        ASSERT_EQ(taken.take(sequence[i]), expected) << i;
        all << expected;
    }
    EXPECT_TRUE(taken.contains(QString::fromUtf8("Cafe\u03011")));
    EXPECT_FALSE(taken.contains("a/paper200.pdf"));
}

} // namespace

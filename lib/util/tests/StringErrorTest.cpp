/*
 * Checks that StringError returns its message unchanged, as Qt text and as UTF-8 from what(), also
 * when caught through std::exception.
 */
#include "lib/util/StringError.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(StringError, DescriptionIsTheMessage) {
    const StringError error(QStringLiteral("Библиотека не найдена"));
    EXPECT_EQ(error.description(), QStringLiteral("Библиотека не найдена"));
    EXPECT_STREQ(error.what(), "Библиотека не найдена");
}

TEST(StringError, CaughtAsStdException) {
    try {
        throw StringError(QStringLiteral("boom"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
}

} // namespace
} // namespace lv

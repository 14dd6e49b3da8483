#pragma once

#include <unicode/locid.h>

#include <gtest/gtest.h>

namespace lv::test {

// Runs each test under ICU's en_US default locale, whatever the machine's locale is.
class EnglishLocale : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = icu::Locale::getDefault();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

} // namespace lv::test

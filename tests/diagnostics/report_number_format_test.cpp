/*
 * Compares numbers and cut text with exact strings, so a changed digit, separator or byte fails.
 * The number tests run first under the default locale, then with both the C++ global locale and
 * the C numeric locale switched to comma forms, because formatting code may consult either one.
 * Those locales belong to the whole process, so the test puts them back for later tests. The
 * prefix test counts characters as a reader sees them, not bytes or code points.
 */
#include "diagnostics/report_number_format.h"
#include "diagnostics/text_prefix.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <locale>

namespace morvane::diagnostics {
namespace {

// 2.5, 0.125 and -0.25 are exact in binary, so they are true ties: rounding halves to even would
// give 2, 0.12 and -0.2 instead.
TEST(ReportNumberFormat, FixedDecimalsRoundHalvesAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    for (Case c : {Case{2.5, 0, "3"},
                   {3.5, 0, "4"},
                   {0.125, 2, "0.13"},
                   {2.5, 2, "2.50"},
                   {0.0049, 2, "0.00"},
                   {1234567.891, 1, "1234567.9"},
                   {0.0005, 3, "0.001"},
                   {-2.5, 0, "-3"},
                   {-0.25, 1, "-0.3"},
                   {0, 3, "0.000"},
                   {1e20, 1, "100000000000000000000.0"}}) {
        EXPECT_EQ(ReportNumberFormat::fixed(c.value, c.decimals), c.text) << c.value;
    }
    EXPECT_EQ(ReportNumberFormat::fixed(std::numeric_limits<double>::quiet_NaN(), 2), "nan");
    EXPECT_EQ(ReportNumberFormat::fixed(-std::numeric_limits<double>::infinity(), 2), "-inf");
    // The lowest 64-bit value is built by subtraction because 9223372036854775808 does not fit a
    // signed literal.
    EXPECT_EQ(ReportNumberFormat::integer(-9'223'372'036'854'775'807 - 1), "-9223372036854775808");
    EXPECT_EQ(ReportNumberFormat::integer(1'000'000), "1000000");
}

// A locale that writes a decimal comma and groups thousands, as many users' locales do.
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(ReportNumberFormat, IgnoresTheUsersLocale) {
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    // setlocale returns null for a locale that is not installed; the test then still runs with the
    // C++ locale alone.
    bool commaLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(ReportNumberFormat::fixed(1234.5, 2), "1234.50");
    EXPECT_EQ(ReportNumberFormat::fixed(1e20, 1), "100000000000000000000.0");
    EXPECT_EQ(ReportNumberFormat::integer(1'234'567), "1234567");
    std::locale::global(previous);
    if (commaLocale) std::setlocale(LC_NUMERIC, "C");
}

TEST(TextPrefix, CutsBetweenUserPerceivedCharacters) {
    EXPECT_EQ(TextPrefix::characters("short", 10), "short");
    EXPECT_EQ(TextPrefix::characters("abcdef", 3), "abc");
    EXPECT_EQ(TextPrefix::characters("", 0), "");
    EXPECT_EQ(TextPrefix::characters("abc", 0), "");
    // e with a combining acute accent, then a flag of two regional indicators.
    EXPECT_EQ(TextPrefix::characters("e\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAAz", 2),
              "e\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    EXPECT_EQ(TextPrefix::characters("e\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAAz", 1), "e\xCC\x81");
    // Bytes that are not UTF-8 are kept as they stand and count as one character each.
    EXPECT_EQ(TextPrefix::characters("\xFF\xFE\xFD", 2), "\xFF\xFE");
}

}  // namespace
}  // namespace morvane::diagnostics

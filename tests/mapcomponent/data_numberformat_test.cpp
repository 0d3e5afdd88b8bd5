// Numbers as text and rounding: the rules every label, filter text and plot bound follows.
#include <gtest/gtest.h>

#include <cmath>

#include "NumberFormat.h"

namespace {

TEST(DataNumberFormat, RoundsHalvesToEvenAsTheDecimalTextReads) {
    // Ties are judged on the decimal text, not on the binary value. 2.675 is stored slightly below
    // the tie but reads as one, so the odd 7 goes up to 2.68, while 1.005 goes to the even 1.00.
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {2.5, 0, 2},      {3.5, 0, 4},       {-2.5, 0, -2},
        {-3.5, 0, -4},    {25.5, 0, 26},     {50.15, 0, 50},
        {0.125, 2, 0.12}, {0.135, 2, 0.14},  {0.285, 2, 0.28},
        {2.675, 2, 2.68}, {1.005, 2, 1.0},   {1.0 / 12, 2, 0.08},
        {250, 2, 250},    {-0.004, 2, -0.0}, {1234567890123457.0, 0, 1234567890123457.0},
    };
    // EXPECT_DOUBLE_EQ treats 0 and -0 as equal, so the sign of the rounded -0.004 is not checked.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(numfmt::roundHalfEven(c.value, c.decimals), c.expected)
            << c.value << " to " << c.decimals;
    EXPECT_TRUE(std::isnan(numfmt::roundHalfEven(NAN, 2)));
}

TEST(DataNumberFormat, IntegerConversionsRoundToEvenAndSaturate) {
    EXPECT_EQ(numfmt::toInt32(12.5), 12);
    EXPECT_EQ(numfmt::toInt32(13.5), 14);
    EXPECT_EQ(numfmt::toInt32(-12.5), -12);
    EXPECT_EQ(numfmt::toInt32(1e12), 2147483647);
    EXPECT_EQ(numfmt::toInt32(NAN), 0);
    // Rounding to even would give 32768, which does not fit, so the result stays at the upper
    // limit.
    EXPECT_EQ(numfmt::toInt16(32767.5), 32767);
    EXPECT_EQ(numfmt::toInt16(-40000), -32768);
}

TEST(DataNumberFormat, PlainTextIsShortestWithFifteenDigits) {
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 needs 17 digits to show its excess
    // and so reads "0.3". Very large and small values are written out without an exponent, and
    // negative zero loses its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {120.5, "120.5"},
        {30000, "30000"},
        {-1000, "-1000"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {123456789.123456789, "123456789.123457"},
        {5 * 36637290.0, "183186450"},
        {1e20, "100000000000000000000"},
        {1.5e-7, "0.00000015"},
        {-2.5e-5, "-0.000025"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numfmt::plainC(c.value), c.text) << c.text;
    const QLocale german(QLocale::German, QLocale::Germany);
    // The locale supplies the decimal comma, but no thousands separator appears.
    EXPECT_EQ(numfmt::plain(1234.5, german), "1234,5");
    EXPECT_EQ(numfmt::plain(-0.25, QLocale::c()), "-0.25");
}

TEST(DataNumberFormat, StandardAndFixedShowTwoDecimalsHalvesAwayFromZero) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Ties go away from zero here, unlike roundHalfEven(): 0.125 becomes 0.13 and not 0.12. The
    // two formats differ in the thousands separator alone.
    const struct {
        double value;
        const char* standard;
        const char* fixed;
    } cases[] = {
        {1234.565, "1,234.57", "1234.57"},
        {-2.005, "-2.01", "-2.01"},
        {0.125, "0.13", "0.13"},
        {20.5, "20.50", "20.50"},
        {0, "0.00", "0.00"},
        {1234567.891, "1,234,567.89", "1234567.89"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numfmt::standard(c.value, english), c.standard) << c.value;
        EXPECT_EQ(numfmt::fixed(c.value, english), c.fixed) << c.value;
    }
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(numfmt::standard(1234.5, german), "1.234,50");
    EXPECT_EQ(numfmt::fixed(1234.5, german), "1234,50");
}

}  // namespace

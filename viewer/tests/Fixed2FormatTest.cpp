#include "Format.h"
#include "QStringPrint.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

using namespace vistaro;

namespace {
const QLocale c(QLocale::C);

QString printfFixed2(double v)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return QString::fromLatin1(buf);
}
} // namespace

TEST(Fixed2Format, Rounding)
{
    struct Case {
        double value;
        const char *text;
    };
    const Case table[] = {
        {59.125, "59.13"},   // exact binary tie: printf would give 59.12
        {0.125, "0.13"},     // likewise
        {-59.125, "-59.13"}, // away from zero on the negative side too
        {0.375, "0.38"},
        {2.675, "2.67"},     // stored as 2.67499999...
        {-1.005, "-1.00"},   // stored as -1.00499999...
        {0.005, "0.01"},     // stored as 0.00500000000000000010...
        {0.015, "0.01"},     // stored as 0.01499999...
        {-0.000004, "0.00"}, // never "-0.00"
        {-0.004, "0.00"},
        {-0.005, "-0.01"},
        {-0.0, "0.00"},
        {0.0, "0.00"},
        {2.5, "2.50"},
        {9.995, "9.99"},   // stored as 9.99499999...
        {9.999, "10.00"},  // carry into a new digit
        {-99.999, "-100.00"},
        {1234567.891, "1234567.89"}, // no grouping
        {1e20, "100000000000000000000.00"},
        {4.9406564584124654e-324, "0.00"},
    };
    for (const Case &tc : table)
        EXPECT_EQ(FormatFixed2(tc.value, c), QString::fromLatin1(tc.text)) << tc.value;
}

TEST(Fixed2Format, EveryEighthIsATieOrExact)
{
    // k/8 is exact in binary; in thousandths it is k*125, so the expected hundredths
    // follow from integer arithmetic with halves rounding away from zero.
    for (int k = -8000; k <= 8000; ++k) {
        const long long thousandths = std::llabs(k) * 125LL;
        const long long hundredths = (thousandths + 5) / 10;
        const QString magnitude =
            QStringLiteral("%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
        const QString expected = (k < 0 && hundredths != 0 ? QStringLiteral("-") : QString()) + magnitude;
        ASSERT_EQ(FormatFixed2(k / 8.0, c), expected) << k;
    }
}

TEST(Fixed2Format, AgreesWithPrintfAwayFromTies)
{
    // printf rounds the exact value too, but halves to even. A half hundredth is exact
    // in binary only as an odd number of eighths, so those values are left out here.
    std::mt19937_64 rng(20240607);
    std::uniform_real_distribution<double> small(-1000.0, 1000.0);
    std::uniform_int_distribution<int> expo(-30, 300);
    for (int i = 0; i < 20000; ++i) {
        const double v = (i % 2) ? small(rng) : std::ldexp(small(rng), expo(rng));
        if (std::fmod(std::fabs(v) * 8, 2.0) == 1.0)
            continue;
        const QString want = printfFixed2(v) == QLatin1String("-0.00") ? QStringLiteral("0.00") : printfFixed2(v);
        ASSERT_EQ(FormatFixed2(v, c), want) << v;
    }
    EXPECT_EQ(FormatFixed2(DBL_MAX, c), printfFixed2(DBL_MAX));
    EXPECT_EQ(FormatFixed2(-DBL_MAX, c), printfFixed2(-DBL_MAX));
}

TEST(Fixed2Format, NonFiniteValues)
{
    EXPECT_EQ(FormatFixed2(std::numeric_limits<double>::infinity(), c), QStringLiteral("inf"));
    EXPECT_EQ(FormatFixed2(-std::numeric_limits<double>::infinity(), c), QStringLiteral("-inf"));
    EXPECT_EQ(FormatFixed2(std::numeric_limits<double>::quiet_NaN(), c), QStringLiteral("nan"));
}

#include "ElapsedText.h"

#include "QStringPrint.h"

#include <QRegularExpression>
#include <QTime>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vistaro;

namespace {
double at(int h, int m, int s, int ms)
{
    return (h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms) / 86400000.0;
}
} // namespace

TEST(ElapsedText, Cases)
{
    struct Case {
        const char *name;
        double now, load;
        const char *text;
    };
    const Case table[] = {
        {"1.5 s", at(0, 0, 1, 500), 0, "Čas je 00:00:01.500"},
        {"afternoon from midnight", at(14, 3, 27, 512), 0, "Čas je 14:03:27.512"},
        {"across midnight reads the unsigned distance", at(0, 1, 0, 0), at(23, 59, 0, 0), "Čas je 23:58:00.000"},
        {"now before load", at(10, 0, 0, 0), at(10, 0, 1, 500), "Čas je 00:00:01.500"},
        {"exactly a day", 1.0, 0, "Čas je 00:00:00.000"},
        {"25 hours", 25.0 / 24.0, 0, "Čas je 01:00:00.000"},
        {"last millisecond of a day", at(23, 59, 59, 999), 0, "Čas je 23:59:59.999"},
        {"half a millisecond rounds up", 0.5 / 86400000.0, 0, "Čas je 00:00:00.001"},
        {"under half a millisecond rounds down", 0.49 / 86400000.0, 0, "Čas je 00:00:00.000"},
        {"days ago", 1000.0 + at(2, 0, 0, 0), 0, "Čas je 02:00:00.000"},
    };
    for (const Case &c : table)
        EXPECT_EQ(ElapsedText(c.now, c.load), QString::fromUtf8(c.text)) << c.name;
}

TEST(ElapsedText, OutOfRangeInputsStillFormat)
{
    const QRegularExpression shape(QStringLiteral("^Čas je \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    const double odd[] = {1e300, -1e300, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
    for (double v : odd)
        EXPECT_TRUE(shape.match(ElapsedText(v, 0)).hasMatch()) << v;
}

TEST(ElapsedText, LocalTimeOfDayIsTheWallClock)
{
    const double before = QTime::currentTime().msecsSinceStartOfDay() / 86400000.0;
    const double t = LocalTimeOfDay();
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 1.0);
    // Allow for the clock passing midnight between the two calls.
    const double diff = std::fabs(t - before);
    EXPECT_TRUE(diff < 1.0 / 86400.0 || diff > 1.0 - 1.0 / 86400.0) << t << " vs " << before;
}

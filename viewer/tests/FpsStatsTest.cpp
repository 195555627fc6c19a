#include "FpsStats.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace vistaro;

namespace {

struct Expect {
    int report; // 1-based index into the sequence
    double average;
    double tenAverage;
};

struct Sequence {
    const char *name;
    std::vector<float> fps;
    std::vector<Expect> expect;
};

std::vector<FpsReadout> feed(FpsStats &stats, const std::vector<float> &fps)
{
    std::vector<FpsReadout> out;
    for (float v : fps)
        out.push_back(AddFpsMeasurement(stats, v));
    return out;
}

} // namespace

TEST(FpsStats, StartsAtZeroAndResetClearsEverything)
{
    FpsStats stats;
    EXPECT_EQ(stats.FpsTotal, 0.0f);
    EXPECT_EQ(stats.FpsCount, 0);
    EXPECT_EQ(stats.FpsRingSum, 0.0f);
    feed(stats, {3, 4, 5});
    ResetFpsStats(stats);
    EXPECT_EQ(stats.FpsTotal, 0.0f);
    EXPECT_EQ(stats.FpsCount, 0);
    EXPECT_EQ(stats.FpsRingSum, 0.0f);
    for (float slot : stats.FpsRing)
        EXPECT_EQ(slot, 0.0f);
}

TEST(FpsStats, Sequences)
{
    // 16777216 = 2^24, where floats are 2 apart: the last table shows the stored sums
    // rounding to float once per step, with the ring sum taken in double.
    const std::vector<Sequence> table = {
        {"first report: ten-average is a tenth", {60}, {{1, 60, 6}}},
        {"12.5 then 37.5", {12.5f, 37.5f}, {{1, 12.5, 1.25}, {2, 25, 5}}},
        {"tenth and eleventh report",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {{9, 5, 4.5}, {10, 5.5, 5.5}, {11, 6, 6.5}, {12, 6.5, 7.5}}},
        {"float rounding of the stored sums",
         {1, 16777216, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         {
             {2, 16777216.0 / 2, 16777216.0 / 10}, // total and ring sum both lost the 1
             {3, 16777218.0 / 3, 16777218.0 / 10},
             // (16777218 - 1) + 1 in double is 16777218; in float steps it would be 16777216
             {11, 16777220.0 / 11, 16777218.0 / 10},
             // the lost 1 stays lost: the slots now hold 1 and 2, the ring sum says 2
             {12, 16777220.0 / 12, 2.0 / 10},
         }},
    };
    for (const Sequence &s : table) {
        SCOPED_TRACE(s.name);
        FpsStats stats;
        const auto out = feed(stats, s.fps);
        for (const Expect &e : s.expect) {
            SCOPED_TRACE(e.report);
            const FpsReadout &r = out[e.report - 1];
            EXPECT_EQ(r.Current, s.fps[e.report - 1]);
            EXPECT_EQ(r.Average, e.average);
            EXPECT_EQ(r.TenAverage, e.tenAverage);
        }
    }
}

TEST(FpsStats, RingSlotFollowsCountAfterIncrement)
{
    FpsStats stats;
    AddFpsMeasurement(stats, 7);
    EXPECT_EQ(stats.FpsRing[1], 7.0f);
    feed(stats, {0, 0, 0, 0, 0, 0, 0, 0});
    AddFpsMeasurement(stats, 9); // tenth report
    EXPECT_EQ(stats.FpsRing[0], 9.0f);
}

TEST(FpsStats, ResetMidwayStartsOver)
{
    FpsStats stats;
    feed(stats, {100, 200, 300, 400});
    ResetFpsStats(stats);
    const FpsReadout r = AddFpsMeasurement(stats, 30);
    EXPECT_EQ(r.Average, 30.0);
    EXPECT_EQ(r.TenAverage, 3.0);
    EXPECT_EQ(stats.FpsCount, 1);
    EXPECT_EQ(stats.FpsRing[1], 30.0f);
    EXPECT_EQ(stats.FpsRing[2], 0.0f);
}

TEST(FpsStats, CountPastInt32MaxKeepsSlotSequence)
{
    constexpr auto maxCount = std::numeric_limits<std::int32_t>::max(); // ends in 7
    FpsStats stats;
    stats.FpsCount = maxCount - 1;
    const float values[] = {1, 2, 3, 4};
    const int slots[] = {7, 8, 9, 0};
    for (int k = 0; k < 4; ++k) {
        const FpsReadout r = AddFpsMeasurement(stats, values[k]);
        EXPECT_GT(stats.FpsCount, maxCount - 10);
        EXPECT_EQ(stats.FpsRing[slots[k]], values[k]) << "report " << k;
        EXPECT_GT(r.Average, 0.0);
    }
    EXPECT_EQ(stats.FpsRingSum, 10.0f);
}

TEST(FpsStats, NegativeCountWrittenFromOutsideStaysInsideRing)
{
    FpsStats stats;
    stats.FpsCount = -25;
    AddFpsMeasurement(stats, 5); // count -24
    EXPECT_EQ(stats.FpsRing[6], 5.0f);
}

/*
 * Checks a histogram of millisecond values whose bins grow geometrically, and the distribution
 * summarised from it. Accepted values feed a bin, a sum, a maximum and three threshold counters.
 * Percentiles are read from the bins and so are approximate, while the mean and maximum are exact.
 * The summary can be written to JSON and read back, with the percentiles, mean and maximum absent
 * when nothing was observed.
 */
#include "diagnostics/performance_histogram.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace morvane::diagnostics {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(PerformanceHistogram, EmptySummaryHasOnlyTheCounters) {
    PerformanceDistribution summary = PerformanceHistogram().summary();
    EXPECT_EQ(summary, PerformanceDistribution{});
    nlohmann::json json = summary.toJson();
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    // nlohmann sorts object keys as text, which puts over100MS before over25MS.
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "over100MS", "over25MS", "over50MS"}));
}

TEST(PerformanceHistogram, RefusesValuesOutsideZeroToOneDay) {
    PerformanceHistogram histogram;
    // The upper limit of 86,400,000 ms is 24 hours. Refused values must leave the count and sum
    // alone, since a single NaN would spoil the sum for good.
    for (double value : {nan, infinity, -infinity, -1.0, -0.000001, 86'400'000.1})
        histogram.add(value);
    EXPECT_EQ(histogram.count(), 0);
    EXPECT_EQ(histogram.sum(), 0);
    EXPECT_EQ(histogram.summary(), PerformanceDistribution{});

    // Negative zero compares equal to zero, so it passes the range check and lands in bin 0. Both
    // ends of the range are accepted.
    histogram.add(-0.0);
    histogram.add(86'400'000);
    EXPECT_EQ(histogram.count(), 2);
    EXPECT_EQ(histogram.bin(0), 1);
    EXPECT_EQ(histogram.bin(1075), 1);
    EXPECT_FALSE(std::signbit(*histogram.summary().p50MS));
}

TEST(PerformanceHistogram, BinsCloseOnTheirUpperEdge) {
    struct Case {
        double value;
        std::size_t bin;
    };
    // The expected indexes fit upper edges of 0.05 × 1.02^n. For 1.0, ln(20) / ln(1.02) is about
    // 151.3, which rounds up to bin 152. An edge belongs to the bin below it, so 0.05 stays in bin
    // 0 and 0.051 in bin 1. Huge values are clamped to the last bin, 1199.
    for (Case c : {Case{0, 0},
                   {0.05, 0},
                   {0.0501, 1},
                   {0.051, 1},
                   {1.0, 152},
                   {10.0, 268},
                   {100.0, 384},
                   {86'400'000, 1075},
                   {1e300, 1199}}) {
        EXPECT_EQ(PerformanceHistogram::binIndex(c.value), c.bin) << c.value;
    }
    PerformanceHistogram histogram;
    histogram.add(10.0);
    EXPECT_EQ(histogram.bin(268), 1);
    EXPECT_EQ(histogram.bin(267) + histogram.bin(269), 0);
}

TEST(PerformanceHistogram, SingleObservationIsCappedByTheMaximum) {
    for (double value : {10.0, 0.0}) {
        PerformanceHistogram histogram;
        histogram.add(value);
        PerformanceDistribution summary = histogram.summary();
        EXPECT_EQ(summary.count, 1);
        // A percentile is its bin's upper edge, about 10.09 for the value 10 and 0.05 for zero.
        // Capping it at the maximum gives back the exact value.
        EXPECT_EQ(summary.p50MS, value);
        EXPECT_EQ(summary.p95MS, value);
        EXPECT_EQ(summary.p99MS, value);
        EXPECT_EQ(summary.meanMS, value);
        EXPECT_EQ(summary.maximumMS, value);
    }
}

TEST(PerformanceHistogram, OneToHundredMilliseconds) {
    PerformanceHistogram histogram;
    for (int value = 1; value <= 100; ++value)
        histogram.add(value);
    PerformanceDistribution summary = histogram.summary();
    EXPECT_EQ(summary.count, 100);
    // Rank 50 is the value 50, reported as its bin's upper edge, 50.168. Rank 99 falls in a bin
    // ending near 100.33, so the cap brings p99 down to 100.
    EXPECT_NEAR(*summary.p50MS, 50.168365, 1e-6);
    EXPECT_NEAR(*summary.p95MS, 96.435207, 1e-6);
    EXPECT_EQ(summary.p99MS, 100.0);
    EXPECT_DOUBLE_EQ(*summary.meanMS, 50.5);
    EXPECT_EQ(summary.maximumMS, 100.0);
    // 26 to 100 are 75 values and 51 to 100 are 50; a value equal to the threshold is not over it.
    EXPECT_EQ(summary.over25MS, 75);
    EXPECT_EQ(summary.over50MS, 50);
    EXPECT_EQ(summary.over100MS, 0);
}

TEST(PerformanceHistogram, ThresholdsAreStrict) {
    PerformanceHistogram histogram;
    for (double value : {25.0, 50.0, 100.0})
        histogram.add(value);
    EXPECT_EQ(histogram.over25(), 2);
    EXPECT_EQ(histogram.over50(), 1);
    EXPECT_EQ(histogram.over100(), 0);
    histogram.add(100.000001);
    EXPECT_EQ(histogram.over100(), 1);
}

TEST(PerformanceHistogram, PercentileReadsTheRankThBin) {
    // Nineteen fast observations and one slow one: p50 and p95 fall apart by bin.
    PerformanceHistogram histogram;
    for (int i = 0; i < 19; ++i)
        histogram.add(1.0);
    histogram.add(400.0);
    PerformanceDistribution summary = histogram.summary();
    // Ranks round up: 95% of 20 is rank 19, still a fast one, while 99% is 19.8 and becomes rank
    // 20, the slow one.
    EXPECT_NEAR(*summary.p50MS, 1.0143693, 1e-6);
    EXPECT_NEAR(*summary.p95MS, 1.0143693, 1e-6);
    EXPECT_EQ(summary.p99MS, 400.0);
}

TEST(PerformanceDistribution, JsonRoundTrip) {
    PerformanceDistribution distribution{.count = 3,
                                         .meanMS = 2.5,
                                         .p50MS = 2.04,
                                         .p95MS = 3,
                                         .p99MS = 3,
                                         .maximumMS = 3,
                                         .over25MS = 0,
                                         .over50MS = 0,
                                         .over100MS = 0};
    nlohmann::json json = nlohmann::json::parse(distribution.toJson().dump());
    EXPECT_EQ(json.size(), 9u);
    EXPECT_EQ(PerformanceDistribution::fromJson(json), distribution);
    // The threshold counters are written even for an empty histogram, so a document lacking one is
    // malformed.
    json.erase("over50MS");
    EXPECT_THROW(PerformanceDistribution::fromJson(json), link::VarnoError);
}

}  // namespace
}  // namespace morvane::diagnostics

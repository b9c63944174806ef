#pragma once

#include "diagnostics/performance_distribution.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvane::diagnostics {

// Every observation of one timing, in milliseconds, kept in 1200 logarithmic bins: exact counts,
// sums and maxima, and percentiles at most 2 % (or 0.05 ms) above the true value, in fixed memory.
// Bin 0 holds values up to 0.05 ms; bin i holds (0.05 x 1.02^(i-1), 0.05 x 1.02^i]; the last
// bin also takes everything above.
class PerformanceHistogram {
  public:
    static constexpr std::size_t binCount = 1200;
    static constexpr double firstEdge = 0.05;
    // ln 1.02, fixed so that every build bins alike.
    static constexpr double logGrowth = 0.01980262729617973;
    // One day; larger values are refused.
    static constexpr double largestValue = 86'400'000;

    // Accepts a finite value from 0 (negative zero included) to one day; ignores anything else.
    void add(double value);
    PerformanceDistribution summary() const;

    std::int64_t count() const { return count_; }
    std::int64_t over25() const { return over25_; }
    std::int64_t over50() const { return over50_; }
    std::int64_t over100() const { return over100_; }
    double sum() const { return sum_; }
    // 0 while empty.
    double maximum() const { return maximum_; }
    std::int64_t bin(std::size_t index) const { return index < binCount ? bins_[index] : 0; }

    // The bin an accepted value lands in; an edge value falls into the bin the edge closes.
    static std::size_t binIndex(double value);

  private:
    std::optional<double> percentile(double p) const;

    std::array<std::int64_t, binCount> bins_{};
    std::int64_t count_ = 0;
    std::int64_t over25_ = 0;
    std::int64_t over50_ = 0;
    std::int64_t over100_ = 0;
    double sum_ = 0;
    double maximum_ = 0;
};

}  // namespace morvane::diagnostics

#pragma once

#include "diagnostics/timing_summary.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::diagnostics {

// The raw observations of one activity-measurement timing: the first 4096 are kept for the
// percentiles, while the count, sum, maximum and over-25 count cover all of them.
class TimingSamples {
  public:
    static constexpr std::size_t storedLimit = 4096;

    // Accepts a finite value of 0 or more (negative zero included); ignores anything else.
    void add(double value);
    // Percentiles by the nearest-rank rule over the stored values.
    TimingSummary summary() const;

    std::int64_t count() const { return count_; }
    std::size_t stored() const { return values_.size(); }

  private:
    std::vector<double> values_;
    std::int64_t count_ = 0;
    std::int64_t over25_ = 0;
    double sum_ = 0;
    double maximum_ = 0;
};

}  // namespace morvane::diagnostics

/*
 * Turns a stream of timings into running totals plus a bounded store, from which summary works out
 * the percentiles on a sorted copy. Once the store is full, the median and p95 describe the
 * earliest values, while the mean, maximum and over25 still take in later ones.
 */
#include "diagnostics/timing_samples.h"

#include <algorithm>
#include <cmath>

namespace morvane::diagnostics {

void TimingSamples::add(double value) {
    if (!std::isfinite(value) || value < 0) return;
    if (value == 0) value = 0;  // negative zero counts as zero
    count_ += 1;
    sum_ += value;
    if (maximum_ <= value) maximum_ = value;
    if (value > 25) over25_ += 1;
    if (values_.size() < storedLimit) values_.push_back(value);
}

TimingSummary TimingSamples::summary() const {
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&sorted](double p) -> std::optional<double> {
        if (sorted.empty()) return std::nullopt;
        // With 10 values p95 gives ceil(9.5) - 1 = 9, the largest, and the median gives ceil(5) -
        // 1 = 4, the fifth.
        auto index = static_cast<std::int64_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
        return sorted[static_cast<std::size_t>(std::max<std::int64_t>(index, 0))];
    };
    TimingSummary summary;
    summary.count = count_;
    summary.sampled = static_cast<std::int64_t>(sorted.size());
    if (count_ >= 1) {
        summary.mean = sum_ / static_cast<double>(count_);
        summary.maximum = maximum_;
    }
    summary.median = percentile(0.5);
    summary.p95 = percentile(0.95);
    summary.over25 = over25_;
    return summary;
}

}  // namespace morvane::diagnostics

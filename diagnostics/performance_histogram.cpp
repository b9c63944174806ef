/*
 * Sorts timings into logarithmic bins and derives a summary from them. `add` updates the bins and
 * the exact totals together, and `percentile` relies on the bins adding up to `count_`.
 */
#include "diagnostics/performance_histogram.h"

#include <algorithm>
#include <cmath>

namespace morvane::diagnostics {

std::size_t PerformanceHistogram::binIndex(double value) {
    // Written as a negation so that NaN also ends here, before the logarithm.
    if (!(value > firstEdge)) return 0;
    // For 1 ms, ln 20 / ln 1.02 is about 151.3, which rounds up to bin 152.
    double index = std::ceil(std::log(value / firstEdge) / logGrowth);
    if (!(index < static_cast<double>(binCount - 1))) return binCount - 1;
    return static_cast<std::size_t>(index);
}

void PerformanceHistogram::add(double value) {
    if (!std::isfinite(value) || value < 0 || value > largestValue) return;
    if (value == 0) value = 0;  // negative zero counts as zero
    bins_[binIndex(value)] += 1;
    count_ += 1;
    sum_ += value;
    if (maximum_ <= value) maximum_ = value;
    if (value > 25) over25_ += 1;
    if (value > 50) over50_ += 1;
    if (value > 100) over100_ += 1;
}

std::optional<double> PerformanceHistogram::percentile(double p) const {
    if (count_ < 1) return std::nullopt;
    auto rank = static_cast<std::int64_t>(std::ceil(p * static_cast<double>(count_)));
    std::int64_t total = 0;
    for (std::size_t i = 0; i < binCount; ++i) {
        total += bins_[i];
        // Reports the bin's upper edge, capped by the true maximum: a single 1 ms value lies in a
        // bin that ends near 1.014, yet gives 1.
        if (total >= rank) return std::min(std::pow(1.02, static_cast<double>(i)) * firstEdge, maximum_);
    }
    return maximum_;
}

PerformanceDistribution PerformanceHistogram::summary() const {
    PerformanceDistribution distribution;
    distribution.count = count_;
    if (count_ >= 1) {
        distribution.meanMS = sum_ / static_cast<double>(count_);
        distribution.maximumMS = maximum_;
    }
    distribution.p50MS = percentile(0.5);
    distribution.p95MS = percentile(0.95);
    distribution.p99MS = percentile(0.99);
    distribution.over25MS = over25_;
    distribution.over50MS = over50_;
    distribution.over100MS = over100_;
    return distribution;
}

}  // namespace morvane::diagnostics

/*
 * Formats a timing summary as one line of milliseconds, falling back to fixed words when the
 * median, p95 or maximum is missing.
 */
#include "diagnostics/timing_summary.h"

#include "diagnostics/report_number_format.h"

namespace morvane::diagnostics {

std::string TimingSummary::text() const {
    if (!median || !p95 || !maximum) return "not enough observations";
    return "median " + ReportNumberFormat::fixed(*median, 1) + " / p95 " +
           ReportNumberFormat::fixed(*p95, 1) + " / max " + ReportNumberFormat::fixed(*maximum, 1) + " ms";
}

}  // namespace morvane::diagnostics

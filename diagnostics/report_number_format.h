#pragma once

#include <cstdint>
#include <string>

namespace morvane::diagnostics {

// Numbers for the performance texts: a full stop as decimal point and no grouping, whatever the
// user's locale, so a report reads the same on every machine.
struct ReportNumberFormat {
    // The value with the given number of decimals (0 to 6), halves rounded away from zero;
    // "nan", "inf" and "-inf" for values that are not finite.
    static std::string fixed(double value, int decimals);
    // Plain decimal.
    static std::string integer(std::int64_t value);
};

}  // namespace morvane::diagnostics

/*
 * Turns numbers into text without consulting the locale. fixed scales the value to a whole number,
 * rounds it, prints that through integer and puts the decimal point back in by position.
 */
#include "diagnostics/report_number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace morvane::diagnostics {

std::string ReportNumberFormat::fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    decimals = std::clamp(decimals, 0, 6);
    // A small negative value loses its sign here: -0.04 with one decimal scales to -0.4, rounds to
    // zero and prints as "0.0".
    double scaled = std::round(value * std::pow(10.0, decimals));
    // The limit lies below the int64 maximum of about 9.22e18, so the cast and the negation
    // further down cannot overflow.
    if (!(std::fabs(scaled) < 9.0e18)) {
        // So large that no fraction is left to round.
        std::array<char, 400> buffer{};
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
        return std::string(buffer.data(), result.ptr);
    }
    auto whole = static_cast<std::int64_t>(scaled);
    std::string digits = integer(whole < 0 ? -whole : whole);
    if (decimals > 0) {
        // Pads so that a digit stands before the point: 0.05 with two decimals gives "5", then
        // "005", then "0.05".
        if (digits.size() <= static_cast<std::size_t>(decimals)) {
            digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
    }
    return whole < 0 ? "-" + digits : digits;
}

std::string ReportNumberFormat::integer(std::int64_t value) {
    std::array<char, 24> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace morvane::diagnostics

/*
 * Checks and converts the values that pass between the performance types and JSON. A required
 * reader finds its member in the parent object and hands it to a value checker; a failure in
 * either step ends in malformed, which throws with the key's name. The map readers share one
 * template that applies the same checkers to each entry. Dates and the export text have their own
 * routines, and no state is kept between calls.
 */
#include "diagnostics/performance_json.h"

#include "link/varno_error.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace morvane::diagnostics {

namespace {

using Json = nlohmann::json;
using link::VarnoError;

[[noreturn]] void malformed(std::string_view key) {
    throw VarnoError("The performance document has no valid \"" + std::string(key) + "\" member.");
}

// The library stores a parsed non-negative integer as unsigned, and is_number_integer is true for
// signed and unsigned alike, hence the two steps. 9223372036854775807 passes; one more is refused,
// because int64_t cannot hold it. A float such as 1.0 does not count as an integer.
bool isInteger(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return true;
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// The checker gets the key of the whole map, so an error in one entry names the map and not the
// entry.
template <typename Value, typename Read>
std::map<std::string, Value> readMap(const Json& object, std::string_view key, Read read) {
    const Json& map = PerformanceJson::member(object, key);
    if (!map.is_object()) malformed(key);
    std::map<std::string, Value> result;
    for (const auto& [name, value] : map.items())
        result.emplace(name, read(value, key));
    return result;
}

double numberValue(const Json& value, std::string_view key) {
    // Integers count as numbers too, so 60 reads as 60.0.
    if (!value.is_number()) malformed(key);
    return value.get<double>();
}

std::int64_t integerValue(const Json& value, std::string_view key) {
    if (!isInteger(value)) malformed(key);
    return value.get<std::int64_t>();
}

std::string stringValue(const Json& value, std::string_view key) {
    if (!value.is_string()) malformed(key);
    return value.get<std::string>();
}

// Reads exactly `width` decimal digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t position, std::size_t width) {
    if (position + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = position; i < position + width; ++i) {
        // Signs and spaces are refused here, so "+9" fails while "09" gives 0 * 10 + 9 = 9.
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

Json PerformanceJson::number(double value) {
    if (!std::isfinite(value)) throw VarnoError("A performance value is not a finite number.");
    return Json(value);
}

// The result refers into `object`, so it is valid only while that object lives and keeps the
// member.
const Json& PerformanceJson::member(const Json& object, std::string_view key) {
    if (!object.is_object()) malformed(key);
    auto found = object.find(key);
    if (found == object.end()) malformed(key);
    return *found;
}

std::int64_t PerformanceJson::readInteger(const Json& object, std::string_view key) {
    return integerValue(member(object, key), key);
}

double PerformanceJson::readNumber(const Json& object, std::string_view key) {
    return numberValue(member(object, key), key);
}

std::optional<double> PerformanceJson::readOptionalNumber(const Json& object, std::string_view key) {
    if (!object.is_object()) malformed(key);
    auto found = object.find(key);
    // Only a missing or null member is absent; a string, for example, still throws in numberValue.
    if (found == object.end() || found->is_null()) return std::nullopt;
    return numberValue(*found, key);
}

std::string PerformanceJson::readString(const Json& object, std::string_view key) {
    return stringValue(member(object, key), key);
}

std::map<std::string, std::string> PerformanceJson::readStringMap(const Json& object, std::string_view key) {
    return readMap<std::string>(object, key, stringValue);
}

std::map<std::string, std::int64_t> PerformanceJson::readIntegerMap(const Json& object,
                                                                    std::string_view key) {
    return readMap<std::int64_t>(object, key, integerValue);
}

std::map<std::string, double> PerformanceJson::readNumberMap(const Json& object, std::string_view key) {
    return readMap<double>(object, key, numberValue);
}

std::string PerformanceJson::isoDate(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // Rounding down rather than towards zero matters before 1970: half a second before the epoch
    // becomes 23:59:59 of the day before, and the time of day below stays non-negative.
    auto seconds = floor<std::chrono::seconds>(date);
    auto day = floor<days>(seconds);
    year_month_day calendar{day};
    hh_mm_ss time{seconds - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(calendar.year()),
                  static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<std::chrono::system_clock::time_point> PerformanceJson::parseIsoDate(std::string_view text) {
    using namespace std::chrono;
    // The length test comes first because it makes the fixed indexes valid: 19 characters of date
    // and time plus at least one of zone.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    int offsetMinutes = 0;
    std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto offsetHour = digits(zone, 1, 2), offsetMinute = digits(zone, 4, 2);
        if (!offsetHour || !offsetMinute || *offsetHour > 23 || *offsetMinute > 59) return std::nullopt;
        // "+05:30" gives 330 and "-05:30" gives -330.
        offsetMinutes = (*offsetHour * 60 + *offsetMinute) * (zone[0] == '-' ? -1 : 1);
    } else {
        // Fractions of a second end here as well: "09.5Z" leaves ".5Z" as the zone.
        return std::nullopt;
    }

    year_month_day calendar{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
    // The digits alone would let through month 13 or 30 February.
    if (!calendar.ok()) return std::nullopt;
    sys_seconds local = sys_days(calendar) + hours(*hour) + minutes(*minute) + seconds(*second);
    // Local time runs ahead of UTC by the offset, so it is subtracted: 14:05:09+02:00 is
    // 12:05:09Z.
    sys_seconds utc = local - minutes(offsetMinutes);
    // The system clock counts nanoseconds; keep to the span it can hold.
    constexpr std::int64_t limit = std::numeric_limits<system_clock::rep>::max() / 1'000'000'000 - 1;
    // This must come before the cast, whose multiplication would overflow. With a 64-bit count the
    // limit is 9223372035 seconds, so a date in the year 9999 is refused.
    if (utc.time_since_epoch().count() > limit || utc.time_since_epoch().count() < -limit)
        return std::nullopt;
    return time_point_cast<system_clock::duration>(utc);
}

std::string PerformanceJson::exportText(const Json& document) {
    // The library's default object type keeps its keys sorted, and dump leaves slashes as they
    // are. The loop turns "a/b" into "a\/b", which a JSON parser reads back as the same string.
    std::string text = document.dump(2);
    // A slash occurs only inside strings, so every one of them is a character of a text.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace morvane::diagnostics

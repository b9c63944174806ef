#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::diagnostics {

// The shared rules of the performance documents: finite numbers only, strict member types when
// reading, dates as ISO 8601 in UTC to whole seconds, and the export's text form.
struct PerformanceJson {
    // A JSON number; throws VarnoError for a value that is not finite, which JSON cannot carry.
    static nlohmann::json number(double value);

    // Readers of one member of an object; each throws VarnoError naming the key when the member
    // is missing or has the wrong type. An optional member may be absent or null.
    static const nlohmann::json& member(const nlohmann::json& object, std::string_view key);
    static std::int64_t readInteger(const nlohmann::json& object, std::string_view key);
    static double readNumber(const nlohmann::json& object, std::string_view key);
    static std::optional<double> readOptionalNumber(const nlohmann::json& object, std::string_view key);
    static std::string readString(const nlohmann::json& object, std::string_view key);
    static std::map<std::string, std::string> readStringMap(const nlohmann::json& object,
                                                            std::string_view key);
    static std::map<std::string, std::int64_t> readIntegerMap(const nlohmann::json& object,
                                                              std::string_view key);
    static std::map<std::string, double> readNumberMap(const nlohmann::json& object, std::string_view key);

    // "2025-03-01T14:05:09Z": the date cut to whole seconds.
    static std::string isoDate(std::chrono::system_clock::time_point date);
    // Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM" / "-HH:MM"; nothing for
    // any other text or a date the clock cannot hold.
    static std::optional<std::chrono::system_clock::time_point> parseIsoDate(std::string_view text);

    // Indented, keys sorted at every level, UTF-8, and every "/" written as "\/" as the export
    // has always been written. Invalid UTF-8 fails with the JSON library's own error.
    static std::string exportText(const nlohmann::json& document);
};

}  // namespace morvane::diagnostics

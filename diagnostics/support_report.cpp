/*
 * Turns a filled-in report record into JSON text and builds the name of the file it goes into.
 * fileName reuses createdAt, whose form internetTime produces, and takes the suffix from its
 * caller. Nothing here touches the disk, and encoding and naming leave the record unchanged.
 */
#include "diagnostics/support_report.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <random>

namespace morvane::diagnostics {

std::string SupportReport::encode() const {
    // Starting from an explicit array makes a report without commands carry [] rather than null.
    nlohmann::json commandList = nlohmann::json::array();
    for (const auto& command : commands) {
        commandList.push_back(
            {{"command", command.command}, {"exitStatus", command.exitStatus}, {"output", command.output}});
    }
    // nlohmann::json keeps object keys in a sorted map.
    nlohmann::json record = {
        {"application", application},
        {"commands", commandList},
        {"createdAt", createdAt},
        {"displays", displays},
        {"graphics", graphics},
        {"privacy", privacy},
        {"role", role},
        {"schemaVersion", schemaVersion},
        {"version", version},
    };
    // A caller's text that is not valid UTF-8 is written with U+FFFD rather than failing the report.
    return record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SupportReport::fileName(std::string_view suffix) const {
    std::string cleanRole = role;
    for (char& c : cleanRole) {
        // Through a signed char, UTF-8 bytes from 0x80 up would be negative, pass the < 0x20 test
        // and turn accented letters into underscores.
        auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) c = '_';
    }
    std::string time = createdAt;
    for (char& c : time) {
        if (c == ':') c = '-';
    }
    return "Morvane-" + cleanRole + "-" + time + "-" + std::string(suffix) + ".json";
}

std::string SupportReport::internetTime(std::chrono::system_clock::time_point time) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::string SupportReport::randomSuffix() {
    std::random_device source;
    std::uint32_t value = source();
    char text[9];
    // Zero padding keeps the length at eight, so 0x1F becomes 0000001F, and the ninth char holds
    // the terminator.
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace morvane::diagnostics

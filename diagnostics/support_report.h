#pragma once

#include "diagnostics/diagnostic_command.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::diagnostics {

// The record that becomes the support report's file.
struct SupportReport {
    int schemaVersion = 1;
    std::string createdAt;  // ISO 8601, UTC, whole seconds, "Z"
    std::string version;
    std::string role;
    std::string graphics;
    std::string displays;
    std::string application;  // the caller's details, redacted
    std::vector<DiagnosticCommand> commands;
    std::string privacy{privacyStatement};

    static constexpr std::string_view privacyStatement =
        "Local report only. Contains hardware model, OS, GPU/display and interface details, including "
        "link-local cable addresses. MAC addresses, non-cable IPv4 addresses and IPv6 interface lines are "
        "omitted. No screenshots, keystrokes, account email, serial numbers or keys are collected. Nothing "
        "is "
        "uploaded.";

    // Pretty-printed JSON with its keys sorted; every text valid UTF-8.
    std::string encode() const;

    // "Morvane-<role>-<createdAt with '-' for ':'>-<suffix>.json". The role is cleaned first: a
    // character that could lead the name out of the report folder ('/', NUL) or that no file name
    // should hold (other control characters) becomes '_'.
    std::string fileName(std::string_view suffix) const;

    // The time as "2026-03-01T09:15:00Z".
    static std::string internetTime(std::chrono::system_clock::time_point time);
    // Eight upper-case hexadecimal digits from the system's random source: the start of a random
    // UUID's text, so two reports in the same second still get different files.
    static std::string randomSuffix();
};

}  // namespace morvane::diagnostics

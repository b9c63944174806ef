#pragma once

#include "platform/process/command_runner.h"
#include "platform/process/fixed_command.h"

#include <cstdint>
#include <string>

namespace morvane::diagnostics {

// One system command's result in the support report.
struct DiagnosticCommand {
    std::string command;      // the program's path and its arguments, joined by single blanks
    std::int32_t exitStatus;  // the exit code or the ending signal's number; -1 when it did not start
    std::string output;       // standard output and error together, capped and redacted

    static constexpr std::string_view limitMarker = "[Output limited to 64 KiB]";

    // Runs the command on the calling thread and waits for it. The output is decoded as UTF-8 (a
    // broken or cut sequence becomes U+FFFD) and redacted; a cut output then ends with a line break
    // and the limit marker. A command that cannot be started gives -1 and the reason, unredacted.
    static DiagnosticCommand run(const platform::process::FixedCommand& command,
                                 const platform::process::CommandLimits& limits = {});

    friend bool operator==(const DiagnosticCommand&, const DiagnosticCommand&) = default;
};

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

}  // namespace morvane::diagnostics

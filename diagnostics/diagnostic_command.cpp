/*
 * Runs one system command and turns the raw bytes it printed into text for the support report. The
 * bytes become well-formed UTF-8 first, then go through redaction, and the limit marker is
 * appended last so that no redaction pattern ever sees it.
 */
#include "diagnostics/diagnostic_command.h"

#include "diagnostics/diagnostic_privacy.h"

#include <unicode/unistr.h>

#include <exception>

namespace morvane::diagnostics {

std::string repairedUtf8(std::string_view bytes) {
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(text);
    return text;
}

DiagnosticCommand DiagnosticCommand::run(const platform::process::FixedCommand& command,
                                         const platform::process::CommandLimits& limits) {
    // The status starts at -1 and is overwritten only after the runner has returned, so the early
    // return for an exception still carries it.
    DiagnosticCommand result{command.text(), -1, {}};
    platform::process::CommandOutput output;
    try {
        output = platform::process::CommandRunner::run(command, limits);
    } catch (const std::exception& error) {
        result.output = error.what();
        return result;
    }
    result.exitStatus = output.exitStatus;
    result.output = DiagnosticPrivacy::redact(repairedUtf8(output.bytes));
    if (output.truncated) {
        result.output += '\n';
        result.output += limitMarker;
    }
    return result;
}

}  // namespace morvane::diagnostics

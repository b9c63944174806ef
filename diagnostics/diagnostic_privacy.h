#pragma once

#include <string>
#include <string_view>

namespace morvane::diagnostics {

// Strips from free text what a support report must not carry: every line that mentions an IPv6
// address ("inet6 "), the user's home folder (it becomes "~"), hardware (MAC) addresses, and IPv4
// addresses other than the cable's link-local ones (169.254.) and loopback (127.).
struct DiagnosticPrivacy {
    DiagnosticPrivacy() = delete;

    // Asks the system for the current user's home folder on every call. Safe on any thread.
    static std::string redact(std::string_view text);
    // The same with the home folder given (a trailing slash is ignored). A home folder of "/" (or
    // none) is not replaced: it would turn every slash of the text into "~".
    static std::string redact(std::string_view text, std::string_view homeFolder);

    static constexpr std::string_view hardwarePattern = "(?i)\\b(?:[0-9a-f]{2}:){5}[0-9a-f]{2}\\b";
    static constexpr std::string_view networkPattern = "\\b(?:[0-9]{1,3}\\.){3}[0-9]{1,3}\\b";
    static constexpr std::string_view hardwareReplacement = "[hardware address omitted]";
    static constexpr std::string_view networkReplacement = "[network address omitted]";
};

}  // namespace morvane::diagnostics

#pragma once

#include <string>
#include <string_view>

namespace morvane::diagnostics {

// Strips from free text what a support report must not carry: every line that mentions an IPv6
// address ("inet6 "), the user's home folder (it becomes "~"), every other IPv6 address outside
// fe80::/10 (loopback and unspecified stay), hardware addresses (six or more groups of one or two
// hexadecimal digits: "ip" writes bridge ids as "8000.2:0:0:0:b:7"), IPv4 addresses other than the
// cable's link-local ones (169.254.) and loopback (127.), the values of "portid" and "switchid"
// (some drivers derive them from the hardware address or a serial number) and interface aliases,
// which are free text.
struct DiagnosticPrivacy {
    DiagnosticPrivacy() = delete;

    // Asks the system for the current user's home folder on every call. Safe on any thread.
    static std::string redact(std::string_view text);
    // The same with the home folder given (a trailing slash is ignored). A home folder of "/" (or
    // none) is not replaced: it would turn every slash of the text into "~".
    static std::string redact(std::string_view text, std::string_view homeFolder);

    static constexpr std::string_view hardwarePattern = "(?i)\\b(?:[0-9a-f]{1,2}:){5,}[0-9a-f]{1,2}\\b";
    static constexpr std::string_view networkPattern = "\\b(?:[0-9]{1,3}\\.){3}[0-9]{1,3}\\b";
    static constexpr std::string_view hardwareReplacement = "[hardware address omitted]";
    static constexpr std::string_view networkReplacement = "[network address omitted]";
    static constexpr std::string_view identifierPattern = "\\b(portid|switchid) [^\\s]+";
    static constexpr std::string_view identifierReplacement = "$1 [identifier omitted]";
    static constexpr std::string_view aliasPattern = "(?m)^([ \\t]*alias )[^\\n]*";
    static constexpr std::string_view aliasReplacement = "$1[alias omitted]";
};

}  // namespace morvane::diagnostics

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::app {

// The system's name as os-release gives it. The first of the files that opens is the only one read:
// /etc/os-release overrides the vendor's copy under /usr/lib, even where it leaves a field out.
struct OsRelease {
    static std::vector<std::string> standardFiles();

    // PRETTY_NAME from the first readable file, or "Linux", the name os-release itself falls back on.
    static std::string prettyName(const std::vector<std::string>& files = standardFiles());

    // The last PRETTY_NAME assignment of os-release text, unquoted as a shell would, or "" without one.
    static std::string prettyNameIn(std::string_view text);

    // One assignment's value: "…" with backslash escapes, '…' as it stands, or a bare word.
    static std::string unquote(std::string_view value);
};

}  // namespace morvane::app

#pragma once

#include <string>
#include <vector>

namespace morvane::platform::process {

// A command whose program and arguments are fixed by the caller: the program is an absolute path
// and nothing passes through a shell, so no text can change what runs.
struct FixedCommand {
    std::string executable;
    std::vector<std::string> arguments;

    // The path followed by the arguments, joined by single blanks.
    std::string text() const;
};

}  // namespace morvane::platform::process

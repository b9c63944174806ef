#pragma once

#include "platform/process/fixed_command.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace morvane::platform::process {

// Bounds of one run. The defaults are the support report's: a command gets 3 s, then a request to
// terminate, then 1 s more before it is killed.
struct CommandLimits {
    std::size_t outputCap = 65'536;  // bytes retained; the rest is read and dropped
    std::size_t chunkSize = 4'096;   // bytes per read
    std::chrono::milliseconds terminateAfter{3'000};
    std::chrono::milliseconds killAfter{1'000};
    // How long the pipe is still read once the child has ended (or once it has been killed): a
    // descendant that inherited the pipe and keeps it open must not hold the caller up.
    std::chrono::milliseconds drainAfterExit{500};
};

struct CommandOutput {
    // The child's exit code, or the number of the signal that ended it; -1 when it could not be
    // waited for.
    int exitStatus = -1;
    // The first `outputCap` bytes of what the child wrote to its standard output and error.
    std::string bytes;
    // More than `outputCap` bytes arrived.
    bool truncated = false;
    // The pipe reached its end; false when reading stopped at the deadline instead.
    bool complete = true;
};

// Runs fixed commands: posix_spawn without a shell, standard input from /dev/null, one pipe for
// standard output and error, the child in its own process group and watched through a pidfd, so
// the terminate and kill steps can never reach a process that merely reuses its id.
class CommandRunner {
  public:
    // Runs the command to its end on the calling thread. Throws ProcessError when the command cannot
    // be started (the text names the program and the system's reason).
    static CommandOutput run(const FixedCommand& command, const CommandLimits& limits = {});
};

}  // namespace morvane::platform::process

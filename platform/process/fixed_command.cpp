/*
 * Joins a command into one readable line without quoting, so blanks inside an argument look like
 * separators.
 */
#include "platform/process/fixed_command.h"

namespace morvane::platform::process {

std::string FixedCommand::text() const {
    std::string joined = executable;
    for (const auto& argument : arguments) {
        joined += ' ';
        joined += argument;
    }
    return joined;
}

}  // namespace morvane::platform::process

#include "platform/process/process_error.h"

#include <cerrno>
#include <cstring>

namespace morvane::platform::process {

std::string errorText(int number) {
    // strerrordesc_np is thread-safe and never localised, so reports read the same everywhere.
    const char* text = strerrordesc_np(number);
    return text != nullptr ? text : "Unknown error " + std::to_string(number);
}

long check(long result, const std::string& what) {
    if (result < 0) throw ProcessError(what + ": " + errorText(errno) + ".");
    return result;
}

}  // namespace morvane::platform::process

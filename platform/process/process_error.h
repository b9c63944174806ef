#pragma once

#include <stdexcept>
#include <string>

namespace morvane::platform::process {

// A failure of the operating system's process calls, carrying the call's own error text.
class ProcessError : public std::runtime_error {
  public:
    explicit ProcessError(const std::string& message) : std::runtime_error(message) {}
};

// The system's description of an error number ("No such file or directory").
std::string errorText(int number);

// The one wrapper of the process calls: a negative result throws a ProcessError made of `what`
// and the text of errno; anything else is returned unchanged.
long check(long result, const std::string& what);

}  // namespace morvane::platform::process

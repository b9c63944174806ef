#pragma once

namespace morvane::platform::net {

// The one wrapper around the C library's system calls in this folder: a negative result becomes a
// std::system_error with errno and the operation's name; anything else is returned unchanged.
long check(long result, const char* operation);

}  // namespace morvane::platform::net

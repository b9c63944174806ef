/*
 * Throws when a call failed, reading errno first, so nothing may run between call and check.
 */
#include "platform/net/check.h"

#include <cerrno>
#include <system_error>

namespace morvane::platform::net {

long check(long result, const char* operation) {
    if (result < 0) throw std::system_error(errno, std::generic_category(), operation);
    return result;
}

}  // namespace morvane::platform::net

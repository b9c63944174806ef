/*
 * Decides from sysfs entries alone whether a network interface is Wi-Fi.
 */
#include "platform/net/wireless_interface.h"

#include <sys/stat.h>

namespace morvane::platform::net {

namespace {

bool exists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

bool isWirelessInterface(std::string_view name, const std::string& sysfsNetFolder) {
    // The explicit length 2 keeps the NUL in the searched set; a name holding one would be cut
    // short in stat's C string.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != name.npos) {
        return false;
    }
    std::string folder = sysfsNetFolder + "/" + std::string(name);
    return exists(folder + "/wireless") || exists(folder + "/phy80211");
}

}  // namespace morvane::platform::net

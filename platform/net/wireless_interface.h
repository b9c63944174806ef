#pragma once

#include <string>
#include <string_view>

namespace morvane::platform::net {

// True when the kernel presents the named interface as Wi-Fi: its sysfs folder has a "wireless"
// entry or a "phy80211" link. A name that could leave the folder ("", ".", "..", or one with a "/")
// is never Wi-Fi.
bool isWirelessInterface(std::string_view name, const std::string& sysfsNetFolder = "/sys/class/net");

}  // namespace morvane::platform::net

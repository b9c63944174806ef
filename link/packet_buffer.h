#pragma once

#include "link/cable_connection.h"

#include <cstddef>

namespace morvane::link {

// A zeroed buffer of `size` bytes for one session packet. Large buffers are backed by huge pages
// where the system allows it: a fresh buffer of tens of megabytes otherwise costs more in page
// faults than sealing or reading its bytes does.
CableData packetBuffer(std::size_t size);

}  // namespace morvane::link

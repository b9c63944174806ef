#pragma once

#include "link/cable_address.h"

#include <cstdint>

namespace morvane::link {

// The datagram socket of the cursor channel: bound to the link's interface and its own address on
// a port the system chooses, non-blocking, with a hop limit of 1. Closed when released.
class CursorSocket {
  public:
    // Throws VarnoError "Could not open the cable cursor channel.".
    explicit CursorSocket(const WiredAddress& link);
    ~CursorSocket();
    CursorSocket(const CursorSocket&) = delete;
    CursorSocket& operator=(const CursorSocket&) = delete;

    std::int32_t fd() const { return fd_; }

  private:
    std::int32_t fd_;
};

}  // namespace morvane::link

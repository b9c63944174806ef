#pragma once

#include <cstdint>

namespace morvane::link {

// Owns one datagram descriptor and closes it when the last holder lets go.
class DiscoveryHandle {
  public:
    explicit DiscoveryHandle(std::int32_t fd) : fd_(fd) {}
    ~DiscoveryHandle();
    DiscoveryHandle(const DiscoveryHandle&) = delete;
    DiscoveryHandle& operator=(const DiscoveryHandle&) = delete;

    std::int32_t fd() const { return fd_; }

  private:
    std::int32_t fd_;
};

}  // namespace morvane::link

#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

namespace morvane::app {

// The address of a Unix socket file at any path. A path longer than sun_path holds (a deep home
// folder) is reached through the kernel's name of an open descriptor of its folder,
// "/proc/self/fd/N/NAME", which binds and connects alike. Keep the address while it is in use.
class UnixSocketAddress {
  public:
    // Throws std::system_error when a long path's folder cannot be opened.
    explicit UnixSocketAddress(const std::filesystem::path& path);
    ~UnixSocketAddress();
    UnixSocketAddress(const UnixSocketAddress&) = delete;
    UnixSocketAddress& operator=(const UnixSocketAddress&) = delete;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

  private:
    sockaddr_un address_{};
    int folder_ = -1;
};

}  // namespace morvane::app

#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace morvane::link {

// One discovery socket on one link as the browser holds it, so that tests can put a fake in its
// place. Endpoints are compared by identity. Every operation runs on the owner's queue.
class DiscoveryEndpoint {
  public:
    // The datagram, the sender's numeric address and the sender's port.
    using DatagramHandler = std::function<void(std::span<const std::uint8_t> datagram,
                                               const std::string& address, std::uint16_t port)>;
    using ErrorHandler = std::function<void(const std::string& text)>;

    virtual ~DiscoveryEndpoint() = default;

    virtual const DatagramHandler& onDatagram() const = 0;
    virtual void setOnDatagram(DatagramHandler handler) = 0;
    virtual const ErrorHandler& onError() const = 0;
    virtual void setOnError(ErrorHandler handler) = 0;
    virtual bool isClosed() const = 0;
    // Sends one datagram to a numeric address and port on the link; throws VarnoError. Does
    // nothing once closed.
    virtual void send(std::span<const std::uint8_t> datagram, const std::string& address,
                      std::uint16_t port) = 0;
    // Closes for good; runs once.
    virtual void cancel() = 0;
};

}  // namespace morvane::link

#pragma once

#include "link/cable_address.h"
#include "link/discovery_endpoint.h"
#include "link/discovery_handle.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/read_source.h"

#include <memory>

namespace morvane::link {

// The discovery datagram socket of one link, on its owner's serial queue.
//
// Server mode (the Viewer): a socket on the wildcard address and the port, bound to the link's
// interface (so it also hears IPv4 broadcasts) and a member of ff02::114 on IPv6, shared with the
// other links' sockets through the reuse options; answers leave through a second socket bound to
// the link's own address on an ephemeral port. Client mode (the sending side): one socket on the
// link's own address and an ephemeral port does both.
//
// Every datagram must have arrived on the link's interface; others, and datagrams over 64 bytes,
// are dropped. Another receive error closes the socket and then reports through onError. Closed is
// final: no callback after it, sends are ignored, and isClosed tells the owner to replace it.
class CableDiscoverySocket final : public DiscoveryEndpoint,
                                   public std::enable_shared_from_this<CableDiscoverySocket> {
  public:
    static constexpr int passesPerWake = 32;
    static constexpr std::size_t receiveCapacity = 64;
    static constexpr std::size_t addressCapacity = 46;

    // Must be called on the queue. Throws VarnoError "Cable discovery on <interface>: <text>" when
    // the listening socket cannot be made, and "Cable discovery reply: <text>" when the reply
    // socket of server mode cannot be made. The port is used only in server mode.
    static std::shared_ptr<CableDiscoverySocket> create(const WiredAddress& link, bool server,
                                                        std::shared_ptr<platform::dispatch::Queue> queue,
                                                        std::uint16_t port);
    ~CableDiscoverySocket() override;

    const DatagramHandler& onDatagram() const override { return onDatagram_; }
    void setOnDatagram(DatagramHandler handler) override { onDatagram_ = std::move(handler); }
    const ErrorHandler& onError() const override { return onError_; }
    void setOnError(ErrorHandler handler) override { onError_ = std::move(handler); }
    bool isClosed() const override { return closed_; }

    // Must be called on the queue. Throws VarnoError "Cable discovery: <text>" when sending fails,
    // including an empty or over-long datagram and a destination of the other family.
    void send(std::span<const std::uint8_t> datagram, const std::string& address,
              std::uint16_t port) override;
    // Must be called on the queue.
    void cancel() override;

  private:
    CableDiscoverySocket(std::shared_ptr<platform::dispatch::Queue> queue,
                         std::shared_ptr<DiscoveryHandle> input, std::shared_ptr<DiscoveryHandle> output,
                         std::uint32_t index);
    void receive();

    DatagramHandler onDatagram_;
    ErrorHandler onError_;
    bool closed_ = false;
    std::shared_ptr<platform::dispatch::Queue> queue_;
    std::shared_ptr<DiscoveryHandle> input_;
    std::shared_ptr<DiscoveryHandle> output_;
    std::uint32_t index_;
    std::shared_ptr<platform::dispatch::ReadSource> source_;
};

}  // namespace morvane::link

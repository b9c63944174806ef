#include "link/cursor_receiver.h"

#include "link/bind_weak.h"
#include "link/native/qk_socket.h"
#include "link/varno_error.h"

#include <net/if.h>

#include <cerrno>

namespace morvane::link {

std::shared_ptr<CursorReceiver> CursorReceiver::create(const WiredAddress& link, std::string address,
                                                       std::span<const std::uint8_t> key, Receive receive) {
    auto queue = platform::dispatch::SerialQueue::create(
        "morvane.cursor.receive", platform::dispatch::QualityOfService::userInteractive);
    auto socket = std::make_shared<CursorSocket>(link);
    const std::uint32_t index = if_nametoindex(link.interface.c_str());
    auto receiver = std::shared_ptr<CursorReceiver>(
        new CursorReceiver(queue, socket, key, std::move(address), index, std::move(receive)));
    const std::int32_t port = native::qk_socket_local_port(socket->fd());
    if (port <= 0) throw VarnoError("Could not bind the cursor receiver.");
    receiver->port_ = static_cast<std::uint16_t>(port);

    auto source = platform::dispatch::ReadSource::create(socket->fd(), queue);
    source->setEventHandler(bindWeak(receiver->weak_from_this(), &CursorReceiver::wake));
    // The descriptor is closed only once the source has finished cancelling.
    source->setCancelHandler([socket] {});
    receiver->source_ = source;
    source->resume();
    return receiver;
}

CursorReceiver::CursorReceiver(std::shared_ptr<platform::dispatch::SerialQueue> queue,
                               std::shared_ptr<CursorSocket> socket, std::span<const std::uint8_t> key,
                               std::string address, std::uint32_t index, Receive receive)
    : queue_(std::move(queue)),
      socket_(std::move(socket)),
      cipher_(key),
      address_(std::move(address)),
      index_(index),
      receive_(std::move(receive)) {}

CursorReceiver::~CursorReceiver() {
    if (source_) source_->cancel();
}

void CursorReceiver::wake() {
    if (stopped_) return;
    std::optional<CursorPosition> newest;
    for (int pass = 0; pass < datagramsPerWake; ++pass) {
        std::uint8_t buffer[64];
        char source[46] = {};
        std::uint16_t sourcePort = 0;
        const ssize_t count = native::qk_discovery_receive(socket_->fd(), index_, buffer, sizeof buffer,
                                                           source, sizeof source, &sourcePort);
        if (count == -EMSGSIZE || count == -EACCES) continue;
        if (count < 0) break;
        // Only the Host's address counts; its port plays no part.
        if (address_ != source) continue;
        if (auto position =
                cipher_.open(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(count)))) {
            newest = position;
        }
    }
    if (!newest) return;
    auto receive = receive_;
    if (receive) receive(*newest);
}

void CursorReceiver::stop() {
    // Weakly: a receiver released right after stop() is stopped by its destructor, and the last
    // reference never goes away on the receiver's own queue, which would leave that queue's thread
    // to finish on its own after its owner has gone.
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->stopped_ = true;
        if (self->source_) self->source_->cancel();
        self->source_.reset();
    });
}

}  // namespace morvane::link

/*
 * Carries pointer positions from the reporting thread to the socket. update() puts a position in
 * mailbox_ and queues a job only when the mailbox accepts the offer as needing one; sendNewest()
 * takes what is waiting when it runs, then seals and sends it. After construction, cipher_ and
 * stopped_ are touched only on the queue, which is why they need no lock.
 */
#include "link/cursor_sender.h"

#include "link/bind_weak.h"
#include "link/native/qk_socket.h"
#include "link/varno_error.h"

namespace morvane::link {

std::shared_ptr<CursorSender> CursorSender::create(const WiredAddress& link, std::string address,
                                                   std::uint16_t port, std::span<const std::uint8_t> key) {
    auto queue = platform::dispatch::SerialQueue::create(
        "morvane.cursor.send", platform::dispatch::QualityOfService::userInteractive);
    if (port == 0) throw VarnoError("Invalid cursor port.");
    auto socket = std::make_shared<CursorSocket>(link);
    auto sender =
        std::shared_ptr<CursorSender>(new CursorSender(queue, socket, key, std::move(address), port));
    // The mailbox must be activated with the same key, true, that update() and sendNewest() pass
    // to it.
    sender->mailbox_.activate(true);
    return sender;
}

CursorSender::CursorSender(std::shared_ptr<platform::dispatch::SerialQueue> queue,
                           std::shared_ptr<CursorSocket> socket, std::span<const std::uint8_t> key,
                           std::string address, std::uint16_t port)
    : queue_(std::move(queue)),
      socket_(std::move(socket)),
      cipher_(key),
      address_(std::move(address)),
      port_(port) {}

void CursorSender::update(const CursorPosition& position) {
    if (!mailbox_.offer(position, true)) return;
    queue_->async(bindWeak(weak_from_this(), &CursorSender::sendNewest));
}

void CursorSender::sendNewest() {
    if (stopped_) return;
    auto position = mailbox_.take(true);
    if (!position) return;
    std::array<std::uint8_t, CursorCipher::datagramSize> datagram;
    try {
        datagram = cipher_.seal(*position);
    } catch (const std::exception&) {
        return;
    }
    native::qk_discovery_send(socket_->fd(), address_.c_str(), port_, datagram.data(), datagram.size());
}

void CursorSender::stop() {
    mailbox_.activate(std::nullopt);
    // The strong capture keeps the sender alive until the flag is set. The queue is serial, so a
    // send that is already running finishes first.
    queue_->async([self = shared_from_this()] { self->stopped_ = true; });
}

}  // namespace morvane::link

#pragma once

#include "link/cable_address.h"
#include "link/cursor_cipher.h"
#include "link/cursor_position.h"
#include "link/cursor_socket.h"
#include "link/latest_value_mailbox.h"
#include "platform/dispatch/serial_queue.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace morvane::link {

// The sending side's end of the cursor channel: pointer updates from any thread are coalesced in a
// mailbox, and its queue ("morvane.cursor.send") seals and sends only the newest, so at most one
// send job waits at any time. Seal and send failures are dropped: a lost position is replaced by
// the next one.
class CursorSender : public std::enable_shared_from_this<CursorSender> {
  public:
    // Throws VarnoError "Invalid cursor port." for port 0, "Could not open the cable cursor
    // channel." or "Invalid cursor key.".
    static std::shared_ptr<CursorSender> create(const WiredAddress& link, std::string address,
                                                std::uint16_t port, std::span<const std::uint8_t> key);

    // Any thread; never blocks.
    void update(const CursorPosition& position);
    // Any thread: drops a waiting position at once; no datagram is sent afterwards.
    void stop();

  private:
    CursorSender(std::shared_ptr<platform::dispatch::SerialQueue> queue, std::shared_ptr<CursorSocket> socket,
                 std::span<const std::uint8_t> key, std::string address, std::uint16_t port);
    void sendNewest();

    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    std::shared_ptr<CursorSocket> socket_;
    CursorCipher cipher_;
    std::string address_;
    std::uint16_t port_;
    LatestValueMailbox<bool, CursorPosition> mailbox_;
    bool stopped_ = false;
};

}  // namespace morvane::link

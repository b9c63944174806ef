#pragma once

#include "link/cable_address.h"
#include "link/cursor_cipher.h"
#include "link/cursor_position.h"
#include "link/cursor_socket.h"
#include "platform/dispatch/read_source.h"
#include "platform/dispatch/serial_queue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace morvane::link {

// The Viewer's end of the cursor channel: reads the Host's sealed positions on its own serial queue
// ("morvane.cursor.receive") and hands the newest authentic position of each wake to its callback,
// on that queue. Datagrams from any address but the Host's, from another interface, of another size
// or that the cipher refuses are skipped without a word. Nothing is delivered once stop() has run.
class CursorReceiver : public std::enable_shared_from_this<CursorReceiver> {
  public:
    using Receive = std::function<void(const CursorPosition& position)>;
    static constexpr int datagramsPerWake = 32;

    // Already reading when it returns. Throws VarnoError "Could not open the cable cursor
    // channel.", "Invalid cursor key." or "Could not bind the cursor receiver.".
    static std::shared_ptr<CursorReceiver> create(const WiredAddress& link, std::string address,
                                                  std::span<const std::uint8_t> key, Receive receive);
    ~CursorReceiver();

    // The bound port, announced in `cursorSetup`.
    std::uint16_t port() const { return port_; }
    // From any thread: stops for good once the queue gets to it; a wake already running finishes.
    void stop();

  private:
    CursorReceiver(std::shared_ptr<platform::dispatch::SerialQueue> queue,
                   std::shared_ptr<CursorSocket> socket, std::span<const std::uint8_t> key,
                   std::string address, std::uint32_t index, Receive receive);
    void wake();

    std::uint16_t port_ = 0;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    std::shared_ptr<CursorSocket> socket_;
    CursorCipher cipher_;
    std::string address_;
    std::uint32_t index_;
    std::shared_ptr<platform::dispatch::ReadSource> source_;
    bool stopped_ = false;
    Receive receive_;
};

}  // namespace morvane::link

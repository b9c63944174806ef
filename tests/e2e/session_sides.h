#pragma once

// The two sides of a session across the cable pair, each run in a child process inside its own
// namespace: a Viewer with a listener and a session peer, and a Host that is either a session peer or
// a blocking script that writes exactly the bytes a test wants. Children report through their exit
// code and print what went wrong.

#include "link/automatic_key_exchange.h"
#include "link/cable_address.h"
#include "link/message.h"
#include "link/secure_channel.h"
#include "tests/support/child_require.h"
#include "tests/support/net_namespace.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::link::session_e2e {

using Bytes = std::vector<std::uint8_t>;

WiredAddress linkOf(const testing::CableSide& side, bool ipv6);
const std::string& addressOf(const testing::CableSide& side, bool ipv6);

// A pipe on which the Viewer's child says it listens; made in the parent before both forks.
class ListeningSignal {
  public:
    ListeningSignal();
    ~ListeningSignal();
    ListeningSignal(const ListeningSignal&) = delete;
    ListeningSignal& operator=(const ListeningSignal&) = delete;

    void notify();
    bool wait(std::chrono::milliseconds timeout);
    // The parent lets go of both ends once the children hold their copies.
    void closeBoth();

  private:
    int fds_[2] = {-1, -1};
};

// A payload that shows where each part of it went: byte i holds a mix of i and the seed.
Bytes patterned(std::size_t size, std::uint8_t seed);
bool isPatterned(const Bytes& bytes, std::uint8_t seed);

// What the Viewer saw during one session.
struct ViewerRecord {
    int ready = 0;
    std::vector<std::pair<Message, Bytes>> messages;
    std::string closeReason;
    int closes = 0;
};

// The Viewer: listens on the link's session port, takes the first connection into a Viewer-side
// peer (automatic pairing), reports its backlight level once ready, acknowledges every frame in order
// and records everything until the session closes. Then it releases everything, checks that no
// descriptor is left open, and returns the verdict's code.
int runViewer(const WiredAddress& link, ListeningSignal& listening,
              const std::function<int(const ViewerRecord&)>& verdict);

// The Host by hand over a blocking socket, for streams a real Host never writes.
class ScriptedHost {
  public:
    // Connects from the Host's link to the Viewer's address on the session port.
    bool connect(const WiredAddress& link, const std::string& viewerAddress);
    ~ScriptedHost();

    bool read(Bytes& bytes, std::size_t n);
    bool write(const Bytes& bytes);
    // Reads the Viewer's key, answers with ours and builds the channel.
    bool pair();
    // Pairs, greets, and reads the Viewer's answering hello and its backlight report.
    bool establish();
    Bytes framed(Message kind, const Bytes& payload);
    bool send(Message kind, const Bytes& payload) { return write(framed(kind, payload)); }
    // One framed packet from the Viewer, opened: its code and payload.
    std::optional<std::pair<std::uint8_t, Bytes>> receive();
    void shutdownWrite();
    // Reads until the Viewer closes the stream; true when it did within the receive time-out.
    bool waitForEndOfStream();

    std::unique_ptr<SecureChannel> channel;

  private:
    AutomaticKeyExchange exchange_;
    int fd_ = -1;
};

}  // namespace morvane::link::session_e2e

#pragma once

#include "link/automatic_key_exchange.h"
#include "link/cable_address.h"
#include "link/cable_connection.h"
#include "link/message.h"
#include "link/message_payload.h"
#include "link/protocol_limits.h"
#include "link/secure_channel.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::link {

// A session peer's sense of time. Tests replace the clock and shorten the check interval.
struct PeerTiming {
    platform::dispatch::UptimeClock clock = platform::dispatch::uptimeNanoseconds;
    std::chrono::nanoseconds checkInterval = std::chrono::seconds(2);
};

// One end of one session on the session stream. It runs the key phase on the raw connection,
// builds the session's SecureChannel, checks the other end's greeting, keeps the session alive with
// a heartbeat, frames and seals every outgoing message, opens and dispatches every incoming one, and
// ends the session exactly once with one reason text.
//
// The Viewer plays the receiving role (isHost false) and pairs automatically (no key); the sending
// side (isHost true) belongs to the Host. Everything runs on the owner queue given at creation:
// start(), send() and close() stop the program when called from another queue, and every callback
// arrives there. The owner may call send() or close() from inside any callback, and may release the
// peer there.
class Peer final : public std::enable_shared_from_this<Peer> {
  public:
    // The TCP port of the session stream.
    static constexpr std::uint16_t port = 51985;
    // The protocol version tag carried by hello.
    static constexpr std::string_view greeting = "Morvane/9-usage";
    static constexpr std::size_t keyPhaseBlock = 32;
    // The largest packet accepted before both greetings have been exchanged.
    static constexpr std::size_t maximumPacketBeforeGreetings = 256;
    static constexpr std::chrono::nanoseconds handshakeLimit = std::chrono::seconds(10);
    static constexpr std::chrono::nanoseconds silenceLimit = std::chrono::seconds(15);
    // What the connection may hold unsent before the session ends with "Peer stopped reading.": the
    // receiving role only answers, so 4 MiB is ample; the sending role keeps two frames in flight,
    // so two of the largest framed packets and 4 MiB.
    static constexpr std::size_t viewerUnsentLimit = 4 * 1024 * 1024;
    static constexpr std::size_t hostUnsentLimit =
        2 * (4 + ProtocolLimits::maximumSealedPacket) + viewerUnsentLimit;

    // A message longer than sealStep is sealed and written in steps (see send()): a first one of
    // firstSealStep, so the socket has bytes almost at once, then steps of sealStep.
    static constexpr std::size_t sealStep = std::size_t{1} << 20;
    static constexpr std::size_t firstSealStep = std::size_t{64} << 10;

    using Timing = PeerTiming;

    using ReadyHandler = std::function<void()>;
    // The payload owns the packet it was opened in and is handed over by move.
    using MessageHandler = std::function<void(Message kind, MessagePayload payload)>;
    using CloseHandler = std::function<void(const std::string& reason)>;

    // Takes the creation time from the clock; starts nothing. The key, when given, is the
    // pre-shared session secret (it should be 32 bytes; any other length fails after the random bytes
    // are exchanged).
    static std::shared_ptr<Peer> create(std::shared_ptr<CableConnection> connection,
                                        std::optional<std::vector<std::uint8_t>> key, bool isHost,
                                        WiredAddress link, std::shared_ptr<platform::dispatch::Queue> queue,
                                        Timing timing = {});
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Set before start(). onReady runs once when both greetings have been exchanged; onMessage for
    // every message other than hello, ping and pong; onClose once when the session ends.
    void setOnReady(ReadyHandler handler) { onReady_ = std::move(handler); }
    void setOnMessage(MessageHandler handler) { onMessage_ = std::move(handler); }
    void setOnClose(CloseHandler handler) { onClose_ = std::move(handler); }

    // Installs the connection's state handler, starts the connection and the periodic check. Does
    // nothing a second time or after close().
    void start();
    // Seals and writes one message. Dropped silently when closed, before the key phase has finished,
    // and, for every kind but hello, before both greetings have been exchanged. A message over
    // sealStep is written while it is sealed, step by step; either way the payload is no longer
    // needed once send returns.
    void send(Message kind, std::span<const std::uint8_t> payload,
              CableConnection::WriteTimingHandler onWrite = nullptr);
    // Ends the session once: stops the check, cancels the connection (nothing in flight is
    // delivered), runs onClose with the reason and drops every callback. Later calls do nothing.
    void close(const std::string& reason);

    const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
    const std::shared_ptr<CableConnection>& connection() const { return connection_; }
    const WiredAddress& link() const { return link_; }
    bool isHost() const { return isHost_; }
    bool isEstablished() const { return established_; }
    bool isClosed() const { return closed_; }
    // "bound to <interface> · <address>".
    std::string pathDescription() const;

  private:
    Peer(std::shared_ptr<CableConnection> connection, std::optional<std::vector<std::uint8_t>> key,
         bool isHost, WiredAddress link, std::shared_ptr<platform::dispatch::Queue> queue, Timing timing);

    void connectionChanged(const CableState& state);
    void handshake();
    void automaticHandshake();
    void presharedHandshake();
    void write(CableData bytes);
    void readExactly(std::size_t length, std::function<void(CableData)> completion);
    void readMessage();
    void handlePacket(CableData packet);
    void packetArriving(std::span<std::uint8_t> packet, std::size_t arrived);
    void check();

    std::shared_ptr<platform::dispatch::Queue> queue_;
    std::shared_ptr<CableConnection> connection_;
    ReadyHandler onReady_;
    MessageHandler onMessage_;
    CloseHandler onClose_;
    WiredAddress link_;
    std::optional<std::vector<std::uint8_t>> key_;
    bool isHost_;
    std::unique_ptr<SecureChannel> channel_;
    bool established_ = false;
    bool closed_ = false;
    bool started_ = false;
    // Session packets are being read: one read before the greetings, then the connection's stream
    // of packets, which reads at most one packet ahead of the one handled here.
    bool reading_ = false;
    // Why the packet being opened while it arrives cannot be opened; told once all of it is in, so a
    // packet cut short still ends the session as one that did not finish.
    std::optional<std::string> arrivingError_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
    Timing timing_;
    std::uint64_t lastReceived_;
    std::uint64_t startedAt_;
    // Alive only during the automatic key phase.
    std::unique_ptr<AutomaticKeyExchange> exchange_;
};

}  // namespace morvane::link

#pragma once

#include "codec/tile_update.h"
#include "diagnostics/system_usage.h"
#include "link/cable_address.h"
#include "link/cable_connection.h"
#include "link/cursor_position.h"
#include "link/discovery_endpoint.h"
#include "link/message.h"
#include "link/message_payload.h"
#include "platform/crypto/symmetric_key.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::viewer {

// The objects the engine drives, each reduced to what the engine uses of it, so that tests can put
// scripted fakes and a clock of their own in place. EngineServices::cable() gives the real ones.
// Every operation of these objects runs on the engine queue, unless it says otherwise.

// An accepted session connection.
class EngineConnection {
  public:
    virtual ~EngineConnection() = default;
    // The peer's numeric address without scope suffix; none when it cannot be read.
    virtual std::optional<std::string> remoteAddress() const = 0;
    // Shuts the connection down; runs once.
    virtual void cancel() = 0;
};

// The session listener of one link.
class EngineListener {
  public:
    using StateHandler = std::function<void(const link::CableState&)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<EngineConnection>)>;

    virtual ~EngineListener() = default;
    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(ConnectionHandler handler) = 0;
    // Reports ready through the state handler before it returns.
    virtual void start(std::shared_ptr<platform::dispatch::Queue> queue) = 0;
    // Runs once; the completion runs on the queue once the listening socket has been closed.
    virtual void cancel(std::function<void()> completion) = 0;
};

// The Viewer's end of one encrypted session.
class EnginePeer {
  public:
    // The payload owns its received packet and is handed over by move.
    using MessageHandler = std::function<void(link::Message kind, link::MessagePayload payload)>;
    using CloseHandler = std::function<void(const std::string& reason)>;

    virtual ~EnginePeer() = default;
    virtual void setOnReady(std::function<void()> handler) = 0;
    virtual void setOnMessage(MessageHandler handler) = 0;
    virtual void setOnClose(CloseHandler handler) = 0;
    virtual void start() = 0;
    virtual void send(link::Message kind, std::span<const std::uint8_t> payload) = 0;
    // Runs once: ends the session and calls the close handler with the reason before it returns.
    virtual void close(const std::string& reason) = 0;
};

// The receiving end of a session's encrypted cursor datagrams. Its positions arrive on its own queue.
class EngineCursorReceiver {
  public:
    virtual ~EngineCursorReceiver() = default;
    virtual std::uint16_t port() const = 0;
    // Stops reading; no position is delivered once it has taken effect. Callable from any thread.
    virtual void stop() = 0;
};

// A repeating timer on the engine queue. Releasing it cancels it.
class EngineTimer {
  public:
    using Duration = std::chrono::nanoseconds;

    virtual ~EngineTimer() = default;
    // First after `delay`, then every `interval`.
    virtual void schedule(Duration delay, Duration interval, Duration leeway) = 0;
    virtual void cancel() = 0;
};

struct EngineServices {
    using ListenerFactory =
        std::function<std::shared_ptr<EngineListener>(const link::WiredAddress& link, std::uint16_t port)>;
    using DiscoveryFactory = std::function<std::shared_ptr<link::DiscoveryEndpoint>(
        const link::WiredAddress& link, std::shared_ptr<platform::dispatch::Queue> queue,
        std::uint16_t port)>;
    using PeerFactory = std::function<std::shared_ptr<EnginePeer>(
        std::shared_ptr<EngineConnection> connection, const link::WiredAddress& link,
        std::shared_ptr<platform::dispatch::Queue> queue)>;
    using CursorReceiverFactory = std::function<std::shared_ptr<EngineCursorReceiver>(
        const link::WiredAddress& link, const std::string& address, const platform::crypto::SymmetricKey& key,
        std::function<void(const link::CursorPosition&)> receive)>;
    using TimerFactory = std::function<std::shared_ptr<EngineTimer>(
        std::shared_ptr<platform::dispatch::Queue> queue, std::function<void()> handler)>;
    // One session's decoder of desktop updates; throws VarnoError for a bad packet. It runs on the
    // decode queue, one call at a time.
    using FrameDecoder = std::function<codec::TileUpdate(std::span<const std::uint8_t> payload)>;
    // One session's usage sampler: takes its first readings when made; none when a sample fails.
    using UsageSampler = std::function<std::optional<diagnostics::SystemUsage>()>;

    platform::dispatch::UptimeClock clock;
    ListenerFactory makeListener;
    DiscoveryFactory makeDiscovery;
    PeerFactory makePeer;
    CursorReceiverFactory makeCursorReceiver;
    TimerFactory makeTimer;
    std::function<FrameDecoder()> makeDecoder;
    // The serial queue on which every session's updates are decoded, made once with the engine, so
    // that the engine queue stays free to acknowledge and to open the next packet meanwhile.
    std::function<std::shared_ptr<platform::dispatch::Queue>()> makeDecodeQueue;
    std::function<UsageSampler()> makeUsageSampler;
    std::function<platform::crypto::SymmetricKey()> randomKey;
    // Every address of every interface of this machine, numeric and without scope suffix, whatever
    // the interface's state; empty when they cannot be read. Read on the engine queue.
    std::function<std::vector<std::string>()> ownAddresses;
    // Where stop()'s completion runs.
    std::shared_ptr<platform::dispatch::Queue> mainQueue;

    // The cable listener, the server-mode discovery socket, the Viewer-side session peer with
    // automatic pairing, the cursor receiver, dispatch timers, the desktop decoder on its serial
    // queue ("morvane.decode"), the usage sampler, the monotonic uptime and this machine's addresses
    // as rtnetlink lists them in the engine queue's network namespace.
    static EngineServices cable(std::shared_ptr<platform::dispatch::Queue> mainQueue);
};

}  // namespace morvane::viewer

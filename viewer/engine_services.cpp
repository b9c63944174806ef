/*
 * Binds the engine's abstract services to the cable link, the dispatch timers and queues, the
 * desktop decoder and the usage sampler. EngineServices::cable fills a table of factories, and
 * most of them return a thin wrapper that forwards to a shared object of the layer below. A
 * listener wraps the connections it reports, and makePeer unwraps them again to build a peer on
 * the same connection. The factories capture nothing, so what they make is tied together only by
 * the arguments of each call.
 */
#include "viewer/engine_services.h"

#include "codec/desktop_decoder.h"
#include "diagnostics/system_usage_sampler.h"
#include "link/cable_discovery_socket.h"
#include "link/cable_listener.h"
#include "link/cursor_receiver.h"
#include "link/peer.h"
#include "link/secure_channel.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer.h"
#include "platform/net/interface_list.h"

#include <system_error>

namespace morvane::viewer {

namespace {

class CableEngineConnection final : public EngineConnection {
  public:
    explicit CableEngineConnection(std::shared_ptr<link::CableConnection> connection)
        : connection_(std::move(connection)) {}
    std::optional<std::string> remoteAddress() const override { return connection_->remoteAddress(); }
    void cancel() override { connection_->cancel(); }
    // Not part of EngineConnection: makePeer reaches the link's own connection through it after
    // casting back to this class.
    const std::shared_ptr<link::CableConnection>& connection() const { return connection_; }

  private:
    std::shared_ptr<link::CableConnection> connection_;
};

class CableEngineListener final : public EngineListener {
  public:
    explicit CableEngineListener(std::shared_ptr<link::CableListener> listener)
        : listener_(std::move(listener)) {}
    void setStateUpdateHandler(StateHandler handler) override {
        // An empty handler is passed on as nullptr. Wrapped in the lambda below, it would look set
        // to the listener and fail only when a state arrives.
        if (!handler) {
            listener_->setStateUpdateHandler(nullptr);
            return;
        }
        listener_->setStateUpdateHandler(
            [handler = std::move(handler)](link::CableState state) { handler(state); });
    }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        // Clearing follows the same rule as for the state handler: the listener must see an empty
        // function, not a lambda around one.
        if (!handler) {
            listener_->setNewConnectionHandler(nullptr);
            return;
        }
        listener_->setNewConnectionHandler(
            [handler = std::move(handler)](std::shared_ptr<link::CableConnection> connection) {
                // The wrapper shares ownership of the connection, so the connection lives at least
                // as long as the handler's receiver keeps the wrapper.
                handler(std::make_shared<CableEngineConnection>(std::move(connection)));
            });
    }
    void start(std::shared_ptr<platform::dispatch::Queue> queue) override {
        listener_->start(std::move(queue));
    }
    void cancel(std::function<void()> completion) override { listener_->cancel(std::move(completion)); }

  private:
    std::shared_ptr<link::CableListener> listener_;
};

class CableEnginePeer final : public EnginePeer {
  public:
    explicit CableEnginePeer(std::shared_ptr<link::Peer> peer) : peer_(std::move(peer)) {}
    void setOnReady(std::function<void()> handler) override { peer_->setOnReady(std::move(handler)); }
    void setOnMessage(MessageHandler handler) override { peer_->setOnMessage(std::move(handler)); }
    void setOnClose(CloseHandler handler) override { peer_->setOnClose(std::move(handler)); }
    void start() override { peer_->start(); }
    // The payload is a view that is handed on without a copy here, so the caller's bytes must stay
    // valid during the call.
    void send(link::Message kind, std::span<const std::uint8_t> payload) override {
        peer_->send(kind, payload);
    }
    void close(const std::string& reason) override { peer_->close(reason); }

  private:
    std::shared_ptr<link::Peer> peer_;
};

class CableEngineCursorReceiver final : public EngineCursorReceiver {
  public:
    explicit CableEngineCursorReceiver(std::shared_ptr<link::CursorReceiver> receiver)
        : receiver_(std::move(receiver)) {}
    std::uint16_t port() const override { return receiver_->port(); }
    void stop() override { receiver_->stop(); }

  private:
    std::shared_ptr<link::CursorReceiver> receiver_;
};

class DispatchEngineTimer final : public EngineTimer {
  public:
    explicit DispatchEngineTimer(std::shared_ptr<platform::dispatch::Timer> timer)
        : timer_(std::move(timer)) {}
    // Dropping the last reference to the wrapper cancels the timer, even if something else still
    // holds the dispatch timer. After an explicit cancel() this is a second cancel on the same
    // timer.
    ~DispatchEngineTimer() override { timer_->cancel(); }
    void schedule(Duration delay, Duration interval, Duration leeway) override {
        timer_->schedule(delay, interval, leeway);
    }
    void cancel() override { timer_->cancel(); }

  private:
    std::shared_ptr<platform::dispatch::Timer> timer_;
};

// Every address of every interface, whatever its state.
std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> addresses;
    // A std::system_error from reading the interfaces ends in an empty list instead of an error
    // for the caller; other exceptions pass through.
    try {
        for (const auto& entry : platform::net::InterfaceList::read().addresses) {
            auto text = entry.text();
            // An entry without a text form is left out, so the result holds no empty strings.
            if (!text.empty()) addresses.push_back(std::move(text));
        }
    } catch (const std::system_error&) {
        // The engine still knows the addresses of the links it serves.
    }
    return addresses;
}

}  // namespace

EngineServices EngineServices::cable(std::shared_ptr<platform::dispatch::Queue> mainQueue) {
    EngineServices services;
    services.clock = platform::dispatch::uptimeNanoseconds;
    services.makeListener = [](const link::WiredAddress& link,
                               std::uint16_t port) -> std::shared_ptr<EngineListener> {
        // The parameter hides the namespace of the same name only where it stands alone. Before
        // "::" the lookup ignores variables, so link::CableListener still names the namespace's
        // class while the argument is the address.
        return std::make_shared<CableEngineListener>(link::CableListener::create(link, port));
    };
    services.makeDiscovery = [](const link::WiredAddress& link,
                                std::shared_ptr<platform::dispatch::Queue> queue,
                                std::uint16_t port) -> std::shared_ptr<link::DiscoveryEndpoint> {
        return link::CableDiscoverySocket::create(link, true, std::move(queue), port);
    };
    services.makePeer = [](std::shared_ptr<EngineConnection> connection, const link::WiredAddress& link,
                           std::shared_ptr<platform::dispatch::Queue> queue) -> std::shared_ptr<EnginePeer> {
        // The cast gives null both for a null connection and for another kind of EngineConnection,
        // so either ends in the error below before a peer is made.
        auto cable = std::dynamic_pointer_cast<CableEngineConnection>(connection);
        if (!cable) throw link::VarnoError("Not a cable connection.");
        // No key: the Viewer pairs automatically.
        return std::make_shared<CableEnginePeer>(
            link::Peer::create(cable->connection(), std::nullopt, false, link, std::move(queue)));
    };
    services.makeCursorReceiver = [](const link::WiredAddress& link, const std::string& address,
                                     const platform::crypto::SymmetricKey& key,
                                     std::function<void(const link::CursorPosition&)> receive)
        -> std::shared_ptr<EngineCursorReceiver> {
        return std::make_shared<CableEngineCursorReceiver>(
            link::CursorReceiver::create(link, address, key.bytes(), std::move(receive)));
    };
    services.makeTimer = [](std::shared_ptr<platform::dispatch::Queue> queue,
                            std::function<void()> handler) -> std::shared_ptr<EngineTimer> {
        return std::make_shared<DispatchEngineTimer>(
            platform::dispatch::Timer::create(std::move(queue), std::move(handler)));
    };
    services.makeDecoder = []() -> FrameDecoder {
        // Each call makes its own decoder, and copies of the returned function share it. Whatever
        // state it keeps between payloads therefore belongs to one makeDecoder call, and it lives
        // until the last copy is gone.
        auto decoder = std::make_shared<codec::DesktopDecoder>();
        return [decoder](std::span<const std::uint8_t> payload) { return decoder->decode(payload); };
    };
    services.makeDecodeQueue = []() -> std::shared_ptr<platform::dispatch::Queue> {
        return platform::dispatch::SerialQueue::create("morvane.decode",
                                                       platform::dispatch::QualityOfService::userInteractive);
    };
    services.makeUsageSampler = []() -> UsageSampler {
        // The sampler is held by shared pointer for the same reason as the decoder: repeated
        // samples through one returned function, or its copies, use the same object.
        auto sampler = std::make_shared<diagnostics::SystemUsageSampler>();
        return [sampler] { return sampler->sample(); };
    };
    services.randomKey = [] { return link::SecureChannel::randomKey(); };
    // The function itself is stored, not its result, so each call reads the interfaces anew and
    // sees links that came or went since.
    services.ownAddresses = interfaceAddresses;
    // No factory above uses the main queue; those that need a queue take it from their caller, so
    // it can be moved into the table here.
    services.mainQueue = std::move(mainQueue);
    return services;
}

}  // namespace morvane::viewer

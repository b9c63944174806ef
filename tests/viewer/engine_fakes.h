#pragma once

// Scripted stand-ins for everything the engine drives, a clock the test moves by hand, and a harness
// that records every callback. Fakes are made and called on the engine queue; the test reads and
// changes them only between drains (a round trip through the queue), so nothing races.

#include "codec/desktop_decoder.h"
#include "codec/tile_encoder.h"
#include "link/big_endian.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/serial_queue.h"
#include "viewer/viewer_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::viewer::testing {

using Bytes = std::vector<std::uint8_t>;
using link::Message;
using link::WiredAddress;

struct FakeConnection final : EngineConnection {
    explicit FakeConnection(std::optional<std::string> remote) : remote(std::move(remote)) {}
    std::optional<std::string> remoteAddress() const override { return remote; }
    void cancel() override { ++cancels; }
    std::optional<std::string> remote;
    int cancels = 0;
};

struct FakeListener final : EngineListener {
    void setStateUpdateHandler(StateHandler handler) override { state = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override { connection = std::move(handler); }
    void start(std::shared_ptr<platform::dispatch::Queue>) override {
        started = true;
        auto handler = state;
        if (handler) handler(link::CableState::ready());
    }
    void cancel(std::function<void()> completion) override {
        ++cancels;
        cancelCompletion = std::move(completion);
    }
    WiredAddress link;
    std::uint16_t port = 0;
    StateHandler state;
    ConnectionHandler connection;
    bool started = false;
    int cancels = 0;
    std::function<void()> cancelCompletion;
};

struct SentDatagram {
    Bytes bytes;
    std::string address;
    std::uint16_t port;
};

struct FakeDiscovery final : link::DiscoveryEndpoint {
    const DatagramHandler& onDatagram() const override { return datagram; }
    void setOnDatagram(DatagramHandler handler) override { datagram = std::move(handler); }
    const ErrorHandler& onError() const override { return error; }
    void setOnError(ErrorHandler handler) override { error = std::move(handler); }
    bool isClosed() const override { return closed; }
    void send(std::span<const std::uint8_t> bytes, const std::string& address, std::uint16_t port) override {
        if (failSends) throw link::VarnoError("Cable discovery: No route to host (113).");
        sent.push_back({Bytes(bytes.begin(), bytes.end()), address, port});
    }
    void cancel() override {
        ++cancels;
        closed = true;
        datagram = nullptr;
        error = nullptr;
    }
    WiredAddress link;
    std::uint16_t port = 0;
    DatagramHandler datagram;
    ErrorHandler error;
    bool closed = false;
    bool failSends = false;
    int cancels = 0;
    std::vector<SentDatagram> sent;
};

struct FakePeer final : EnginePeer {
    void setOnReady(std::function<void()> handler) override { ready = std::move(handler); }
    void setOnMessage(MessageHandler handler) override { message = std::move(handler); }
    void setOnClose(CloseHandler handler) override { closeHandler = std::move(handler); }
    void start() override { ++starts; }
    // As the real peer: nothing goes out once closed.
    void send(Message kind, std::span<const std::uint8_t> payload) override {
        if (!closed) sent.emplace_back(kind, Bytes(payload.begin(), payload.end()));
    }
    // As the real peer: once, the close handler synchronously, then every handler dropped.
    void close(const std::string& reason) override {
        if (closed) return;
        closed = true;
        closeReason = reason;
        auto handler = closeHandler;
        if (handler) handler(reason);
        ready = nullptr;
        message = nullptr;
        closeHandler = nullptr;
    }
    std::vector<Bytes> sentOf(Message kind) const {
        std::vector<Bytes> out;
        for (const auto& [sentKind, payload] : sent)
            if (sentKind == kind) out.push_back(payload);
        return out;
    }
    std::shared_ptr<EngineConnection> connection;
    WiredAddress link;
    std::function<void()> ready;
    MessageHandler message;
    CloseHandler closeHandler;
    int starts = 0;
    bool closed = false;
    std::optional<std::string> closeReason;
    std::vector<std::pair<Message, Bytes>> sent;
};

struct FakeCursorReceiver final : EngineCursorReceiver {
    std::uint16_t port() const override { return boundPort; }
    void stop() override { ++stops; }
    std::uint16_t boundPort = 0;
    int stops = 0;
    WiredAddress link;
    std::string address;
    Bytes key;
    std::function<void(const link::CursorPosition&)> receive;
};

struct FakeTimer final : EngineTimer {
    void schedule(Duration d, Duration i, Duration l) override {
        ++schedules;
        delay = d;
        interval = i;
        leeway = l;
        cancelled = false;
    }
    void cancel() override { cancelled = true; }
    std::function<void()> handler;
    int schedules = 0;
    Duration delay{}, interval{}, leeway{};
    bool cancelled = false;
};

// The decode queue, run by the test. Unless held, each decode runs at once where it is posted, on
// the engine queue; held, decodes wait until the test releases them, and then run on the test's
// thread, one after the other as on the real queue.
class FakeDecodeQueue final : public platform::dispatch::Queue {
  public:
    const std::string& label() const override { return label_; }
    void async(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            if (held_) {
                waiting_.push_back(std::move(work));
                return;
            }
        }
        work();
    }
    bool isCurrent() const override { return false; }
    asio::io_context& context() override { return io_; }

    // From now on, decodes wait for release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }
    // Runs the first `count` waiting steps in order and stops holding once none is left.
    void release(std::size_t count = SIZE_MAX) {
        for (std::size_t i = 0; i < count; ++i) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (waiting_.empty()) break;
                work = std::move(waiting_.front());
                waiting_.pop_front();
            }
            work();
        }
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) held_ = false;
    }

  private:
    std::string label_ = "morvane.test.decode";
    asio::io_context io_;
    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<std::function<void()>> waiting_;
};

// A one-tile picture (128 x 64) whose every frame changes its only tile: valid "QKT2" packets with
// ids 1, 2, 3, ...
class FramePackets {
  public:
    Bytes next() {
        ++id_;
        std::vector<std::uint8_t> pixels(128 * 64 * 4, static_cast<std::uint8_t>(id_));
        auto encoded = encoder_.encode(pixels.data(), 128 * 4, 128, 64, id_);
        return encoded->packet;
    }

  private:
    codec::TileEncoder encoder_;
    std::uint64_t id_ = 0;
};

struct RenderCall {
    SessionID session;
    std::uint64_t id;
    ViewerEngine::RenderCompletion completion;
};

// Every fake the engine drives, the clock and the engine made from them. The engine is made by its
// owner (the harness below, or the Viewer model under test) from services().
class EngineFakes {
  public:
    static constexpr std::uint64_t start = 50'000'000'000;  // 50 s of uptime

    // Services whose every object is a fake recorded here; stop() completes on `main`.
    EngineServices services(std::shared_ptr<platform::dispatch::Queue> main) {
        EngineServices services;
        services.clock = [this] { return now.load(); };
        services.makeListener = [this](const WiredAddress& link,
                                       std::uint16_t port) -> std::shared_ptr<EngineListener> {
            if (failListeners)
                throw link::VarnoError("Listen on " + link.label() + ": Address not available (99).");
            auto listener = std::make_shared<FakeListener>();
            listener->link = link;
            listener->port = port;
            listeners.push_back(listener);
            return listener;
        };
        services.makeDiscovery = [this](const WiredAddress& link, std::shared_ptr<platform::dispatch::Queue>,
                                        std::uint16_t port) -> std::shared_ptr<link::DiscoveryEndpoint> {
            auto socket = std::make_shared<FakeDiscovery>();
            socket->link = link;
            socket->port = port;
            sockets.push_back(socket);
            return socket;
        };
        services.makePeer = [this](
                                std::shared_ptr<EngineConnection> connection, const WiredAddress& link,
                                std::shared_ptr<platform::dispatch::Queue>) -> std::shared_ptr<EnginePeer> {
            auto peer = std::make_shared<FakePeer>();
            peer->connection = connection;
            peer->link = link;
            peers.push_back(peer);
            return peer;
        };
        services.makeCursorReceiver = [this](const WiredAddress& link, const std::string& address,
                                             const platform::crypto::SymmetricKey& key,
                                             std::function<void(const link::CursorPosition&)> receive)
            -> std::shared_ptr<EngineCursorReceiver> {
            if (failCursorReceiver) throw link::VarnoError("Could not bind the cursor receiver.");
            auto receiver = std::make_shared<FakeCursorReceiver>();
            receiver->boundPort = 40'123;
            receiver->link = link;
            receiver->address = address;
            receiver->key = Bytes(key.bytes().begin(), key.bytes().end());
            receiver->receive = std::move(receive);
            receivers.push_back(receiver);
            return receiver;
        };
        services.makeTimer = [this](std::shared_ptr<platform::dispatch::Queue>,
                                    std::function<void()> handler) -> std::shared_ptr<EngineTimer> {
            auto timer = std::make_shared<FakeTimer>();
            timer->handler = std::move(handler);
            timers.push_back(timer);
            return timer;
        };
        services.makeDecoder = [this]() -> EngineServices::FrameDecoder {
            if (decoderOverride) return decoderOverride;
            auto decoder = std::make_shared<codec::DesktopDecoder>();
            return [this, decoder](std::span<const std::uint8_t> payload) {
                auto update = decoder->decode(payload);
                now += decodeNanoseconds;
                return update;
            };
        };
        services.makeDecodeQueue = [this]() -> std::shared_ptr<platform::dispatch::Queue> {
            if (realDecodeQueue) {
                realDecodes = platform::dispatch::SerialQueue::create("morvane.test.decode");
                return realDecodes;
            }
            return decodes;
        };
        services.makeUsageSampler = [this]() -> EngineServices::UsageSampler {
            ++samplersMade;
            return [this]() -> std::optional<diagnostics::SystemUsage> { return usage; };
        };
        services.randomKey = [] {
            Bytes key(32);
            for (std::size_t i = 0; i < key.size(); ++i)
                key[i] = static_cast<std::uint8_t>(0xA0 + i);
            return platform::crypto::SymmetricKey(key);
        };
        services.ownAddresses = [this] { return ownAddresses; };
        services.mainQueue = std::move(main);
        return services;
    }

    // Waits until everything posted to the engine queue so far has run, and with a real decode
    // queue also what that queue gives back.
    void drain() {
        if (!engine) return;
        settleEngineQueue();
        if (realDecodes) {
            realDecodes->sync([] {});
            settleEngineQueue();
        }
    }
    // Two round trips: what an item posts to its own queue joins that queue only once the item has
    // returned, which may be after a sync issued from here has already been queued.
    void settleEngineQueue() {
        engine->queue()->sync([] {});
        engine->queue()->sync([] {});
    }
    void onQueue(const std::function<void()>& work) { engine->queue()->sync(work); }

    static WiredAddress link6(int n) {
        return WiredAddress("en" + std::to_string(n), "fe80::" + std::to_string(n), 100 + n);
    }
    static WiredAddress link4(int n) {
        return WiredAddress("en" + std::to_string(n), "169.254.10." + std::to_string(n), 100 + n);
    }

    void configure(std::vector<WiredAddress> links, bool enabled = true) {
        engine->configure(std::move(links), enabled);
        drain();
    }

    std::shared_ptr<FakeListener> listenerOf(const WiredAddress& link) const {
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
            if ((*it)->link.id() == link.id()) return *it;
        return nullptr;
    }
    std::shared_ptr<FakeDiscovery> socketOf(const WiredAddress& link) const {
        for (auto it = sockets.rbegin(); it != sockets.rend(); ++it)
            if ((*it)->link.id() == link.id()) return *it;
        return nullptr;
    }
    // The newest timer with the leeway: 100 ms for maintenance, 200 ms for usage reports.
    std::shared_ptr<FakeTimer> timerWithLeeway(std::chrono::milliseconds leeway) const {
        for (auto it = timers.rbegin(); it != timers.rend(); ++it)
            if ((*it)->leeway == leeway) return *it;
        return nullptr;
    }
    std::shared_ptr<FakeTimer> maintenanceTimer() const {
        return timerWithLeeway(std::chrono::milliseconds(100));
    }
    std::shared_ptr<FakeTimer> usageTimer() const { return timerWithLeeway(std::chrono::milliseconds(200)); }

    // Hands a connection from `remote` to the link's newest listener.
    std::shared_ptr<FakeConnection> connect(const WiredAddress& link, std::optional<std::string> remote) {
        auto connection = std::make_shared<FakeConnection>(std::move(remote));
        auto listener = listenerOf(link);
        onQueue([&] {
            auto handler = listener->connection;
            if (handler) {
                handler(connection);
            } else {
                connection->cancel();
            }
        });
        return connection;
    }
    void datagram(const WiredAddress& link, const Bytes& bytes, const std::string& source,
                  std::uint16_t port = 50'000) {
        auto socket = socketOf(link);
        onQueue([&] {
            auto handler = socket->datagram;
            if (handler) handler(bytes, source, port);
        });
    }
    void fire(const std::shared_ptr<FakeTimer>& timer) {
        onQueue([&] {
            if (!timer->cancelled && timer->handler) timer->handler();
        });
    }
    void completeRetirements() {
        onQueue([&] {
            // A copy: a completion refreshes the endpoints, which may make new listeners.
            const auto retiring = listeners;
            for (const auto& listener : retiring) {
                auto completion = std::move(listener->cancelCompletion);
                listener->cancelCompletion = nullptr;
                if (completion) completion();
            }
        });
    }
    // A session on link6(1) from fe80::99, made ready.
    std::shared_ptr<FakePeer> readySession(const WiredAddress& link = link6(1),
                                           std::string remote = "fe80::99") {
        connect(link, remote);
        auto peer = peers.back();
        onQueue([&] { peer->ready(); });
        return peer;
    }
    // Delivers a message as the peer does, then lets the engine handle what the decode queue gives
    // back for it.
    void message(const std::shared_ptr<FakePeer>& peer, Message kind, const Bytes& payload) {
        onQueue([&] {
            auto handler = peer->message;
            if (handler) handler(kind, link::MessagePayload(link::CableData(payload.begin(), payload.end())));
        });
        drain();
    }
    // Runs held decodes (all by default), then what they give back on the engine queue.
    void releaseDecodes(std::size_t count = SIZE_MAX) {
        decodes->release(count);
        drain();
    }
    std::atomic<std::uint64_t> now{start};
    std::uint64_t decodeNanoseconds = 3'000'000;
    bool failListeners = false;
    bool failCursorReceiver = false;
    std::optional<diagnostics::SystemUsage> usage;
    int samplersMade = 0;
    // What the engine reads as this machine's addresses.
    std::vector<std::string> ownAddresses;
    EngineServices::FrameDecoder decoderOverride;
    std::shared_ptr<FakeDecodeQueue> decodes = std::make_shared<FakeDecodeQueue>();
    // Set before the engine is made: decodes run on a serial queue of their own instead.
    bool realDecodeQueue = false;
    std::shared_ptr<platform::dispatch::SerialQueue> realDecodes;

    std::shared_ptr<ViewerEngine> engine;
    std::vector<std::shared_ptr<FakeListener>> listeners;
    std::vector<std::shared_ptr<FakeDiscovery>> sockets;
    std::vector<std::shared_ptr<FakePeer>> peers;
    std::vector<std::shared_ptr<FakeCursorReceiver>> receivers;
    std::vector<std::shared_ptr<FakeTimer>> timers;
};

class EngineHarness : public EngineFakes {
  public:
    // Changes the recording callbacks (none for the pointer) before the engine gets them.
    using Adjust = std::function<void(EngineHarness& harness, ViewerEngine::Callbacks& callbacks)>;

    // With `realDecodeQueue`, frames are decoded on a serial queue of their own, as in the program.
    explicit EngineHarness(bool realDecodeQueue = false, const Adjust& adjust = {}) {
        this->realDecodeQueue = realDecodeQueue;
        mainQueue = platform::dispatch::LoopMainQueue::create();
        engine = ViewerEngine::create(services(mainQueue));
        ViewerEngine::Callbacks callbacks;
        callbacks.status = [this](const std::string& text) { statuses.push_back(text); };
        callbacks.listeningChanged = [this](bool listening) { listeningReports.push_back(listening); };
        callbacks.onStart = [this](const SessionID& id) { starts.push_back(id); };
        callbacks.onStop = [this](const SessionID& id) { stops.push_back(id); };
        callbacks.render = [this](const SessionID& session, codec::TileUpdate update,
                                  ViewerEngine::RenderCompletion completion) {
            renders.push_back({session, update.id, std::move(completion)});
        };
        callbacks.cursorShape = [this](const SessionID&, Bytes payload) {
            shapes.push_back(std::move(payload));
        };
        callbacks.brightness = [this](const SessionID&, double level) { levels.push_back(level); };
        if (adjust) adjust(*this, callbacks);
        engine->setCallbacks(std::move(callbacks));
        drain();
    }

    ~EngineHarness() {
        if (engine) {
            engine->stop();
            drain();
        }
    }

    // Completes the render call for frame `id` (of the newest session with that id) from this thread.
    void complete(std::uint64_t id, std::exception_ptr error = nullptr) {
        for (auto it = renders.rbegin(); it != renders.rend(); ++it)
            if (it->id == id) {
                it->completion(error);
                break;
            }
        drain();
    }

    std::shared_ptr<platform::dispatch::LoopMainQueue> mainQueue;
    std::vector<std::string> statuses;
    std::vector<bool> listeningReports;
    std::vector<SessionID> starts;
    std::vector<SessionID> stops;
    std::vector<RenderCall> renders;
    std::vector<Bytes> shapes;
    std::vector<double> levels;
};

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes query(std::uint8_t fill = 7) {
    Bytes bytes = bytesOf("QK5Q");
    bytes.resize(20, fill);
    return bytes;
}

inline std::uint64_t bigEndian64(const Bytes& bytes, std::size_t offset) {
    return link::readBigEndian64(bytes.data() + offset);
}

}  // namespace morvane::viewer::testing

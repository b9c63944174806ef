#pragma once

#include "codec/tile_update.h"
#include "codec/upload_slots.h"
#include "link/cable_address.h"
#include "link/cursor_position.h"
#include "link/frame_acknowledgement.h"
#include "platform/dispatch/serial_queue.h"
#include "viewer/decode_window.h"
#include "viewer/engine_services.h"
#include "viewer/own_addresses.h"
#include "viewer/session_id.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane::viewer {

// The Viewer's network driver. For every cable address it is told to serve it keeps one endpoint, a
// session listener and a discovery responder; it answers discovery only while no session exists,
// accepts one session at a time, decodes every desktop update, hands it to its owner for drawing and
// acknowledges the updates strictly in frame-id order with their decode and render times. It opens
// the session's cursor channel, passes pointer positions, cursor images and brightness to its owner,
// reports usage every two seconds, and turns every end of a session into one status text. The Host
// is the computer at the other end of the cable: neither a session nor a discovery query is taken
// from an address of this machine, whichever local process sends it.
//
// All state lives on one serial queue ("morvane.viewer"). The public operations may be called from
// any thread: each hops onto the queue and returns at once. Every callback runs on the queue, except
// `cursor`, which runs on the cursor receiver's own queue. Desktop updates are decoded on a serial
// decode queue of their own, so that the engine queue stays free to acknowledge one frame and to
// open the next while an update is decoded; what the decode queue gives back is handled on the
// engine queue in the order the messages arrived, so the session behaves as if each update were
// decoded the moment it arrived.
class ViewerEngine final : public std::enable_shared_from_this<ViewerEngine> {
  public:
    // Called with no error when the frame has been drawn and presented, from any thread; called on
    // the engine queue (even inside the render callback) it is handled there at once.
    using RenderCompletion = std::function<void(std::exception_ptr error)>;
    using RenderCallback =
        std::function<void(const SessionID& session, codec::TileUpdate update, RenderCompletion completion)>;

    static constexpr std::size_t maximumLinks = 16;
    static constexpr std::chrono::nanoseconds maintenanceInterval = std::chrono::seconds(2);
    static constexpr std::chrono::nanoseconds maintenanceLeeway = std::chrono::milliseconds(100);
    static constexpr std::uint64_t idleEndpointAge = 2'000'000'000;
    static constexpr std::uint64_t discoveryReplySpacing = 100'000'000;
    // How old this machine's addresses may be when a discovery query is checked against them; a
    // connection is always checked against a fresh reading.
    static constexpr std::uint64_t ownAddressesAge = 1'000'000'000;
    static constexpr std::uint64_t refusalNoteSpacing = 10'000'000'000;
    static constexpr std::chrono::nanoseconds usageInterval = std::chrono::seconds(2);
    static constexpr std::chrono::nanoseconds usageLeeway = std::chrono::milliseconds(200);
    // Frames handed to the renderer and not yet acknowledged. The decoder's upload slots of those
    // frames stay in use until then, so there are never more of them than slots.
    static constexpr std::size_t maximumUnacknowledged = 2;
    static_assert(maximumUnacknowledged <= codec::uploadSlotCount);

    // Nothing listens until configure().
    static std::shared_ptr<ViewerEngine> create(EngineServices services);
    ~ViewerEngine();
    ViewerEngine(const ViewerEngine&) = delete;
    ViewerEngine& operator=(const ViewerEngine&) = delete;

    const std::shared_ptr<platform::dispatch::SerialQueue>& queue() const { return queue_; }

    // The owner's callbacks. Every one runs on the queue, except `cursor` (see above); any of them
    // may be empty.
    struct Callbacks {
        std::function<void(const std::string&)> status;
        std::function<void(bool)> listeningChanged;
        std::function<void(const SessionID&)> onStart;
        std::function<void(const SessionID&)> onStop;
        RenderCallback render;
        std::function<void(const SessionID&, const link::CursorPosition&)> cursor;
        std::function<void(const SessionID&, std::vector<std::uint8_t>)> cursorShape;
        std::function<void(const SessionID&, double)> brightness;
    };

    // Set once, before the first configure(); hops onto the queue.
    void setCallbacks(Callbacks callbacks);

    // Serves the link-local addresses among `links` while enabled, at most 16: those already served
    // stay, and the first of the others in order fill the free places. Stops everything when not
    // enabled.
    void configure(std::vector<link::WiredAddress> links, bool enabled);
    // Stops listening and ends any session; the completion then runs on the main queue.
    void stop(std::function<void()> completion = {});
    // Sends the Viewer's backlight level (0...1) to the Host of that session, if it is still current.
    void reportBrightness(double level, const SessionID& session);
    // Ends that session, if it is still current, with the reason.
    void disconnect(const SessionID& session, std::string reason);

  private:
    struct Endpoint {
        link::WiredAddress link;
        std::shared_ptr<EngineListener> listener;
        std::shared_ptr<link::DiscoveryEndpoint> discovery;
        std::uint64_t createdAt = 0;
        std::uint64_t lastReply = 0;
    };

    explicit ViewerEngine(EngineServices services);
    // Runs the work on the queue while the engine still exists.
    void onQueue(std::function<void(ViewerEngine&)> work);

    void reportStatus(const std::string& text);
    void reportListening(bool listening);

    void configureInternal(std::vector<link::WiredAddress> links, bool enabled);
    // The link-local links to serve among those offered, in their order.
    std::vector<link::WiredAddress> chooseLinks(std::vector<link::WiredAddress> offered) const;
    void stopInternal();
    void maintain();
    void refreshEndpoints();
    void makeEndpoint(const link::WiredAddress& link);
    void removeEndpoint(const std::string& id);
    void endpointRetired(const std::string& id);
    bool isCurrent(const std::shared_ptr<Endpoint>& endpoint) const;
    bool isRetiring(const link::WiredAddress& link) const;
    void listenerStateChanged(const std::shared_ptr<Endpoint>& endpoint, const link::CableState& state);
    void connectionArrived(const std::shared_ptr<Endpoint>& endpoint,
                           const std::shared_ptr<EngineConnection>& connection);
    void datagramArrived(const std::shared_ptr<Endpoint>& endpoint, std::span<const std::uint8_t> datagram,
                         const std::string& address, std::uint16_t port);
    // Whether the source is an address of this machine, and then notes the refusal of what it sent.
    bool refusedAsOwn(const std::string& source, std::uint64_t maximumAge, const char* what);

    void accept(const std::shared_ptr<EngineConnection>& connection, const link::WiredAddress& link);
    void sessionReady(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                      const std::shared_ptr<EngineConnection>& connection, const link::WiredAddress& link);
    // Whether the peer is the one of the session that exists now.
    bool isLive(const std::shared_ptr<EnginePeer>& peer) const { return peer && peer == peer_; }
    void startUsageReports(const std::shared_ptr<EnginePeer>& peer);
    void reportUsage(const std::shared_ptr<EnginePeer>& peer, const EngineServices::UsageSampler& sampler);
    // What the decode queue gives back for one frame.
    struct Decoded {
        std::optional<codec::TileUpdate> update;
        std::string error;
        std::uint64_t decodeTime = 0;
    };

    void messageArrived(const std::shared_ptr<EnginePeer>& peer, const SessionID& session, link::Message kind,
                        link::MessagePayload payload);
    void dispatch(const SessionID& session, link::Message kind, std::span<const std::uint8_t> payload);
    void frameArrived(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                      link::MessagePayload payload);
    // On the decode queue: decodes one update and measures it; the packet is released there too.
    static Decoded decode(const EngineServices::FrameDecoder& decoder,
                          const platform::dispatch::UptimeClock& clock, link::MessagePayload payload);
    void frameDecoded(const std::shared_ptr<EnginePeer>& peer, const SessionID& session, Decoded decoded);
    // Handled on the engine queue once a step on the decode queue is back.
    using Returned = std::function<void(ViewerEngine&, const std::shared_ptr<EnginePeer>&)>;
    // Runs `work` on the decode queue behind everything sent there before, then what it returns on
    // the engine queue, if the peer's session is still current by then.
    void behindDecodes(const std::shared_ptr<EnginePeer>& peer, std::function<Returned()> work);
    void decodeReturned(const std::shared_ptr<EnginePeer>& peer, const Returned& returned);
    // A frame handed to the renderer, as its completion remembers it.
    struct RenderTicket {
        std::weak_ptr<EnginePeer> peer;
        std::uint64_t id = 0;
        std::uint64_t decodeTime = 0;
        std::uint64_t renderStart = 0;
    };
    // From any thread: measures the render and hands the frame back to the engine queue.
    void renderCompleted(const RenderTicket& ticket, std::exception_ptr error);
    void peerClosed(const std::shared_ptr<EnginePeer>& peer, const std::string& reason);
    void frameRendered(const std::shared_ptr<EnginePeer>& peer, std::uint64_t id, std::uint64_t decodeTime,
                       std::uint64_t renderTime, std::exception_ptr error);
    void dropSession(const std::string& reason);

    EngineServices services_;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    // Released before queue_, so its thread has finished before the engine queue can go.
    std::shared_ptr<platform::dispatch::Queue> decodeQueue_;
    Callbacks callbacks_;
    std::shared_ptr<EngineCursorReceiver> cursorReceiver_;
    std::shared_ptr<EngineTimer> usageTimer_;
    std::map<std::string, std::shared_ptr<Endpoint>> endpoints_;
    // Endpoints whose listener is still closing, by id. No endpoint is made for a link with the same
    // interface index and address until it has closed: a renamed interface keeps both, and its new
    // listener could not bind yet.
    std::map<std::string, link::WiredAddress> retiringEndpoints_;
    std::vector<link::WiredAddress> configuredLinks_;
    OwnAddresses ownAddresses_;
    // The last refusal written to the event log, and when: a burst from one source leaves one line.
    std::string lastRefusal_;
    std::uint64_t lastRefusalAt_ = 0;
    std::shared_ptr<EngineTimer> maintenanceTimer_;
    bool enabled_ = false;
    std::shared_ptr<EnginePeer> peer_;
    std::optional<SessionID> sessionID_;
    std::optional<std::string> activeLinkID_;
    EngineServices::FrameDecoder decoder_;
    DecodeWindow window_;
};

}  // namespace morvane::viewer

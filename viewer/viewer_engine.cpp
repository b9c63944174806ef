/*
 * Keeps one listener and one discovery responder per served link, and decides which connections
 * and queries get through. Public calls hop onto the engine queue, where configureInternal picks
 * the links and refreshEndpoints brings endpoints_ in line with them, then again at each
 * maintenance tick. A removed endpoint moves to retiringEndpoints_ until its listener has closed;
 * endpointRetired then refreshes, which makes the replacement. While peer_ is set, queries go
 * unanswered and further connections are cancelled. Handlers hold the engine and endpoint weakly
 * and check isCurrent, so late events from a replaced endpoint have no effect.
 */
#include "viewer/viewer_engine.h"

#include "link/bind_weak.h"
#include "link/cable_discovery_packet.h"
#include "link/peer.h"
#include "link/varno_error.h"
#include "viewer/display_events.h"

#include <algorithm>
#include <utility>

namespace morvane::viewer {

namespace {
constexpr const char* disconnectedText = "Disconnected. Click Connect to listen again.";
constexpr const char* waitingForCableText =
    "Waiting for the cable. Listening starts automatically when its address appears.";
constexpr const char* readyText = "Ready. The laptop connects automatically over the cable.";
constexpr const char* cableChangedText = "Cable connection changed.";
constexpr const char* sessionEndedText = "Display session ended.";

std::string describe(const std::exception& error) {
    return error.what();
}
}  // namespace

// The constructor is private, so make_shared cannot be used. The engine must be owned by a
// shared_ptr, since weak_from_this would otherwise give an empty pointer and queued work would not
// run.
std::shared_ptr<ViewerEngine> ViewerEngine::create(EngineServices services) {
    return std::shared_ptr<ViewerEngine>(new ViewerEngine(std::move(services)));
}

// The parameter has been moved from once services_ is filled, so the later initializers read
// services_, which is declared first for that reason.
ViewerEngine::ViewerEngine(EngineServices services)
    : services_(std::move(services)),
      queue_(platform::dispatch::SerialQueue::create("morvane.viewer",
                                                     platform::dispatch::QualityOfService::userInteractive)),
      decodeQueue_(services_.makeDecodeQueue()),
      ownAddresses_(services_.ownAddresses, services_.clock) {}

ViewerEngine::~ViewerEngine() {
    if (maintenanceTimer_) maintenanceTimer_->cancel();
    if (usageTimer_) usageTimer_->cancel();
}

void ViewerEngine::onQueue(std::function<void(ViewerEngine&)> work) {
    queue_->async(link::bindWeak(weak_from_this(), std::move(work)));
}

// The queue is serial, so callbacks set before configure() are in place when its work runs.
void ViewerEngine::setCallbacks(Callbacks callbacks) {
    onQueue([callbacks = std::move(callbacks)](ViewerEngine& self) mutable {
        self.callbacks_ = std::move(callbacks);
    });
}

// The callbacks are set once and the engine is held for every call from its queue, so a callback
// that stops or releases the engine still returns into a living one.
void ViewerEngine::reportStatus(const std::string& text) {
    if (callbacks_.status) callbacks_.status(text);
}

void ViewerEngine::reportListening(bool listening) {
    if (callbacks_.listeningChanged) callbacks_.listeningChanged(listening);
}

void ViewerEngine::configure(std::vector<link::WiredAddress> links, bool enabled) {
    onQueue([links = std::move(links), enabled](ViewerEngine& self) mutable {
        self.configureInternal(std::move(links), enabled);
    });
}

void ViewerEngine::stop(std::function<void()> completion) {
    onQueue([completion = std::move(completion)](ViewerEngine& self) mutable {
        self.enabled_ = false;
        self.stopInternal();
        self.reportStatus(disconnectedText);
        // The completion follows the status report, but listeners may still be closing when it
        // runs.
        if (completion && self.services_.mainQueue) self.services_.mainQueue->async(std::move(completion));
    });
}

void ViewerEngine::configureInternal(std::vector<link::WiredAddress> links, bool enabled) {
    enabled_ = enabled;
    if (!enabled) {
        stopInternal();
        reportStatus(disconnectedText);
        return;
    }
    // chooseLinks reads the previous configuredLinks_ to see what is already served, so the list
    // must not be cleared before this call.
    configuredLinks_ = chooseLinks(std::move(links));
    // The timer runs just while there are links to serve; a later configure with links keeps the
    // running one and its rhythm.
    if (!configuredLinks_.empty() && !maintenanceTimer_) {
        maintenanceTimer_ =
            services_.makeTimer(queue_, link::bindWeak(weak_from_this(), &ViewerEngine::maintain));
        maintenanceTimer_->schedule(maintenanceInterval, maintenanceInterval, maintenanceLeeway);
    }
    if (configuredLinks_.empty() && maintenanceTimer_) {
        maintenanceTimer_->cancel();
        maintenanceTimer_.reset();
    }
    refreshEndpoints();
}

// With 20 different link-local links offered, 14 of them already served, 2 places are free: the 14
// stay, the first 2 new ones join and the other 4 are left out. The result keeps the offered
// order.
std::vector<link::WiredAddress> ViewerEngine::chooseLinks(std::vector<link::WiredAddress> offered) const {
    std::erase_if(offered, [](const link::WiredAddress& link) {
        return !link::CableAddress::isLinkLocal(link.address);
    });
    std::set<std::string> served;
    for (const auto& link : configuredLinks_)
        served.insert(link.id());
    // The session's link counts as served even when it is not in configuredLinks_, so new links
    // cannot crowd it out.
    if (activeLinkID_) served.insert(*activeLinkID_);
    std::set<std::string> kept;
    for (const auto& link : offered)
        if (served.contains(link.id())) kept.insert(link.id());
    // The links served keep their places, the live session's among them: however many new links
    // sort ahead of them, a new one takes a free place only.
    std::size_t free = maximumLinks - std::min(kept.size(), maximumLinks);
    std::set<std::string> chosenIDs;
    std::vector<link::WiredAddress> chosen;
    for (auto& link : offered) {
        const auto id = link.id();
        // A repeated id is skipped before the count of free places changes, so duplicates use one
        // place.
        if (chosenIDs.contains(id)) continue;
        if (!kept.contains(id)) {
            if (free == 0) continue;
            --free;
        }
        chosenIDs.insert(id);
        chosen.push_back(std::move(link));
    }
    return chosen;
}

void ViewerEngine::maintain() {
    // A tick that arrives after a stop must not bring endpoints back.
    if (enabled_) refreshEndpoints();
}

void ViewerEngine::refreshEndpoints() {
    std::set<std::string> wanted;
    for (const auto& link : configuredLinks_)
        wanted.insert(link.id());
    const std::uint64_t now = services_.clock();

    // removeEndpoint erases from endpoints_, which would invalidate the iterator of a loop over
    // the map itself.
    const auto snapshot = endpoints_;
    for (const auto& [id, endpoint] : snapshot) {
        // Without a session an endpoint is renewed once it is 2 seconds old: made at 5.0 s, it is
        // removed by a refresh at 7.0 s. During a session age does not count, so the live link
        // keeps its listener. The first comparison keeps the unsigned subtraction from wrapping.
        const bool idle =
            !peer_ && now >= endpoint->createdAt && now - endpoint->createdAt >= idleEndpointAge;
        if (!wanted.contains(id) || idle || endpoint->discovery->isClosed()) removeEndpoint(id);
    }
    // This covers an active link whose endpoint had already gone, for which removeEndpoint returns
    // early.
    if (activeLinkID_ && !wanted.contains(*activeLinkID_)) dropSession(cableChangedText);

    if (configuredLinks_.empty()) {
        reportStatus(waitingForCableText);
    } else {
        // A copy: a status callback may not change the list, but a drop inside a handler could.
        const auto links = configuredLinks_;
        for (const auto& link : links) {
            const auto id = link.id();
            // An endpoint removed above is usually still retiring here, so its replacement waits
            // for endpointRetired.
            if (endpoints_.contains(id) || isRetiring(link)) continue;
            makeEndpoint(link);
        }
    }
    reportListening(!endpoints_.empty());
}

void ViewerEngine::makeEndpoint(const link::WiredAddress& link) {
    auto endpoint = std::make_shared<Endpoint>();
    endpoint->link = link;
    endpoint->createdAt = services_.clock();
    try {
        endpoint->listener = services_.makeListener(link, link::Peer::port);
        endpoint->discovery = services_.makeDiscovery(link, queue_, link::CableDiscoveryPacket::port);
    } catch (const std::exception& error) {
        // A listener already made is released without being started; the link gets another chance
        // at the next refresh.
        reportStatus(describe(error));
        return;
    }
    // The endpoint enters the map before its listener starts, because isCurrent would reject the
    // events of one that is not there.
    endpoints_[link.id()] = endpoint;

    // The endpoint owns the objects that hold these handlers, so a strong reference in them would
    // form a cycle and keep it alive.
    std::weak_ptr<ViewerEngine> weakEngine = weak_from_this();
    std::weak_ptr<Endpoint> weakEndpoint = endpoint;
    endpoint->listener->setStateUpdateHandler(
        link::bindWeak(weakEngine, &ViewerEngine::listenerStateChanged, weakEndpoint));
    endpoint->listener->setNewConnectionHandler(
        [weakEngine, weakEndpoint](std::shared_ptr<EngineConnection> connection) {
            // This is written out rather than bound weakly because a connection that finds no
            // engine or endpoint must still be cancelled, not just ignored.
            auto self = weakEngine.lock();
            auto endpoint = weakEndpoint.lock();
            if (self && endpoint) {
                self->connectionArrived(endpoint, connection);
            } else if (connection) {
                connection->cancel();
            }
        });
    endpoint->discovery->setOnDatagram(
        link::bindWeak(weakEngine, &ViewerEngine::datagramArrived, weakEndpoint));
    endpoint->discovery->setOnError(link::bindWeak(weakEngine, &ViewerEngine::reportStatus));
    // Started last, so that no state change or connection can come before the handlers are set.
    endpoint->listener->start(queue_);
}

void ViewerEngine::removeEndpoint(const std::string& id) {
    auto found = endpoints_.find(id);
    if (found == endpoints_.end()) return;
    // This reference keeps the endpoint alive after the erase, for the calls below.
    auto endpoint = found->second;
    endpoints_.erase(found);
    // Recorded before the cancel, so that endpointRetired finds the entry however soon it is
    // called.
    retiringEndpoints_.emplace(id, endpoint->link);
    endpoint->listener->setStateUpdateHandler(nullptr);
    endpoint->listener->setNewConnectionHandler(nullptr);
    endpoint->listener->cancel(link::bindWeak(weak_from_this(), &ViewerEngine::endpointRetired, id));
    endpoint->discovery->cancel();
    if (activeLinkID_ == id) dropSession(cableChangedText);
}

void ViewerEngine::endpointRetired(const std::string& id) {
    retiringEndpoints_.erase(id);
    // The replacement is made as soon as the old listener has closed, without waiting for the next
    // tick.
    if (enabled_) refreshEndpoints();
}

bool ViewerEngine::isRetiring(const link::WiredAddress& link) const {
    return std::any_of(retiringEndpoints_.begin(), retiringEndpoints_.end(), [&](const auto& entry) {
        const link::WiredAddress& retiring = entry.second;
        return entry.first == link.id() ||
               (retiring.interfaceIndex == link.interfaceIndex && retiring.address == link.address);
    });
}

bool ViewerEngine::isCurrent(const std::shared_ptr<Endpoint>& endpoint) const {
    auto found = endpoints_.find(endpoint->link.id());
    // The pointers are compared as well as the ids, since a replacement endpoint has the same id
    // as the one it replaced.
    return found != endpoints_.end() && found->second == endpoint;
}

void ViewerEngine::listenerStateChanged(const std::shared_ptr<Endpoint>& endpoint,
                                        const link::CableState& state) {
    if (!isCurrent(endpoint)) return;
    // Any reported state other than ready ends this endpoint. Its removal also leads to the next
    // attempt, through endpointRetired.
    if (!state.isReady()) {
        removeEndpoint(endpoint->link.id());
        reportStatus(state.error ? state.error->message() : std::string("Listening failed."));
        reportListening(!endpoints_.empty());
        return;
    }
    // During a session the ready text would replace the session's own status.
    if (!peer_) reportStatus(readyText);
}

void ViewerEngine::connectionArrived(const std::shared_ptr<Endpoint>& endpoint,
                                     const std::shared_ptr<EngineConnection>& connection) {
    if (!connection) return;
    const auto remote = connection->remoteAddress();
    // The order matters: remote is tested before it is dereferenced, here and in the own-address
    // check, which runs just for an acceptable connection. That check passes an age of 0 to force
    // a fresh reading.
    const bool acceptable = enabled_ && isCurrent(endpoint) && !peer_ && remote &&
                            link::CableAddress::isLinkLocal(*remote) &&
                            link::CableAddress::sameFamily(*remote, endpoint->link.address);
    // The Host's address is never one of this machine's, the link's own among them.
    if (!acceptable || refusedAsOwn(*remote, 0, "session")) {
        connection->cancel();
        return;
    }
    accept(connection, endpoint->link);
}

void ViewerEngine::datagramArrived(const std::shared_ptr<Endpoint>& endpoint,
                                   std::span<const std::uint8_t> datagram, const std::string& address,
                                   std::uint16_t port) {
    if (!enabled_ || peer_ || !isCurrent(endpoint)) return;
    if (!link::CableAddress::isLinkLocal(address) ||
        !link::CableAddress::sameFamily(address, endpoint->link.address))
        return;
    const auto reply = link::CableDiscoveryPacket::response(datagram);
    if (!reply) return;
    const std::uint64_t now = services_.clock();
    // After a reply at 5.00 s, a query at 5.06 s is dropped and one at 5.10 s can be answered. The
    // limit is per endpoint, not per sender.
    if (now < endpoint->lastReply || now - endpoint->lastReply < discoveryReplySpacing) return;
    // Checked after the cheaper tests because it may read the machine's addresses again. A refused
    // query leaves lastReply alone, so it does not delay the answer to the Host.
    if (refusedAsOwn(address, ownAddressesAge, "discovery query")) return;
    // Set before sending, so a failed send counts towards the spacing too.
    endpoint->lastReply = now;
    try {
        endpoint->discovery->send(*reply, address, port);
    } catch (const std::exception& error) {
        // The endpoint itself stays in the map for now; a later refresh removes it.
        endpoint->discovery->cancel();
        reportStatus(describe(error));
    }
}

bool ViewerEngine::refusedAsOwn(const std::string& source, std::uint64_t maximumAge, const char* what) {
    // The links served are checked as well, so that a failed reading still leaves them out.
    const bool own = std::any_of(configuredLinks_.begin(), configuredLinks_.end(),
                                 [&](const link::WiredAddress& link) { return link.address == source; }) ||
                     ownAddresses_.contains(source, maximumAge);
    if (!own) return false;
    std::string line = std::string("Refused a ") + what + " from " + source + ", an address of this machine.";
    const std::uint64_t now = services_.clock();
    // The same line is noted again after 10 seconds: refusals at 0, 3 and 11 s leave notes at 0
    // and 11 s. A suppressed one does not move lastRefusalAt_, so a steady stream still shows up.
    // A different source or kind is noted at once.
    if (line != lastRefusal_ || now < lastRefusalAt_ || now - lastRefusalAt_ >= refusalNoteSpacing) {
        DisplayEvents::shared().note(line);
        lastRefusal_ = std::move(line);
        lastRefusalAt_ = now;
    }
    return true;
}

// Callers set enabled_ to false first, so the endpointRetired calls that follow clear their
// entries without refreshing.
void ViewerEngine::stopInternal() {
    if (maintenanceTimer_) {
        maintenanceTimer_->cancel();
        maintenanceTimer_.reset();
    }
    configuredLinks_.clear();
    // The session ends first, so that it ends for the reason of the stop rather than for the removal
    // of its endpoint, and with one status.
    dropSession(sessionEndedText);
    // A copy again, because each removal changes endpoints_.
    const auto snapshot = endpoints_;
    for (const auto& entry : snapshot)
        removeEndpoint(entry.first);
    reportListening(false);
}

}  // namespace morvane::viewer

/*
 * Keeps one socket per link id, driven by update() and the timer's tick(), which both go through
 * reconcileSockets(). A new socket is stored, given its callbacks and probed in one go; later
 * queries come from tick(). Answers return through the callback installed on the socket, which
 * checks them against nonce_ as it stands at that moment. Owner callbacks may call update() or
 * stop() midway, so loops run over copies, a null timer_ marks the stopped state, and isCurrent()
 * tells a live socket from a replaced one.
 */
#include "link/cable_discovery_browser.h"

#include "link/bind_weak.h"
#include "link/cable_discovery_packet.h"
#include "link/cable_discovery_socket.h"
#include "platform/crypto/symmetric_key.h"

#include <chrono>
#include <limits>
#include <set>

namespace morvane::link {

namespace {

constexpr const char* ipv6Group = "ff02::114";
constexpr const char* ipv4Broadcast = "255.255.255.255";

// The first 16 bytes of a fresh random 256-bit key.
std::vector<std::uint8_t> freshNonce() {
    const auto key = platform::crypto::SymmetricKey::random();
    return std::vector<std::uint8_t>(key.bytes().begin(),
                                     key.bytes().begin() + CableDiscoveryPacket::nonceSize);
}

std::set<std::string> idsOf(const std::vector<WiredAddress>& links) {
    std::set<std::string> ids;
    for (const auto& link : links)
        ids.insert(link.id());
    return ids;
}

}  // namespace

std::shared_ptr<CableDiscoveryBrowser> CableDiscoveryBrowser::create(
    std::shared_ptr<platform::dispatch::Queue> queue) {
    auto factory = [queue](const WiredAddress& link) -> std::shared_ptr<DiscoveryEndpoint> {
        return CableDiscoverySocket::create(link, false, queue, CableDiscoveryPacket::port);
    };
    return create(queue, platform::dispatch::uptimeNanoseconds, std::move(factory));
}

std::shared_ptr<CableDiscoveryBrowser> CableDiscoveryBrowser::create(
    std::shared_ptr<platform::dispatch::Queue> queue, platform::dispatch::UptimeClock now,
    SocketFactory makeSocket) {
    return std::shared_ptr<CableDiscoveryBrowser>(
        new CableDiscoveryBrowser(std::move(queue), std::move(now), std::move(makeSocket)));
}

CableDiscoveryBrowser::CableDiscoveryBrowser(std::shared_ptr<platform::dispatch::Queue> queue,
                                             platform::dispatch::UptimeClock now, SocketFactory makeSocket)
    : queue_(std::move(queue)), now_(std::move(now)), makeSocket_(std::move(makeSocket)) {}

CableDiscoveryBrowser::~CableDiscoveryBrowser() {
    if (timer_) timer_->cancel();
}

void CableDiscoveryBrowser::update(const std::vector<WiredAddress>& links) {
    queue_->assertCurrent();
    std::vector<WiredAddress> usable;
    for (const auto& link : links) {
        if (usable.size() == maximumLinks) break;
        if (CableAddress::isLinkLocal(link.address)) usable.push_back(link);
    }
    if (usable.empty()) {
        stop();
        return;
    }
    // Compared as sets and before links_ is overwritten, so a mere reordering of the links does
    // not restart the fast window.
    const bool same = idsOf(usable) == idsOf(links_);
    links_ = std::move(usable);
    if (!same || !timer_) {
        const std::uint64_t now = now_();
        // Saturates instead of wrapping: 5 s before the clock's maximum, now + 8 s would wrap to a
        // small value and end the fast window at once.
        fastUntil_ = now > std::numeric_limits<std::uint64_t>::max() - fastWindowNanoseconds
                         ? std::numeric_limits<std::uint64_t>::max()
                         : now + fastWindowNanoseconds;
        if (!timer_) {
            // Drawn before reconcileSockets() below, whose first probes put it in their queries;
            // query() throws on an empty nonce.
            nonce_ = freshNonce();
            refreshedAt_ = now_();
            timer_ = platform::dispatch::Timer::create(
                queue_, bindWeak(weak_from_this(), &CableDiscoveryBrowser::tick));
        }
        setProbeInterval(fastInterval);
    }
    reconcileSockets();
}

void CableDiscoveryBrowser::stop() {
    queue_->assertCurrent();
    if (timer_) timer_->cancel();
    timer_.reset();
    // Forgotten along with the timer, or the next start could find 0.25 s already set and leave
    // its new timer unscheduled.
    probeInterval_.reset();
    nonce_.clear();
    auto sockets = std::move(sockets_);
    sockets_.clear();
    links_.clear();
    for (auto& [id, socket] : sockets)
        socket->cancel();
}

void CableDiscoveryBrowser::setProbeInterval(double seconds) {
    // tick() asks for the slow pace again on every tick after the fast window; rescheduling an
    // unchanged interval would keep restarting the timer's wait.
    if (!timer_ || probeInterval_ == seconds) return;
    probeInterval_ = seconds;
    const auto interval = std::chrono::duration_cast<platform::dispatch::Timer::Duration>(
        std::chrono::duration<double>(seconds));
    const auto leeway = seconds < 1.0 ? std::chrono::milliseconds(25) : std::chrono::milliseconds(100);
    timer_->schedule(interval, interval, leeway);
}

void CableDiscoveryBrowser::tick() {
    queue_->assertCurrent();
    if (!timer_) return;
    const std::uint64_t t = now_();
    if (t >= fastUntil_) setProbeInterval(slowInterval);
    // The first test keeps the unsigned difference from wrapping if the clock reads earlier. With
    // refreshedAt_ at 10 s, a tick at 11.75 s keeps the sockets and one at 12 s renews them.
    if (t >= refreshedAt_ && t - refreshedAt_ >= renewalNanoseconds) {
        auto sockets = std::move(sockets_);
        sockets_.clear();
        refreshedAt_ = t;
        nonce_ = freshNonce();
        for (auto& [id, socket] : sockets)
            socket->cancel();
    }
    // Copied before new sockets are made, since those are probed on creation and would otherwise
    // get two queries in this tick. After a renewal the copy is empty and the loop below sends
    // nothing.
    const auto existing = sockets_;
    reconcileSockets();
    // A callback of an earlier step may have stopped the browser or replaced the links.
    const auto links = links_;
    for (const auto& link : links) {
        if (!timer_) return;
        auto found = existing.find(link.id());
        if (found != existing.end()) probe(found->second, link);
    }
}

void CableDiscoveryBrowser::reconcileSockets() {
    const auto wanted = idsOf(links_);
    for (auto it = sockets_.begin(); it != sockets_.end();) {
        // A closed socket goes even if its link is still wanted, so the loop below can replace it.
        if (wanted.count(it->first) == 0 || it->second->isClosed()) {
            auto socket = std::move(it->second);
            it = sockets_.erase(it);
            socket->cancel();
        } else {
            ++it;
        }
    }
    // The owner's error callback may stop the browser or change the links while this runs.
    const auto links = links_;
    for (const auto& link : links) {
        if (!timer_) return;
        // Tested afresh for each link because an error callback may have called update(); this
        // also skips a repeated id.
        if (sockets_.count(link.id()) != 0 || idsOf(links_).count(link.id()) == 0) continue;
        std::shared_ptr<DiscoveryEndpoint> socket;
        try {
            socket = makeSocket_(link);
        } catch (const std::exception& error) {
            // One failing link does not hold up the rest. It has no entry in sockets_, so the next
            // tick tries again and may report again.
            reportError(error.what());
            continue;
        }
        if (!socket) continue;
        // Stored first, because probe() ignores a socket that is not current.
        sockets_[link.id()] = socket;
        install(socket, link);
        probe(socket, link);
    }
}

void CableDiscoveryBrowser::install(const std::shared_ptr<DiscoveryEndpoint>& socket,
                                    const WiredAddress& link) {
    // The browser owns the socket and the socket owns these callbacks, so strong captures would
    // form a cycle.
    std::weak_ptr<CableDiscoveryBrowser> weakSelf = weak_from_this();
    std::weak_ptr<DiscoveryEndpoint> weakSocket = socket;
    socket->setOnDatagram([weakSelf, weakSocket, link](std::span<const std::uint8_t> datagram,
                                                       const std::string& source, std::uint16_t) {
        auto self = weakSelf.lock();
        auto socket = weakSocket.lock();
        if (!self || !socket || socket->isClosed() || !self->isCurrent(socket, link)) return;
        if (!CableDiscoveryPacket::accepts(datagram, self->nonce_, source, link)) return;
        auto found = self->onFound;
        if (found) found(DiscoveredViewer{source, link});
    });
    // No isClosed() test here: CableDiscoverySocket closes itself before reporting, so one would
    // swallow its errors. The entry is erased before the report so that an update() from the
    // handler makes a new socket.
    socket->setOnError([weakSelf, weakSocket, link](const std::string& text) {
        auto self = weakSelf.lock();
        auto socket = weakSocket.lock();
        if (!self || !socket || !self->isCurrent(socket, link)) return;
        self->sockets_.erase(link.id());
        socket->cancel();
        self->reportError(text);
    });
}

void CableDiscoveryBrowser::probe(const std::shared_ptr<DiscoveryEndpoint>& socket,
                                  const WiredAddress& link) {
    if (!isCurrent(socket, link) || socket->isClosed()) return;
    try {
        const auto datagram = CableDiscoveryPacket::query(nonce_);
        const char* destination = CableAddress::isIPv6(link.address) ? ipv6Group : ipv4Broadcast;
        socket->send(datagram, destination, CableDiscoveryPacket::port);
    } catch (const std::exception& error) {
        // Erasing the entry leaves the socket alive, as the callers pass a pointer of their own
        // rather than the one in the map; the next reconcileSockets() opens another.
        sockets_.erase(link.id());
        socket->cancel();
        reportError(error.what());
    }
}

bool CableDiscoveryBrowser::isCurrent(const std::shared_ptr<DiscoveryEndpoint>& socket,
                                      const WiredAddress& link) const {
    auto found = sockets_.find(link.id());
    return found != sockets_.end() && found->second == socket;
}

void CableDiscoveryBrowser::reportError(const std::string& text) {
    auto handler = onError;
    if (handler) handler(text);
}

}  // namespace morvane::link

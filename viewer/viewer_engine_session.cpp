// The session half of the engine: the accepted connection's peer, frames and their in-order
// acknowledgement, the cursor channel, brightness and usage reports.

#include "viewer/viewer_engine.h"

#include "link/bind_weak.h"
#include "link/brightness_message.h"
#include "link/cursor_setup.h"
#include "link/cursor_shape.h"
#include "link/varno_error.h"

#include <openssl/crypto.h>

#include <limits>
#include <utility>

namespace morvane::viewer {

namespace {
constexpr const char* unexpectedText = "Unexpected frame or message.";
constexpr const char* waitingSuffix = " Waiting for a laptop to reconnect.";

// Rethrowing is how the type held in an exception_ptr is recovered. The pointer must not be null,
// which frameRendered ensures by testing it first. Anything not derived from std::exception has no
// text to show and gets the generic sentence.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "Rendering failed.";
    }
}
}  // namespace

void ViewerEngine::accept(const std::shared_ptr<EngineConnection>& connection,
                          const link::WiredAddress& link) {
    auto peer = services_.makePeer(connection, link, queue_);
    const SessionID session = SessionID::random();
    peer_ = peer;
    sessionID_ = session;
    activeLinkID_ = link.id();
    decoder_ = services_.makeDecoder();
    window_.reset();

    std::weak_ptr<ViewerEngine> weakEngine = weak_from_this();
    std::weak_ptr<EnginePeer> weakPeer = peer;
    peer->setOnReady(
        link::bindWeak(weakEngine, &ViewerEngine::sessionReady, weakPeer, session, connection, link));
    peer->setOnMessage(link::bindWeak(weakEngine, &ViewerEngine::messageArrived, weakPeer, session));
    peer->setOnClose(link::bindWeak(weakEngine, &ViewerEngine::peerClosed, weakPeer));
    reportStatus("Connecting automatically…");
    // The status callback may have stopped the engine.
    if (peer_ == peer) peer->start();
}

void ViewerEngine::sessionReady(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                                const std::shared_ptr<EngineConnection>& connection,
                                const link::WiredAddress& link) {
    if (!isLive(peer)) return;
    reportStatus("Connected. Waiting for the laptop’s first frame…");
    if (!isLive(peer)) return;
    if (callbacks_.onStart) callbacks_.onStart(session);
    if (!isLive(peer)) return;

    const platform::crypto::SymmetricKey key = services_.randomKey();
    if (auto remote = connection->remoteAddress()) {
        cursorReceiver_.reset();
        try {
            // A copy: the receiver calls it on its own queue.
            auto cursor = callbacks_.cursor;
            cursorReceiver_ = services_.makeCursorReceiver(
                link, *remote, key, [cursor, session](const link::CursorPosition& position) {
                    if (cursor) cursor(session, position);
                });
        } catch (const std::exception&) {
            // Without a receiver the Host is told port 0; the session goes on without pointer positions.
            cursorReceiver_.reset();
        }
    }
    link::CursorSetup setup;
    setup.port = cursorReceiver_ ? cursorReceiver_->port() : 0;
    setup.key = key;
    auto payload = setup.data();
    peer->send(link::Message::cursorSetup, payload);
    // The key travels only inside the sealed session; nothing keeps a copy.
    OPENSSL_cleanse(payload.data(), payload.size());
    if (isLive(peer)) startUsageReports(peer);
}

void ViewerEngine::startUsageReports(const std::shared_ptr<EnginePeer>& peer) {
    if (usageTimer_) usageTimer_->cancel();
    auto sampler = services_.makeUsageSampler();
    usageTimer_ = services_.makeTimer(queue_, link::bindWeak(weak_from_this(), &ViewerEngine::reportUsage,
                                                             std::weak_ptr(peer), std::move(sampler)));
    usageTimer_->schedule(usageInterval, usageInterval, usageLeeway);
}

void ViewerEngine::reportUsage(const std::shared_ptr<EnginePeer>& peer,
                               const EngineServices::UsageSampler& sampler) {
    if (!isLive(peer)) return;
    auto usage = sampler ? sampler() : std::nullopt;
    if (!usage) return;
    const auto data = usage->data();
    peer->send(link::Message::usage, data);
}

void ViewerEngine::messageArrived(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                                  link::Message kind, link::MessagePayload payload) {
    if (!isLive(peer)) return;
    if (kind == link::Message::frame) {
        frameArrived(peer, session, std::move(payload));
    } else if (window_.behind > 0) {
        // An earlier frame is still being decoded: this message waits its turn behind it, so that
        // nothing of it reaches the owner before that frame, nor at all when that frame fails.
        behindDecodes(peer, [session, kind, payload = std::move(payload)]() mutable -> Returned {
            return [session, kind, payload = std::move(payload)](ViewerEngine& self, const auto&) {
                self.dispatch(session, kind, payload);
            };
        });
    } else {
        dispatch(session, kind, payload);
    }
}

void ViewerEngine::dispatch(const SessionID& session, link::Message kind,
                            std::span<const std::uint8_t> payload) {
    switch (kind) {
        case link::Message::cursorShape: {
            if (payload.size() < link::CursorShape::minimumPayload ||
                payload.size() > link::CursorShape::maximumPayload) {
                dropSession("Invalid cursor image.");
                return;
            }
            if (callbacks_.cursorShape)
                callbacks_.cursorShape(session, std::vector<std::uint8_t>(payload.begin(), payload.end()));
            return;
        }
        case link::Message::brightness: {
            const auto level = link::BrightnessMessage::level(payload);
            if (!level) {
                dropSession("Invalid brightness setting.");
                return;
            }
            if (callbacks_.brightness) callbacks_.brightness(session, *level);
            return;
        }
        default:
            dropSession(unexpectedText);
            return;
    }
}

void ViewerEngine::frameArrived(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                                link::MessagePayload payload) {
    if (window_.inUse() >= maximumUnacknowledged) {
        // Closing the peer stops its reading at once; the session ends with this reason only once
        // the frames before it are back, unless one of them fails first.
        peer->close(unexpectedText);
        return;
    }
    ++window_.decoding;
    behindDecodes(peer,
                  [decoder = decoder_, clock = services_.clock, session,
                   payload = std::move(payload)]() mutable -> Returned {
                      Decoded decoded = decode(decoder, clock, std::move(payload));
                      return [session, decoded = std::move(decoded)](
                                 ViewerEngine& self, const std::shared_ptr<EnginePeer>& peer) mutable {
                          self.frameDecoded(peer, session, std::move(decoded));
                      };
                  });
}

// Works only on its arguments and touches no engine state. A std::exception becomes text in the
// result and leaves update empty, which is how frameDecoded recognises a failure.
ViewerEngine::Decoded ViewerEngine::decode(const EngineServices::FrameDecoder& decoder,
                                           const platform::dispatch::UptimeClock& clock,
                                           link::MessagePayload payload) {
    Decoded decoded;
    const std::uint64_t t0 = clock();
    try {
        // A missing decoder takes the same path as a failed decode: the catch below stores the
        // text, and the session ends with it.
        if (!decoder) throw link::VarnoError("Tile decoder is not ready.");
        decoded.update = decoder(payload.bytes());
    } catch (const std::exception& error) {
        decoded.error = error.what();
    }
    decoded.decodeTime = clock() - t0;
    return decoded;
}

void ViewerEngine::behindDecodes(const std::shared_ptr<EnginePeer>& peer, std::function<Returned()> work) {
    ++window_.behind;
    decodeQueue_->async([weakEngine = weak_from_this(), weakPeer = std::weak_ptr(peer),
                         weakQueue = std::weak_ptr(queue_), work = std::move(work)] {
        // Only weak references here: the engine is never released on this queue, and it releases
        // this queue (waiting for its work) before its own.
        if (weakEngine.expired()) return;
        Returned returned = work();
        auto engineQueue = weakQueue.lock();
        if (!engineQueue) return;
        engineQueue->async(
            link::bindWeak(weakEngine, &ViewerEngine::decodeReturned, weakPeer, std::move(returned)));
    });
}

void ViewerEngine::decodeReturned(const std::shared_ptr<EnginePeer>& peer, const Returned& returned) {
    if (!isLive(peer)) return;
    --window_.behind;
    returned(*this, peer);
    if (isLive(peer) && window_.behind == 0 && window_.closeBehind) {
        const std::string reason = *window_.closeBehind;
        dropSession(reason);
    }
}

void ViewerEngine::frameDecoded(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                                Decoded decoded) {
    --window_.decoding;
    if (!decoded.update) {
        dropSession(decoded.error);
        return;
    }
    ++window_.rendering;
    if (!callbacks_.render) {
        dropSession("Renderer is not available.");
        return;
    }
    const RenderTicket ticket{peer, decoded.update->id, decoded.decodeTime, services_.clock()};
    // The render callback is the last thing frameDecoded does.
    callbacks_.render(session, std::move(*decoded.update),
                      link::bindWeak(weak_from_this(), &ViewerEngine::renderCompleted, ticket));
}

void ViewerEngine::renderCompleted(const RenderTicket& ticket, std::exception_ptr error) {
    const std::uint64_t renderTime = services_.clock() - ticket.renderStart;
    auto rendered = link::bindWeak(weak_from_this(), &ViewerEngine::frameRendered, ticket.peer, ticket.id,
                                   ticket.decodeTime, renderTime, std::move(error));
    // A display that completes on this queue, even inside the render callback, has the frame
    // acknowledged at once rather than after a turn of the queue behind the next packet's opening.
    if (queue_->isCurrent()) {
        rendered();
        return;
    }
    queue_->async(std::move(rendered));
}

void ViewerEngine::frameRendered(const std::shared_ptr<EnginePeer>& peer, std::uint64_t id,
                                 std::uint64_t decodeTime, std::uint64_t renderTime,
                                 std::exception_ptr error) {
    if (!isLive(peer)) return;
    if (error) {
        dropSession(describe(std::move(error)));
        return;
    }
    window_.completed.insert_or_assign(id, link::FrameAcknowledgement(id, decodeTime, renderTime));
    while (isLive(peer)) {
        auto next = window_.completed.find(window_.nextAcknowledgement);
        if (next == window_.completed.end()) return;
        const auto acknowledgement = next->second;
        window_.completed.erase(next);
        --window_.rendering;
        const auto data = acknowledgement.data();
        peer->send(link::Message::acknowledgement, data);
        if (window_.nextAcknowledgement == std::numeric_limits<std::uint64_t>::max()) {
            dropSession("Frame sequence exhausted; reconnect.");
            return;
        }
        ++window_.nextAcknowledgement;
    }
}

// The session is compared when the work runs on the engine's queue, so a level chosen for an ended
// session is dropped and never sent to its successor.
void ViewerEngine::reportBrightness(double level, const SessionID& session) {
    onQueue([level, session](ViewerEngine& self) {
        if (self.sessionID_ != session || !self.peer_) return;
        const auto data = link::BrightnessMessage::data(level);
        self.peer_->send(link::Message::brightness, data);
    });
}

// A late or repeated request does nothing, because dropSession clears sessionID_ and the
// comparison then fails.
void ViewerEngine::disconnect(const SessionID& session, std::string reason) {
    onQueue([session, reason = std::move(reason)](ViewerEngine& self) {
        if (self.sessionID_ == session) self.dropSession(reason);
    });
}

void ViewerEngine::peerClosed(const std::shared_ptr<EnginePeer>& peer, const std::string& reason) {
    if (!isLive(peer)) return;
    // The peer has stopped reading; what it delivered before the close still comes back from the
    // decode queue, in order, and an earlier frame's failure there is the one reason.
    if (window_.behind > 0) {
        if (!window_.closeBehind) window_.closeBehind = reason;
        return;
    }
    dropSession(reason);
}

void ViewerEngine::dropSession(const std::string& reason) {
    auto peer = std::move(peer_);
    auto session = sessionID_;
    peer_.reset();
    sessionID_.reset();
    activeLinkID_.reset();
    if (peer) {
        peer->setOnClose(nullptr);
        peer->close(reason);
    }
    decoder_ = nullptr;
    window_.reset();
    if (cursorReceiver_) {
        cursorReceiver_->stop();
        cursorReceiver_.reset();
    }
    if (usageTimer_) {
        usageTimer_->cancel();
        usageTimer_.reset();
    }
    if (session) {
        if (callbacks_.onStop) callbacks_.onStop(*session);
    }
    reportStatus(enabled_ ? reason + waitingSuffix : reason);
}

}  // namespace morvane::viewer

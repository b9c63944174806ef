// The session half of the engine: the accepted connection's peer, frames and their in-order
// acknowledgement, the cursor channel, brightness and usage reports.

#include "viewer/viewer_engine.h"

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

// Makes the new peer current and starts every counter from zero before any callback is installed,
// so the first message already meets a fresh session. The peer starts last, once its three
// callbacks are in place.
void ViewerEngine::accept(const std::shared_ptr<EngineConnection>& connection,
                          const link::WiredAddress& link) {
    auto peer = services_.makePeer(connection, link, queue_);
    const SessionID session = SessionID::random();
    // peer_ doubles as the mark of the current session: callbacks and queued work compare their
    // own peer with it and do nothing when it differs, so leftovers of an ended session cannot
    // touch the next one.
    peer_ = peer;
    sessionID_ = session;
    activeLinkID_ = link.id();
    decoder_ = services_.makeDecoder();
    decoding_ = 0;
    behind_ = 0;
    closeBehind_.reset();
    rendering_ = 0;
    completedFrames_.clear();
    // Acknowledgements go out by frame id starting from 1, so a session whose first frame had
    // another id would never get one sent.
    nextAck_ = 1;

    // The peer stores these callbacks, so a strong reference to it inside them would keep it alive
    // through itself.
    std::weak_ptr<ViewerEngine> weakEngine = weak_from_this();
    std::weak_ptr<EnginePeer> weakPeer = peer;
    peer->setOnReady([weakEngine, weakPeer, session, connection, link] {
        auto self = weakEngine.lock();
        auto peer = weakPeer.lock();
        if (self && peer && peer == self->peer_) self->sessionReady(peer, session, connection, link);
    });
    peer->setOnMessage([weakEngine, weakPeer, session](link::Message kind, link::MessagePayload payload) {
        auto self = weakEngine.lock();
        auto peer = weakPeer.lock();
        if (self && peer && peer == self->peer_)
            self->messageArrived(peer, session, kind, std::move(payload));
    });
    peer->setOnClose([weakEngine, weakPeer](const std::string& reason) {
        auto self = weakEngine.lock();
        auto peer = weakPeer.lock();
        if (self && peer && peer == self->peer_) self->peerClosed(reason);
    });
    reportStatus("Connecting automatically…");
    // The status callback may have stopped the engine.
    if (peer_ == peer) peer->start();
}

// Tells the owner about the session first, then sets up the cursor channel and usage reports. Each
// call out to the owner can end the session, hence the repeated comparison with peer_ before going
// on.
void ViewerEngine::sessionReady(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                                const std::shared_ptr<EngineConnection>& connection,
                                const link::WiredAddress& link) {
    reportStatus("Connected. Waiting for the laptop’s first frame…");
    if (peer_ != peer) return;
    // Called through a local copy, so the function stays alive even if the owner replaces or
    // clears the member while it runs. The other callbacks here follow the same pattern.
    auto onStart = onStart_;
    if (onStart) onStart(session);
    if (peer_ != peer) return;

    // The same key goes to the receiver and into the setup message, so that both ends of the
    // cursor channel share it for this session.
    const platform::crypto::SymmetricKey key = services_.randomKey();
    if (auto remote = connection->remoteAddress()) {
        cursorReceiver_.reset();
        try {
            // The callback in force now serves the whole session.
            auto cursor = cursor_;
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
    if (peer_ == peer) startUsageReports(peer);
}

// The sampler moves into the timer's handler and lives as long as that does. A tick without a
// sampler or without a reading sends nothing and leaves the timer running for the next one.
void ViewerEngine::startUsageReports(const std::shared_ptr<EnginePeer>& peer) {
    if (usageTimer_) usageTimer_->cancel();
    auto sampler = services_.makeUsageSampler();
    usageTimer_ = services_.makeTimer(queue_, [weakEngine = weak_from_this(), weakPeer = std::weak_ptr(peer),
                                               sampler = std::move(sampler)] {
        auto self = weakEngine.lock();
        auto peer = weakPeer.lock();
        if (!self || !peer || peer != self->peer_) return;
        auto usage = sampler ? sampler() : std::nullopt;
        if (!usage) return;
        const auto data = usage->data();
        peer->send(link::Message::usage, data);
    });
    usageTimer_->schedule(usageInterval, usageInterval, usageLeeway);
}

// Frames go to the decode queue; other messages are handled at once only when nothing is
// outstanding there. For example, a frame followed by a brightness message raises behind_ to 1 and
// then 2, and the brightness level is dispatched only after the frame has come back.
void ViewerEngine::messageArrived(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                                  link::Message kind, link::MessagePayload payload) {
    if (kind == link::Message::frame) {
        frameArrived(peer, session, std::move(payload));
    } else if (behind_ > 0) {
        // An earlier frame is still being decoded: this message waits its turn behind it, so that
        // nothing of it reaches the owner before that frame, nor at all when that frame fails.
        behindDecodes(peer, [session, kind, payload = std::move(payload)]() mutable -> Returned {
            // There is nothing to compute on the decode queue. The step merely holds its place in
            // line and hands the payload on to the engine's queue, where dispatch runs.
            return [session, kind, payload = std::move(payload)](ViewerEngine& self, const auto&) {
                self.dispatch(session, kind, payload);
            };
        });
    } else {
        dispatch(session, kind, payload);
    }
}

// Handles every kind but frames, which messageArrived has already taken out. A malformed payload
// or any other kind ends the session instead of being skipped.
void ViewerEngine::dispatch(const SessionID& session, link::Message kind,
                            std::span<const std::uint8_t> payload) {
    switch (kind) {
        case link::Message::cursorShape: {
            // Both limits are inclusive. Only the size is checked here; the bytes themselves go to
            // the callback unparsed.
            if (payload.size() < link::CursorShape::minimumPayload ||
                payload.size() > link::CursorShape::maximumPayload) {
                dropSession("Invalid cursor image.");
                return;
            }
            auto callback = cursorShape_;
            // The span is valid only during this call, so the callback receives its own copy of
            // the bytes.
            if (callback) callback(session, std::vector<std::uint8_t>(payload.begin(), payload.end()));
            return;
        }
        case link::Message::brightness: {
            const auto level = link::BrightnessMessage::level(payload);
            if (!level) {
                dropSession("Invalid brightness setting.");
                return;
            }
            auto callback = brightness_;
            if (callback) callback(session, *level);
            return;
        }
        default:
            dropSession(unexpectedText);
            return;
    }
}

// Admits a frame only while the number received but not yet acknowledged is below the limit. With
// a limit of 3, one frame decoding and two rendering would refuse the next. A frame that has been
// rendered but waits for an earlier one still counts.
void ViewerEngine::frameArrived(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                                link::MessagePayload payload) {
    if (decoding_ + rendering_ >= maximumUnacknowledged) {
        // Closing the peer stops its reading at once; the session ends with this reason only once
        // the frames before it are back, unless one of them fails first.
        peer->close(unexpectedText);
        return;
    }
    ++decoding_;
    // The decoder and clock are captured by copy because the work runs on the decode queue, while
    // dropSession may clear decoder_ on the engine's queue.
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

// Runs work on the decode queue, then the function it returns on the engine's queue. behind_
// counts entries from here until that second step, so zero means nothing earlier is outstanding.
void ViewerEngine::behindDecodes(const std::shared_ptr<EnginePeer>& peer, std::function<Returned()> work) {
    ++behind_;
    decodeQueue_->async([weakEngine = weak_from_this(), weakPeer = std::weak_ptr(peer),
                         weakQueue = std::weak_ptr(queue_), work = std::move(work)] {
        // Only weak references here: the engine is never released on this queue, and it releases
        // this queue (waiting for its work) before its own.
        if (weakEngine.expired()) return;
        Returned returned = work();
        auto engineQueue = weakQueue.lock();
        if (!engineQueue) return;
        engineQueue->async([weakEngine, weakPeer, returned = std::move(returned)] {
            auto self = weakEngine.lock();
            auto peer = weakPeer.lock();
            if (!self || !peer || peer != self->peer_) return;
            // Lowered only after the peer check, since a late return from an old session would
            // otherwise reduce the new one's count. It also comes before the returned function,
            // which may call dropSession and set the count to zero; a decrement after that would
            // go below zero.
            --self->behind_;
            returned(*self, peer);
            // The last outstanding entry carries out a close that peerClosed put off. If a
            // returned function has already ended the session, peer_ no longer matches and that
            // earlier reason stands.
            if (self->peer_ == peer && self->behind_ == 0 && self->closeBehind_) {
                // Copied because dropSession resets closeBehind_ before it uses the reason for the
                // status text.
                const std::string reason = *self->closeBehind_;
                self->dropSession(reason);
            }
        });
    });
}

// Moves the frame from the decoding count to the rendering count, so their sum is unchanged and
// the frame keeps its place in the limit. A failed decode or a missing renderer ends the session.
void ViewerEngine::frameDecoded(const std::shared_ptr<EnginePeer>& peer, const SessionID& session,
                                Decoded decoded) {
    --decoding_;
    if (!decoded.update) {
        dropSession(decoded.error);
        return;
    }
    ++rendering_;
    auto render = render_;
    if (!render) {
        dropSession("Renderer is not available.");
        return;
    }
    // The id is read out now because the update is moved into the render callback below.
    const std::uint64_t id = decoded.update->id;
    const std::uint64_t decodeTime = decoded.decodeTime;
    const std::uint64_t renderStart = services_.clock();
    RenderCompletion completion = [weakEngine = weak_from_this(), weakPeer = std::weak_ptr(peer), id,
                                   renderStart, decodeTime](std::exception_ptr error) {
        auto self = weakEngine.lock();
        if (!self) return;
        // Taken as soon as the display reports completion, so time spent waiting for a turn on the
        // engine's queue is not counted as rendering.
        const std::uint64_t renderTime = self->services_.clock() - renderStart;
        auto rendered = [weakEngine, weakPeer, id, decodeTime, renderTime,
                         error = std::move(error)]() mutable {
            auto self = weakEngine.lock();
            auto peer = weakPeer.lock();
            if (!self || !peer || peer != self->peer_) return;
            self->frameRendered(peer, id, decodeTime, renderTime, std::move(error));
        };
        // A display that completes on this queue, even inside the render callback, has the frame
        // acknowledged at once rather than after a turn of the queue behind the next packet's
        // opening; the render callback is the last thing frameDecoded does.
        if (self->queue_->isCurrent()) {
            rendered();
            return;
        }
        self->queue_->async(std::move(rendered));
    };
    render(session, std::move(*decoded.update), std::move(completion));
}

// Frames may finish rendering in any order, but acknowledgements leave in id order. If nextAck_ is
// 4 and frames 5 and 6 finish first, both are stored and nothing is sent; when 4 finishes, the
// loop sends 4, 5 and 6 and leaves nextAck_ at 7.
void ViewerEngine::frameRendered(const std::shared_ptr<EnginePeer>& peer, std::uint64_t id,
                                 std::uint64_t decodeTime, std::uint64_t renderTime,
                                 std::exception_ptr error) {
    if (error) {
        dropSession(describe(std::move(error)));
        return;
    }
    completedFrames_.insert_or_assign(id, link::FrameAcknowledgement(id, decodeTime, renderTime));
    while (peer_ == peer) {
        auto next = completedFrames_.find(nextAck_);
        if (next == completedFrames_.end()) return;
        // Copied out first, because erasing the entry invalidates the iterator.
        const auto acknowledgement = next->second;
        completedFrames_.erase(next);
        // A frame gives up its place in the limit only here, so one slow frame also holds the
        // places of later frames that are already rendered.
        --rendering_;
        const auto data = acknowledgement.data();
        peer->send(link::Message::acknowledgement, data);
        // The highest id is still acknowledged, but incrementing past it would wrap to 0, so the
        // session ends instead.
        if (nextAck_ == std::numeric_limits<std::uint64_t>::max()) {
            dropSession("Frame sequence exhausted; reconnect.");
            return;
        }
        ++nextAck_;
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

void ViewerEngine::peerClosed(const std::string& reason) {
    // The peer has stopped reading; what it delivered before the close still comes back from the
    // decode queue, in order, and an earlier frame's failure there is the one reason.
    if (behind_ > 0) {
        // Only the first reason is kept; behindDecodes acts on it when behind_ reaches zero.
        if (!closeBehind_) closeBehind_ = reason;
        return;
    }
    dropSession(reason);
}

// The common end of a session, whatever the cause. State is cleared before the owner's callbacks
// run, so they find no current peer. Without a session it only resets the fields and reports the
// status.
void ViewerEngine::dropSession(const std::string& reason) {
    auto peer = std::move(peer_);
    auto session = sessionID_;
    peer_.reset();
    sessionID_.reset();
    activeLinkID_.reset();
    if (peer) {
        // Removed before closing, so that this close cannot come back through peerClosed and drop
        // the session a second time.
        peer->setOnClose(nullptr);
        peer->close(reason);
    }
    decoder_ = nullptr;
    decoding_ = 0;
    behind_ = 0;
    closeBehind_.reset();
    rendering_ = 0;
    completedFrames_.clear();
    nextAck_ = 1;
    if (cursorReceiver_) {
        cursorReceiver_->stop();
        cursorReceiver_.reset();
    }
    if (usageTimer_) {
        usageTimer_->cancel();
        usageTimer_.reset();
    }
    // Uses the id saved above, as the member is already empty. It also runs for a session that
    // ended before sessionReady announced it through onStart_.
    if (session) {
        auto onStop = onStop_;
        if (onStop) onStop(*session);
    }
    // While enabled, the suffix follows the reason, giving for example "Invalid cursor image.
    // Waiting for a laptop to reconnect."; otherwise the reason stands alone.
    reportStatus(enabled_ ? reason + waitingSuffix : reason);
}

}  // namespace morvane::viewer

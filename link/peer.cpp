#include "link/peer.h"

#include "link/big_endian.h"
#include "link/bind_weak.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"
#include "platform/crypto/secure_wipe.h"

#include <algorithm>
#include <array>
#include <exception>

namespace morvane::link {

using platform::dispatch::Queue;
using platform::dispatch::Timer;

namespace {

constexpr const char* disconnected = "Peer disconnected before the packet finished.";
constexpr const char* stoppedResponding =
    "Peer stopped responding. Check the cable, wake both Macs, then reconnect.";
constexpr const char* pairingFailed = "Automatic pairing failed: ";
constexpr const char* verificationFailed = "Pairing or data verification failed: ";

std::span<const std::uint8_t> greetingBytes() {
    return {reinterpret_cast<const std::uint8_t*>(Peer::greeting.data()), Peer::greeting.size()};
}

std::uint64_t nanoseconds(std::chrono::nanoseconds duration) {
    return static_cast<std::uint64_t>(duration.count());
}

// More than `limit` has passed since `since`; a clock that went back counts as no time.
bool exceeded(std::uint64_t now, std::uint64_t since, std::chrono::nanoseconds limit) {
    return now > since && now - since > nanoseconds(limit);
}

}  // namespace

std::shared_ptr<Peer> Peer::create(std::shared_ptr<CableConnection> connection,
                                   std::optional<std::vector<std::uint8_t>> key, bool isHost,
                                   WiredAddress link, std::shared_ptr<Queue> queue, Timing timing) {
    return std::shared_ptr<Peer>(new Peer(std::move(connection), std::move(key), isHost, std::move(link),
                                          std::move(queue), std::move(timing)));
}

Peer::Peer(std::shared_ptr<CableConnection> connection, std::optional<std::vector<std::uint8_t>> key,
           bool isHost, WiredAddress link, std::shared_ptr<Queue> queue, Timing timing)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      link_(std::move(link)),
      key_(std::move(key)),
      isHost_(isHost),
      timing_(std::move(timing)) {
    if (!timing_.clock) timing_.clock = platform::dispatch::uptimeNanoseconds;
    startedAt_ = timing_.clock();
    lastReceived_ = startedAt_;
}

Peer::~Peer() {
    if (key_) platform::crypto::secureWipe(*key_);
}

std::string Peer::pathDescription() const {
    return "bound to " + link_.interface + " · " + link_.address;
}

void Peer::start() {
    queue_->assertCurrent();
    if (started_ || closed_) return;
    started_ = true;
    connection_->setUnsentLimit(isHost_ ? hostUnsentLimit : viewerUnsentLimit);
    connection_->setStateUpdateHandler(bindWeak(weak_from_this(), &Peer::connectionChanged));
    connection_->start(queue_);
    timer_ = Timer::create(queue_, bindWeak(weak_from_this(), &Peer::check));
    timer_->schedule(timing_.checkInterval, timing_.checkInterval, Timer::Duration{0});
}

void Peer::connectionChanged(const CableState& state) {
    if (closed_) return;
    if (!state.isReady()) {
        close(state.error ? state.error->message() : std::string("Connection failed."));
        return;
    }
    handshake();
}

void Peer::handshake() {
    try {
        if (key_) {
            presharedHandshake();
        } else {
            automaticHandshake();
        }
    } catch (const std::exception& error) {
        // Only key generation and the secure random source throw here; the rest reports through close().
        close(error.what());
    }
}

void Peer::automaticHandshake() {
    exchange_ = std::make_unique<AutomaticKeyExchange>();
    auto agree = [this](const CableData& peerKey) -> bool {
        try {
            channel_ = exchange_->channel(peerKey, isHost_);
        } catch (const std::exception& error) {
            exchange_.reset();
            close(std::string(pairingFailed) + error.what());
            return false;
        }
        return true;
    };
    if (!isHost_) {
        const auto& own = exchange_->publicKey();
        write(CableData(own.begin(), own.end()));
        if (closed_) return;
        readExactly(keyPhaseBlock, [this, agree](CableData hostKey) {
            if (!agree(hostKey)) return;
            exchange_.reset();
            // Nothing more goes out until the Host's hello arrives.
            readMessage();
        });
        return;
    }
    readExactly(keyPhaseBlock, [this, agree](CableData viewerKey) {
        if (!agree(viewerKey)) return;
        const auto& own = exchange_->publicKey();
        write(CableData(own.begin(), own.end()));
        exchange_.reset();
        if (closed_) return;
        send(Message::hello, greetingBytes());
        if (closed_) return;
        readMessage();
    });
}

void Peer::presharedHandshake() {
    auto build = [this](std::span<const std::uint8_t> viewerRandom,
                        std::span<const std::uint8_t> hostRandom) {
        std::array<std::uint8_t, SecureChannel::challengeSize> challenge{};
        std::copy(viewerRandom.begin(), viewerRandom.end(), challenge.begin());
        std::copy(hostRandom.begin(), hostRandom.end(), challenge.begin() + keyPhaseBlock);
        try {
            channel_ = std::make_unique<SecureChannel>(*key_, challenge, isHost_);
        } catch (const std::exception& error) {
            close(error.what());
            return false;
        }
        return true;
    };
    if (!isHost_) {
        auto own = SecureChannel::randomKey();
        CableData ownBytes(own.bytes().begin(), own.bytes().end());
        write(ownBytes);
        if (closed_) return;
        readExactly(keyPhaseBlock, [this, build, ownBytes](CableData hostRandom) {
            if (!build(ownBytes, hostRandom)) return;
            readMessage();
        });
        return;
    }
    readExactly(keyPhaseBlock, [this, build](CableData viewerRandom) {
        CableData ownBytes;
        try {
            auto own = SecureChannel::randomKey();
            ownBytes.assign(own.bytes().begin(), own.bytes().end());
        } catch (const std::exception& error) {
            close(error.what());
            return;
        }
        write(ownBytes);
        if (closed_) return;
        if (!build(viewerRandom, ownBytes)) return;
        send(Message::hello, greetingBytes());
        if (closed_) return;
        readMessage();
    });
}

void Peer::write(CableData bytes) {
    connection_->send(std::move(bytes), [weak = weak_from_this()](std::optional<VarnoError> error) {
        auto self = weak.lock();
        if (self && error) self->close(error->message());
    });
}

void Peer::readExactly(std::size_t length, std::function<void(CableData)> completion) {
    connection_->receiveExactly(length,
                                [weak = weak_from_this(), length, completion = std::move(completion)](
                                    std::optional<CableData> data, bool, std::optional<VarnoError> error) {
                                    auto self = weak.lock();
                                    if (!self || self->closed_) return;
                                    if (error) {
                                        self->close(error->message());
                                    } else if (!data || data->size() != length) {
                                        self->close(disconnected);
                                    } else {
                                        completion(std::move(*data));
                                    }
                                });
}

void Peer::send(Message kind, std::span<const std::uint8_t> payload,
                CableConnection::WriteTimingHandler onWrite) {
    queue_->assertCurrent();
    if (closed_ || !channel_) return;
    if (!established_ && kind != Message::hello) return;
    auto self = shared_from_this();  // close() may run the owner's onClose, which may release us
    const std::uint8_t code = rawValue(kind);
    const std::span<const std::uint8_t> codeByte(&code, 1);
    auto failed = [weak = weak_from_this()](std::optional<VarnoError> error) {
        auto peer = weak.lock();
        if (peer && error) peer->close(error->message());
    };
    // The framed packet: its 4-byte length, then the sealed packet itself.
    auto framed = [](CableData packet) {
        const auto prefix = bigEndian32(static_cast<std::uint32_t>(packet.size()));
        std::vector<CableData> chunks;
        chunks.reserve(2);
        chunks.emplace_back(prefix.begin(), prefix.end());
        chunks.push_back(std::move(packet));
        return chunks;
    };
    const std::size_t length = codeByte.size() + payload.size();
    if (length <= sealStep || length > ProtocolLimits::maximumMessage) {
        CableData packet;
        try {
            packet = channel_->seal({codeByte, payload});
        } catch (const std::exception& error) {
            close(error.what());
            return;
        }
        connection_->send(framed(std::move(packet)), std::move(onWrite), std::move(failed));
        return;
    }

    // A large message is sealed in steps, each handed to the connection as soon as it is sealed, so
    // the socket write starts after the first step rather than after the whole packet. It all
    // happens within this call, so nothing of another send lands between its steps, and the caller
    // may let the payload go once send returns.
    auto sending = connection_->beginSend(framed(CableData(length + SecureChannel::overhead)),
                                          std::move(onWrite), std::move(failed));
    if (!sending) return;  // dropped, or refused, and then the refusal has closed us
    const std::size_t prefixBytes = sending->block(0).size();
    const std::span<std::uint8_t> packet = sending->block(1);
    try {
        channel_->beginSeal(packet);
        channel_->sealPart(packet, codeByte);
        // The first step is short, so the socket has bytes to write almost at once.
        for (std::size_t offset = 0, step = firstSealStep; offset < payload.size();
             offset += step, step = sealStep) {
            const std::size_t final =
                channel_->sealPart(packet, payload.subspan(offset, std::min(step, payload.size() - offset)));
            sending->release(prefixBytes + final);
        }
        channel_->finishSeal(packet);
    } catch (const std::exception& error) {
        // Abandoned: nothing more of the packet is written, and a packet cut short ends the connection.
        sending.reset();
        close(error.what());
        return;
    }
    sending->finish();
}

void Peer::readMessage() {
    if (closed_ || reading_) return;
    reading_ = true;
    // Before the greetings, each packet is read alone: the next one's size limit depends on it.
    // From then on the connection reads packet after packet, at most one ahead of the one handled
    // here; the packets still arrive here one at a time, in order.
    const bool streaming = established_;
    auto completion = [weak = weak_from_this(), streaming](std::optional<CableData> packet, bool endOfStream,
                                                           std::optional<VarnoError> error) {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        if (!streaming) self->reading_ = false;
        if (error) {
            self->close(error->message());
        } else if (!packet || endOfStream) {
            self->close(disconnected);
        } else {
            self->handlePacket(std::move(*packet));
        }
    };
    if (!streaming) {
        connection_->receivePacket(SecureChannel::minimumPacket, maximumPacketBeforeGreetings,
                                   "Rejected an oversized packet.", std::move(completion));
        return;
    }
    connection_->receivePackets(
        SecureChannel::minimumPacket, ProtocolLimits::maximumSealedPacket, "Rejected an oversized packet.",
        std::move(completion),
        [weak = weak_from_this()](std::span<std::uint8_t> packet, std::size_t arrived) {
            auto self = weak.lock();
            if (self && !self->closed_) self->packetArriving(packet, arrived);
        });
}

void Peer::packetArriving(std::span<std::uint8_t> packet, std::size_t arrived) {
    // A large packet is opened while the rest of it is still being read; the channel stays on this
    // queue, and nothing of the plaintext is used before the whole packet has been authenticated.
    if (!channel_ || arrivingError_) return;
    try {
        if (!channel_->isOpening()) channel_->beginOpen(packet);
        channel_->openArrived(packet, arrived);
    } catch (const std::exception& error) {
        arrivingError_ = error.what();
    }
}

void Peer::handlePacket(CableData packet) {
    if (closed_ || !channel_) return;
    auto self = shared_from_this();
    // Once the greetings are done, the connection reads the next packet's bytes while this one is
    // handled: its completion waits on this queue behind this packet, so packets are still opened
    // and handled in order, and a close on the way drops it unseen.
    Message kind{};
    std::span<const std::uint8_t> payload;
    try {
        if (arrivingError_) {
            const std::string text = std::move(*arrivingError_);
            arrivingError_.reset();
            throw VarnoError(text);
        }
        std::span<const std::uint8_t> plaintext =
            channel_->isOpening() ? channel_->finishOpen(packet) : channel_->open(packet);
        auto known = plaintext.empty() ? std::nullopt : messageFromRaw(plaintext.front());
        if (!known) throw VarnoError("Unknown message.");
        kind = *known;
        payload = plaintext.subspan(1);
        lastReceived_ = timing_.clock();
        if (!established_) {
            auto expected = greetingBytes();
            if (kind != Message::hello ||
                !std::equal(payload.begin(), payload.end(), expected.begin(), expected.end())) {
                throw VarnoError("Version mismatch. Update both Morvane apps to the same version.");
            }
        } else if (kind == Message::hello) {
            throw VarnoError("Unexpected repeated handshake.");
        } else if (kind == Message::ping && (isHost_ || !payload.empty())) {
            throw VarnoError("Invalid heartbeat.");
        } else if (kind == Message::pong && (!isHost_ || !payload.empty())) {
            throw VarnoError("Invalid heartbeat response.");
        }
    } catch (const std::exception& error) {
        close(std::string(verificationFailed) + error.what());
        return;
    }

    if (!established_) {
        if (!isHost_) {
            send(Message::hello, greetingBytes());
            if (closed_) return;
        }
        established_ = true;
        auto ready = onReady_;
        if (ready) ready();
    } else if (kind == Message::ping) {
        send(Message::pong, {});
    } else if (kind != Message::pong) {
        auto handler = onMessage_;
        if (handler) handler(kind, MessagePayload(std::move(packet), payload));
    }
    if (!closed_) readMessage();
}

void Peer::check() {
    if (closed_) return;
    const std::uint64_t now = timing_.clock();
    if (!established_ && exceeded(now, startedAt_, handshakeLimit)) {
        close(stoppedResponding);
    } else if (exceeded(now, lastReceived_, silenceLimit)) {
        close(stoppedResponding);
    } else if (isHost_ && established_) {
        send(Message::ping, {});
    }
}

void Peer::close(const std::string& reason) {
    queue_->assertCurrent();
    if (closed_) return;
    closed_ = true;
    auto self = shared_from_this();  // the owner may release us from inside onClose
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    exchange_.reset();
    connection_->setStateUpdateHandler(nullptr);
    connection_->cancel();
    auto handler = onClose_;
    if (handler) handler(reason);
    onReady_ = nullptr;
    onMessage_ = nullptr;
    onClose_ = nullptr;
}

}  // namespace morvane::link

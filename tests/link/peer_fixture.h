#pragma once

// Session peers over a socket pair, owned by a loop the test thread runs, and a scripted raw end
// that speaks the session protocol by hand so a test can send exactly the bytes it wants.

#include "link/automatic_key_exchange.h"
#include "link/big_endian.h"
#include "link/cable_connection.h"
#include "link/peer.h"
#include "link/secure_channel.h"
#include "tests/support/loop_queue_fixture.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::link {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The four-byte length that precedes every session packet.
inline Bytes lengthPrefix(std::uint32_t length) {
    const auto bytes = bigEndian32(length);
    return Bytes(bytes.begin(), bytes.end());
}

inline Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What a peer reported to its owner.
struct PeerEvents {
    int ready = 0;
    std::vector<std::pair<Message, Bytes>> messages;
    std::vector<std::string> closes;

    void attach(Peer& peer) {
        peer.setOnReady([this] { ++ready; });
        peer.setOnMessage([this](Message kind, std::span<const std::uint8_t> payload) {
            messages.emplace_back(kind, Bytes(payload.begin(), payload.end()));
        });
        peer.setOnClose([this](const std::string& reason) { closes.push_back(reason); });
    }
};

// A clock the test moves by hand.
struct FakeClock {
    std::shared_ptr<std::atomic<std::uint64_t>> now =
        std::make_shared<std::atomic<std::uint64_t>>(1'000'000'000);
    platform::dispatch::UptimeClock function() const {
        return [now = now] { return now->load(); };
    }
    void set(std::uint64_t value) { now->store(value); }
};

class PeerTest : public ::testing::Test, public testing::LoopQueueFixture {
  public:
    void SetUp() override {
        run([] {});
        countDescriptors();
    }

    void TearDown() override {
        for (auto& peer : peers) {
            if (peer) run([&] { peer->close("test over"); });
        }
        peers.clear();
        for (int fd : raw)
            ::close(fd);
        raw.clear();
        expectDescriptorsClosed();
    }

    // Two connected stream descriptors.
    std::pair<int, int> socketPair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        return {fds[0], fds[1]};
    }

    // A record of a peer's events that outlives the test body, so late callbacks find it.
    PeerEvents& newEvents() { return events.emplace_back(); }

    // A peer over one end of a socket pair, with its events recorded; not started.
    std::shared_ptr<Peer> makePeer(int fd, bool isHost, PeerEvents& events,
                                   std::optional<Bytes> key = std::nullopt, PeerTiming timing = {}) {
        auto connection = CableConnection::accepted(fd, link);
        auto peer = Peer::create(connection, std::move(key), isHost, link, queue, std::move(timing));
        events.attach(*peer);
        peers.push_back(peer);
        return peer;
    }

    void start(const std::shared_ptr<Peer>& peer) {
        run([&] { peer->start(); });
    }

    WiredAddress link{"en7", "169.254.7.1", 7};
    std::vector<std::shared_ptr<Peer>> peers;
    std::deque<PeerEvents> events;
    std::vector<int> raw;
};

// The Host's end of a session written by hand over a raw descriptor.
class ScriptedHost {
  public:
    ScriptedHost(PeerTest& test, int fd) : test_(test), fd_(fd) {}

    // Waits until n bytes can be read (the peer's loop keeps running meanwhile), then reads them.
    Bytes read(std::size_t n) {
        Bytes bytes(n);
        std::size_t filled = 0;
        while (filled < n) {
            bool readable = test_.pollUntil([&] {
                int available = 0;
                return ::ioctl(fd_, FIONREAD, &available) == 0 && available > 0;
            });
            if (!readable) break;
            ssize_t count = ::recv(fd_, bytes.data() + filled, n - filled, 0);
            if (count <= 0) break;
            filled += static_cast<std::size_t>(count);
        }
        bytes.resize(filled);
        return bytes;
    }

    // True when the peer has closed its end and nothing more is pending.
    bool sawEndOfStream() {
        std::uint8_t byte;
        return test_.pollUntil([&] { return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0; });
    }

    void write(const Bytes& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) break;
            sent += static_cast<std::size_t>(count);
        }
        EXPECT_EQ(sent, bytes.size());
    }

    // The key phase from the Host's side: read the Viewer's key, answer with our own (or `reply`).
    Bytes pair(std::optional<Bytes> reply = std::nullopt) {
        Bytes viewerKey = read(32);
        EXPECT_EQ(viewerKey.size(), 32u);
        if (reply) {
            write(*reply);
            return viewerKey;
        }
        channel = exchange.channel(viewerKey, true);
        write(Bytes(exchange.publicKey().begin(), exchange.publicKey().end()));
        return viewerKey;
    }

    // The key phase answered with the Viewer's own public key.
    void echoKey() { write(read(32)); }

    Bytes sealed(Message kind, const Bytes& payload) {
        Bytes plaintext = joined({{rawValue(kind)}, payload});
        auto packet = channel->seal(plaintext);
        return Bytes(packet.begin(), packet.end());
    }
    Bytes framed(Message kind, const Bytes& payload) {
        Bytes packet = sealed(kind, payload);
        return joined({lengthPrefix(static_cast<std::uint32_t>(packet.size())), packet});
    }
    void send(Message kind, const Bytes& payload) { write(framed(kind, payload)); }
    void hello() { send(Message::hello, bytesOf(Peer::greeting)); }

    // Reads one framed packet from the peer and opens it: the message code and the payload.
    std::optional<std::pair<std::uint8_t, Bytes>> receive() {
        Bytes prefix = read(4);
        if (prefix.size() != 4) return std::nullopt;
        const std::uint32_t length = readBigEndian32(prefix.data());
        lastLength = length;
        Bytes packet = read(length);
        if (packet.size() != length) return std::nullopt;
        auto plaintext = channel->open(packet);
        return std::make_pair(plaintext[0], Bytes(plaintext.begin() + 1, plaintext.end()));
    }

    // Pairs, greets and reads the Viewer's answering hello.
    void establish() {
        pair();
        hello();
        auto answer = receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, rawValue(Message::hello));
        EXPECT_EQ(answer->second, bytesOf(Peer::greeting));
    }

    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    AutomaticKeyExchange exchange;
    std::unique_ptr<SecureChannel> channel;
    std::uint32_t lastLength = 0;

  private:
    PeerTest& test_;
    int fd_;
};

}  // namespace morvane::link

// libFuzzer target: the Viewer's session peer over a socket pair, with this harness as the Host.
// The first input byte picks the mode:
//   bit 0 clear: sealed messages. The harness runs the key phase as the Host (bit 1 set: and sends
//     a correct hello first), then seals each record of the rest of the input, a message code byte
//     and a 32-bit big-endian length followed by that many payload bytes, so the input reaches the
//     greeting, heartbeat and message rules behind the channel;
//   bit 0 set: raw bytes. The rest of the input goes to the peer as it stands, after the Host's part
//     of the key phase unless bit 2 is set.
// Then the Host ends its stream. The peer must close exactly once, and every descriptor the input
// opened must be closed again afterwards. peer_corpus writes seeds in this form.
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "link/automatic_key_exchange.h"
#include "link/big_endian.h"
#include "link/cable_connection.h"
#include "link/peer.h"
#include "link/protocol_limits.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/support/open_descriptors.h"

namespace {

using namespace morvane;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "peer fuzz: %s\n", what);
    std::abort();
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (written <= 0) return false;  // the peer closed its end, or stopped reading
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool readAll(int fd, std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::recv(fd, bytes, count, 0);
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// What the peer reported; the harness waits on it.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    int closes = 0;

    void closed() {
        std::lock_guard lock(mutex);
        ++closes;
        changed.notify_all();
    }
    bool waitForClose() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return closes > 0; });
    }
};

// Seals one message and writes it with its length; false once the peer is gone.
bool sendSealed(int fd, link::SecureChannel& channel, std::uint8_t code,
                std::span<const std::uint8_t> payload) {
    const link::CableData sealed = channel.seal({std::span<const std::uint8_t>(&code, 1), payload});
    const auto length = link::bigEndian32(static_cast<std::uint32_t>(sealed.size()));
    return writeAll(fd, length.data(), length.size()) && writeAll(fd, sealed.data(), sealed.size());
}

void playHost(int fd, std::span<const std::uint8_t> input) {
    const std::uint8_t mode = input.empty() ? 0 : input[0];
    input = input.subspan(std::min<std::size_t>(1, input.size()));
    const bool raw = (mode & 1) != 0;
    if (raw && (mode & 4) != 0) {
        writeAll(fd, input.data(), input.size());
        return;
    }
    std::uint8_t viewerKey[link::Peer::keyPhaseBlock];
    if (!readAll(fd, viewerKey, sizeof viewerKey)) return;
    link::AutomaticKeyExchange exchange;
    std::unique_ptr<link::SecureChannel> channel = exchange.channel(viewerKey, true);
    if (!writeAll(fd, exchange.publicKey().data(), exchange.publicKey().size())) return;
    if (raw) {
        writeAll(fd, input.data(), input.size());
        return;
    }
    if ((mode & 2) != 0) {
        const auto greeting = std::span(reinterpret_cast<const std::uint8_t*>(link::Peer::greeting.data()),
                                        link::Peer::greeting.size());
        if (!sendSealed(fd, *channel, static_cast<std::uint8_t>(link::Message::hello), greeting)) return;
    }
    while (input.size() >= 5) {
        const std::uint8_t code = input[0];
        const std::size_t length =
            std::min<std::size_t>({link::readBigEndian32(input.data() + 1), input.size() - 5,
                                   link::ProtocolLimits::maximumMessage});
        if (!sendSealed(fd, *channel, code, input.subspan(5, length))) return;
        input = input.subspan(5 + length);
    }
}

// One session over a fresh socket pair; the peer must close exactly once.
void runSession(std::span<const std::uint8_t> input) {
    static const auto queue = platform::dispatch::SerialQueue::create(
        "morvane.fuzz.peer", platform::dispatch::QualityOfService::userInitiated);

    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fault("no socket pair");
    // The Host's writes give up instead of hanging if the peer stops reading without closing.
    const timeval limit{5, 0};
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    auto outcome = std::make_shared<Outcome>();
    const link::WiredAddress link("en7", "169.254.7.1", 7);
    std::shared_ptr<link::Peer> peer;
    queue->sync([&] {
        peer = link::Peer::create(link::CableConnection::accepted(fds[0], link), std::nullopt, false, link,
                                  queue);
        peer->setOnClose([outcome](const std::string&) { outcome->closed(); });
        peer->start();
    });

    playHost(fds[1], input);
    ::shutdown(fds[1], SHUT_WR);
    if (!outcome->waitForClose()) fault("the peer did not close after the Host's stream ended");
    queue->sync([&] { peer.reset(); });
    ::close(fds[1]);
    // The library's state for the queue's thread goes with each session, so that none of it is
    // left when the process ends.
    queue->sync([] { OPENSSL_thread_stop(); });
    if (outcome->closes != 1) fault("the peer closed more than once");
}

}  // namespace

// The first session makes what stays for the process (the queue's reactor, the cryptographic
// library's one-time state), before the fuzzer starts counting allocations and descriptors.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    runSession({});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int descriptorsBefore = testing::openDescriptorCount();
    runSession(std::span(data, size));
    if (!testing::waitForDescriptorCount(descriptorsBefore)) fault("a descriptor stayed open");
    return 0;
}

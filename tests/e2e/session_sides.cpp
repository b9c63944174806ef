/*
 * Provides both ends of a session for tests that run each end in its own process. runViewer keeps
 * a listener and a peer on one serial queue, records what arrives, and hands the record to the
 * verdict once everything is released. ScriptedHost speaks the same protocol by hand over a
 * blocking socket: connect() comes first, then pair() creates the channel that framed(), send()
 * and receive() depend on. ListeningSignal orders the two processes, since a Host waits for its
 * byte before connecting.
 */
#include "tests/e2e/session_sides.h"

#include "link/big_endian.h"
#include "link/brightness_message.h"
#include "link/cable_listener.h"
#include "link/frame_acknowledgement.h"
#include "link/native/qk_socket.h"
#include "link/peer.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/support/open_descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>

namespace morvane::link::session_e2e {

using platform::dispatch::QualityOfService;
using platform::dispatch::SerialQueue;

// Returns a reference into the side, which therefore has to outlive the result.
const std::string& addressOf(const testing::CableSide& side, bool ipv6) {
    return ipv6 ? side.ipv6Address : side.ipv4Address;
}

WiredAddress linkOf(const testing::CableSide& side, bool ipv6) {
    return WiredAddress(side.interfaceName, addressOf(side, ipv6), side.interfaceIndex);
}

ListeningSignal::ListeningSignal() {
    // With both ends at -1, notify() prints an error and wait() returns false after its full
    // timeout, because poll ignores negative descriptors.
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

ListeningSignal::~ListeningSignal() {
    closeBoth();
}

void ListeningSignal::closeBoth() {
    for (int& fd : fds_) {
        if (fd >= 0) ::close(fd);
        // Makes a second call harmless, such as the destructor's after an explicit closeBoth();
        // the old number may already belong to another descriptor.
        fd = -1;
    }
}

void ListeningSignal::notify() {
    char byte = 1;
    if (::write(fds_[1], &byte, 1) != 1) std::perror("listening signal");
}

// Takes the byte out of the pipe, so one notify() satisfies one wait(). Its value is ignored.
bool ListeningSignal::wait(std::chrono::milliseconds timeout) {
    pollfd entry{fds_[0], POLLIN, 0};
    char byte = 0;
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1 && ::read(fds_[0], &byte, 1) == 1;
}

Bytes patterned(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    // With seed 3 the first bytes are 3, 128 and 5. The product alone repeats every 256 bytes; the
    // shifted term changes every 8,192 bytes, so blocks that were swapped or written twice show up
    // in large payloads.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 13) ^ seed);
    return bytes;
}

bool isPatterned(const Bytes& bytes, std::uint8_t seed) {
    // Builds the expected bytes at the length received, so a truncated payload still matches;
    // callers check the size themselves.
    return bytes == patterned(bytes.size(), seed);
}

int runViewer(const WiredAddress& link, ListeningSignal& listening,
              const std::function<int(const ViewerRecord&)>& verdict) {
    const int descriptorsBefore = testing::openDescriptorCount();
    ViewerRecord record;
    {
        auto queue = SerialQueue::create("morvane.viewer", QualityOfService::userInteractive);
        std::shared_ptr<CableListener> listener;
        std::shared_ptr<Peer> peer;
        std::promise<void> closed;
        std::uint64_t acknowledged = 0;
        std::string listenError;
        queue->sync([&] {
            try {
                listener = CableListener::create(link, Peer::port);
            } catch (const std::exception& error) {
                // Kept as text and reported outside the queue. The child then returns 40 without
                // notifying, and the Host's wait runs out.
                listenError = error.what();
                return;
            }
            listener->setNewConnectionHandler([&](std::shared_ptr<CableConnection> connection) {
                // The record describes one session, so any connection after the first is turned
                // away.
                if (peer) {
                    connection->cancel();
                    return;
                }
                // The false marks the Viewer's side; runHost passes true in the same place.
                peer = Peer::create(connection, std::nullopt, false, link, queue);
                peer->setOnReady([&] {
                    ++record.ready;
                    // ScriptedHost::establish() reads this report right after the hello, so
                    // sending anything before it would break every script that establishes a
                    // session.
                    peer->send(Message::brightness, BrightnessMessage::data(0.5));
                });
                peer->setOnMessage([&](Message kind, std::span<const std::uint8_t> payload) {
                    // Copies the payload, because the span only views bytes it does not own while
                    // the record is read after the session.
                    record.messages.emplace_back(kind, Bytes(payload.begin(), payload.end()));
                    if (kind == Message::frame) {
                        // Counts before use, so ids start at 1: the second frame is acknowledged
                        // with id 2 and the values 2,000 and 2,000.
                        ++acknowledged;
                        FrameAcknowledgement acknowledgement(acknowledged, 1'000 * acknowledged, 2'000);
                        peer->send(Message::acknowledgement, acknowledgement.data());
                    }
                });
                peer->setOnClose([&](const std::string& reason) {
                    record.closeReason = reason;
                    // A promise takes only one value and would throw on the second; further closes
                    // are just counted and fail the check for code 43.
                    if (record.closes++ == 0) closed.set_value();
                });
                peer->start();
            });
            listener->start(queue);
        });
        if (!listenError.empty()) {
            std::fprintf(stderr, "viewer: %s\n", listenError.c_str());
            return 40;
        }
        // Comes after start(), so the Host never tries to connect before there is a listener.
        listening.notify();
        bool ended = closed.get_future().wait_for(std::chrono::seconds(40)) == std::future_status::ready;
        queue->sync([&] {
            if (!ended && peer) peer->close("The test gave up waiting.");
            listener->cancel();
            peer.reset();
        });
        // Let the listener's cancellation and the connection's queues finish.
        queue->sync([] {});
        listener.reset();
        CHILD_REQUIRE(ended, 41);
    }
    // The connection's private queues let go of the socket on their own threads.
    CHILD_REQUIRE(testing::waitForDescriptorCount(descriptorsBefore), 42);
    std::fprintf(stderr, "viewer: closed with \"%s\" after %zu messages\n", record.closeReason.c_str(),
                 record.messages.size());
    // Checked after the teardown, so a second close caused by releasing the peer is caught as
    // well.
    CHILD_REQUIRE(record.closes == 1, 43);
    return verdict(record);
}

// A failed connect leaves the descriptor in fd_ for the destructor to close.
bool ScriptedHost::connect(const WiredAddress& link, const std::string& viewerAddress) {
    fd_ = native::qk_socket_bound(link.interface.c_str(), link.address.c_str(), 0, 0);
    if (fd_ < 0) return false;
    return native::qk_socket_connect(fd_, viewerAddress.c_str(), Peer::port) == 0;
}

ScriptedHost::~ScriptedHost() {
    if (fd_ >= 0) native::qk_socket_close(fd_);
}

// Loops because a stream may deliver fewer bytes than asked for. End of stream and errors both
// return false, with the rest of the buffer still zero.
bool ScriptedHost::read(Bytes& bytes, std::size_t n) {
    bytes.assign(n, 0);
    std::size_t filled = 0;
    while (filled < n) {
        ssize_t count = native::qk_socket_read(fd_, bytes.data() + filled, n - filled);
        if (count <= 0) return false;
        filled += static_cast<std::size_t>(count);
    }
    return true;
}

bool ScriptedHost::write(const Bytes& bytes) {
    return native::qk_socket_write(fd_, bytes.data(), bytes.size()) == 0;
}

// The keys travel bare, without length prefix or seal, and the Viewer's 32 bytes come first.
bool ScriptedHost::pair() {
    Bytes viewerKey;
    if (!read(viewerKey, 32)) return false;
    channel = exchange_.channel(viewerKey, true);
    return write(Bytes(exchange_.publicKey().begin(), exchange_.publicKey().end()));
}

// Consumes both packets the Viewer sends on its own, so the next receive() gets the answer to
// whatever the script sends.
bool ScriptedHost::establish() {
    if (!pair() || !send(Message::hello, Bytes(Peer::greeting.begin(), Peer::greeting.end()))) return false;
    auto answer = receive();
    if (!answer || answer->first != rawValue(Message::hello) ||
        answer->second != Bytes(Peer::greeting.begin(), Peer::greeting.end())) {
        return false;
    }
    auto report = receive();
    return report && report->first == rawValue(Message::brightness) &&
           BrightnessMessage::level(report->second);
}

// Seals the code byte and payload together and puts the sealed length in front, not counting the 4
// prefix bytes. Returning the bytes unsent lets a script repeat or cut them.
Bytes ScriptedHost::framed(Message kind, const Bytes& payload) {
    const std::uint8_t code = rawValue(kind);
    auto packet = channel->seal({std::span<const std::uint8_t>(&code, 1), payload});
    Bytes framed;
    framed.reserve(4 + packet.size());
    link::appendBigEndian32(framed, static_cast<std::uint32_t>(packet.size()));
    framed.insert(framed.end(), packet.begin(), packet.end());
    return framed;
}

std::optional<std::pair<std::uint8_t, Bytes>> ScriptedHost::receive() {
    Bytes prefix;
    if (!read(prefix, 4)) return std::nullopt;
    const std::size_t length = link::readBigEndian32(prefix.data());
    Bytes packet;
    if (!read(packet, length)) return std::nullopt;
    try {
        auto plaintext = channel->open(packet);
        // An empty plaintext has no code byte, so it must be refused before the first element is
        // read.
        if (plaintext.empty()) return std::nullopt;
        return std::make_pair(plaintext[0], Bytes(plaintext.begin() + 1, plaintext.end()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "host: %s\n", error.what());
        return std::nullopt;
    }
}

// Ends only the sending direction; waitForEndOfStream() can still read until the Viewer closes.
void ScriptedHost::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

// Discards whatever the Viewer still had on the way, since only the end of the stream matters
// here.
bool ScriptedHost::waitForEndOfStream() {
    std::uint8_t buffer[4096];
    for (;;) {
        ssize_t count = native::qk_socket_read(fd_, buffer, sizeof buffer);
        if (count == 0) return true;
        // A reset counts too: the Viewer closed with data of ours still unread.
        if (count < 0) return count == -ECONNRESET;
    }
}

}  // namespace morvane::link::session_e2e

// The cursor channel across a real cable: the receiver delivers only the newest position of a
// burst, ignores a correctly keyed datagram from another address, survives any datagram without a
// leak, and the sender's updates reach it.

#include "link/cursor_cipher.h"
#include "link/cursor_receiver.h"
#include "link/cursor_sender.h"
#include "link/cursor_socket.h"
#include "link/latest_value_mailbox.h"
#include "link/native/qk_socket.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/support/net_namespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using morvane::testing::CablePair;
using morvane::testing::CableSide;
using morvane::testing::ChildProcess;
using morvane::testing::ChildResult;
using morvane::testing::runCommand;
using morvane::testing::spawnInNamespace;
using namespace std::chrono_literals;

// Byte i is 0xA0 ^ (i * 7), so the key starts A0, A7, AE. i * 7 stays below 256 for 32 bytes (at
// most 217), so no two bytes are equal. Both ends of each test use this key, and the second test
// flips one bit of it to get a key that must not match.
const Bytes sessionKey = [] {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(0xA0 ^ (i * 7));
    return key;
}();

CursorPosition at(int step) {
    return CursorPosition(step / 100.0, step / 200.0, step % 3 != 0);
}

std::string addressOf(const CableSide& side, bool ipv6) {
    return ipv6 ? side.ipv6Address : side.ipv4Address;
}
// A second address of the Host's end of the cable: another machine on the same link, as it were.
std::string strangerOf(bool ipv6) {
    // These literals must stay equal to the ones addStranger assigns, or the stranger's socket
    // would ask for an address its interface does not have.
    return ipv6 ? "fe80::22" : "169.254.10.22";
}

// Must run before the Host's child opens its stranger socket. A failing command throws with its
// output, so the test stops here and not later in a misleading timeout.
void addStranger(const CablePair& pair) {
    const CableSide& host = pair.b();
    // One command per address family. With nodad the IPv6 address skips duplicate address
    // detection and can be used at once; without it the address would stay tentative for a while.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/usr/sbin/ip", "-n", host.namespaceName, "address", "add", "fe80::22/64",
                                   "dev", host.interfaceName, "nodad"},
          std::vector<std::string>{"/usr/sbin/ip", "-n", host.namespaceName, "address", "add",
                                   "169.254.10.22/16", "dev", host.interfaceName, "scope", "link"}}) {
        auto result = runCommand(args);
        if (result.exitCode != 0) throw std::runtime_error(result.output);
    }
}

// Counts the entries of /proc/self/fd, leaving out "." and "..". Reading the directory takes a
// descriptor that is listed too, hence the minus one: with 0, 1 and 2 open the loop counts 4 and
// the result is 3.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;
}

// Passes the port as two raw bytes in the machine's own order, which is enough between two
// processes on one machine. A failed write returns -1, which is not equal to the size either, so
// it reads as false.
bool writePort(int fd, std::uint16_t port) {
    return write(fd, &port, sizeof port) == sizeof port;
}

// The parent keeps the pipe's write end open until both children have ended, so a Viewer that
// fails early causes no end of file here. The 10 second poll is what ends the wait.
std::optional<std::uint16_t> readPort(int fd) {
    pollfd poller{fd, POLLIN, 0};
    std::uint16_t port = 0;
    if (poll(&poller, 1, 10'000) != 1 || read(fd, &port, sizeof port) != sizeof port) return std::nullopt;
    return port;
}

// The Viewer's side as the engine and the model use it: the receiver's callback offers each
// position to a mailbox, and one consumer job per burst takes the newest.
struct ViewerEnd {
    // Guards delivered and applied, which are touched from the receiver's callback, the consumer's
    // jobs and the thread that waits in waitForApplied.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> delivered;  // what the receiver called back with, encoded
    std::vector<Bytes> applied;    // what the consumer took from the mailbox
    LatestValueMailbox<int, CursorPosition> mailbox;
    // How long the first delivery blocks the receiver's callback. It is read without the lock, so
    // set it before the receiver is created; zero means no hold.
    std::chrono::milliseconds holdFirst{0};
    // Stands in for the main thread; released first, so its jobs never outlive the fields above.
    std::shared_ptr<platform::dispatch::SerialQueue> consumer =
        platform::dispatch::SerialQueue::create("morvane.main");

    ViewerEnd() { mailbox.activate(1); }

    void receive(const CursorPosition& position) {
        bool first;
        {
            // The lock covers only the recording. It has to be free again before the sleep below,
            // or the consumer's job and waitForApplied would be stuck for the whole hold.
            std::lock_guard guard(lock);
            auto data = position.data();
            delivered.emplace_back(data.begin(), data.end());
            first = delivered.size() == 1;
        }
        // A job is queued only when offer returns true. Positions offered while a job is still
        // pending are picked up by that job, so applied can be shorter than delivered.
        if (mailbox.offer(position, 1)) {
            consumer->async([this] {
                // The value is taken when the job runs, not captured when it was queued; that is
                // how a later offer replaces an earlier one. The take may yield nothing, and then
                // only the waiters are woken to check again.
                auto newest = mailbox.take(true);
                std::lock_guard guard(lock);
                if (newest) {
                    auto data = newest->data();
                    applied.emplace_back(data.begin(), data.end());
                }
                changed.notify_all();
            });
        }
        // Keeps the receiver's queue busy so that the next datagrams wait in the socket together.
        if (first) std::this_thread::sleep_for(holdFirst);
    }

    // Returns true once the last applied position has the same encoding as the wanted one, also if
    // that happened before the call, and false on timeout. Only the last entry counts, so the
    // sender must pause after a position that is waited for: step 40 is followed by a pause before
    // step 41.
    bool waitForApplied(const CursorPosition& position, std::chrono::milliseconds timeout) {
        auto data = position.data();
        const Bytes wanted(data.begin(), data.end());
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, [&] { return !applied.empty() && applied.back() == wanted; });
    }
};

Bytes encoded(const CursorPosition& position) {
    auto data = position.data();
    return Bytes(data.begin(), data.end());
}

// The cipher is taken by reference because its send counter has to carry on from one datagram to
// the next. Returns the helper's result, where the callers take 0 as success.
int sendSealed(const CursorSocket& socket, CursorCipher& cipher, const std::string& to, std::uint16_t port,
               int step) {
    auto datagram = cipher.seal(at(step));
    return native::qk_discovery_send(socket.fd(), to.c_str(), port, datagram.data(), datagram.size());
}

class CursorChannelTest : public ::testing::TestWithParam<bool> {
  protected:
    bool ipv6() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Families, CursorChannelTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

// The Viewer's child creates the receiver and passes its port through the pipe; the Host's child
// sends to that port on a fixed timetable. Each failing step has its own exit code, 10 to 12 for
// the Viewer and 20 to 24 for the Host, so the printed result tells where it stopped.
TEST_P(CursorChannelTest, DeliversTheNewestOfABurstOnlyFromTheHostsAddress) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    addStranger(pair);
    int ports[2];
    ASSERT_EQ(pipe(ports), 0);
    const WiredAddress viewerLink(pair.a().interfaceName, addressOf(pair.a(), ipv6()));
    const WiredAddress hostLink(pair.b().interfaceName, addressOf(pair.b(), ipv6()));
    const WiredAddress strangerLink(pair.b().interfaceName, strangerOf(ipv6()));

    ChildProcess viewer = spawnInNamespace(pair.a().namespaceName, [&] {
        ViewerEnd end;
        // Step 1 arrives at 0 ms and blocks the receiver until 400 ms. Steps 2 to 4 and the
        // stranger's 5 arrive from about 150 ms and wait in the socket. At 400 ms only step 4
        // should come out, and step 6 follows at about 850 ms.
        end.holdFirst = 400ms;
        auto receiver =
            CursorReceiver::create(viewerLink, hostLink.address, sessionKey,
                                   [&end](const CursorPosition& position) { end.receive(position); });
        // Written only once the receiver exists, so the Host cannot send to a port that is not
        // open yet.
        if (!writePort(ports[1], receiver->port())) return 10;
        const bool last = end.waitForApplied(at(6), 8s);
        receiver->stop();
        // Leaves time for a stray late delivery to show up, since the list is compared exactly
        // below.
        std::this_thread::sleep_for(100ms);
        std::lock_guard guard(end.lock);
        for (const auto& position : end.delivered) {
            std::fprintf(stderr, "delivered %u %u %u %u\n", position[2], position[3], position[4],
                         position[5]);
        }
        if (!last) return 11;
        // The whole list has to match: a delivered 2 or 3, a missing 4 or the stranger's 5 would
        // each fail here.
        if (end.delivered != std::vector<Bytes>{encoded(at(1)), encoded(at(4)), encoded(at(6))}) return 12;
        return 0;
    });
    ChildProcess host = spawnInNamespace(pair.b().namespaceName, [&] {
        auto port = readPort(ports[0]);
        if (!port) return 20;
        CursorSocket socket(hostLink);
        CursorSocket strangerSocket(strangerLink);
        CursorCipher cipher(sessionKey);
        // Uses the same key as the real cipher, so the source address is the only ground for
        // turning its datagram away.
        CursorCipher stranger(sessionKey);
        // Far ahead: accepted, it would both replace the newest and shut out every later datagram.
        stranger.setSentForTesting(1000);
        if (sendSealed(socket, cipher, viewerLink.address, *port, 1) != 0) return 21;
        // Long enough for step 1 to be delivered alone, and shorter than the 400 ms hold, so that
        // the next sends pile up behind it.
        std::this_thread::sleep_for(150ms);
        for (int step = 2; step <= 4; ++step) {
            if (sendSealed(socket, cipher, viewerLink.address, *port, step) != 0) return 22;
        }
        // Sent last in the burst, so it would win as the newest if the receiver took it.
        if (sendSealed(strangerSocket, stranger, viewerLink.address, *port, 5) != 0) return 23;
        // The hold has about 250 ms left at this point. With a pause shorter than that, step 6
        // would join the burst and step 4 would never be delivered.
        std::this_thread::sleep_for(700ms);
        if (sendSealed(socket, cipher, viewerLink.address, *port, 6) != 0) return 24;
        return 0;
    });
    ChildResult sent = host.wait();
    ChildResult received = viewer.wait();
    close(ports[0]);
    close(ports[1]);
    EXPECT_TRUE(sent.succeeded()) << "host: " << sent;
    EXPECT_TRUE(received.succeeded()) << "viewer: " << received;
}

TEST_P(CursorChannelTest, SenderUpdatesReachTheReceiverAndNoiseLeavesNoTrace) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    int ports[2];
    ASSERT_EQ(pipe(ports), 0);
    const WiredAddress viewerLink(pair.a().interfaceName, addressOf(pair.a(), ipv6()));
    const WiredAddress hostLink(pair.b().interfaceName, addressOf(pair.b(), ipv6()));

    ChildProcess viewer = spawnInNamespace(pair.a().namespaceName, [&] {
        // Taken before the ViewerEnd and the receiver exist, so whatever they leave open shows up
        // as a difference after the inner scope ends.
        const int before = openDescriptors();
        {
            ViewerEnd end;
            auto receiver =
                CursorReceiver::create(viewerLink, hostLink.address, sessionKey,
                                       [&end](const CursorPosition& position) { end.receive(position); });
            if (!writePort(ports[1], receiver->port())) return 10;
            if (!end.waitForApplied(at(40), 8s)) return 11;
            // Step 50 is sent after the noise, so reaching it shows that the receiver still
            // follows the real sender.
            if (!end.waitForApplied(at(50), 8s)) return 12;
            receiver->stop();
        }
        // The receiver's queue closes the socket and its own descriptors on its way out.
        for (int i = 0; i < 200 && openDescriptors() != before; ++i)
            std::this_thread::sleep_for(10ms);
        // Closing happens on another thread, so the loop above allows up to 200 waits of 10 ms, 2
        // seconds in all, before a difference counts as a leak.
        return openDescriptors() == before ? 0 : 13;
    });
    ChildProcess host = spawnInNamespace(pair.b().namespaceName, [&] {
        auto port = readPort(ports[0]);
        if (!port) return 20;
        auto sender = CursorSender::create(hostLink, viewerLink.address, *port, sessionKey);
        // Sent without a pause. Steps on the way may be dropped or replaced, as the Viewer waits
        // only for the last one.
        for (int step = 1; step <= 40; ++step)
            sender->update(at(step));
        std::this_thread::sleep_for(300ms);
        // Noise from the Host's own address: any size, any bytes, and datagrams sealed with another
        // key far ahead of the real counter, which must not move it forward.
        CursorSocket socket(hostLink);
        // A fixed seed gives the same noise in each run, so a failure can be repeated.
        std::mt19937 random(99);
        Bytes otherKey = sessionKey;
        otherKey[0] ^= 1;
        CursorCipher forged(otherKey);
        // If one of these were accepted, the real steps 41 to 50 would lie behind its counter and
        // the Viewer would exit with 12.
        forged.setSentForTesting(5000);
        for (int round = 0; round < 300; ++round) {
            // Every fifth round is 34 bytes long, the others 0 to 1399. Empty datagrams and those
            // above 64 bytes are dropped further down, and every seventh round is replaced by a
            // sealed one.
            Bytes datagram(round % 5 == 0 ? 34 : random() % 1400);
            for (auto& byte : datagram)
                byte = static_cast<std::uint8_t>(random());
            if (round % 7 == 0) {
                auto sealed = forged.seal(at(round % 30));
                datagram.assign(sealed.begin(), sealed.end());
            }
            if (!datagram.empty() && datagram.size() <= 64) {
                native::qk_discovery_send(socket.fd(), viewerLink.address.c_str(), *port, datagram.data(),
                                          datagram.size());
            }
        }
        // Longer datagrams need a plain socket: the helper refuses to send more than 64 bytes.
        for (int round = 0; round < 20; ++round) {
            // Sizes run from 65 to 1364, which starts just above the helper's limit.
            Bytes datagram(65 + random() % 1300, static_cast<std::uint8_t>(round));
            sockaddr_storage to{};
            socklen_t length;
            if (ipv6()) {
                auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
                v6.sin6_family = AF_INET6;
                v6.sin6_port = htons(*port);
                // A link-local address does not say which link it belongs to, so the interface
                // index has to come with it.
                v6.sin6_scope_id = pair.b().interfaceIndex;
                inet_pton(AF_INET6, viewerLink.address.c_str(), &v6.sin6_addr);
                length = sizeof v6;
            } else {
                auto& v4 = reinterpret_cast<sockaddr_in&>(to);
                v4.sin_family = AF_INET;
                v4.sin_port = htons(*port);
                inet_pton(AF_INET, viewerLink.address.c_str(), &v4.sin_addr);
                length = sizeof v4;
            }
            sendto(socket.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   length);
        }
        std::this_thread::sleep_for(100ms);
        // The same sender carries on from step 40, so its counter goes on rising across the noise.
        for (int step = 41; step <= 50; ++step)
            sender->update(at(step));
        // Gives the last update time to leave before the sender is stopped.
        std::this_thread::sleep_for(500ms);
        sender->stop();
        return 0;
    });
    ChildResult sent = host.wait();
    ChildResult received = viewer.wait();
    close(ports[0]);
    close(ports[1]);
    EXPECT_TRUE(sent.succeeded()) << "host: " << sent;
    EXPECT_TRUE(received.succeeded()) << "viewer: " << received;
}

}  // namespace
}  // namespace morvane::link

// The cursor receiver on the loopback interface: what it delivers and what it skips, and how it
// stops. The cable tests with real links are in tests/e2e.

#include "link/cursor_receiver.h"

#include "link/latest_value_mailbox.h"
#include "link/varno_error.h"
#include "tests/link/cursor_fixture.h"
#include "tests/link/loopback_udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using testing::LoopbackUdpSocket;
using testing::openDescriptors;
using testing::waitForDescriptors;

using testing::at;
using testing::cursorKey;
using testing::failure;
const WiredAddress& loopback = testing::loopbackLink();

// What the receiver delivered. The first delivery can be held on the receiver's queue, so that the
// test can line datagrams up in the socket for the next wake.
struct Deliveries {
    // Guards the positions and the released flag, which the receiver's queue and the test thread
    // both use.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CursorPosition> positions;
    bool holdFirst = false;
    bool released = false;

    void deliver(const CursorPosition& position) {
        std::unique_lock guard(lock);
        positions.push_back(position);
        changed.notify_all();
        // Waiting gives up the lock, so the test can see the first delivery and later call
        // release(). Meanwhile the receiver's queue is stuck in this callback and reads nothing
        // from its socket.
        if (holdFirst && positions.size() == 1) changed.wait(guard, [&] { return released; });
    }
    // Returns false on a timeout. More deliveries than asked for also satisfy it, so tests that
    // forbid extras check size() afterwards.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, [&] { return positions.size() >= count; });
    }
    void release() {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    std::size_t size() {
        std::lock_guard guard(lock);
        return positions.size();
    }
};

class CursorReceiverTest : public ::testing::Test {
  protected:
    std::shared_ptr<CursorReceiver> make(const std::string& host = "127.0.0.1") {
        return CursorReceiver::create(loopback, host, cursorKey(), [this](const CursorPosition& position) {
            deliveries.deliver(position);
        });
    }
    // Each call takes the next counter from the shared sealer, so datagrams must be sent in the
    // order they were sealed unless a test wants one refused.
    void sendSealed(const LoopbackUdpSocket& from, int step, std::uint16_t port) {
        auto datagram = sealer.seal(at(step));
        ASSERT_TRUE(from.send(datagram, port));
    }

    Deliveries deliveries;
    CursorCipher sealer{cursorKey()};
};

TEST_F(CursorReceiverTest, DeliversOnlyTheNewestPositionOfAWake) {
    deliveries.holdFirst = true;
    auto receiver = make();
    LoopbackUdpSocket host;
    sendSealed(host, 1, receiver->port());
    ASSERT_TRUE(deliveries.waitFor(1));
    // The queue is held in the first delivery, so steps 2, 3 and 4 pile up in the socket and are
    // read in a single wake.
    for (int step = 2; step <= 4; ++step)
        sendSealed(host, step, receiver->port());
    deliveries.release();
    ASSERT_TRUE(deliveries.waitFor(2));
    // A delivery of step 2 or 3 would be a third one. The pause gives it time to show up before
    // the count.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries.positions[0].data(), at(1).data());
    EXPECT_EQ(deliveries.positions[1].data(), at(4).data());
    receiver->stop();
}

TEST_F(CursorReceiverTest, SkipsBadDatagramsAndReadsOnInTheSameWake) {
    deliveries.holdFirst = true;
    auto receiver = make();
    LoopbackUdpSocket host;
    sendSealed(host, 1, receiver->port());
    ASSERT_TRUE(deliveries.waitFor(1));
    // This datagram has counter 2 and the valid one sealed next has counter 3. It is good when
    // first sent, but the newer position replaces it within the same wake.
    auto replay = sealer.seal(at(7));
    ASSERT_TRUE(host.send(replay, receiver->port()));
    auto valid = sealer.seal(at(8));
    ASSERT_TRUE(host.send(Bytes(100, 0), receiver->port()));
    Bytes damaged(valid.begin(), valid.end());
    // Byte 20 lies in the tag, which follows the 12-byte nonce and 6 bytes of ciphertext, so
    // authentication fails.
    damaged[20] ^= 0x40;
    ASSERT_TRUE(host.send(damaged, receiver->port()));
    // The length is right, but the counter is 0, which no sender uses.
    ASSERT_TRUE(host.send(Bytes(34, 0), receiver->port()));
    ASSERT_TRUE(host.send(valid, receiver->port()));
    ASSERT_TRUE(host.send(replay, receiver->port()));  // older than the one before it
    // An empty datagram is legal in UDP and reads as zero bytes. It must not be taken for the end
    // of a stream.
    ASSERT_TRUE(host.send(Bytes{}, receiver->port()));
    deliveries.release();
    ASSERT_TRUE(deliveries.waitFor(2));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries.positions[1].data(), at(8).data());
    receiver->stop();
}

TEST_F(CursorReceiverTest, TakesAnySourcePortButOnlyTheHostsAddress) {
    auto receiver = make("127.0.0.2");
    LoopbackUdpSocket stranger(false, "127.0.0.1");
    // The key and counter are right, so only the source address can be the reason for refusing it.
    sendSealed(stranger, 1, receiver->port());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(deliveries.size(), 0u) << "a correctly keyed datagram from another address";
    LoopbackUdpSocket host(false, "127.0.0.2");
    // A second socket on the same address gets another source port, which must make no difference.
    LoopbackUdpSocket hostAgain(false, "127.0.0.2");
    sendSealed(host, 2, receiver->port());
    ASSERT_TRUE(deliveries.waitFor(1));
    sendSealed(hostAgain, 3, receiver->port());
    ASSERT_TRUE(deliveries.waitFor(2));
    EXPECT_EQ(deliveries.positions[0].data(), at(2).data());
    EXPECT_EQ(deliveries.positions[1].data(), at(3).data());
    receiver->stop();
}

TEST_F(CursorReceiverTest, NothingIsDeliveredAfterStop) {
    deliveries.holdFirst = true;
    auto receiver = make();
    LoopbackUdpSocket host;
    sendSealed(host, 1, receiver->port());
    ASSERT_TRUE(deliveries.waitFor(1));
    sendSealed(host, 2, receiver->port());  // waits in the socket
    // The callback is still held at this point and is released only on the next line, so stop()
    // must not wait for it to finish.
    receiver->stop();
    deliveries.release();
    std::this_thread::sleep_for(150ms);
    // Step 2 was already in the socket before the stop, and it must still not be delivered.
    EXPECT_EQ(deliveries.size(), 1u);
    sendSealed(host, 3, receiver->port());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(CursorReceiverTest, FailuresLeaveNoDescriptorOpen) {
    const int before = openDescriptors();
    // The callback can be empty because create() throws before there is anything to deliver. A bad
    // key keeps its own message, while the failures to open the socket below share another.
    EXPECT_EQ(failure([] { CursorReceiver::create(loopback, "127.0.0.1", Bytes(31, 1), {}); }),
              "Invalid cursor key.");
    EXPECT_EQ(failure([] {
                  CursorReceiver::create(WiredAddress("qk_no_iface", "127.0.0.1", 0), "127.0.0.1",
                                         cursorKey(), {});
              }),
              "Could not open the cable cursor channel.");
    EXPECT_EQ(
        failure([] { CursorReceiver::create(WiredAddress("lo", "fe80::1"), "fe80::2", cursorKey(), {}); }),
        "Could not open the cable cursor channel.");
    // The count is checked without waiting: a create() that throws must have closed what it opened
    // by then.
    EXPECT_EQ(openDescriptors(), before);

    auto stopped = make();
    auto released = make();
    EXPECT_NE(stopped->port(), 0);
    EXPECT_NE(stopped->port(), released->port());
    // One receiver is stopped explicitly and the other is only released. Both ways must close the
    // descriptors.
    stopped->stop();
    stopped.reset();
    released.reset();
    // The close may happen later on the receiver's own queue, so this waits for the count instead
    // of reading it once.
    EXPECT_TRUE(waitForDescriptors(before));
}

TEST_F(CursorReceiverTest, HandsPositionsToAMailbox) {
    LatestValueMailbox<int, CursorPosition> mailbox;
    mailbox.activate(7);
    std::atomic<int> jobs{0};
    auto receiver =
        CursorReceiver::create(loopback, "127.0.0.1", cursorKey(), [&](const CursorPosition& position) {
            // The offer returns true only when a new consumer job is needed. The value 7 matches
            // the one the mailbox was activated with.
            if (mailbox.offer(position, 7)) ++jobs;
        });
    LoopbackUdpSocket host;
    sendSealed(host, 1, receiver->port());
    // Polls for up to one second, 200 times 5 ms, because the delivery comes from another thread.
    for (int i = 0; i < 200 && jobs.load() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    sendSealed(host, 2, receiver->port());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(jobs.load(), 1) << "one consumer job per burst";
    // Nothing was taken between the two offers, so the second position replaced the first and
    // asked for no second job.
    auto newest = mailbox.take(true);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->data(), at(2).data());
    receiver->stop();
}

}  // namespace
}  // namespace morvane::link

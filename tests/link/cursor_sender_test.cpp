// The cursor sender on the loopback interface. The cable tests with real links are in tests/e2e.

#include "link/cursor_sender.h"

#include "link/cursor_setup.h"
#include "link/varno_error.h"
#include "tests/link/cursor_fixture.h"
#include "tests/link/loopback_udp_socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using testing::LoopbackUdpSocket;

using testing::at;
using testing::cursorKey;
using testing::failure;
const WiredAddress& loopback = testing::loopbackLink();

TEST(CursorSender, SealsTheNewestPositionForTheAnnouncedPort) {
    LoopbackUdpSocket viewer;
    auto sender = CursorSender::create(loopback, "127.0.0.1", viewer.port(), cursorKey());
    CursorCipher opener(cursorKey());
    sender->update(at(5));
    auto datagram = viewer.receive();
    ASSERT_TRUE(datagram);
    ASSERT_EQ(datagram->bytes.size(), 34u);
    EXPECT_EQ(datagram->address, "127.0.0.1");
    EXPECT_EQ(opener.open(datagram->bytes)->data(), at(5).data());

    // A burst: whatever is sent, the last datagram carries the last position, and none repeats.
    for (int step = 1; step <= 40; ++step)
        sender->update(at(step));
    std::optional<CursorPosition> last;
    int count = 0;
    while (auto next = viewer.receive(300ms)) {
        auto position = opener.open(next->bytes);
        ASSERT_TRUE(position);
        last = position;
        ++count;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data(), at(40).data());
    EXPECT_LE(count, 40);

    sender->stop();
    sender->update(at(41));
    EXPECT_FALSE(viewer.receive(200ms));
}

TEST(CursorSender, RefusesPortZeroAndBadKeys) {
    CursorSetup setup;
    setup.key = platform::crypto::SymmetricKey(cursorKey());
    const Bytes data = setup.data();
    ASSERT_EQ(data.size(), 34u);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 0);
    EXPECT_EQ(Bytes(data.begin() + 2, data.end()), cursorKey());
    auto parsed = CursorSetup::fromData(data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(
        failure([&] { CursorSender::create(loopback, "127.0.0.1", parsed->port, parsed->key.bytes()); }),
        "Invalid cursor port.");
    EXPECT_EQ(failure([] { CursorSender::create(loopback, "127.0.0.1", 9, Bytes(31, 0)); }),
              "Invalid cursor key.");
    EXPECT_EQ(failure([] {
                  CursorSender::create(WiredAddress("qk_no_iface", "127.0.0.1", 0), "127.0.0.1", 9,
                                       cursorKey());
              }),
              "Could not open the cable cursor channel.");
}

}  // namespace
}  // namespace morvane::link

// A Host that floods the Viewer with pings: one that never reads what the Viewer answers ends the
// session once the answers the Viewer holds unsent reach their bound, with memory bounded; one that
// reads, even while flooding, never meets the bound.

#include "tests/link/peer_fixture.h"

#include <sys/socket.h>

#include <fstream>
#include <string>
#include <thread>

namespace morvane::link {
namespace {

using namespace std::chrono_literals;

// This process's resident memory, in bytes.
std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Writes sealed pings from its own thread until `count` have gone out or the Viewer is gone.
class PingFlood {
  public:
    PingFlood(ScriptedHost& host, int fd, int count)
        : thread_([&host, fd, count, this] {
              for (int i = 0; i < count; ++i) {
                  const Bytes ping = host.framed(Message::ping, {});
                  if (::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ping.size()))
                      return;
                  sent_ = i + 1;
              }
          }) {}
    ~PingFlood() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    int sent() const { return sent_; }

  private:
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// A started Viewer peer whose session with the scripted Host is established.
class PeerFloodTest : public PeerTest {
  public:
    void SetUp() override {
        PeerTest::SetUp();
        auto [a, b] = socketPair();
        raw.push_back(b);
        hostFd = b;
        viewer = makePeer(a, false, viewerEvents);
        host = std::make_unique<ScriptedHost>(*this, b);
        start(viewer);
        host->establish();
    }

    PeerEvents& viewerEvents = newEvents();
    std::shared_ptr<Peer> viewer;
    std::unique_ptr<ScriptedHost> host;
    int hostFd = -1;
};

TEST_F(PeerFloodTest, AHostThatFloodsPingsAndNeverReadsEndsWithPeerStoppedReading) {
    const std::size_t before = residentBytes();
    {
        // Unbounded, the queued answers would pass a gigabyte long before the flood ends. Bounded,
        // they take about 8 MB, and up to six times that under ThreadSanitizer.
        PingFlood flood(*host, hostFd, 5'000'000);
        ASSERT_TRUE(runUntil([&] { return !viewerEvents.closes.empty(); }, 30s)) << flood.sent() << " pings";
        EXPECT_LT(residentBytes(), before + 64 * 1024 * 1024);
    }
    EXPECT_EQ(viewerEvents.closes, std::vector<std::string>{"Peer stopped reading."});
    run([&] { viewer.reset(); });
    peers.clear();
    EXPECT_TRUE(host->sawEndOfStream());
}

TEST_F(PeerFloodTest, AHostThatReadsWhileFloodingPingsKeepsItsSession) {
    // Every answer is 4 + 29 bytes; the flood is more than the Viewer's bound would hold unread.
    constexpr int pings = 40'000;
    constexpr std::size_t answers = pings * 33;
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(65536);
        while (received < answers) {
            ssize_t count = ::recv(hostFd, buffer.data(), buffer.size(), 0);
            if (count <= 0) break;
            received += static_cast<std::size_t>(count);
        }
    });
    {
        PingFlood flood(*host, hostFd, pings);
        EXPECT_TRUE(pollUntil([&] { return received == answers || !viewerEvents.closes.empty(); }, 30s));
    }
    reader.join();
    EXPECT_EQ(received, answers);
    EXPECT_TRUE(viewerEvents.closes.empty()) << viewerEvents.closes.front();
}

}  // namespace
}  // namespace morvane::link

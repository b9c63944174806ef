#include "app/single_instance.h"

#include "app/unix_socket_address.h"
#include "tests/support/open_descriptors.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::app {
namespace {

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

void spinFor(int milliseconds) {
    spinUntil([] { return false; }, milliseconds);
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/morvane-instance-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "Morvane";
    }
    void TearDown() override {
        for (int peer : peers)
            ::close(peer);
        std::filesystem::remove_all(root);
    }
    // A peer connected to the instance's socket without the client's own waiting.
    int connectPeer() {
        UnixSocketAddress address(folder / "viewer.socket");
        int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (peer < 0) return -1;
        if (::connect(peer, address.get(), address.size()) != 0) {
            ::close(peer);
            return -1;
        }
        peers.push_back(peer);
        return peer;
    }

    std::filesystem::path root;
    std::filesystem::path folder;
    std::vector<int> peers;
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheFirstToReopen) {
    int reopened = 0;
    auto first = SingleInstance::claim([&] { ++reopened; }, folder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    EXPECT_EQ(SingleInstance::claim([] {}, folder), nullptr);
    EXPECT_TRUE(spinUntil([&] { return reopened == 1; }));

    // Once the first has ended, the next start is the first again.
    first.reset();
    EXPECT_NE(SingleInstance::claim([] {}, folder), nullptr);
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanEnter) {
    std::filesystem::permissions(root, std::filesystem::perms::all);
    EXPECT_THROW(SingleInstance::claim([] {}, root), std::system_error);
}

TEST_F(SingleInstanceTest, ALockHeldByAViewerThatDoesNotAnswerIsAnError) {
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    int lock = ::open((folder / "viewer.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_THROW(SingleInstance::claim([] {}, folder), std::runtime_error);
    ::close(lock);
}

TEST_F(SingleInstanceTest, ABurstOfRequestsShowsTheDisplayOncePerTurn) {
    int reopened = 0;
    auto first = SingleInstance::claim([&] { ++reopened; }, folder);
    int peer = connectPeer();
    ASSERT_GE(peer, 0);
    std::string burst;
    for (int i = 0; i < 10000; ++i)
        burst += "reopen\n";
    std::size_t sent = 0;
    QElapsedTimer waited;
    waited.start();
    while (sent < burst.size() && waited.elapsed() < 10000) {
        ssize_t wrote = ::send(peer, burst.data() + sent, burst.size() - sent, MSG_NOSIGNAL);
        if (wrote > 0) sent += static_cast<std::size_t>(wrote);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_EQ(sent, burst.size());
    spinFor(300);
    EXPECT_GE(reopened, 1);
    // Read a bounded piece per turn, so at least a few turns; never one call per line.
    EXPECT_LE(reopened, 500);
}

TEST_F(SingleInstanceTest, IdlePeersAreLimitedAndClosedWhileAStartStillGetsThrough) {
    int reopened = 0;
    auto first = SingleInstance::claim([&] { ++reopened; }, folder);
    const int before = testing::openDescriptorCount();
    for (int i = 0; i < 40; ++i)
        ASSERT_GE(connectPeer(), 0);
    spinFor(300);
    // The instance holds at most 16 of the 40; the rest wait in the backlog.
    EXPECT_LE(testing::openDescriptorCount() - before - 40, 16);

    // A new start waits in the backlog behind them and is heard once the idle ones are closed.
    EXPECT_EQ(SingleInstance::claim([] {}, folder), nullptr);
    EXPECT_TRUE(spinUntil([&] { return reopened == 1; }, 10000));
    // Every idle peer was closed by the instance: each reads the end of its stream.
    EXPECT_TRUE(spinUntil(
        [&] {
            for (int peer : peers) {
                char byte;
                if (::recv(peer, &byte, 1, MSG_DONTWAIT) != 0) return false;
            }
            return true;
        },
        10000));
}

TEST_F(SingleInstanceTest, KeepsListeningAfterAcceptingFailsForWantOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens a pipe to tell whether memory can be read before it checks an
    // object's type; with every descriptor taken it reports valid objects as invalid.
    GTEST_SKIP() << "needs descriptors that the sanitizer runtime shares";
#endif
    int reopened = 0;
    auto first = SingleInstance::claim([&] { ++reopened; }, folder);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(testing::openDescriptorCount() + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Every descriptor left goes to peers, so the instance cannot accept them.
    while (connectPeer() >= 0) {
    }
    spinFor(500);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int peer : peers)
        ::close(peer);
    peers.clear();

    EXPECT_TRUE(std::filesystem::exists(folder / "viewer.socket"));
    EXPECT_EQ(SingleInstance::claim([] {}, folder), nullptr);
    EXPECT_TRUE(spinUntil([&] { return reopened >= 1; }));
}

TEST_F(SingleInstanceTest, ALongFolderPathStillCarriesRequests) {
    folder = root / std::string(120, 'f') / "Morvane";
    int reopened = 0;
    auto first = SingleInstance::claim([&] { ++reopened; }, folder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SingleInstance::claim([] {}, folder), nullptr);
    EXPECT_TRUE(spinUntil([&] { return reopened == 1; }));
}

TEST(SingleInstanceFolder, WithoutARuntimeFolderItIsBelowTheUsersHome) {
    auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    auto runtime = keep("XDG_RUNTIME_DIR"), state = keep("XDG_STATE_HOME"), home = keep("HOME");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(SingleInstance::defaultFolder(), "/run/user/4242/Morvane");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_STATE_HOME", "/home/someone/state", 1);
    EXPECT_EQ(SingleInstance::defaultFolder(), "/home/someone/state/Morvane");
    ::setenv("XDG_STATE_HOME", "relative", 1);
    EXPECT_EQ(SingleInstance::defaultFolder(), "/home/someone/.local/state/Morvane");
    restore("XDG_RUNTIME_DIR", runtime);
    restore("XDG_STATE_HOME", state);
    restore("HOME", home);
}

}  // namespace
}  // namespace morvane::app

// The cable listener on the loopback interface: start and cancel rules, the accept loop, failures.

#include "tests/link/cable_loopback.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace morvane::link {
namespace {

using namespace std::chrono_literals;

// A raw client socket connected to the port on the test's link.
std::int32_t connectTo(const WiredAddress& link, std::uint16_t port) {
    // The connect succeeds as soon as the kernel has queued the connection, with no accept needed.
    // Tests can therefore line clients up before the listener is started.
    std::int32_t fd = native::qk_socket_bound("lo", link.address.c_str(), 0, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(native::qk_socket_connect(fd, link.address.c_str(), port), 0);
    return fd;
}

// True when the peer's connection was closed by the other side (end of stream or reset).
bool closedByListener(std::int32_t fd) {
    std::uint8_t byte;
    // Socket errors come back as negative errno values. A client whose connection was still
    // waiting in the backlog when the listening socket closed gets a reset instead of an end of
    // stream, so both count as closed.
    ssize_t result = native::qk_socket_read(fd, &byte, 1);
    return result == 0 || result == -ECONNRESET;
}

using CableListenerTest = CableLoopbackTest;

TEST_P(CableListenerTest, StartReportsReadyAtOnceAndOnlyOnce) {
    listener = CableListener::create(link, 0);
    EXPECT_GT(listener->localPort(), 0);
    int reports = 0;
    run([&] {
        listener->setStateUpdateHandler([&](CableState state) {
            EXPECT_TRUE(state.isReady());
            ++reports;
        });
        listener->start(queue);
        // The count is checked right after the call, so the ready report must arrive inside
        // start() itself and not in a later turn of the loop.
        EXPECT_EQ(reports, 1);
        listener->start(queue);
    });
    // Running the loop a little longer would bring out a second report that had only been queued
    // by the repeated start.
    queue->runFor(20ms);
    EXPECT_EQ(reports, 1);
}

TEST_P(CableListenerTest, AcceptsEveryPendingConnectionWithTheListenersLink) {
    listener = CableListener::create(link, 0);
    std::vector<std::int32_t> clients;
    // The kernel keeps at most backlog + 1 finished connections queued.
    for (int i = 0; i < 5; ++i)
        clients.push_back(connectTo(link, listener->localPort()));
    // The handler stores each shared pointer here, which keeps the accepted connections open until
    // the vector is cleared.
    std::vector<std::shared_ptr<CableConnection>> connections;
    run([&] {
        listener->setNewConnectionHandler([&](std::shared_ptr<CableConnection> connection) {
            connections.push_back(std::move(connection));
        });
        // Five clients are already waiting at this point, so the listener has to hand over
        // connections that arrived before it began to listen for events.
        listener->start(queue);
    });
    ASSERT_TRUE(runUntil([&] { return connections.size() == 5; }));
    for (const auto& connection : connections) {
        EXPECT_EQ(connection->link(), link);
        EXPECT_EQ(connection->remoteAddress(), std::string(GetParam()));
        EXPECT_FALSE(connection->host());
    }
    // These are the test's references to the connections. Dropping them without a cancel must
    // still close the sockets, which the clients then see from their side.
    connections.clear();
    for (std::int32_t fd : clients) {
        EXPECT_TRUE(closedByListener(fd));
        native::qk_socket_close(fd);
    }
}

TEST_P(CableListenerTest, WithoutAHandlerEveryConnectionIsClosed) {
    listener = CableListener::create(link, 0);
    run([&] { listener->start(queue); });
    std::int32_t client = connectTo(link, listener->localPort());
    std::atomic<bool> closed{false};
    // The read can wait until the other side closes, and the test thread has to run the loop for
    // that close to happen. Reading on the test thread would stall both, so a second thread does
    // it and reports through the atomic flag.
    std::thread reader([&] { closed = closedByListener(client); });
    ASSERT_TRUE(runUntil([&] { return closed.load(); }, 3000ms));
    reader.join();
    native::qk_socket_close(client);
}

TEST_P(CableListenerTest, CancelBeforeStartClosesAtOnce) {
    int before = testing::openDescriptorCount();
    listener = CableListener::create(link, 0);
    // Creating the listener opens exactly one descriptor, before any start.
    EXPECT_EQ(testing::openDescriptorCount(), before + 1);
    bool completed = false;
    listener->cancel([&] { completed = true; });
    // With no start there is no pending work on a queue to wait for, so the completion has already
    // run when cancel() returns.
    EXPECT_TRUE(completed);
    EXPECT_EQ(testing::openDescriptorCount(), before);
    EXPECT_EQ(listener->localPort(), 0);
    // A second cancel does nothing, and a start after cancel attaches nothing.
    bool again = false;
    listener->cancel([&] { again = true; });
    int reports = 0;
    run([&] {
        listener->setStateUpdateHandler([&](CableState) { ++reports; });
        listener->start(queue);
    });
    EXPECT_FALSE(again);
    EXPECT_EQ(reports, 0);
}

TEST_P(CableListenerTest, CancelOfAStartedListenerCompletesLaterAfterTheClose) {
    int before = testing::openDescriptorCount();
    listener = CableListener::create(link, 0);
    // The port is saved before the cancel because a closed listener reports port 0, as the
    // previous test shows.
    std::uint16_t port = listener->localPort();
    run([&] { listener->start(queue); });
    bool completed = false, again = false;
    // A descriptor count is never negative, so -1 can't be mistaken for a real count if the
    // completion doesn't run.
    int descriptorsAtCompletion = -1;
    run([&] {
        listener->cancel([&] {
            completed = true;
            // Counting inside the completion proves the order: the socket must already be closed
            // when the completion is called, not shortly afterwards.
            descriptorsAtCompletion = testing::openDescriptorCount();
        });
        EXPECT_FALSE(completed);
        // This cancel comes while the first is still in progress. Its completion is dropped, not
        // queued behind the first one.
        listener->cancel([&] { again = true; });
    });
    ASSERT_TRUE(runUntil([&] { return completed; }));
    EXPECT_EQ(descriptorsAtCompletion, before);
    queue->runFor(20ms);
    EXPECT_FALSE(again);
    // The port is free again.
    auto next = CableListener::create(link, port);
    next->cancel();
}

TEST_P(CableListenerTest, HandlerThatCancelsTheListenerEndsTheLoop) {
    listener = CableListener::create(link, 0);
    std::vector<std::int32_t> clients;
    // Three clients wait in the backlog, so an accept loop that ignored the cancel would hand over
    // a second connection and make the count 2 or 3.
    for (int i = 0; i < 3; ++i)
        clients.push_back(connectTo(link, listener->localPort()));
    int handed = 0;
    bool completed = false;
    run([&] {
        listener->setNewConnectionHandler([&](std::shared_ptr<CableConnection> connection) {
            ++handed;
            connection->cancel();
            // The cancel is called from inside the listener's own callback, so the listener must
            // cope with being stopped halfway through its accept loop.
            listener->cancel([&] { completed = true; });
        });
        listener->start(queue);
    });
    ASSERT_TRUE(runUntil([&] { return completed; }));
    queue->runFor(20ms);
    EXPECT_EQ(handed, 1);
    // The first client is closed through its connection's cancel. The other two were never handed
    // over and go down with the listening socket.
    for (std::int32_t fd : clients) {
        EXPECT_TRUE(closedByListener(fd));
        native::qk_socket_close(fd);
    }
}

TEST_P(CableListenerTest, SecondListenerOnTheSamePortThrows) {
    listener = CableListener::create(link, 0);
    try {
        // The first listener still holds this address and port, so the failure has to come from
        // create() itself, before any start.
        CableListener::create(link, listener->localPort());
        FAIL() << "a second listener was made";
    } catch (const VarnoError& error) {
        EXPECT_EQ(error.message(), "Listen on " + link.label() + ": Address already in use (98).");
    }
    EXPECT_THROW(CableListener::create(WiredAddress("qk_no_iface", GetParam(), 0), 0), VarnoError);
}

TEST_P(CableListenerTest, ReleaseWithoutCancelClosesTheDescriptor) {
    int before = testing::openDescriptorCount();
    // A local pointer is used instead of the fixture's member, so the reset below drops the test's
    // only reference.
    auto released = CableListener::create(link, 0);
    run([&] { released->start(queue); });
    run([&] { released.reset(); });
    // The descriptor may be closed in a later turn of the loop, so the loop runs briefly before
    // the count.
    queue->runFor(20ms);
    EXPECT_EQ(testing::openDescriptorCount(), before);
}

// With no descriptor left for the process, an accept fails: the listener reports it and keeps
// listening, and the connection still pending is accepted on a later event.
TEST_P(CableListenerTest, AcceptFailureIsReportedAndListeningGoesOn) {
    listener = CableListener::create(link, 0);
    rlimit original;
    getrlimit(RLIMIT_NOFILE, &original);
    std::vector<int> filler;
    // Gives the descriptors back; the failure handler does it first, since the sanitizers' own checks
    // need descriptors too.
    auto release = [&] {
        // Calling this twice is harmless: the second time the list is empty and the limit is set
        // to the same value again.
        for (int fd : filler)
            close(fd);
        filler.clear();
        setrlimit(RLIMIT_NOFILE, &original);
    };
    std::vector<std::string> failures;
    std::vector<std::shared_ptr<CableConnection>> connections;
    run([&] {
        listener->setStateUpdateHandler([&](CableState state) {
            // The ready report from start() comes through the same handler and must not be counted
            // as a failure.
            if (state.isReady()) return;
            release();
            failures.push_back(state.error->message());
        });
        listener->setNewConnectionHandler([&](std::shared_ptr<CableConnection> connection) {
            connections.push_back(std::move(connection));
        });
        listener->start(queue);
    });
    // The client needs a descriptor of its own, so it connects before the limit is lowered. The
    // loop isn't running here, so the connection stays pending until runUntil() below.
    std::int32_t client = connectTo(link, listener->localPort());
    rlimit tight = original;
    // The limit sits just above the present use, so few duplicates are needed to reach it. With 20
    // descriptors open it becomes 36.
    tight.rlim_cur = static_cast<rlim_t>(testing::openDescriptorCount() + 16);
    setrlimit(RLIMIT_NOFILE, &tight);
    while (true) {
        // Duplicates are made until dup() fails, which leaves no number free for the accept.
        int fd = dup(0);
        if (fd < 0) break;
        filler.push_back(fd);
    }
    bool failed = runUntil([&] { return !failures.empty(); }, 2000ms);
    // A failed ASSERT returns from the test at once, so the limit is restored first. Otherwise the
    // tests that follow would run short of descriptors.
    release();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failures.front(), "Accept on lo: Too many open files (24).");
    ASSERT_TRUE(runUntil([&] { return connections.size() == 1; }));
    // One failure is enough: the handler freed the descriptors, so the next accept of the same
    // pending connection succeeds.
    EXPECT_EQ(failures.size(), 1u);
    connections.clear();
    native::qk_socket_close(client);
}

// Each test runs once per address, and the parameter's index picks the readable suffix of its
// name.
INSTANTIATE_TEST_SUITE_P(Loopback, CableListenerTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "IPv4" : "IPv6"); });

}  // namespace
}  // namespace morvane::link

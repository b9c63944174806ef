// The namespace fixture itself: the cable pair carries datagrams between its two namespaces, the
// link can go down and up, children report how they ended, and nothing is left behind.

#include "tests/support/net_namespace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace morvane::testing {
namespace {

bool pathExists(const std::string& path) {
    // Every failure of stat counts as absent, not just a missing file, and symbolic links are
    // followed.
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A socket address for one side's address (scoped to its interface when IPv6).
sockaddr_storage addressOf(const CableSide& side, bool ipv6, std::uint16_t port, socklen_t& length) {
    // This storage has room for either family. `length` returns the size of the family in use,
    // which bind and sendto need.
    sockaddr_storage storage{};
    if (ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        inet_pton(AF_INET6, side.ipv6Address.c_str(), &address->sin6_addr);
        // A link-local address is ambiguous without an interface. This index is the one of the
        // side itself, so code in the other namespace must replace it with its own.
        address->sin6_scope_id = side.interfaceIndex;
        length = sizeof(sockaddr_in6);
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        inet_pton(AF_INET, side.ipv4Address.c_str(), &address->sin_addr);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

TEST(CableNamespaceTest, SidesAreNamedLikeCablesAndSeeOnlyTheirOwnEnd) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    for (int i = 0; i < 2; ++i) {
        const CableSide& side = pair.side(i);
        EXPECT_EQ(side.interfaceName.rfind("en", 0), 0u);
        // Linux keeps interface names in 16 bytes with the closing zero, which leaves 15
        // characters.
        EXPECT_LE(side.interfaceName.size(), 15u);
        // From the third character on there may be digits and nothing else.
        EXPECT_EQ(side.interfaceName.find_first_not_of("0123456789", 2), std::string::npos);
        EXPECT_NE(side.interfaceIndex, 0u);
        const CableSide& other = pair.side(1 - i);
        // The checks run in a child process, where a failed EXPECT would not reach this test. The
        // return value says which check failed, and 0 is success.
        ChildResult result = runInNamespace(side.namespaceName, [&] {
            if (if_nametoindex(side.interfaceName.c_str()) != side.interfaceIndex) return 1;
            // An index of 0 means that no such interface exists here: the other end lives in the
            // other namespace.
            if (if_nametoindex(other.interfaceName.c_str()) != 0) return 2;
            if (if_nametoindex("lo") == 0) return 3;
            // /sys is mounted again for the namespace.
            if (!pathExists("/sys/class/net/" + side.interfaceName)) return 4;
            return 0;
        });
        EXPECT_TRUE(result.succeeded()) << side.namespaceName << ": " << result;
    }
    EXPECT_NE(pair.a().interfaceName, pair.b().interfaceName);
    EXPECT_NE(pair.a().namespaceName, pair.b().namespaceName);
}

TEST(CableNamespaceTest, TwoPairsOfOneProcessHaveDistinctNames) {
    MORVANE_SKIP_WITHOUT_ROOT();
    // Both pairs are alive at the same time, so a repeated name would clash.
    CablePair first;
    CablePair second;
    EXPECT_NE(first.a().namespaceName, second.a().namespaceName);
    EXPECT_NE(first.a().interfaceName, second.a().interfaceName);
}

// One datagram from a to b, b's socket bound to its own address; returns b's child result.
ChildResult sendAcross(const CablePair& pair, bool ipv6) {
    // A datagram sent before b has bound its socket would be lost. The child writes one byte into
    // this pipe once it is bound, and the sender starts after that.
    int ready[2];
    if (pipe(ready) != 0) return {};
    ChildProcess receiver = spawnInNamespace(pair.b().namespaceName, [&] {
        close(ready[0]);
        int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length;
        sockaddr_storage own = addressOf(pair.b(), ipv6, 40123, length);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&own), length) != 0) return 10;
        if (write(ready[1], "r", 1) != 1) return 11;
        pollfd waiting{fd, POLLIN, 0};
        // The limit of five seconds turns a lost datagram into code 12 instead of a test that
        // hangs.
        if (poll(&waiting, 1, 5000) != 1) return 12;
        char text[8] = {};
        // The buffer has eight zeroed bytes and must receive exactly five, so the text is still
        // terminated for strcmp.
        if (recv(fd, text, sizeof text, 0) != 5 || std::strcmp(text, "hello") != 0) return 13;
        return 0;
    });
    // The parent must close its write end before reading. If the child dies early, no write end is
    // left and read returns 0 instead of blocking for ever.
    close(ready[1]);
    char byte;
    bool receiverReady = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // The child ended without its signal, so its own result holds the reason, such as code 10 for
    // a failed bind.
    if (!receiverReady) return receiver.wait();
    ChildResult sender = runInNamespace(pair.a().namespaceName, [&] {
        int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length;
        sockaddr_storage peer = addressOf(pair.b(), ipv6, 40123, length);
        // The scope must be an interface of the sender's namespace: b's index has no meaning here.
        if (ipv6) reinterpret_cast<sockaddr_in6*>(&peer)->sin6_scope_id = pair.a().interfaceIndex;
        if (sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&peer), length) != 5) return 20;
        return 0;
    });
    // A failed send is returned first, since the receiver could then report no more than its
    // timeout.
    if (!sender.succeeded()) return sender;
    return receiver.wait();
}

TEST(CableNamespaceTest, DatagramsCrossTheCableOnBothFamilies) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    for (bool ipv6 : {true, false}) {
        ChildResult result = sendAcross(pair, ipv6);
        EXPECT_TRUE(result.succeeded()) << (ipv6 ? "IPv6: " : "IPv4: ") << result;
    }
}

TEST(CableNamespaceTest, LinkDownAndUpRestoresTheLinkLocalAddress) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    pair.setLinkUp(0, false);
    ChildResult down = runInNamespace(pair.a().namespaceName, [&] {
        int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length;
        // Port 0 lets the kernel choose, so a port already in use cannot be what makes the bind
        // fail.
        sockaddr_storage own = addressOf(pair.a(), true, 0, length);
        // The kernel dropped the link-local address with the link.
        return bind(fd, reinterpret_cast<sockaddr*>(&own), length) == 0 ? 1 : 0;
    });
    EXPECT_TRUE(down.succeeded()) << down;
    pair.setLinkUp(0, true);
    // A link-local target needs a link-local source, so an arriving datagram shows that a's
    // address is back.
    ChildResult result = sendAcross(pair, true);
    EXPECT_TRUE(result.succeeded()) << result;
}

TEST(CableNamespaceTest, ChildResultsTellExitCrashAndTimeout) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    const std::string& ns = pair.a().namespaceName;
    ChildResult exited = runInNamespace(ns, [] { return 7; });
    EXPECT_EQ(exited.status, ChildResult::Status::exited);
    EXPECT_EQ(exited.code, 7);
    ChildResult crashed = runInNamespace(ns, [] {
        // abort ends the child by SIGABRT. The return after it is not reached and gives the lambda
        // its int result.
        std::abort();
        return 0;
    });
    EXPECT_EQ(crashed.status, ChildResult::Status::crashed);
    EXPECT_EQ(crashed.code, SIGABRT);
    // The result type is written out because a body that just throws would be deduced as void.
    ChildResult threw = runInNamespace(ns, []() -> int { throw std::runtime_error("no"); });
    EXPECT_EQ(threw.code, childThrew);
    auto start = std::chrono::steady_clock::now();
    ChildResult slow = runInNamespace(
        ns,
        [] {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return 0;
        },
        std::chrono::milliseconds(200));
    EXPECT_EQ(slow.status, ChildResult::Status::timedOut);
    // The child would sleep for 30 s with a limit of 200 ms. Returning within five seconds shows
    // that it was not waited for to the end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A namespace that cannot be entered has its own status, so it is not confused with an exit
    // code of the child.
    ChildResult missing = runInNamespace("morvane-no-such-namespace", [] { return 0; });
    EXPECT_EQ(missing.status, ChildResult::Status::failedToStart);
}

TEST(CableNamespaceTest, DestructionRemovesBothNamespaces) {
    MORVANE_SKIP_WITHOUT_ROOT();
    std::string a, b;
    {
        CablePair pair;
        // The names are copied because they must outlive the pair.
        a = pair.a().namespaceName;
        b = pair.b().namespaceName;
        // Checked while the pair is alive, so that the absence below is a real change.
        EXPECT_TRUE(pathExists("/run/netns/" + a));
    }
    EXPECT_FALSE(pathExists("/run/netns/" + a));
    EXPECT_FALSE(pathExists("/run/netns/" + b));
}

}  // namespace
}  // namespace morvane::testing

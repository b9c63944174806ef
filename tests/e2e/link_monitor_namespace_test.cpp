// The link monitor inside a network namespace joined to another by a veth pair named like a cable.
// Each body runs in a child process that entered the namespace before it made any thread, so the
// monitor's queue sees only the namespace's interfaces.

#include "link/wired_links.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace morvane::link {
namespace {

using namespace std::chrono_literals;
using morvane::testing::CablePair;
using morvane::testing::CableSide;
using morvane::testing::runCommand;
using Clock = std::chrono::steady_clock;

constexpr const char* ipTool = "/usr/sbin/ip";

// The monitor of one child process, and the checks the child reports through its exit code.
class MonitorInChild {
  public:
    explicit MonitorInChild(const CableSide& side)
        : side_(side),
          main_(platform::dispatch::LoopMainQueue::create()),
          links_(WiredLinks::create(main_)) {}

    bool selects(const std::string& address) const {
        for (const auto& choice : links_->choices()) {
            if (choice.interface == side_.interfaceName && choice.address == address &&
                choice.interfaceIndex == side_.interfaceIndex) {
                return true;
            }
        }
        return false;
    }

    // Runs the main queue until the predicate holds; the time it took, or none past the timeout.
    std::optional<std::chrono::milliseconds> waitFor(const std::function<bool()>& predicate,
                                                     std::chrono::milliseconds timeout) {
        auto started = Clock::now();
        if (!main_->runUntil(predicate, timeout)) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    }

    // Prints what went wrong with the monitor's view, for the parent's log.
    int fail(int code, const char* what) const {
        std::fprintf(stderr, "%s\n--- diagnostic ---\n%s\n", what, links_->diagnostic().c_str());
        return code;
    }

    bool ip(std::vector<std::string> args) const {
        args.insert(args.begin(), ipTool);
        auto result = runCommand(args);
        if (result.exitCode != 0) std::fprintf(stderr, "ip failed: %s\n", result.output.c_str());
        return result.exitCode == 0;
    }

    void runFor(std::chrono::milliseconds duration) { main_->runFor(duration); }
    const WiredLinks& links() const { return *links_; }
    const CableSide& side() const { return side_; }

  private:
    CableSide side_;
    std::shared_ptr<platform::dispatch::LoopMainQueue> main_;
    std::shared_ptr<WiredLinks> links_;
};

bool writeFile(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

class LinkMonitorNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        MORVANE_SKIP_WITHOUT_ROOT();
        pair_ = std::make_unique<CablePair>();
    }

    // Runs the body with a monitor in the first side's namespace, once it has selected both of that
    // side's addresses.
    void runWithMonitor(const std::function<int(MonitorInChild&)>& body) {
        const CableSide side = pair_->a();
        auto result = morvane::testing::runInNamespace(side.namespaceName, [&] {
            MonitorInChild monitor(side);
            if (!monitor.waitFor(
                    [&] { return monitor.selects(side.ipv6Address) && monitor.selects(side.ipv4Address); },
                    5s)) {
                return monitor.fail(100, "the cable's own addresses were not selected");
            }
            return body(monitor);
        });
        EXPECT_TRUE(result.succeeded()) << result;
    }

    std::unique_ptr<CablePair> pair_;
};

TEST_F(LinkMonitorNamespace, PublishesAnAddedAddressWithinASecond) {
    runWithMonitor([](MonitorInChild& monitor) {
        const std::string name = monitor.side().interfaceName;
        if (!monitor.ip({"address", "add", "169.254.77.7/16", "dev", name, "scope", "link"})) return 1;
        if (!monitor.ip({"address", "add", "fe80::77/64", "dev", name, "nodad"})) return 1;
        auto took = monitor.waitFor(
            [&] { return monitor.selects("169.254.77.7") && monitor.selects("fe80::77"); }, 1s);
        if (!took) return monitor.fail(2, "added addresses were not published within a second");
        // Candidate order: IPv6 before IPv4, then by address text.
        const auto& choices = monitor.links().choices();
        if (choices.size() != 4 || choices[0].address != "fe80::1" || choices[1].address != "fe80::77" ||
            choices[2].address != "169.254.10.1" || choices[3].address != "169.254.77.7") {
            return monitor.fail(3, "unexpected order of choices");
        }
        if (monitor.links().diagnostic().find("\nSelectable cable addresses: 4\n") == std::string::npos) {
            return monitor.fail(4, "diagnostic does not count the choices");
        }
        return 0;
    });
}

TEST_F(LinkMonitorNamespace, RemovesALinkTakenDown) {
    runWithMonitor([](MonitorInChild& monitor) {
        const std::string name = monitor.side().interfaceName;
        if (!monitor.ip({"link", "set", "dev", name, "down"})) return 1;
        if (!monitor.waitFor([&] { return monitor.links().choices().empty(); }, 1s)) {
            return monitor.fail(2, "a link taken down was not removed within a second");
        }
        if (!monitor.ip({"link", "set", "dev", name, "up"})) return 1;
        // The kernel dropped the IPv6 address with the link; the IPv4 one comes back with it.
        if (!monitor.waitFor([&] { return monitor.selects(monitor.side().ipv4Address); }, 3s)) {
            return monitor.fail(3, "the link's address did not come back with the link");
        }
        return 0;
    });
}

TEST_F(LinkMonitorNamespace, ListsButDoesNotSelectARenamedInterface) {
    runWithMonitor([](MonitorInChild& monitor) {
        const std::string name = monitor.side().interfaceName;
        const std::string renamed = "wan" + name.substr(2);
        if (!monitor.ip({"link", "set", "dev", name, "down"})) return 1;
        if (!monitor.ip({"link", "set", "dev", name, "name", renamed})) return 1;
        if (!monitor.ip({"link", "set", "dev", renamed, "up"})) return 1;
        const std::string listed = renamed + " \u2014 " + monitor.side().ipv4Address;
        auto took = monitor.waitFor(
            [&] { return monitor.links().diagnostic().find(listed) != std::string::npos; }, 3s);
        if (!took) return monitor.fail(2, "the renamed interface's address is not listed");
        if (!monitor.links().choices().empty()) return monitor.fail(3, "a renamed interface was selected");
        if (monitor.links().diagnostic().find("\nSelectable cable addresses: 0\n") == std::string::npos) {
            return monitor.fail(4, "diagnostic counts a renamed interface");
        }
        return 0;
    });
}

TEST_F(LinkMonitorNamespace, WaitsForDuplicateAddressDetection) {
    runWithMonitor([](MonitorInChild& monitor) {
        const std::string name = monitor.side().interfaceName;
        // Detection on for this link, with three seconds until the address is settled.
        if (!writeFile("/proc/sys/net/ipv6/conf/" + name + "/accept_dad", "1\n") ||
            !writeFile("/proc/sys/net/ipv6/neigh/" + name + "/retrans_time_ms", "3000\n")) {
            return monitor.fail(1, "cannot turn on duplicate address detection");
        }
        if (!monitor.ip({"address", "add", "fe80::88/64", "dev", name})) return 1;
        monitor.runFor(1s);
        if (monitor.selects("fe80::88")) return monitor.fail(2, "a tentative address was selected");
        if (!monitor.waitFor([&] { return monitor.selects("fe80::88"); }, 8s)) {
            return monitor.fail(3, "the address was not selected once detection ended");
        }
        return 0;
    });
}

}  // namespace
}  // namespace morvane::link

/*
 * Runs the cable monitor against the real interfaces of the machine, so the tests check the shape
 * and timing of its reports, not particular addresses. Each monitor test makes a main queue,
 * creates the monitor on it and then drives the queue by hand, since handlers run there. Two tests
 * cover lifetime: monitors released in the middle of their work, and a monitor released by its own
 * handler.
 */
#include "link/wired_links.h"

#include "link/local_address.h"
#include "link/product_identity.h"
#include "platform/dispatch/main_queue.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

namespace morvane::link {
namespace {

using namespace std::chrono_literals;

// The count includes the descriptor that opendir itself holds. Both calls include it, so a before
// and after comparison still holds.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// Splits at each newline and keeps empty pieces: "a\n" gives "a" and "", and empty text gives one
// empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return result;
        start = end + 1;
    }
}

// The monitor on this machine's own interfaces: whatever they are, it reports on them.
TEST(WiredLinks, PublishesADiagnosticOnTheMainQueue) {
    auto main = platform::dispatch::LoopMainQueue::create();
    auto links = WiredLinks::create(main);
    EXPECT_EQ(links->diagnostic(), "Checking cable interfaces\u2026");
    std::vector<std::string> seen;
    // The handler is set before the queue first runs, so it is in place for the first report.
    links->setDiagnosticHandler([&](const std::string& text) {
        EXPECT_TRUE(main->isCurrent());
        seen.push_back(text);
    });
    ASSERT_TRUE(main->runUntil([&] { return !seen.empty(); }, 5s));
    auto text = lines(links->diagnostic());
    ASSERT_EQ(text.size(), 6u);
    EXPECT_EQ(text[0], "Morvane " + ProductIdentity::version());
    EXPECT_EQ(text[5], "Discovery: IPv6 + IPv4; network notifications active");
    EXPECT_EQ(text[4], "Selectable cable addresses: " + std::to_string(links->choices().size()));
    for (const auto& choice : links->choices()) {
        EXPECT_TRUE(LinkMonitorState::hasCableName(choice.interface)) << choice.id();
        // Index 0 would mean an interface that could not be resolved.
        EXPECT_NE(choice.interfaceIndex, 0u);
    }

    // Unchanged polls publish nothing; a refresh examines again without changing the text.
    main->runFor(600ms);
    links->refresh();
    main->runFor(300ms);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(WiredLinks, ReleasedMonitorsLeaveNothingBehind) {
    auto main = platform::dispatch::LoopMainQueue::create();
    {
        // The first monitor's queue brings the process's shared descriptors into being.
        auto warmUp = WiredLinks::create(main);
        main->runFor(100ms);
    }
    main->runFor(100ms);
    int before = openDescriptors();
    for (int i = 0; i < 10; ++i) {
        auto links = WiredLinks::create(main);
        // Odd rounds let the monitor run for a while; even rounds release it straight after the
        // refresh, with work possibly still queued.
        if (i % 2) main->runFor(20ms);
        links->refresh();
    }
    // Work posted to the main queue by released monitors finds them gone.
    main->runFor(200ms);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(WiredLinks, AHandlerMayReleaseTheMonitor) {
    auto main = platform::dispatch::LoopMainQueue::create();
    auto links = WiredLinks::create(main);
    // A weak pointer watches the monitor without keeping it alive.
    std::weak_ptr<WiredLinks> weak = links;
    int calls = 0;
    links->setDiagnosticHandler([&](const std::string&) {
        ++calls;
        // This drops the test's own strong reference while the monitor is still calling the
        // handler.
        links.reset();
    });
    ASSERT_TRUE(main->runUntil([&] { return weak.expired(); }, 5s));
    // The extra time would expose a second call after the release.
    main->runFor(300ms);
    EXPECT_EQ(calls, 1);
}

TEST(LocalAddress, ListsThisMachinesCandidates) {
    // An empty list passes, as a machine may have no cable address.
    for (const auto& value : LocalAddress::list())
        EXPECT_TRUE(CableAddress::isLinkLocal(value.address)) << value.id();
}

}  // namespace
}  // namespace morvane::link

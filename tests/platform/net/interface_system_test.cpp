/*
 * Checks the network helpers against the running Linux system and a made-up folder tree. The
 * interface list is compared with libc's view of the loopback, and the wireless check reads a
 * temporary folder laid out like sysfs. The wake detector gets a clock that the test moves by
 * hand. Two tests count the process's open descriptors before and after, so a socket left open by
 * a read or a watcher shows as a difference.
 */
#include "platform/dispatch/serial_queue.h"
#include "platform/net/interface_list.h"
#include "platform/net/link_change_watcher.h"
#include "platform/net/wake_detector.h"
#include "platform/net/wireless_interface.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace morvane::platform::net {
namespace {

// The count includes the descriptor that opendir itself holds. Both counts of a comparison contain
// it, so it cancels out.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

TEST(InterfaceList, ReadsTheLoopback) {
    int before = openDescriptors();
    InterfaceList list = InterfaceList::read();
    const InterfaceLink* loopback = list.link(std::string_view("lo"));
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(loopback->index, if_nametoindex("lo"));
    // Both lookups must lead to the same record, so the pointers are compared, not the contents.
    EXPECT_EQ(list.link(loopback->index), loopback);
    EXPECT_EQ(list.link(std::string_view("no-such-link")), nullptr);
    for (const auto& address : list.addresses)
        EXPECT_NE(list.link(address.index), nullptr) << address.text();
    EXPECT_EQ(openDescriptors(), before);
}

TEST(WirelessInterface, LooksForTheWirelessEntries) {
    auto root = std::filesystem::temp_directory_path() / ("morvane-sysfs-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "wlan0" / "wireless");
    std::filesystem::create_directories(root / "wlp2s0");
    std::filesystem::create_directory_symlink(root / "wlan0", root / "wlp2s0" / "phy80211");
    std::filesystem::create_directories(root / "en5");
    // Makes the root itself look like a wireless interface: "." or an empty name would find
    // root/wireless, so only a check of the name can refuse them.
    std::ofstream(root / "wireless") << "";
    const std::string folder = root.string();
    EXPECT_TRUE(isWirelessInterface("wlan0", folder));
    EXPECT_TRUE(isWirelessInterface("wlp2s0", folder));
    EXPECT_FALSE(isWirelessInterface("en5", folder));
    EXPECT_FALSE(isWirelessInterface("missing", folder));
    // Names that would leave the interface folder.
    EXPECT_FALSE(isWirelessInterface(".", folder));
    EXPECT_FALSE(isWirelessInterface("..", folder));
    EXPECT_FALSE(isWirelessInterface("", folder));
    EXPECT_FALSE(isWirelessInterface("en5/../wlan0", folder));
    // The length 7 keeps the embedded zero in the view. Cut at that zero, the name would be
    // "wlan0" and would be found.
    EXPECT_FALSE(isWirelessInterface(std::string_view("wlan0\0x", 7), folder));
    std::filesystem::remove_all(root);
    EXPECT_FALSE(isWirelessInterface("lo"));
}

TEST(WakeDetector, SeesOnlyAJumpOfTheSuspendedTime) {
    std::int64_t suspended = 1'000;
    WakeDetector detector([&] { return suspended; }, 500'000'000);
    EXPECT_FALSE(detector.woke());
    suspended += 400'000'000;
    // 400 ms is below the 500 ms threshold. This call must leave the base where it was, or the
    // next 200 ms would not add up to a wake.
    EXPECT_FALSE(detector.woke());
    suspended += 200'000'000;  // 600 ms in all since the base
    EXPECT_TRUE(detector.woke());
    // A reported wake moves the base to the present value, so one jump is reported once.
    EXPECT_FALSE(detector.woke());
    suspended -= 50;  // jitter lowers the base
    EXPECT_FALSE(detector.woke());
    suspended += 30'000'000'000;
    EXPECT_TRUE(detector.woke());

    WakeDetector real;
    EXPECT_FALSE(real.woke());
    EXPECT_GE(WakeDetector::suspendedNanoseconds(), -1'000'000);
}

TEST(LinkChangeWatcher, ReleasesItsSocket) {
    auto queue = dispatch::SerialQueue::create("morvane.test.net");
    // The queue's reactor opens its own descriptors with the first watcher.
    LinkChangeWatcher::create(queue, [] {});
    // An empty synchronous task returns after the work queued before it, so the baseline is taken
    // with the first watcher's work finished.
    queue->sync([] {});
    int before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        auto watcher = LinkChangeWatcher::create(queue, [] {});
        // Odd rounds cancel explicitly, even rounds only drop the pointer. Either way must give
        // the socket back.
        if (i % 2) watcher->cancel();
    }
    queue->sync([] {});
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace morvane::platform::net

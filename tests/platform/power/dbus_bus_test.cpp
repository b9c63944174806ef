// Reaching a bus without letting one that accepts and never answers hold the caller.

#include "platform/power/dbus_bus.h"

#include "tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace morvane::platform::power {
namespace {

// A UNIX socket that takes connections into its backlog and never reads them: a stopped daemon.
class SilentSocket {
  public:
    SilentSocket() {
        char pattern[] = "/tmp/morvane-silent-bus-XXXXXX";
        folder_ = mkdtemp(pattern);
        path_ = folder_ / "bus";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(fd_, 8);
    }
    ~SilentSocket() {
        close(fd_);
        std::filesystem::remove_all(folder_);
    }
    std::string address() const { return "unix:path=" + path_.string(); }

  private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    int fd_ = -1;
};

TEST(DbusBus, OnlyABusThatAnswersCountsAsThere) {
    testing::PrivateBus bus;
    SilentSocket silent;
    const std::pair<std::string, bool> cases[] = {
        {bus.address(), true},
        {"unix:guid=0123,path=" + bus.address().substr(bus.address().find("path=") + 5), true},
        {silent.address(), false},
        {"unix:path=/nonexistent/bus", false},
        {"unix:path=/nonexistent/bus;" + bus.address(), true},
        {silent.address() + ";unix:path=/nonexistent/bus", false},
        {"", false},
        // Transports this cannot ask itself are left to Qt's bounded connection.
        {"tcp:host=127.0.0.1,port=1", true},
    };
    for (const auto& [address, answers] : cases)
        EXPECT_EQ(DbusBus::answers(address, std::chrono::milliseconds(300)), answers) << address;
}

TEST(DbusBus, ASilentSessionBusIsAbsentForAWhile) {
    testing::PrivateBus bus;
    SilentSocket silent;
    setenv("DBUS_SESSION_BUS_ADDRESS", silent.address().c_str(), 1);
    EXPECT_FALSE(DbusBus::session().isConnected());
    // Within the time it counts as absent, not even a bus that answers is asked.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_FALSE(DbusBus::sessionAnswers());
    EXPECT_FALSE(DbusBus::session().isConnected());
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace morvane::platform::power

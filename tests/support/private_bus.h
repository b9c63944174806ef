#pragma once

// A private D-Bus daemon for one test fixture, standing in for both the system and the session bus,
// and mock services on it (python3-dbusmock under Debian's /usr/bin/python3).

#include <sys/types.h>

#include <string>
#include <vector>

namespace morvane::testing {

class PrivateBus {
  public:
    // Starts `dbus-daemon --session` and waits for its address. Throws std::runtime_error when it
    // does not come up within 10 s.
    PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // Ends the mocks, then the daemon.
    ~PrivateBus();

    const std::string& address() const { return address_; }

    // Starts `/usr/bin/python3 -m dbusmock ARGS...` with both bus addresses pointed at this daemon;
    // returns its process id. The caller waits for its name to appear on the bus.
    pid_t startMock(const std::vector<std::string>& arguments);
    // Ends one mock (SIGKILL when `abruptly`, as a crashed service) and waits for it.
    void stopMock(pid_t pid, bool abruptly = false);
    // Stops a mock without ending it, as a hung service (SIGSTOP), or lets it go on (SIGCONT).
    void pauseMock(pid_t pid, bool paused);

  private:
    pid_t daemon_ = -1;
    std::string address_;
    std::vector<pid_t> mocks_;
};

}  // namespace morvane::testing

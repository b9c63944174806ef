#pragma once

// Network namespaces for the end-to-end tests: two namespaces joined by one veth pair whose ends are
// named like cable interfaces, and a way to run code inside one of them.
//
// A network namespace belongs to a thread, and threads inherit it when they are made. Each side of a
// test therefore runs in a forked child process that enters its namespace before it starts any
// thread (spawnInNamespace / runInNamespace). fork() copies only the calling thread: a lock held by
// another thread of the parent at that moment stays locked forever in the child. So the parent must
// not have started threads other than the test's own before it forks, where that matters: make
// queues, connections and listeners inside the body, never before the fork. The body's gtest
// assertions are not seen by the parent; report through the exit code instead.
//
// Everything here needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN); tests skip without it:
//     MORVANE_SKIP_WITHOUT_ROOT();

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace morvane::testing {

bool runningAsRoot();

#define MORVANE_SKIP_WITHOUT_ROOT()                                                                   \
    do {                                                                                              \
        if (!::morvane::testing::runningAsRoot())                                                     \
            GTEST_SKIP() << "skipped: this network test needs root to make network namespaces and a " \
                            "veth pair";                                                              \
    } while (false)

// The result of a command run without a shell.
struct CommandResult {
    int exitCode = -1;   // the exit code, or -1 when it could not run or did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs argv[0] (an absolute path) with the fixed argument list, waits for it, and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv);

// How a child process ended.
struct ChildResult {
    enum class Status { exited, crashed, timedOut, failedToStart };
    Status status = Status::failedToStart;
    // exited: the exit code; crashed: the signal; failedToStart: the errno.
    int code = 0;

    bool succeeded() const { return status == Status::exited && code == 0; }
    std::string describe() const;
};

std::ostream& operator<<(std::ostream& out, const ChildResult& result);

// Exit codes a child uses for its own failures, outside the range a body normally returns.
inline constexpr int childEnterFailed = 201;  // could not enter the namespace
inline constexpr int childThrew = 202;        // the body threw an exception

// A forked child running a body inside a network namespace. Its own mount namespace has /sys
// mounted again, so /sys/class/net shows the namespace's interfaces. The child exits with the body's
// result (0...255) through _exit, after flushing stdio. A child still running when its ChildProcess
// is released is killed, and so is a child whose forking thread ends (PR_SET_PDEATHSIG): spawn from
// the test's own thread.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Waits for the child; past the timeout it is killed and reported as timed out. Once waited for,
    // later calls return the same result.
    ChildResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Kills the child at once (SIGKILL) and reaps it.
    void kill();
    pid_t pid() const { return pid_; }

  private:
    friend ChildProcess spawnInNamespace(const std::string&, std::function<int()>);
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool done_ = false;
    ChildResult result_;
};

// Starts body in a child process inside the named namespace ("" stays in the caller's namespace).
ChildProcess spawnInNamespace(const std::string& namespaceName, std::function<int()> body);

// Runs body in a child process inside the named namespace and waits for it.
ChildResult runInNamespace(const std::string& namespaceName, std::function<int()> body,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

// One end of the cable.
struct CableSide {
    std::string namespaceName;
    std::string interfaceName;  // "en" and digits, at most 15 characters
    std::uint32_t interfaceIndex = 0;
    std::string ipv6Address;  // fe80::…, no scope suffix, never tentative (no duplicate detection)
    std::string ipv4Address;  // 169.254.x.y, prefix 16
};

// Two fresh network namespaces joined by one veth pair, both ends up with their addresses, and "lo"
// up in each namespace. Names hold the pid and a counter, so tests of several processes can run at
// once. Making one removes leftovers of test processes that no longer run. Everything is removed on
// destruction. The constructor throws std::runtime_error with the failing command's output.
class CablePair {
  public:
    CablePair();
    ~CablePair();
    CablePair(const CablePair&) = delete;
    CablePair& operator=(const CablePair&) = delete;

    const CableSide& side(int index) const { return sides_[index]; }
    const CableSide& a() const { return sides_[0]; }
    const CableSide& b() const { return sides_[1]; }

    // Takes one end's link down, or brings it up again and restores its IPv6 address (the kernel
    // drops link-local addresses on link down; the IPv4 address stays). Bringing it up waits until
    // the address is usable. Throws std::runtime_error when a command fails.
    void setLinkUp(int index, bool up);
    // Renames one end's interface while it stays up; its index and addresses stay. Throws
    // std::runtime_error when the command fails.
    void rename(int index, const std::string& name);

  private:
    CableSide sides_[2];
};

// The prefix of every namespace the fixture makes ("morvane-t-<pid>-<n>-a").
inline constexpr const char* testNamespacePrefix = "morvane-t-";

}  // namespace morvane::testing

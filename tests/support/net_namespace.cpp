/*
 * Builds pairs of network namespaces joined by a veth cable and runs test code inside them.
 * CablePair drives the ip tool through runCommand to create, address and bring up both ends, and
 * its constructor returns only when both are usable. spawnInNamespace forks a child, moves it into
 * a namespace by name and runs a function there; the ChildProcess it returns owns that child until
 * it has been reaped. Only the exit status comes back, as a ChildResult. Namespace names carry the
 * process id, so a later run can remove what a dead one left.
 */
#include "tests/support/net_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace morvane::testing {

namespace {

constexpr const char* ipTool = "/usr/sbin/ip";

// For messages only: nothing is quoted, so an argument with a space looks like two.
std::string describeCommand(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

// Runs ip with the arguments and throws with its output when it fails.
std::string ip(std::vector<std::string> args) {
    args.insert(args.begin(), ipTool);
    CommandResult result = runCommand(args);
    if (result.exitCode != 0) {
        throw std::runtime_error(describeCommand(args) + " failed (" + std::to_string(result.exitCode) +
                                 "): " + result.output);
    }
    return result.output;
}

// Signal 0 only tests whether the process exists. EPERM would mean that it is alive under another
// user, so ESRCH alone counts as gone.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Namespaces of earlier test processes that died before they could remove theirs.
void removeStaleNamespaces() {
    static std::atomic<bool> done{false};
    // exchange lets just the first caller in, even when several threads create pairs at once.
    if (done.exchange(true)) return;
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr) return;
    // Names are collected first and deleted after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> stale;
    const std::string prefix = testNamespacePrefix;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // strtol stops at the dash after the pid: "1234-0-a" behind the prefix gives 1234. This
        // relies on the name layout made in the CablePair constructor.
        pid_t pid = static_cast<pid_t>(std::strtol(name.c_str() + prefix.size(), nullptr, 10));
        if (pid > 0 && pid != getpid() && processGone(pid)) stale.push_back(name);
    }
    closedir(dir);
    // runCommand is used instead of ip because a failed deletion must not throw; another test
    // process may have removed the same namespace first.
    for (const auto& name : stale)
        runCommand({ipTool, "netns", "delete", name});
}

// The width is a minimum: 42 with width 7 gives "0000042", while a longer number is kept whole.
std::string zeroPadded(long value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::uint32_t interfaceIndex(const CableSide& side) {
    // "7: en00123450011@if6: <...": the index leads the interface's line. ip may print a warning
    // about the peer's namespace before it, so the line is looked for.
    std::string output = ip({"-n", side.namespaceName, "-o", "link", "show", "dev", side.interfaceName});
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        char* rest = nullptr;
        // For "7: en0012..." this yields 7 and leaves rest at ": en0012...". A warning that starts
        // with no number yields 0 and is passed over.
        long index = std::strtol(line.c_str(), &rest, 10);
        if (index > 0 && std::string(rest).rfind(": " + side.interfaceName, 0) == 0) {
            return static_cast<std::uint32_t>(index);
        }
        start = end + 1;
    }
    throw std::runtime_error("no index for " + side.interfaceName + ": " + output);
}

// Used both to add the address and to look for it. With the suffix, a search for fe80::1 cannot
// match a longer address such as fe80::12.
constexpr const char* ipv6Prefix = "/64";

// Waits until the side's IPv6 address is present and not tentative, and, when asked, until the link
// has its carrier (the other end is up too).
void waitUntilUsable(const CableSide& side, bool carrier) {
    // The deadline is looked at only after a check has failed, so the state is read at least once.
    // A failing ip command throws at once and is not retried.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        std::string addresses =
            ip({"-n", side.namespaceName, "-6", "-o", "address", "show", "dev", side.interfaceName});
        std::string link = ip({"-n", side.namespaceName, "-o", "link", "show", "dev", side.interfaceName});
        // "tentative" is searched for in the whole output, so any tentative IPv6 address on the
        // interface delays readiness.
        bool addressReady = addresses.find(side.ipv6Address + ipv6Prefix) != std::string::npos &&
                            addresses.find("tentative") == std::string::npos;
        bool linkReady = !carrier || link.find("LOWER_UP") != std::string::npos;
        if (addressReady && linkReady) return;
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("link " + side.interfaceName + " did not become usable: " + link +
                                     addresses);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The files below /proc/sys/net depend on the network namespace of the process that opens them, so
// the write happens in a child that has entered the side's namespace. Exit code 1 means the open
// failed, 2 the write.
void disableDuplicateDetection(const CableSide& side) {
    std::string path = "/proc/sys/net/ipv6/conf/" + side.interfaceName + "/accept_dad";
    ChildResult result = runInNamespace(side.namespaceName, [&] {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        bool written = write(fd, "0\n", 2) == 2;
        close(fd);
        return written ? 0 : 2;
    });
    if (!result.succeeded()) throw std::runtime_error("cannot write " + path + ": " + result.describe());
}

}  // namespace

bool runningAsRoot() {
    return geteuid() == 0;
}

// Runs a program by its path, without a PATH search, and collects its output and errors together.
// It does not throw on failure: a program that cannot be started leaves the error text in output,
// and exitCode is set only after a normal exit.
CommandResult runCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    if (argv.empty()) return result;
    int pipeFds[2];
    // The child gets the pipe only as descriptors 1 and 2, since dup2 clears close-on-exec on the
    // copies and both originals close at exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawnError = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or the read loop would never see the end of the
    // pipe.
    close(pipeFds[1]);
    if (spawnError == 0) {
        char buffer[4096];
        // Reading to the end comes before waitpid: a child with more output than the pipe holds
        // would otherwise block while the parent waits for it.
        while (true) {
            ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            result.output.append(buffer, static_cast<std::size_t>(count));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    } else {
        // posix_spawn returns its error number directly, so errno is not consulted.
        result.output = std::strerror(spawnError);
    }
    close(pipeFds[0]);
    return result;
}

// The meaning of code depends on status: an exit code, a signal number or an errno value.
std::string ChildResult::describe() const {
    switch (status) {
        case Status::exited:
            return "exited with " + std::to_string(code);
        case Status::crashed:
            return std::string("crashed with signal ") + std::to_string(code) + " (" + strsignal(code) + ")";
        case Status::timedOut:
            return "timed out and was killed";
        case Status::failedToStart:
            return std::string("failed to start: ") + std::strerror(code);
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const ChildResult& result) {
    return out << result.describe();
}

// The assignment calls kill on this new object first, so the default member values must stand for
// "no process".
ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its pid is overwritten; the source is
        // then emptied so that its destructor leaves the moved child alone.
        kill();
        pid_ = other.pid_;
        done_ = other.done_;
        result_ = other.result_;
        other.pid_ = -1;
        other.done_ = true;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill();
}

// waitpid has no timeout, so the child is polled every 2 ms. Once the child is reaped the result
// is stored, and further calls return it without touching the pid.
ChildResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (done_ || pid_ < 0) return result_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
        pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) break;
        if (reaped < 0 && errno != EINTR) {
            // waitpid itself failed, for example because the child was already reaped elsewhere;
            // the errno value is kept as the code.
            result_ = {ChildResult::Status::failedToStart, errno};
            done_ = true;
            return result_;
        }
        // The check follows a poll, so even a zero timeout notices a child that has already ended.
        // After SIGKILL the blocking wait collects the child, and the result stays timedOut.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            result_ = {ChildResult::Status::timedOut, 0};
            done_ = true;
            return result_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) {
        result_ = {ChildResult::Status::exited, WEXITSTATUS(status)};
    } else {
        result_ = {ChildResult::Status::crashed, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }
    done_ = true;
    return result_;
}

void ChildProcess::kill() {
    // A reaped pid may be given to another process, so nothing may be signalled once done_ is set.
    if (done_ || pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The collected status is not examined: a child that ended just before the signal is recorded
    // as killed as well.
    result_ = {ChildResult::Status::crashed, SIGKILL};
    done_ = true;
}

// The body runs in a forked copy of the process, so changes it makes to variables stay in the
// child and only its exit code returns. An empty name keeps the current namespace. Failures before
// or at the fork give a finished ChildProcess whose wait returns the reason at once.
ChildProcess spawnInNamespace(const std::string& namespaceName, std::function<int()> body) {
    ChildProcess child;
    int namespaceFd = -1;
    if (!namespaceName.empty()) {
        // Opened before the fork, so that a missing namespace reaches the caller as an errno value
        // and not as a child's exit code.
        namespaceFd = open(("/run/netns/" + namespaceName).c_str(), O_RDONLY | O_CLOEXEC);
        if (namespaceFd < 0) {
            child.result_ = {ChildResult::Status::failedToStart, errno};
            child.done_ = true;
            return child;
        }
    }
    // Whatever the parent has buffered must not be written twice.
    std::fflush(nullptr);
    // The parent may die before prctl takes effect, and then no death signal would come. The child
    // compares this pid with getppid to notice that. Linux ties the signal to the forking thread,
    // which must therefore outlive the child.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A child whose test process died goes with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(childEnterFailed);
        if (namespaceFd >= 0) {
            if (setns(namespaceFd, CLONE_NEWNET) != 0) _exit(childEnterFailed);
            close(namespaceFd);
            // /sys shows the interfaces of the namespace that mounted it: mount it again privately.
            if (unshare(CLONE_NEWNS) == 0 && mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) == 0) {
                // The slave propagation set above keeps this unmount out of the parent's mounts.
                // The detach works even while /sys is in use, and a failed remount does not stop
                // the child.
                umount2("/sys", MNT_DETACH);
                mount(namespaceName.c_str(), "/sys", "sysfs", 0, nullptr);
            }
        }
        // Stays in place when the body throws, so an exception ends in an exit code of its own.
        int code = childThrew;
        try {
            code = body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "child in %s threw: %s\n", namespaceName.c_str(), error.what());
        } catch (...) {
            std::fprintf(stderr, "child in %s threw\n", namespaceName.c_str());
        }
        // _exit skips the exit handlers and static destructors copied from the parent, but also
        // the flushing of stdio, so that is done by hand. Only eight bits of the code survive: 256
        // would arrive as 0.
        std::fflush(nullptr);
        _exit(code & 0xff);
    }
    // Saved before close, which may change errno.
    int forkError = errno;
    if (namespaceFd >= 0) close(namespaceFd);
    if (pid < 0) {
        child.result_ = {ChildResult::Status::failedToStart, forkError};
        child.done_ = true;
        return child;
    }
    child.pid_ = pid;
    return child;
}

ChildResult runInNamespace(const std::string& namespaceName, std::function<int()> body,
                           std::chrono::milliseconds timeout) {
    return spawnInNamespace(namespaceName, std::move(body)).wait(timeout);
}

// Each side gets its own namespace and one end of the cable. Fixed addresses can serve every pair
// because they are visible only inside the pair's namespaces.
CablePair::CablePair() {
    removeStaleNamespaces();
    static std::atomic<long> counter{0};
    // Namespace names use the full serial, while interface names take it modulo 1000 to keep their
    // length fixed.
    long serial = counter++;
    long pid = getpid();
    std::string base = std::string(testNamespacePrefix) + std::to_string(pid) + "-" + std::to_string(serial);
    // "en", 7 digits of pid, 3 of the serial and one of the side: 13 characters, unique per process.
    std::string interfaceBase = "en" + zeroPadded(pid, 7) + zeroPadded(serial % 1000, 3);
    const char* ipv6[2] = {"fe80::1", "fe80::2"};
    const char* ipv4[2] = {"169.254.10.1", "169.254.10.2"};
    for (int i = 0; i < 2; ++i) {
        sides_[i].namespaceName = base + (i == 0 ? "-a" : "-b");
        sides_[i].interfaceName = interfaceBase + (i == 0 ? "1" : "2");
        sides_[i].ipv6Address = ipv6[i];
        sides_[i].ipv4Address = ipv4[i];
    }
    // Counts the namespaces that exist so far. A constructor that throws gets no destructor call,
    // so the handler below removes exactly these: one if the second "netns add" failed.
    int made = 0;
    try {
        for (; made < 2; ++made)
            ip({"netns", "add", sides_[made].namespaceName});
        // Both ends are created directly inside their namespaces, so neither appears among the
        // caller's interfaces.
        ip({"link", "add", sides_[0].interfaceName, "netns", sides_[0].namespaceName, "type", "veth", "peer",
            "name", sides_[1].interfaceName, "netns", sides_[1].namespaceName});
        for (auto& side : sides_) {
            const std::string& ns = side.namespaceName;
            ip({"-n", ns, "link", "set", "dev", "lo", "up"});
            // Only the address below: no second, self-made link-local address.
            ip({"-n", ns, "link", "set", "dev", side.interfaceName, "addrgenmode", "none"});
            // Address generation and duplicate detection are switched off while the interface is
            // still down, before bringing it up could start either.
            disableDuplicateDetection(side);
            ip({"-n", ns, "address", "add", side.ipv6Address + ipv6Prefix, "dev", side.interfaceName,
                "nodad"});
            ip({"-n", ns, "address", "add", side.ipv4Address + "/16", "dev", side.interfaceName, "scope",
                "link"});
            ip({"-n", ns, "link", "set", "dev", side.interfaceName, "up"});
            side.interfaceIndex = interfaceIndex(side);
        }
        // A separate loop, because an end has a carrier only when the other is up: waiting inside
        // the loop above would time out on the first side.
        for (const auto& side : sides_)
            waitUntilUsable(side, true);
    } catch (...) {
        for (int i = 0; i < made; ++i)
            runCommand({ipTool, "netns", "delete", sides_[i].namespaceName});
        throw;
    }
}

CablePair::~CablePair() {
    // Removing a namespace removes its end of the pair, and with it the other end.
    for (const auto& side : sides_)
        runCommand({ipTool, "netns", "delete", side.namespaceName});
}

// index must be 0 or 1; it is not checked. The stored name changes only after ip has succeeded, so
// later commands keep addressing the interface by its real name.
void CablePair::rename(int index, const std::string& name) {
    CableSide& side = sides_[index];
    ip({"-n", side.namespaceName, "link", "set", "dev", side.interfaceName, "name", name});
    side.interfaceName = name;
}

void CablePair::setLinkUp(int index, bool up) {
    const CableSide& side = sides_[index];
    ip({"-n", side.namespaceName, "link", "set", "dev", side.interfaceName, up ? "up" : "down"});
    if (!up) return;
    // Linux normally drops IPv6 addresses when a link goes down, so the address is put back;
    // "replace" also works if it is still there.
    ip({"-n", side.namespaceName, "address", "replace", side.ipv6Address + ipv6Prefix, "dev",
        side.interfaceName, "nodad"});
    // The other end may be down at this point, so no carrier is waited for.
    waitUntilUsable(side, false);
}

}  // namespace morvane::testing

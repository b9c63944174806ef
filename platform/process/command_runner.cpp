/*
 * Starts one program without a shell, gathers what it writes to standard output and error, and
 * bounds how long that may take. The command is checked first, then a pipe and the spawn settings
 * are prepared, the child is started and a pidfd is opened for it. A single poll loop watches pipe
 * and pidfd together and sends SIGTERM, later SIGKILL, when their times come. Small owner classes
 * release descriptors, settings and the child even when a step throws. The child is collected
 * after the loop, which yields the exit status.
 */
#include "platform/process/command_runner.h"

#include "platform/process/process_error.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

extern char** environ;

namespace morvane::platform::process {

namespace {

using Clock = std::chrono::steady_clock;

// waitid's id type for a pidfd (P_PIDFD); the C library's headers of this release do not name it.
constexpr int pidfdIdType = 3;

// Owns one file descriptor, with -1 standing for none. Two owners would close the same number
// twice, so copying is off.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// posix_spawn and its helpers return the error number instead of setting errno.
void checkSpawn(int result, const std::string& what) {
    if (result != 0) throw ProcessError(what + ": " + errorText(result) + ".");
}

// The signal goes to the child alone, not to its process group, so descendants may live on and
// keep the pipe open.
void sendSignal(int pidfd, int signal) {
    // An error means the child has already ended; there is nothing left to stop.
    syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

int reap(int pidfd) {
    siginfo_t info{};
    int result;
    do {
        result = waitid(static_cast<idtype_t>(pidfdIdType), static_cast<id_t>(pidfd), &info, WEXITED);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return -1;
    // The exit code for a normal end, the signal's number for a child that a signal ended.
    return info.si_status;
}

// Makes sure that a child is stopped and reaped even when running it fails half-way.
class ChildGuard {
  public:
    explicit ChildGuard(int pidfd) : pidfd_(pidfd) {}
    ~ChildGuard() {
        if (armed_) {
            sendSignal(pidfd_, SIGKILL);
            reap(pidfd_);
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    int finish() {
        // Disarmed before the wait, so the destructor neither signals nor waits for a child that
        // has already been collected.
        armed_ = false;
        return reap(pidfd_);
    }

  private:
    int pidfd_;
    bool armed_ = true;
};

// Rounds up, because rounding down would turn the last 0.4 ms into a wait of 0 and make the loop
// spin until the deadline. The cap of 60,000 ms keeps the result within an int; a longer wait
// merely wakes the loop early.
int millisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(wait, 60'000));
}

// A NUL is refused because the system takes C strings: an argument of "a", NUL, "b" would reach
// the program as "a".
void validate(const FixedCommand& command) {
    const std::string& path = command.executable;
    if (path.empty() || path.front() != '/')
        throw ProcessError("Could not start " + path + ": the program must be given by an absolute path.");
    auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (hasNul(path) || std::any_of(command.arguments.begin(), command.arguments.end(), hasNul))
        throw ProcessError("Could not start " + path + ": an argument holds a NUL character.");
}

}  // namespace

CommandOutput CommandRunner::run(const FixedCommand& command, const CommandLimits& limits) {
    validate(command);
    const std::string& path = command.executable;

    int ends[2];
    check(pipe2(ends, O_CLOEXEC), "Could not start " + path + ": pipe");
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);

    // The child performs these actions in the order they are added, so closing everything above
    // standard error comes last: dup2 still needs the pipe's original descriptor.
    SpawnActions actions;
    checkSpawn(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
               "Could not start " + path);
    checkSpawn(posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO),
               "Could not start " + path);
    checkSpawn(posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO),
               "Could not start " + path);
    // Nothing else of ours reaches the child, whatever another thread opened without close-on-exec.
    checkSpawn(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
               "Could not start " + path);

    // Its own process group keeps the terminal's signals away from it; a clean signal mask and
    // default dispositions make sure it can hear the terminate request, whatever our threads block.
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    checkSpawn(posix_spawnattr_setflags(
                   attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
               "Could not start " + path);
    checkSpawn(posix_spawnattr_setpgroup(attributes.get(), 0), "Could not start " + path);
    checkSpawn(posix_spawnattr_setsigmask(attributes.get(), &none), "Could not start " + path);
    checkSpawn(posix_spawnattr_setsigdefault(attributes.get(), &all), "Could not start " + path);

    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    checkSpawn(posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ),
               "Could not start " + path);
    const auto launched = Clock::now();
    // The parent's copy must go, or the pipe would not report its end while this function holds it
    // open for writing.
    writeEnd.reset();

    // Nobody but this function waits for the child, so until it is reaped its id is still its own
    // and the pidfd refers to it alone.
    Descriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) {
        // Saved first, because kill and waitpid may overwrite errno before the message is built.
        int error = errno;
        kill(pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw ProcessError("Could not watch " + path + ": " + errorText(error) + ".");
    }
    // Declared after `pidfd`, so it is destroyed first and can still use the descriptor.
    ChildGuard child(pidfd.get());

    CommandOutput output;
    // At least one byte, since a read of size 0 returns 0 and would pass for the end of the pipe.
    std::vector<char> chunk(std::max<std::size_t>(limits.chunkSize, 1));
    std::optional<Clock::time_point> terminateAt = launched + limits.terminateAfter;
    std::optional<Clock::time_point> killAt;
    // With the default limits this is 3,000 + 1,000 + 500 = 4,500 ms after the launch; reading is
    // then given up even if the child still runs.
    const Clock::time_point readDeadline =
        launched + limits.terminateAfter + limits.killAfter + limits.drainAfterExit;
    std::optional<Clock::time_point> drainDeadline;
    bool reading = true;
    bool exited = false;

    while (reading || !exited) {
        auto now = Clock::now();
        if (!exited && terminateAt && now >= *terminateAt) {
            terminateAt.reset();
            sendSignal(pidfd.get(), SIGTERM);
            // Counted from the moment SIGTERM was sent, so a loop that woke late does not shorten
            // the child's time to finish.
            killAt = now + limits.killAfter;
        }
        if (!exited && killAt && now >= *killAt) {
            killAt.reset();
            sendSignal(pidfd.get(), SIGKILL);
        }
        // Giving up on the pipe does not end the run by itself: a child still alive goes on being
        // watched through its pidfd.
        if (reading && (now >= readDeadline || (drainDeadline && now >= *drainDeadline))) {
            reading = false;
            output.complete = false;
            continue;
        }

        std::optional<Clock::time_point> next;
        auto consider = [&](const std::optional<Clock::time_point>& when) {
            if (when && (!next || *when < *next)) next = when;
        };
        if (!exited) {
            consider(terminateAt);
            consider(killAt);
        }
        if (reading) {
            consider(readDeadline);
            consider(drainDeadline);
        }

        pollfd watched[2];
        nfds_t count = 0;
        int readSlot = -1;
        int exitSlot = -1;
        if (reading) {
            readSlot = static_cast<int>(count);
            watched[count++] = pollfd{readEnd.get(), POLLIN, 0};
        }
        if (!exited) {
            exitSlot = static_cast<int>(count);
            watched[count++] = pollfd{pidfd.get(), POLLIN, 0};
        }
        // With no time pending, as after SIGKILL once reading is over, the wait is unlimited and
        // ends when the child does.
        int ready = poll(watched, count, next ? millisecondsUntil(*next, now) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Without poll there is no safe way to bound the run: stop the child and keep what came.
            sendSignal(pidfd.get(), SIGKILL);
            output.complete = false;
            break;
        }
        // Tests for more than POLLIN, because a pipe whose writers have all closed it may report
        // POLLHUP alone; read then returns 0.
        if (readSlot >= 0 && watched[readSlot].revents != 0) {
            ssize_t got = ::read(readEnd.get(), chunk.data(), chunk.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                reading = false;
                if (got < 0) output.complete = false;
            } else {
                std::size_t size = static_cast<std::size_t>(got);
                // Past the cap the pipe is still emptied, or the child would block on a full pipe.
                // With 65,000 bytes held and the default cap, a read of 4,096 keeps 536 and sets
                // `truncated`.
                std::size_t room =
                    output.bytes.size() < limits.outputCap ? limits.outputCap - output.bytes.size() : 0;
                output.bytes.append(chunk.data(), std::min(size, room));
                if (size > room) output.truncated = true;
            }
        }
        // Output may still lie in the pipe, so reading goes on for a while. By default a child
        // that ends after 1 s leaves it until about 1.5 s.
        if (exitSlot >= 0 && watched[exitSlot].revents != 0) {
            exited = true;
            drainDeadline = Clock::now() + limits.drainAfterExit;
        }
    }

    output.exitStatus = child.finish();
    return output;
}

}  // namespace morvane::platform::process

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

// The spawn settings: standard input from /dev/null, standard output and error into the pipe,
// nothing else of ours, its own process group, a clean signal mask and default dispositions.
pid_t spawnChild(const FixedCommand& command, int writeEnd) {
    const std::string& path = command.executable;
    const std::string failure = "Could not start " + path;
    SpawnActions actions;
    checkSpawn(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
               failure);
    checkSpawn(posix_spawn_file_actions_adddup2(actions.get(), writeEnd, STDOUT_FILENO), failure);
    checkSpawn(posix_spawn_file_actions_adddup2(actions.get(), writeEnd, STDERR_FILENO), failure);
    // Nothing else of ours reaches the child, whatever another thread opened without close-on-exec.
    checkSpawn(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1), failure);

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
               failure);
    checkSpawn(posix_spawnattr_setpgroup(attributes.get(), 0), failure);
    checkSpawn(posix_spawnattr_setsigmask(attributes.get(), &none), failure);
    checkSpawn(posix_spawnattr_setsigdefault(attributes.get(), &all), failure);

    std::vector<char*> argv;
    argv.reserve(command.arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    checkSpawn(posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ),
               failure);
    return pid;
}

// Nobody but this file waits for the child, so until it is reaped its id is still its own and the
// pidfd refers to it alone. Without one the child is killed and reaped by its id at once.
int openPidfd(pid_t pid, const std::string& path) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) return pidfd;
    const int error = errno;
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw ProcessError("Could not watch " + path + ": " + errorText(error) + ".");
}

// One running child until it has ended and its pipe is read: the terminate and kill steps at their
// deadlines, the output kept up to its cap, reading given up at the read deadline or once the
// child has been gone for the drain time.
class ChildWatch {
  public:
    ChildWatch(int readEnd, int pidfd, Clock::time_point launched, const CommandLimits& limits)
        : readEnd_(readEnd),
          pidfd_(pidfd),
          limits_(limits),
          chunk_(std::max<std::size_t>(limits.chunkSize, 1)),
          terminateAt_(launched + limits.terminateAfter),
          readDeadline_(launched + limits.terminateAfter + limits.killAfter + limits.drainAfterExit) {}

    CommandOutput watch() {
        while (reading_ || !exited_) {
            const auto now = Clock::now();
            if (stopDue(now)) continue;
            if (!waitOnce(now)) break;
        }
        return std::move(output_);
    }

  private:
    // Sends the signals that are due; true when reading has just been given up.
    bool stopDue(Clock::time_point now) {
        if (!exited_ && terminateAt_ && now >= *terminateAt_) {
            terminateAt_.reset();
            sendSignal(pidfd_, SIGTERM);
            killAt_ = now + limits_.killAfter;
        }
        if (!exited_ && killAt_ && now >= *killAt_) {
            killAt_.reset();
            sendSignal(pidfd_, SIGKILL);
        }
        if (reading_ && (now >= readDeadline_ || (drainDeadline_ && now >= *drainDeadline_))) {
            reading_ = false;
            output_.complete = false;
            return true;
        }
        return false;
    }

    std::optional<Clock::time_point> nextDeadline() const {
        std::optional<Clock::time_point> next;
        auto consider = [&](const std::optional<Clock::time_point>& when) {
            if (when && (!next || *when < *next)) next = when;
        };
        if (!exited_) {
            consider(terminateAt_);
            consider(killAt_);
        }
        if (reading_) {
            consider(readDeadline_);
            consider(drainDeadline_);
        }
        return next;
    }

    // Waits for output, the child's end or the next deadline; false when poll itself failed, and
    // then the child is stopped and what came is kept.
    bool waitOnce(Clock::time_point now) {
        pollfd watched[2];
        nfds_t count = 0;
        int readSlot = -1;
        int exitSlot = -1;
        if (reading_) {
            readSlot = static_cast<int>(count);
            watched[count++] = pollfd{readEnd_, POLLIN, 0};
        }
        if (!exited_) {
            exitSlot = static_cast<int>(count);
            watched[count++] = pollfd{pidfd_, POLLIN, 0};
        }
        const auto next = nextDeadline();
        if (poll(watched, count, next ? millisecondsUntil(*next, now) : -1) < 0) {
            if (errno == EINTR) return true;
            // Without poll there is no safe way to bound the run: stop the child and keep what came.
            sendSignal(pidfd_, SIGKILL);
            output_.complete = false;
            return false;
        }
        if (readSlot >= 0 && watched[readSlot].revents != 0 && !readChunk()) return true;
        if (exitSlot >= 0 && watched[exitSlot].revents != 0) {
            exited_ = true;
            drainDeadline_ = Clock::now() + limits_.drainAfterExit;
        }
        return true;
    }

    // Reads what the pipe holds into the output up to its cap; false when the read is to be tried
    // again.
    bool readChunk() {
        const ssize_t got = ::read(readEnd_, chunk_.data(), chunk_.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
        if (got <= 0) {
            reading_ = false;
            if (got < 0) output_.complete = false;
            return true;
        }
        const auto size = static_cast<std::size_t>(got);
        const std::size_t room =
            output_.bytes.size() < limits_.outputCap ? limits_.outputCap - output_.bytes.size() : 0;
        output_.bytes.append(chunk_.data(), std::min(size, room));
        if (size > room) output_.truncated = true;
        return true;
    }

    int readEnd_;
    int pidfd_;
    const CommandLimits& limits_;
    std::vector<char> chunk_;
    std::optional<Clock::time_point> terminateAt_;
    std::optional<Clock::time_point> killAt_;
    Clock::time_point readDeadline_;
    std::optional<Clock::time_point> drainDeadline_;
    bool reading_ = true;
    bool exited_ = false;
    CommandOutput output_;
};

}  // namespace

CommandOutput CommandRunner::run(const FixedCommand& command, const CommandLimits& limits) {
    validate(command);
    const std::string& path = command.executable;

    int ends[2];
    check(pipe2(ends, O_CLOEXEC), "Could not start " + path + ": pipe");
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    const pid_t pid = spawnChild(command, writeEnd.get());
    const auto launched = Clock::now();
    writeEnd.reset();

    Descriptor pidfd(openPidfd(pid, path));
    ChildGuard child(pidfd.get());
    CommandOutput output = ChildWatch(readEnd.get(), pidfd.get(), launched, limits).watch();
    output.exitStatus = child.finish();
    return output;
}

}  // namespace morvane::platform::process

/*
 * Runs a D-Bus daemon and mock services as child processes and ends them again. The constructor
 * gives the daemon the write end of a pipe, reads the bus address from the other end and keeps it
 * in address_ for the mocks. Each mock starts with that address in both bus variables, and its
 * process id stays in mocks_ until stopMock or the destructor ends and reaps it. Nothing here
 * locks mocks_, so calls on one object must not overlap.
 */
#include "tests/support/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace morvane::testing {
namespace {

constexpr int addressDescriptor = 3;

// SIGCONT goes first because a process stopped by pauseMock would leave SIGTERM pending, and the
// wait below would not return. A wait interrupted by a signal starts over.
void endChild(pid_t pid, int signal) {
    kill(pid, SIGCONT);
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment,
            int outputDescriptor) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are close-on-exec, so the child keeps only the copy that dup2 makes at
    // descriptor 3.
    if (outputDescriptor >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputDescriptor, addressDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn takes pointers to mutable characters; these copies own the text and must not
    // change until it returns.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = extraEnvironment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // The name keeps its '=', so an inherited DBUS_SESSION_BUS_ADDRESS=x gives way to the new
        // entry, while a longer name that only begins alike stays.
        std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                    [&](const std::string& extra) { return extra.rfind(name, 0) == 0; });
        if (!replaced) environment.push_back(text);
    }
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) throw std::runtime_error("could not start " + args[0] + ": " + std::strerror(spawned));
    return pid;
}

}  // namespace

PrivateBus::PrivateBus() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    try {
        daemon_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--print-address=" + std::to_string(addressDescriptor)},
                        {}, fds[1]);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // While the parent held a write end, read could not report end of file when the daemon exits
    // early.
    close(fds[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.empty() || line.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd entry{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (line.empty() || line.back() != '\n') {
        // The destructor does not run when the constructor throws, so the daemon is ended here.
        endChild(daemon_, SIGTERM);
        throw std::runtime_error("dbus-daemon did not start within 10 s");
    }
    line.pop_back();
    address_ = line;
}

PrivateBus::~PrivateBus() {
    for (pid_t pid : mocks_)
        endChild(pid, SIGTERM);
    if (daemon_ > 0) endChild(daemon_, SIGTERM);
}

pid_t PrivateBus::startMock(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"/usr/bin/python3", "-m", "dbusmock"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid_t pid =
        spawn(args, {"DBUS_SYSTEM_BUS_ADDRESS=" + address_, "DBUS_SESSION_BUS_ADDRESS=" + address_}, -1);
    mocks_.push_back(pid);
    return pid;
}

void PrivateBus::stopMock(pid_t pid, bool abruptly) {
    auto found = std::find(mocks_.begin(), mocks_.end(), pid);
    // An id no longer in mocks_ may be reaped and reused by another process, so it gets no signal.
    if (found == mocks_.end()) return;
    mocks_.erase(found);
    endChild(pid, abruptly ? SIGKILL : SIGTERM);
}

void PrivateBus::pauseMock(pid_t pid, bool paused) {
    if (std::find(mocks_.begin(), mocks_.end(), pid) != mocks_.end()) kill(pid, paused ? SIGSTOP : SIGCONT);
}

}  // namespace morvane::testing

/*
 * Starts Xvfb as a child process and ends it with the object. The constructor gives the child the
 * write end of a pipe, and the display number that comes back becomes display_. The child's output
 * goes to /dev/null, so a failed start shows only in the exception.
 */
#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace morvane::testing {
namespace {

constexpr int displayDescriptor = 3;

// Waiting after the signal reaps the child, so no zombie stays behind.
void stopChild(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

XvfbServer::XvfbServer(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so Xvfb sees the write end as descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], displayDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Without -noreset the server would reset itself whenever its last client disconnects.
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(displayDescriptor),
                                     "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child may hold the write end now; otherwise its early exit would not end the read
    // below.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("could not start /usr/bin/Xvfb: ") + std::strerror(spawned));
    }

    // Xvfb writes the display number and a newline once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A read may bring part of the number, so only the newline ends it: "1" and then "07\n" give
    // 107.
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[16];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        // No destructor runs after this throw, so the child must be reaped here.
        stopChild(pid_);
        throw std::runtime_error("Xvfb did not start within 10 s");
    }
    number.pop_back();
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    // kill with -1 would signal every process the caller may signal, so only a real id passes.
    if (pid_ > 0)
        stopChild(pid_);
}

}  // namespace morvane::testing

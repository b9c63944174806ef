#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>

namespace morvane::bench {

// A pipe from a forked child to the parent carrying a few numbers: the benchmarks' sides run in
// child processes inside their network namespaces and report through it.
class ResultPipe {
  public:
    ResultPipe() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~ResultPipe() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    ResultPipe(const ResultPipe&) = delete;
    ResultPipe& operator=(const ResultPipe&) = delete;

    void send(const std::array<double, 4>& values) const {
        if (write(fds_[1], values.data(), sizeof values) != static_cast<ssize_t>(sizeof values))
            std::perror("result");
    }
    // Closes the parent's write end first, so a child that ends without sending gives none.
    std::optional<std::array<double, 4>> receive() {
        close(fds_[1]);
        fds_[1] = -1;
        std::array<double, 4> values{};
        if (read(fds_[0], values.data(), sizeof values) != static_cast<ssize_t>(sizeof values))
            return std::nullopt;
        return values;
    }

  private:
    int fds_[2] = {-1, -1};
};

}  // namespace morvane::bench

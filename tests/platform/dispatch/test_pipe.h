#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace morvane::platform::dispatch {

// A non-blocking pipe whose read end a read source watches.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        if (fds_[0] >= 0) close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    int readEnd() const { return fds_[0]; }
    void write() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }
    int takeReadEnd() {
        int fd = fds_[0];
        fds_[0] = -1;
        return fd;
    }

  private:
    int fds_[2] = {-1, -1};
};

}  // namespace morvane::platform::dispatch

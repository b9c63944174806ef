#pragma once

// Counting this process's open descriptors, to show that no path leaks one. Header only, so any test
// program can use it without linking the support library.

#include <dirent.h>

#include <chrono>
#include <functional>
#include <thread>

namespace morvane::testing {

// The number of open descriptors (the directory handle used for counting excluded).
inline int openDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;
}

// Waits until the count is back to `expected` (descriptors closed by another thread), up to timeout.
inline bool waitForDescriptorCount(int expected,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (openDescriptorCount() != expected) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace morvane::testing

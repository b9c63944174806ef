#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace morvane::platform::gpu {

// The messages of the Vulkan validation layer, gathered from every device made with validation on,
// so a test can fail on any of them. Also printed to standard error as they arrive.
class ValidationLog {
  public:
    static ValidationLog& shared();

    void record(std::string message);
    std::vector<std::string> messages() const;
    // The messages so far, leaving the log empty.
    std::vector<std::string> take();
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace morvane::platform::gpu
